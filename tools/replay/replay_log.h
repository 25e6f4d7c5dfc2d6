// Every line the daemon's code logs during a replay: written to the run's log
// file stamped with trace time and counted. The lines of the build are kept so
// that a configuration the replay cannot run on can be shown as the daemon
// logs it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace replay {

class OutputFile;
class ReplayClock;

class ReplayLog {
  public:
    ReplayLog() = default;
    ~ReplayLog();
    ReplayLog(const ReplayLog&) = delete;
    ReplayLog& operator=(const ReplayLog&) = delete;

    // Becomes the process's log sink. Neither argument is owned; both may be null.
    void install(OutputFile* file, const ReplayClock* clock);
    // Lines after this go nowhere (destructors at exit log too).
    void silence();

    // From now on the lines belong to the passes, not to the build.
    void startPasses() { inPasses = true; }
    const std::vector<std::string>& buildErrors() const { return buildErrorLines; }
    uint64_t errorCount() const { return errors; }
    // The attribute readers' "not found" lines: optional attributes left out,
    // logged at error priority but not problems, so not among errorCount().
    uint64_t absentAttributeCount() const { return absentAttributes; }
    uint64_t infoCount() const { return infos; }

    void line(int prio, const char* tag, const std::string& msg);

  private:
    OutputFile* file = nullptr;
    const ReplayClock* clock = nullptr;
    bool installed = false;
    bool inPasses = false;
    uint64_t errors = 0;
    uint64_t absentAttributes = 0;
    uint64_t infos = 0;
    std::vector<std::string> buildErrorLines;
};

}  // namespace replay
