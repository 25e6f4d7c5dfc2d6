/*
 * Turns device nodes into FIFOs and collects what is written to them as single, time-stamped
 * writes. Bytes go from a FIFO through drainLocked() to record(), which splits them and stores
 * each part in that FIFO's history and in one list shared by all FIFOs. The drainer thread does
 * this when poll() reports data; writes(), latest() and takeNew() also do it on the caller's
 * thread, so their answers include pending bytes.
 */
#include "tools/sim/node_watcher.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tools/sim/lifespan_payloads.h"

namespace sim {

NodeWatcher::NodeWatcher(std::function<int64_t()> modelTimeMs) : now(std::move(modelTimeMs)) {}

NodeWatcher::~NodeWatcher() {
    // The thread is joined before the descriptors are closed, or it could poll a closed one.
    stop();
    for (Fifo& f : fifos) {
        if (f.fd >= 0) close(f.fd);
    }
}

bool NodeWatcher::addFifo(const std::string& hostPath, const std::string& key, SplitRule rule,
                          std::vector<std::string> prefixes) {
    // mkfifo() fails with EEXIST on a path that exists. A missing file is fine here, so the result
    // is not checked.
    unlink(hostPath.c_str());
    if (mkfifo(hostPath.c_str(), 0666) != 0) {
        fprintf(stderr, "quon-thermal-sim: mkfifo %s: %s\n", hostPath.c_str(), strerror(errno));
        return false;
    }
    // Read-write keeps a writer on the FIFO ourselves: the daemon's open does
    // not wait for a reader, and reads never see end-of-file.
    int fd = open(hostPath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        fprintf(stderr, "quon-thermal-sim: open %s: %s\n", hostPath.c_str(), strerror(errno));
        return false;
    }
    std::lock_guard<std::mutex> lock(mutex);
    fifos.push_back({key, hostPath, fd, rule, std::move(prefixes), {}});
    return true;
}

bool NodeWatcher::start() {
    if (running) return true;
    if (pipe2(wakeFds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    running = true;
    drainer = std::thread([this]() { run(); });
    return true;
}

void NodeWatcher::stop() {
    if (!running) return;
    running = false;
    char byte = 1;
    if (write(wakeFds[1], &byte, 1) < 0) {
        // The thread still ends at its next poll timeout.
    }
    drainer.join();
    close(wakeFds[0]);
    close(wakeFds[1]);
    wakeFds[0] = wakeFds[1] = -1;
    // Picks up what arrived after the thread's last pass.
    drainNow();
}

void NodeWatcher::run() {
    for (;;) {
        std::vector<pollfd> fds;
        {
            // The lock is released before poll(), which would otherwise hold up queries for as
            // long as 200 ms. The list is rebuilt on each pass, so a FIFO added later joins the
            // next one.
            std::lock_guard<std::mutex> lock(mutex);
            for (const Fifo& f : fifos) fds.push_back({f.fd, POLLIN, 0});
        }
        fds.push_back({wakeFds[0], POLLIN, 0});
        int ready = poll(fds.data(), fds.size(), 200);
        if (!running) return;
        if (ready > 0) drainNow();
    }
}

void NodeWatcher::drainNow() {
    std::lock_guard<std::mutex> lock(mutex);
    drainLocked();
}

// The caller holds the mutex. Reads until the non-blocking descriptor has no more and joins the
// pieces: 10000 pending bytes come as 8192 and 1808 but reach record() as one chunk, so the
// buffer's end does not cut a command.
void NodeWatcher::drainLocked() {
    char buf[8192];
    for (Fifo& f : fifos) {
        std::string chunk;
        for (;;) {
            ssize_t n = read(f.fd, buf, sizeof buf);
            if (n > 0) {
                chunk.append(buf, static_cast<size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            break;
        }
        if (!chunk.empty()) record(f, chunk);
    }
}

void NodeWatcher::record(Fifo& fifo, const std::string& chunk) {
    std::vector<std::string> parts;
    switch (fifo.rule) {
        case SplitRule::Whole: parts.push_back(chunk); break;
        case SplitRule::Prefixes: parts = splitAtPrefixes(chunk, fifo.prefixes); break;
        case SplitRule::ParamCommands: parts = splitParamCommands(chunk); break;
    }
    int64_t t = now();
    for (std::string& p : parts) {
        fifo.writes.push_back({t, p});
        fresh.push_back({fifo.key, {t, p}});
    }
}

std::vector<NodeWrite> NodeWatcher::writes(const std::string& key) {
    std::lock_guard<std::mutex> lock(mutex);
    drainLocked();
    for (const Fifo& f : fifos) {
        if (f.key == key) return f.writes;
    }
    return {};
}

std::string NodeWatcher::latest(const std::string& key) {
    std::lock_guard<std::mutex> lock(mutex);
    drainLocked();
    for (const Fifo& f : fifos) {
        if (f.key == key) return f.writes.empty() ? std::string() : f.writes.back().text;
    }
    return {};
}

bool NodeWatcher::watches(const std::string& key) const {
    for (const Fifo& f : fifos) {
        if (f.key == key) return true;
    }
    return false;
}

std::vector<std::pair<std::string, NodeWrite>> NodeWatcher::takeNew() {
    std::lock_guard<std::mutex> lock(mutex);
    drainLocked();
    std::vector<std::pair<std::string, NodeWrite>> out;
    // Swapping empties the list, so a write is handed out once; writes() still has it.
    out.swap(fresh);
    return out;
}

}  // namespace sim
