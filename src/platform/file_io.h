// File access of the daemon. Paths given here are the handset's absolute paths;
// they are resolved with resolvePath() and served by the installed backend
// (POSIX by default; the replay tool serves zones and nodes from memory).
#pragma once

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include <sys/types.h>

namespace platform {

// What a number slot holds while its file cannot be read (a zone whose sensor
// errs, or that has gone).
constexpr int kNumberUnreadable = INT_MIN;

// Operations on already resolved paths. Results follow POSIX: -1 with errno set.
class FileBackend {
  public:
    virtual ~FileBackend() = default;
    virtual int open(const char* path, int flags) = 0;
    virtual ssize_t read(int fd, void* buf, size_t len) = 0;
    virtual ssize_t pread(int fd, void* buf, size_t len, int64_t offset) = 0;
    virtual ssize_t write(int fd, const void* buf, size_t len) = 0;
    virtual ssize_t pwrite(int fd, const void* buf, size_t len, int64_t offset) = 0;
    virtual int64_t lseek(int fd, int64_t offset, int whence) = 0;
    virtual int close(int fd) = 0;
    virtual bool exists(const char* path) = 0;
    // Entry names of a directory in listing order ("." and ".." left out).
    virtual bool listDir(const char* path, std::vector<std::string>& names) = 0;

    // Typed operations for a backend that keeps nodes as values rather than
    // text (the replay tool); the defaults decline, and the caller then goes the
    // ordinary way of text and descriptors.

    // The number a pread of the whole file at offset 0 and strtoll would give:
    // 1 with `value` set, 0 declined, -1 when that read would fail (errno set).
    virtual int readNumber(int fd, long long& value);
    // Where the backend keeps the number of an open file, valid while the
    // backend is installed, or null (declined). A slot holding kNumberUnreadable
    // stands for a file whose read fails now: read it the ordinary way to meet
    // the failure.
    virtual const int* numberSlot(int fd);
    // A handle for writeNumber() to the node at `path`, or -1 (declined).
    virtual int numberNode(const char* path);
    // What writeNode() of the decimal text of `value` would return.
    virtual int writeNumber(int node, int value);
    // A write of the `len` bytes `encode` makes of `source` (`sourceLen` bytes).
    // The backend may keep a copy of the source and encode when the bytes are
    // needed; the default encodes now and writes.
    using Encoder = void (*)(const void* source, size_t sourceLen, uint8_t* out, size_t len);
    virtual ssize_t writeEncoded(int fd, const void* source, size_t sourceLen, size_t len, Encoder encode);
};

// Installs a backend for the whole process; null restores POSIX. Caller keeps ownership.
void setFileBackend(FileBackend* backend);
// The default POSIX backend, for backends that change only a few operations.
FileBackend* posixFileBackend();

int openFile(const std::string& path, int flags);
ssize_t readFd(int fd, void* buf, size_t len);
ssize_t preadFd(int fd, void* buf, size_t len, int64_t offset);
ssize_t writeFd(int fd, const void* buf, size_t len);
ssize_t pwriteFd(int fd, const void* buf, size_t len, int64_t offset);
// The typed operations of the installed backend (see FileBackend).
int readFdNumber(int fd, long long& value);
const int* fdNumberSlot(int fd);
ssize_t writeFdEncoded(int fd, const void* source, size_t sourceLen, size_t len, FileBackend::Encoder encode);
int64_t seekFd(int fd, int64_t offset, int whence);
int closeFd(int fd);
bool pathExists(const std::string& path);
bool listDirectory(const std::string& path, std::vector<std::string>& names);

// Opens a node write-only (no create, no truncate), writes the text in one
// write and closes it. Returns the bytes written, or -errno.
int writeNode(const std::string& path, const void* data, size_t len);
inline int writeNode(const std::string& path, const std::string& text) {
    return writeNode(path, text.data(), text.size());
}

// A node written again and again (a junction's write_path) with a decimal
// number. The typed path of the installed backend is looked up once per
// backend; without one, every write opens, writes and closes as writeNode().
// `path` is the owner's and must outlive the node.
class NumberNode {
  public:
    explicit NumberNode(const std::string& nodePath) : path(nodePath) {}
    NumberNode(const NumberNode&) = delete;
    NumberNode& operator=(const NumberNode&) = delete;
    // writeNode() of the decimal text of `value`: bytes written or -errno.
    int write(int value);

  private:
    const std::string& path;
    FileBackend* boundTo = nullptr;
    int handle = -1;
};

// Reads a whole (small) file; false when it cannot be opened or read.
bool readWholeFile(const std::string& path, std::string& out);

// Files of the machine the process runs on (a tool's own inputs): used as given,
// neither resolved against the root nor served by an installed backend.
bool hostPathExists(const std::string& hostPath);
bool readWholeHostFile(const std::string& hostPath, std::string& out);
// Streams of a tool's own files on the host (POSIX descriptors; flags and mode
// as for open(2)). Results follow POSIX: -1 with errno set.
int openHostFile(const std::string& hostPath, int flags, int mode = 0644);
ssize_t readHostFd(int fd, void* buf, size_t len);
// Writes all of `len` unless an error stops it; the bytes written or -1.
ssize_t writeHostFd(int fd, const void* buf, size_t len);
int closeHostFd(int fd);
// Size in bytes of a host file, or -1.
int64_t hostFileSize(const std::string& hostPath);
// Creates a host directory and its missing parents; true when it exists afterwards.
bool makeHostDirectories(const std::string& hostPath);

}  // namespace platform
