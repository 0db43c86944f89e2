// The application's set-up, run once on the main thread when the main window exists.
#pragma once

#include "base/result.h"

namespace lumetra::shell {

// Errors: those of the steps it runs; nothing runs yet, so it succeeds.
Result<void> setup();

}  // namespace lumetra::shell
