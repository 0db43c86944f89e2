// Settings files: whatever parses must render to a file that parses back to the same settings.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "settings/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lumetra::settings;
  auto parsed = parse_settings(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!parsed) return 0;
  auto text = render_settings_file(*parsed);
  // Paths that are not UTF-8 cannot be written; that refusal is the documented answer.
  if (!text) return 0;
  auto again = parse_settings(*text);
  if (!again || !(*again == *parsed)) std::abort();
  return 0;
}
