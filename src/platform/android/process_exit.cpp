#include "platform/process_exit.h"

namespace platform {

// bionic has no on_exit, so the status is not known here. On the phone the
// daemon never calls exit() once its threads run: init ends it with SIGKILL.
void watchExitStatus() {}

void endExitNow() {}

}  // namespace platform
