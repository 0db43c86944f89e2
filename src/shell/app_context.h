// The application's fixed configuration, built once at start-up: package identity, the main
// window, the updater's settings, the embedded pages and the default window icon. Nothing in it
// is read from a file or changed at run time.
//
// Thread contract: build_app_context may run on any thread; the context is a plain value.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"
#include "shell/assets.h"

namespace lumetra::shell {

struct PackageInfo {
  std::string product_name;
  std::string version;
  std::string description;
  std::string package_name;
  std::string identifier;  // the application id; names the per-user folders
};

struct Rgba {
  uint8_t red, green, blue, alpha;
};

struct WindowConfig {
  std::string label;
  std::string page;
  std::string title;
  int width, height;
  int min_width, min_height;
  bool centered;
  bool decorations;
  Rgba background;
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;  // base64 of a minisign public-key file
  std::string windows_install_mode;
};

inline constexpr int kDefaultIconSide = 32;

struct AppContext {
  PackageInfo package;
  std::vector<WindowConfig> windows;  // exactly the main window
  UpdaterConfig updater;
  const AssetTable* assets = nullptr;
  std::vector<uint8_t> default_icon_rgba;  // app_icon_rgba(kDefaultIconSide)
};

// The application's icon (the SVG installed as app.lumetra.Lumetra, built into the program) as
// side × side RGBA pixels, rows top-down; a plain green disc where SVG cannot be drawn.
std::vector<uint8_t> app_icon_rgba(int side);

// The one configuration of the program over `assets`. Cannot fail on the build's own data; the
// Result lets a caller treat a failing builder as the fatal start-up error it is.
Result<AppContext> build_app_context(const AssetTable& assets);

}  // namespace lumetra::shell
