/*
 * Routes node and file access through one atomically replaced backend pointer, after resolving
 * handset paths with ResolvedPath. The free functions load that pointer on each call, so a
 * descriptor goes to the backend installed at that moment, not to the one that opened it. Typed
 * number and encoded-write operations have base-class defaults that decline or fall back to plain
 * bytes. The host functions bypass both the pointer and the path resolution and go straight to
 * POSIX.
 */
#include "platform/file_io.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/paths.h"

namespace platform {
namespace {

class PosixBackend : public FileBackend {
  public:
    // O_CLOEXEC keeps the descriptor from leaking into programs the process executes.
    int open(const char* path, int flags) override { return ::open(path, flags | O_CLOEXEC); }
    ssize_t read(int fd, void* buf, size_t len) override { return ::read(fd, buf, len); }
    ssize_t pread(int fd, void* buf, size_t len, int64_t offset) override {
        return ::pread(fd, buf, len, static_cast<off_t>(offset));
    }
    ssize_t write(int fd, const void* buf, size_t len) override { return ::write(fd, buf, len); }
    ssize_t pwrite(int fd, const void* buf, size_t len, int64_t offset) override {
        return ::pwrite(fd, buf, len, static_cast<off_t>(offset));
    }
    int64_t lseek(int fd, int64_t offset, int whence) override {
        return ::lseek(fd, static_cast<off_t>(offset), whence);
    }
    int close(int fd) override { return ::close(fd); }
    bool exists(const char* path) override { return ::access(path, F_OK) == 0; }
    bool listDir(const char* path, std::vector<std::string>& names) override {
        DIR* dir = opendir(path);
        if (dir == nullptr) return false;
        std::vector<std::string> found;
        int err = 0;
        for (;;) {
            // A null entry means either the end or an error, and only errno tells them apart, so
            // it is cleared before each call.
            errno = 0;
#if defined(__GLIBC__)
            // 32-bit glibc's readdir fails with EOVERFLOW where the file system
            // hands out 64-bit directory cookies; readdir64 does not.
            struct dirent64* entry = readdir64(dir);
#else
            struct dirent* entry = readdir(dir);
#endif
            if (entry == nullptr) {
                // Saved now because closedir() may change errno.
                err = errno;
                break;
            }
            if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
            found.emplace_back(entry->d_name);
        }
        closedir(dir);
        // A listing cut short by an error is a failure, not a shorter directory.
        if (err != 0) {
            errno = err;
            return false;
        }
        // Entries are appended to what the caller already had; on failure `names` stays untouched.
        names.insert(names.end(), found.begin(), found.end());
        return true;
    }
};

PosixBackend gPosix;
std::atomic<FileBackend*> gBackend{&gPosix};

FileBackend* backend() { return gBackend.load(std::memory_order_acquire); }

}  // namespace

int FileBackend::readNumber(int, long long&) { return 0; }
const int* FileBackend::numberSlot(int) { return nullptr; }
int FileBackend::numberNode(const char*) { return -1; }
// The default numberNode() hands out no handle, so whatever arrives here is a bad one.
int FileBackend::writeNumber(int, int) {
    errno = EBADF;
    return -EBADF;
}
ssize_t FileBackend::writeEncoded(int fd, const void* source, size_t sourceLen, size_t len, Encoder encode) {
    // Room for the driver's day on the stack: the daemon's writes allocate nothing.
    uint8_t small[4096];
    std::vector<uint8_t> large;
    uint8_t* out = small;
    // 4096 bytes still fit the stack buffer; 4097 go to the heap.
    if (len > sizeof small) {
        large.resize(len);
        out = large.data();
    }
    encode(source, sourceLen, out, len);
    // Goes through the virtual write(), so a backend that overrides only that still receives the
    // encoded bytes.
    return write(fd, out, len);
}

// This store pairs with the acquire load in backend(): a thread that sees the new pointer also
// sees the backend's construction.
void setFileBackend(FileBackend* b) { gBackend = b != nullptr ? b : &gPosix; }
FileBackend* posixFileBackend() { return &gPosix; }

// The temporary ResolvedPath lives until the full expression ends, which keeps c_str() valid
// during the call.
int openFile(const std::string& path, int flags) { return backend()->open(ResolvedPath(path).c_str(), flags); }
ssize_t readFd(int fd, void* buf, size_t len) { return backend()->read(fd, buf, len); }
ssize_t preadFd(int fd, void* buf, size_t len, int64_t offset) { return backend()->pread(fd, buf, len, offset); }
ssize_t writeFd(int fd, const void* buf, size_t len) { return backend()->write(fd, buf, len); }
ssize_t pwriteFd(int fd, const void* buf, size_t len, int64_t offset) {
    return backend()->pwrite(fd, buf, len, offset);
}
int readFdNumber(int fd, long long& value) { return backend()->readNumber(fd, value); }
const int* fdNumberSlot(int fd) { return fd < 0 ? nullptr : backend()->numberSlot(fd); }
ssize_t writeFdEncoded(int fd, const void* source, size_t sourceLen, size_t len, FileBackend::Encoder encode) {
    return backend()->writeEncoded(fd, source, sourceLen, len, encode);
}
int64_t seekFd(int fd, int64_t offset, int whence) { return backend()->lseek(fd, offset, whence); }
int closeFd(int fd) { return backend()->close(fd); }
bool pathExists(const std::string& path) { return backend()->exists(ResolvedPath(path).c_str()); }
bool listDirectory(const std::string& path, std::vector<std::string>& names) {
    return backend()->listDir(ResolvedPath(path).c_str(), names);
}

int writeNode(const std::string& path, const void* data, size_t len) {
    int fd = openFile(path, O_WRONLY);
    if (fd < 0) return -errno;
    ssize_t n = writeFd(fd, data, len);
    // Taken before closeFd(), which may overwrite errno. A short write is returned as its count
    // and not retried.
    int err = errno;
    closeFd(fd);
    return n < 0 ? -err : static_cast<int>(n);
}

int NumberNode::write(int value) {
    FileBackend* current = backend();
    // A handle belongs to the backend that gave it, so a change of backend forces a new lookup. A
    // declined lookup (-1) is remembered too and not repeated. The path is resolved only here, so
    // a later change of root leaves a bound handle as it is.
    if (current != boundTo) {
        boundTo = current;
        handle = current->numberNode(ResolvedPath(path).c_str());
    }
    if (handle >= 0) return current->writeNumber(handle, value);
    // The longest value, -2147483648, takes 11 characters and a terminator, 12 of the 16 bytes.
    char text[16];
    int len = snprintf(text, sizeof text, "%d", value);
    return writeNode(path, text, static_cast<size_t>(len));
}

namespace {

// Text is gathered locally and swapped into `out` only at the end, so a failed read leaves the
// caller's string alone. A 5000-byte file typically arrives as 4096, then 904, then 0 bytes, which
// ends the loop.
bool readAll(FileBackend* files, const char* path, std::string& out) {
    int fd = files->open(path, O_RDONLY);
    if (fd < 0) return false;
    std::string text;
    char buf[4096];
    bool ok = true;
    for (;;) {
        ssize_t n = files->read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        if (n == 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    // Preserves the read's errno for the caller across close().
    int err = errno;
    files->close(fd);
    errno = err;
    if (ok) out.swap(text);
    return ok;
}

}  // namespace

bool readWholeFile(const std::string& path, std::string& out) {
    return readAll(backend(), ResolvedPath(path).c_str(), out);
}

bool hostPathExists(const std::string& hostPath) { return gPosix.exists(hostPath.c_str()); }
bool readWholeHostFile(const std::string& hostPath, std::string& out) {
    return readAll(&gPosix, hostPath.c_str(), out);
}

int openHostFile(const std::string& hostPath, int flags, int mode) {
    return ::open(hostPath.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(mode));
}

ssize_t readHostFd(int fd, void* buf, size_t len) {
    for (;;) {
        ssize_t n = ::read(fd, buf, len);
        if (n >= 0 || errno != EINTR) return n;
    }
}

ssize_t writeHostFd(int fd, const void* buf, size_t len) {
    const char* data = static_cast<const char*>(buf);
    size_t done = 0;
    // Partial writes continue at data + done. An error after some progress still returns -1, so
    // the caller cannot tell how much was written.
    while (done < len) {
        ssize_t n = ::write(fd, data + done, len - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

int closeHostFd(int fd) { return ::close(fd); }

int64_t hostFileSize(const std::string& hostPath) {
    struct stat st {};
    if (::stat(hostPath.c_str(), &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

bool makeHostDirectories(const std::string& hostPath) {
    if (hostPath.empty()) return false;
    // Starting at 1 skips the leading slash: "/a/b" creates "/a" here and "/a/b" after the loop.
    // mkdir() results are ignored because existing parents are normal.
    for (size_t pos = hostPath.find('/', 1); pos != std::string::npos; pos = hostPath.find('/', pos + 1)) {
        ::mkdir(hostPath.substr(0, pos).c_str(), 0755);
    }
    ::mkdir(hostPath.c_str(), 0755);
    struct stat st {};
    // Decides the result: a regular file already at that path fails S_ISDIR.
    return ::stat(hostPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace platform
