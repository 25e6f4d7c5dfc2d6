/*
 * Stands in as the platform's file backend for as long as the object lives, handing calls on to
 * the POSIX functions and noting what write() puts out. open() stores the path under its
 * descriptor, write() looks it up there for the record, and close() forgets it. One mutex guards
 * both the descriptor map and the list of records, because the code under test may write on one
 * thread while the test reads on another.
 */
#include "node_write_recorder.h"

#include <chrono>
#include <cstring>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

NodeWriteRecorder::NodeWriteRecorder() { platform::setFileBackend(this); }

NodeWriteRecorder::~NodeWriteRecorder() { platform::setFileBackend(nullptr); }

std::vector<RecordedWrite> NodeWriteRecorder::writes() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy made under the lock, so the caller can walk it while writes go on.
    return writes_;
}

void NodeWriteRecorder::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    writes_.clear();
}

std::vector<std::string> NodeWriteRecorder::textsTo(const std::string& hostPath) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> texts;
    for (const RecordedWrite& w : writes_) {
        if (w.path == hostPath) texts.push_back(w.text);
    }
    return texts;
}

bool NodeWriteRecorder::waitForWrites(const std::string& hostPath, size_t count, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // textsTo locks only for the moment of each look, so writers can get in between polls. The
    // count covers everything since the last clear(), not just what arrives during the wait.
    while (textsTo(hostPath).size() < count) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

int NodeWriteRecorder::open(const char* path, int flags) {
    int fd = ::open(path, flags | O_CLOEXEC);
    if (fd >= 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        openPaths_[fd] = path;
    }
    return fd;
}

ssize_t NodeWriteRecorder::read(int fd, void* buf, size_t len) { return ::read(fd, buf, len); }

ssize_t NodeWriteRecorder::pread(int fd, void* buf, size_t len, int64_t offset) {
    return ::pread(fd, buf, len, static_cast<off_t>(offset));
}

ssize_t NodeWriteRecorder::write(int fd, const void* buf, size_t len) {
    ssize_t n = ::write(fd, buf, len);
    // Failed writes leave no record, and a short write is recorded with only the n bytes that were
    // accepted.
    if (n >= 0) {
        char name[32] = {0};
        // Has to run on the writing thread itself, as it asks for the name of the current thread.
        pthread_getname_np(pthread_self(), name, sizeof name);
        std::lock_guard<std::mutex> lock(mutex_);
        writes_.push_back({openPaths_[fd], std::string(static_cast<const char*>(buf), static_cast<size_t>(n)), name});
    }
    return n;
}

ssize_t NodeWriteRecorder::pwrite(int fd, const void* buf, size_t len, int64_t offset) {
    return ::pwrite(fd, buf, len, static_cast<off_t>(offset));
}

int64_t NodeWriteRecorder::lseek(int fd, int64_t offset, int whence) {
    return ::lseek(fd, static_cast<off_t>(offset), whence);
}

int NodeWriteRecorder::close(int fd) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Forgotten before the descriptor is closed: once closed, its number can be given to an
        // open() on another thread, and erasing afterwards would drop that new entry.
        openPaths_.erase(fd);
    }
    return ::close(fd);
}

bool NodeWriteRecorder::exists(const char* path) { return ::access(path, F_OK) == 0; }

bool NodeWriteRecorder::listDir(const char* path, std::vector<std::string>& names) {
    DIR* dir = opendir(path);
    if (dir == nullptr) return false;
    while (struct dirent* entry = readdir(dir)) {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
        names.emplace_back(entry->d_name);
    }
    closedir(dir);
    return true;
}
