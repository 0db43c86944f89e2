// Lumetra's entry point. Until the window shell exists, it loads the settings the way the
// application's set-up will and reports what runs so far.
#include <cstdio>

#include "base/app_dirs.h"
#include "settings/settings_store.h"

int main() {
  using namespace lumetra;
  auto config = app_config_dir();
  auto data = app_data_dir();
  if (!config || !data) {
    std::fprintf(stderr, "lumetra: %s\n", (config ? data : config).error().message().c_str());
    return 1;
  }
  auto store = settings::SettingsStore::load(*config, *data);
  if (!store) {
    std::fprintf(stderr, "lumetra: %s\n", store.error().message().c_str());
    return 1;
  }
  auto s = (*store)->snapshot();
  std::printf("Lumetra %s\n", LUMETRA_VERSION);
  std::printf("settings: %s (%zu library folders)\n", (*store)->settings_path().c_str(),
              s.folders.size());
  std::printf("data folder: %s\n", (*store)->data_root().c_str());
  std::printf("What runs so far: the settings store. The window, indexing and search come next.\n");
  return 0;
}
