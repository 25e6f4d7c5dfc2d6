// A file backend that behaves like POSIX and remembers every write: which
// (resolved) path, what text and on which thread. Installed while it lives.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/file_io.h"

struct RecordedWrite {
    std::string path;
    std::string text;
    std::string thread;
};

class NodeWriteRecorder : public platform::FileBackend {
  public:
    NodeWriteRecorder();
    ~NodeWriteRecorder() override;

    std::vector<RecordedWrite> writes();
    void clear();
    // Texts written to one host path, oldest first.
    std::vector<std::string> textsTo(const std::string& hostPath);
    // Polls until `count` texts have reached the path or the timeout passes.
    bool waitForWrites(const std::string& hostPath, size_t count, int timeoutMs);

    int open(const char* path, int flags) override;
    ssize_t read(int fd, void* buf, size_t len) override;
    ssize_t pread(int fd, void* buf, size_t len, int64_t offset) override;
    ssize_t write(int fd, const void* buf, size_t len) override;
    ssize_t pwrite(int fd, const void* buf, size_t len, int64_t offset) override;
    int64_t lseek(int fd, int64_t offset, int whence) override;
    int close(int fd) override;
    bool exists(const char* path) override;
    bool listDir(const char* path, std::vector<std::string>& names) override;

  private:
    std::mutex mutex_;
    std::map<int, std::string> openPaths_;
    std::vector<RecordedWrite> writes_;
};
