#include "platform/properties.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

namespace platform {
namespace {

std::mutex gTestMutex;
std::map<std::string, std::string> gTestProperties;

bool lookupFile(const char* key, std::string& out) {
    const char* path = getenv("QUON_THERMAL_PROPERTIES");
    if (path == nullptr || path[0] == '\0') return false;
    FILE* f = fopen(path, "re");
    if (f == nullptr) return false;
    bool found = false;
    char line[512];
    while (fgets(line, sizeof line, f) != nullptr) {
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
    fclose(f);
    return found;
}

}  // namespace

bool property_set(const char* key, const char* value) {
    {
        // A test's in-process value would hide what was written.
        std::lock_guard<std::mutex> lock(gTestMutex);
        auto it = gTestProperties.find(key);
        if (it != gTestProperties.end()) {
            it->second = value;
            return true;
        }
    }
    const char* path = getenv("QUON_THERMAL_PROPERTIES");
    if (path == nullptr || path[0] == '\0') return false;
    if (strchr(key, '=') != nullptr || strpbrk(key, "\n#") != nullptr || strpbrk(value, "\n#") != nullptr) return false;
    FILE* f = fopen(path, "ae");
    if (f == nullptr) return false;
    bool ok = fprintf(f, "%s=%s\n", key, value) > 0;
    ok = fclose(f) == 0 && ok;
    return ok;
}

void setTestProperty(const std::string& name, const std::string& value) {
    std::lock_guard<std::mutex> lock(gTestMutex);
    gTestProperties[name] = value;
}

void clearTestProperties() {
    std::lock_guard<std::mutex> lock(gTestMutex);
    gTestProperties.clear();
}

int property_get(const char* key, char* value, const char* default_value) {
    std::string found;
    bool have = false;
    {
        std::lock_guard<std::mutex> lock(gTestMutex);
        auto it = gTestProperties.find(key);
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
