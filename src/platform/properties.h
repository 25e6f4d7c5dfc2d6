// System properties with the semantics of property_get. The host backend reads
// the file named by $QUON_THERMAL_PROPERTIES at every call: "name=value" lines,
// '#' starts a comment, the last line of a name wins.
#pragma once

#include <string>

#define PROPERTY_VALUE_MAX 92

namespace platform {

// The property holding the debug log level. On a device a vendor daemon can
// read no sys. property of its own (the platform labels them all and keeps
// vendor policy from relabelling any), so the Android backend reads a vendor
// one; the host keeps "sys.quon_thermal.debug.level".
extern const char* const kDebugLevelProperty;

// Fills value (PROPERTY_VALUE_MAX bytes) with the property or default_value and
// returns its length; 0 when unset and no default is given.
int property_get(const char* key, char* value, const char* default_value);

// Sets a property the daemon owns (vendor.quon_thermal.*); false when refused:
// a name outside [A-Za-z0-9._-@:], a value of PROPERTY_VALUE_MAX bytes or more.
// The host backend appends "name=value" to $QUON_THERMAL_PROPERTIES (a value
// with '#' or a line break cannot be stored there and is refused).
bool property_set(const char* key, const char* value);

// In-process values for tests; they take precedence over the file.
void setTestProperty(const std::string& name, const std::string& value);
void clearTestProperties();

}  // namespace platform
