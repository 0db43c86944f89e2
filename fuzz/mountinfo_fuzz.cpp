// /proc/self/mountinfo texts, read into mounts and into the volume list (with lookups that
// answer from the entry alone, so nothing on this machine is touched).
#include <cstdint>
#include <string_view>

#include "settings/volumes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lumetra::volumes;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)parse_mountinfo(text);
  VolumeLookups lookups;
  lookups.space = [](const MountEntry& m) -> std::optional<SpaceInfo> {
    if (m.source.empty()) return std::nullopt;
    return SpaceInfo{m.source.size() * 1000, m.source.size() * 10};
  };
  lookups.label = [](const MountEntry& m) -> std::optional<std::string> {
    if (m.fs_type.size() % 2 == 0) return std::nullopt;
    return m.source;
  };
  lookups.removable_disk = [](const MountEntry& m) { return m.source.size() % 3 == 0; };
  auto drives = volumes_from_mountinfo(text, lookups);
  (void)drives_to_json(drives).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return 0;
}
