/*
 * Assembles the program's fixed settings into one value and renders its icon as packed RGBA bytes.
 * build_app_context combines literal package and window values with the updater's endpoint and key
 * from config_values, then draws the default icon through app_icon_rgba. That function tries the
 * embedded SVG first and falls back to a computed disc, so a caller gets side * side * 4 bytes
 * either way. The asset table is kept by address and has to outlive the context.
 */
#include "shell/app_context.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstring>
#include <optional>
#include <utility>

#include "base/app_dirs.h"
#include "base/c_handle.h"
#include "shell/app_icon_svg.h"
#include "shell/updater_config_values.h"

namespace lumetra::shell {
namespace {

// A filled disc in the pages' accent green on a transparent square: the icon when the SVG cannot
// be drawn here (no SVG loader for GdkPixbuf installed).
std::vector<uint8_t> disc_icon(int side) {
  std::vector<uint8_t> pixels(size_t(side) * side * 4, 0);
  // Side 32 gives centre 15.5 and radius 15: on row 15, x = 0 lies at squared distance 240.5,
  // beyond 225, and stays transparent, while x = 1 at 210.5 is filled.
  const double centre = (side - 1) / 2.0;
  const double radius = side / 2.0 - 1;
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      const double dx = x - centre, dy = y - centre;
      if (dx * dx + dy * dy > radius * radius) continue;
      uint8_t* p = &pixels[(size_t(y) * side + x) * 4];
      p[0] = 0x2f, p[1] = 0x6b, p[2] = 0x4f, p[3] = 0xff;
    }
  }
  return pixels;
}

// The embedded SVG drawn at side × side, or none when GdkPixbuf cannot load SVG.
std::optional<std::vector<uint8_t>> draw_icon_svg(int side) {
  const CHandle<GdkPixbufLoader, g_object_unref> loader(
      gdk_pixbuf_loader_new_with_type("svg", nullptr));
  if (!loader) return std::nullopt;
  // The size must be set before the first write, as the loader ignores it once it has settled the
  // picture's size.
  gdk_pixbuf_loader_set_size(loader.get(), side, side);
  const auto* data = reinterpret_cast<const guchar*>(kAppIconSvg);
  // Closing marks the end of the data, so the picture counts as complete only when both calls
  // succeed.
  const bool loaded =
      gdk_pixbuf_loader_write(loader.get(), data, std::strlen(kAppIconSvg), nullptr) &&
      gdk_pixbuf_loader_close(loader.get(), nullptr);
  // Owned by the loader.
  GdkPixbuf* drawn = loaded ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
  std::optional<std::vector<uint8_t>> pixels;
  // The copy below reads side * 4 bytes from each of side rows, so a pixbuf of another size or
  // layout would be misread or overrun. Such a pixbuf yields none, and app_icon_rgba draws the
  // disc.
  if (drawn && gdk_pixbuf_get_width(drawn) == side && gdk_pixbuf_get_height(drawn) == side &&
      gdk_pixbuf_get_has_alpha(drawn) && gdk_pixbuf_get_n_channels(drawn) == 4 &&
      gdk_pixbuf_get_bits_per_sample(drawn) == 8) {
    // Rows may be padded; the context keeps them packed.
    const int stride = gdk_pixbuf_get_rowstride(drawn);
    const guchar* rows = gdk_pixbuf_read_pixels(drawn);
    pixels.emplace(size_t(side) * side * 4);
    for (int y = 0; y < side; ++y) {
      std::memcpy(pixels->data() + size_t(y) * side * 4, rows + size_t(y) * stride,
                  size_t(side) * 4);
    }
  }
  return pixels;
}

}  // namespace

std::vector<uint8_t> app_icon_rgba(int side) {
  std::optional<std::vector<uint8_t>> drawn = draw_icon_svg(side);
  return drawn ? std::move(*drawn) : disc_icon(side);
}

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
  std::vector<std::string> endpoints;
  // An empty endpoint leaves the list empty instead of adding an empty address to it.
  if (!config_values::kUpdaterEndpoint.empty()) {
    endpoints.emplace_back(config_values::kUpdaterEndpoint);
  }
  context.updater = {std::move(endpoints), std::string(config_values::kUpdaterPubkey), "passive"};
  context.assets = &assets;
  context.default_icon_rgba = app_icon_rgba(kDefaultIconSide);
  return context;
}

}  // namespace lumetra::shell
