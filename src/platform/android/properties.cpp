// System properties through libbase: the property service on a device; inside
// the process itself on a Linux host, where tests set them with SetProperty.
#include "platform/properties.h"

#include <cstring>
#include <mutex>
#include <set>

#include <android-base/properties.h>

namespace platform {

const char* const kDebugLevelProperty = "vendor.quon_thermal.debug.level";

namespace {

std::mutex gTestMutex;
std::set<std::string> gTestNames;

}  // namespace

int property_get(const char* key, char* value, const char* default_value) {
    std::string found = android::base::GetProperty(key, default_value != nullptr ? default_value : "");
    size_t len = found.size() < PROPERTY_VALUE_MAX - 1 ? found.size() : PROPERTY_VALUE_MAX - 1;
    memcpy(value, found.data(), len);
    value[len] = '\0';
    return static_cast<int>(len);
}

bool property_set(const char* key, const char* value) { return android::base::SetProperty(key, value); }

void setTestProperty(const std::string& name, const std::string& value) {
    std::lock_guard<std::mutex> lock(gTestMutex);
    gTestNames.insert(name);
    android::base::SetProperty(name, value);
}

// An empty value reads as unset through GetProperty, as on a device.
void clearTestProperties() {
    std::lock_guard<std::mutex> lock(gTestMutex);
    for (const std::string& name : gTestNames) android::base::SetProperty(name, "");
    gTestNames.clear();
}

}  // namespace platform
