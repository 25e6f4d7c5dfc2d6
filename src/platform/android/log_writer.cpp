// Android log output: every line goes to liblog with its priority and tag, so
// logcat filters by tag and level as for any platform service. The level gate
// and the discard switch sit above this, in the seam's common code.
#include <android/log.h>

#include "platform/backend.h"

namespace platform {
namespace backend {

void writeLogLine(int prio, const char* tag, const char* msg) { __android_log_write(prio, tag, msg); }

}  // namespace backend
}  // namespace platform
