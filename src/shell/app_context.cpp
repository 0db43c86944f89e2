#include "shell/app_context.h"

#include "base/app_dirs.h"
#include "shell/updater_config_values.h"

namespace lumetra::shell {
namespace {

// A filled disc in the pages' accent green on a transparent square.
std::vector<uint8_t> default_icon() {
  std::vector<uint8_t> pixels(kDefaultIconSide * kDefaultIconSide * 4, 0);
  const double centre = (kDefaultIconSide - 1) / 2.0;
  const double radius = kDefaultIconSide / 2.0 - 1;
  for (int y = 0; y < kDefaultIconSide; ++y) {
    for (int x = 0; x < kDefaultIconSide; ++x) {
      const double dx = x - centre, dy = y - centre;
      if (dx * dx + dy * dy > radius * radius) continue;
      uint8_t* p = &pixels[(y * kDefaultIconSide + x) * 4];
      p[0] = 0x2f, p[1] = 0x6b, p[2] = 0x4f, p[3] = 0xff;
    }
  }
  return pixels;
}

}  // namespace

Result<AppContext> build_app_context(const AssetTable& assets) {
  AppContext context;
  context.package = {"Lumetra", LUMETRA_VERSION, "Private, on-device search for your files",
                     "lumetra", std::string(kAppId)};
  context.windows.push_back({.label = "main",
                             .page = "index.html",
                             .title = "Lumetra",
                             .width = 1180,
                             .height = 780,
                             .min_width = 720,
                             .min_height = 520,
                             .centered = true,
                             .decorations = false,
                             .background = {0xf4, 0xf7, 0xf2, 0xff}});
  context.updater = {{std::string(config_values::kUpdaterEndpoint)},
                     std::string(config_values::kUpdaterPubkey),
                     "passive"};
  context.assets = &assets;
  context.default_icon_rgba = default_icon();
  return context;
}

}  // namespace lumetra::shell
