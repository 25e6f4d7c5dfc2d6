#include "platform/properties.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

const char* const kDebugLevelProperty = "sys.quon_thermal.debug.level";

namespace {

std::mutex gTestMutex;
// Looked up by the caller's text, without building a key string.
std::map<std::string, std::string, std::less<>> gTestProperties;
// Local time asks for the zone property on the damage path: without test values
// a lookup takes neither the lock nor the map.
std::atomic<bool> gHaveTestProperties{false};

bool lookupFile(const char* key, std::string& out) {
    const char* path = getenv("QUON_THERMAL_PROPERTIES");
    if (path == nullptr || path[0] == '\0') return false;
    FILE* f = fopen(path, "re");
    if (f == nullptr) return false;
    bool found = false;
    // Whole lines of any length: a piece of a long line is never taken for a line of its own.
    char* line = nullptr;
    size_t capacity = 0;
    while (getline(&line, &capacity, f) != -1) {
        char* hash = strchr(line, '#');
        if (hash != nullptr) *hash = '\0';
        size_t len = strlen(line);
        while (len > 0 && (line[len - 1] == '\n' || line[len - 1] == '\r')) line[--len] = '\0';
        char* eq = strchr(line, '=');
        if (eq == nullptr) continue;
        *eq = '\0';
        if (strcmp(line, key) == 0) {
            out = eq + 1;
            found = true;
        }
    }
    free(line);
    fclose(f);
    return found;
}

// Names as the property service accepts them.
bool validName(const char* key) {
    if (key == nullptr || key[0] == '\0') return false;
    for (const char* c = key; *c != '\0'; ++c) {
        if (!isalnum(static_cast<unsigned char>(*c)) && strchr("._-@:", *c) == nullptr) return false;
    }
    return true;
}

// What a "name=value" line can carry and property_get can give back whole.
bool validValue(const char* value) {
    return value != nullptr && strlen(value) < PROPERTY_VALUE_MAX && strpbrk(value, "\n\r#") == nullptr;
}

bool writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

bool property_set(const char* key, const char* value) {
    if (!validName(key) || !validValue(value)) return false;
    if (gHaveTestProperties.load(std::memory_order_acquire)) {
        // A test's in-process value would hide what was written.
        std::lock_guard<std::mutex> lock(gTestMutex);
        auto it = gTestProperties.find(std::string_view(key));
        if (it != gTestProperties.end()) {
            it->second = value;
            return true;
        }
    }
    const char* path = getenv("QUON_THERMAL_PROPERTIES");
    if (path == nullptr || path[0] == '\0') return false;
    int fd = open(path, O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    std::string line;
    // A last line without its newline would otherwise swallow the new one.
    struct stat st {};
    char last = '\n';
    if (fstat(fd, &st) == 0 && st.st_size > 0 && pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n') {
        line += '\n';
    }
    line.append(key).append("=").append(value).append("\n");
    // One appending write per line: writers of the same file never interleave.
    bool ok = writeAll(fd, line);
    ok = close(fd) == 0 && ok;
    return ok;
}

void setTestProperty(const std::string& name, const std::string& value) {
    std::lock_guard<std::mutex> lock(gTestMutex);
    gTestProperties[name] = value;
    gHaveTestProperties.store(true, std::memory_order_release);
}

void clearTestProperties() {
    std::lock_guard<std::mutex> lock(gTestMutex);
    gTestProperties.clear();
    gHaveTestProperties.store(false, std::memory_order_release);
}

int property_get(const char* key, char* value, const char* default_value) {
    std::string found;
    bool have = false;
    if (gHaveTestProperties.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> lock(gTestMutex);
        auto it = gTestProperties.find(std::string_view(key));
        if (it != gTestProperties.end()) {
            found = it->second;
            have = true;
        }
    }
    if (!have) have = lookupFile(key, found);
    if (!have || found.empty()) {
        if (default_value == nullptr) {
            value[0] = '\0';
            return 0;
        }
        found = default_value;
    }
    size_t len = found.size() < PROPERTY_VALUE_MAX - 1 ? found.size() : PROPERTY_VALUE_MAX - 1;
    memcpy(value, found.data(), len);
    value[len] = '\0';
    return static_cast<int>(len);
}

}  // namespace platform
