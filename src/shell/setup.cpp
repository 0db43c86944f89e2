#include "shell/setup.h"

#include <cstdlib>
#include <fstream>
#include <limits>
#include <system_error>

#include "shell/quick_window.h"
#include "shell/tray.h"
#include "update/install.h"

namespace lumetra::shell {
namespace {

namespace fs = std::filesystem;

#ifdef LUMETRA_TEST_BUILD
// Reads the FIFO kSetupGateVariable names to its end: opening it blocks until a writer opens it.
void wait_for_setup_gate() {
  const char* gate = std::getenv(kSetupGateVariable);
  if (gate == nullptr) return;
  std::ifstream file(gate, std::ios::binary);
  file.ignore(std::numeric_limits<std::streamsize>::max());
}
#endif

// Removes what update installs killed or crashed on the way left in this user's installation.
// Runs before the pages' requests are answered, so no install of this process runs beside it.
void remove_update_leftovers(std::string_view running_version) {
  Result<update::Installation> installation = update::this_installation(running_version);
  if (installation) update::remove_leftovers(installation->prefix);
}

}  // namespace

std::optional<fs::path> resource_dir() {
  std::error_code ec;
  const fs::path executable = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return (executable.parent_path() / LUMETRA_RESOURCE_RELDIR).lexically_normal();
}

tl::expected<commands::AppRegistry, commands::SetupStop> set_up_core(
    const std::shared_ptr<ShellServices>& services, std::string_view running_version) {
#ifdef LUMETRA_TEST_BUILD
  wait_for_setup_gate();
#endif
  remove_update_leftovers(running_version);
  commands::SetupOptions options;
  options.resource_dir = resource_dir();
  return commands::set_up_app(services, options);
}

tl::expected<void, commands::SetupStop> set_up_windows(
    windows::WindowSet& windows, const commands::AppRegistry& registry,
    const std::shared_ptr<ShellServices>& services) {
  windows.settings = registry.app.settings;
  if (Result<void> built = tray::build_tray(windows); !built) {
    return tl::unexpected(commands::SetupStop::failed(built.error()));
  }
  if (Result<GtkWindow*> built = windows::build_quick_window(windows); !built) {
    return tl::unexpected(commands::SetupStop::failed(built.error()));
  }
  // Without a shortcut the program runs on; the user can choose another in the settings.
  (void)services->register_quick_search_shortcut(
      registry.app.settings->snapshot().quick_search_shortcut);
  return {};
}

}  // namespace lumetra::shell
