#include "shell/setup.h"

namespace lumetra::shell {

Result<void> setup() { return {}; }

}  // namespace lumetra::shell
