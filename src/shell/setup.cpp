#include "shell/setup.h"

#include <system_error>

#include "shell/quick_window.h"
#include "shell/theme.h"
#include "shell/tray.h"

namespace lumetra::shell {
namespace {

namespace fs = std::filesystem;

}  // namespace

std::optional<fs::path> resource_dir() {
  std::error_code ec;
  const fs::path executable = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return (executable.parent_path() / LUMETRA_RESOURCE_RELDIR).lexically_normal();
}

tl::expected<commands::AppRegistry, commands::SetupStop> setup(
    windows::WindowSet& windows, WebKitWebView* view,
    const std::shared_ptr<ShellServices>& services) {
  start_dark(windows.main, view);

  commands::SetupOptions options;
  options.resource_dir = resource_dir();
  tl::expected<commands::AppRegistry, commands::SetupStop> registry =
      commands::set_up_app(services, options);
  if (!registry) return registry;

  windows.settings = registry->app.settings;
  if (Result<void> built = tray::build_tray(windows); !built) {
    return tl::unexpected(commands::SetupStop::failed(built.error()));
  }
  if (Result<GtkWindow*> built = windows::build_quick_window(windows); !built) {
    return tl::unexpected(commands::SetupStop::failed(built.error()));
  }
  // Without a shortcut the program runs on; the user can choose another in the settings.
  (void)services->register_quick_search_shortcut(
      registry->app.settings->snapshot().quick_search_shortcut);
  return registry;
}

}  // namespace lumetra::shell
