/*
 * Keeps callers of the engine apart from its implementation: each ReplayEngine method hands over
 * to the ReplaySession it owns. The observer defaults do nothing and report kReplayDone, so an
 * observer overrides just the calls it needs.
 */
#include "tools/replay/replay_engine.h"

#include <utility>

#include "tools/replay/replay_session.h"

namespace replay {

int ReplayObserver::onTrace(TraceReader&, std::string&) { return kReplayDone; }
int ReplayObserver::onStart(const JunctionTempManager&, size_t, std::string&) { return kReplayDone; }
void ReplayObserver::onPass(const ReplayPass&) {}
void ReplayObserver::onCycle(const ReplayCycle&) {}
int ReplayObserver::onEnd(ReplayEnd&, std::string&) { return kReplayDone; }
void ReplayObserver::onBlock(const ReplayBlock&) {}
void ReplayObserver::onSummary(const ReplayTotals&) {}

ReplayEngine::ReplayEngine(ReplaySettings settings) : session(new ReplaySession(std::move(settings))) {}
// Defined here because unique_ptr needs the complete ReplaySession to delete it, and the header
// only declares it.
ReplayEngine::~ReplayEngine() = default;
void ReplayEngine::addObserver(ReplayObserver& observer) { session->addObserver(observer); }
int ReplayEngine::run() { return session->run(); }
const std::string& ReplayEngine::message() const { return session->message(); }
const std::string& ReplayEngine::warnings() const { return session->warnings(); }
const ReplayTotals& ReplayEngine::totals() const { return session->totals(); }

}  // namespace replay
