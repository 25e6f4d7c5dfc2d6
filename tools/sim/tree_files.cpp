/*
 * Wraps POSIX file calls for building, updating and deleting a directory tree. The writers are
 * layered: writeFileAtomic fills a sibling file through writeFile, which has makeDirs create the
 * parents first. rewriteInPlace instead works on a descriptor that its caller opened and still
 * owns afterwards. No state is kept between calls.
 */
#include "tools/sim/tree_files.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sim {

// Results of mkdir are ignored because a level may already exist; the final stat decides. For
// /a/b/c this makes /a, /a/b, then /a/b/c.
bool makeDirs(const std::string& path) {
    for (size_t pos = path.find('/', 1); pos != std::string::npos; pos = path.find('/', pos + 1)) {
        mkdir(path.substr(0, pos).c_str(), 0755);
    }
    mkdir(path.c_str(), 0755);
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool writeFile(const std::string& path, const std::string& content) {
    size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0 && !makeDirs(path.substr(0, slash))) return false;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        fprintf(stderr, "quon-thermal-sim: cannot write %s: %s\n", path.c_str(), strerror(errno));
        return false;
    }
    bool ok = write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    close(fd);
    return ok;
}

bool writeFileAtomic(const std::string& path, const std::string& content) {
    // The temporary sits beside the target because rename cannot cross file systems.
    std::string tmp = path + ".tmp";
    return writeFile(tmp, content) && rename(tmp.c_str(), path.c_str()) == 0;
}

bool readFile(const std::string& path, std::string& content) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    close(fd);
    if (n < 0) return false;
    // Swapped in only after a complete read, so a failure leaves the caller's content untouched.
    content.swap(out);
    return true;
}

bool rewriteInPlace(int fd, const std::string& content) {
    // Overwrite first, then cut: a reader in between sees the new number
    // followed by the old tail after the newline, which it ignores.
    if (pwrite(fd, content.data(), content.size(), 0) != static_cast<ssize_t>(content.size())) return false;
    // Writing 900 over 45000 briefly leaves 900, newline, 0, newline; the cut to 4 bytes drops the
    // tail.
    return ftruncate(fd, static_cast<off_t>(content.size())) == 0;
}

namespace {
int removeEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }
}  // namespace

void removeTree(const std::string& path) {
    if (path.empty() || path == "/") return;
    // FTW_DEPTH visits children first, since remove needs an empty directory; FTW_PHYS keeps
    // symbolic links from being followed.
    nftw(path.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string makeTempDir(const std::string& prefix) {
    const char* base = getenv("TMPDIR");
    std::string tmpl = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/" + prefix + "-XXXXXX";
    if (mkdtemp(&tmpl[0]) == nullptr) return "";
    return tmpl;
}

}  // namespace sim
