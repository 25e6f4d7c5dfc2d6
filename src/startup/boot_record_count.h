// The boot temperature record describes one boot, but init restarts a crashed
// daemon within that boot and every start replays the record. A system property
// (empty again at every boot) remembers that its samples were counted.
#pragma once

constexpr const char* kBootRecordCountedProperty = "vendor.quon_thermal.boot_record_counted";

// Whether a start earlier in this boot counted the record's samples.
bool bootRecordCounted();
// Remembers for the rest of the boot that they were counted; false (with an
// error line) when the property could not be set.
bool markBootRecordCounted();
