// Write-only nodes of the simulated device, served as FIFOs.
//
// The daemon opens a node, writes once and closes it, without truncating; on a
// regular file a shorter write would leave the tail of a longer one behind and
// the driver would lose every command but the last. A FIFO delivers every
// write in order. The watcher keeps each FIFO open for reading and writing, so
// the daemon's open never blocks and a closing writer never ends the stream,
// and a thread of its own drains them as writes arrive.
//
// Read these nodes through the watcher (or SimDevice), never with a plain
// open and read: with no data pending such a read waits forever.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sim {

struct NodeWrite {
    int64_t timeMs;  // model time at which the write was seen
    std::string text;
};

enum class SplitRule {
    Whole,          // one write per read: writes are far apart (once per pass)
    Prefixes,       // every write starts with one of the given prefixes
    ParamCommands,  // the lifespan driver's command node
};

class NodeWatcher {
  public:
    explicit NodeWatcher(std::function<int64_t()> modelTimeMs);
    ~NodeWatcher();
    NodeWatcher(const NodeWatcher&) = delete;
    NodeWatcher& operator=(const NodeWatcher&) = delete;

    // Makes hostPath a FIFO (replacing a file there) and opens it. key names
    // the node in the queries below (the device path).
    bool addFifo(const std::string& hostPath, const std::string& key, SplitRule rule,
                 std::vector<std::string> prefixes = {});
    bool start();
    void stop();
    // Reads whatever is pending now, on the calling thread.
    void drainNow();

    std::vector<NodeWrite> writes(const std::string& key);
    // Text of the last write, or "" when nothing was written yet.
    std::string latest(const std::string& key);
    bool watches(const std::string& key) const;
    // Writes seen since the previous call, in arrival order, with their keys.
    std::vector<std::pair<std::string, NodeWrite>> takeNew();

  private:
    struct Fifo {
        std::string key;
        std::string hostPath;
        int fd;
        SplitRule rule;
        std::vector<std::string> prefixes;
        std::vector<NodeWrite> writes;
    };
    void run();
    void drainLocked();
    void record(Fifo& fifo, const std::string& chunk);

    std::function<int64_t()> now;
    std::vector<Fifo> fifos;
    std::vector<std::pair<std::string, NodeWrite>> fresh;
    std::mutex mutex;
    std::thread drainer;
    int wakeFds[2] = {-1, -1};
    std::atomic<bool> running{false};
};

}  // namespace sim
