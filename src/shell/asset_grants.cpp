#include "shell/asset_grants.h"

namespace lumetra::shell {

void AssetGrants::grant(std::filesystem::path folder) {
  NamedMutex::Guard guard(mutex_);
  folders_.push_back(std::move(folder));
}

std::vector<std::filesystem::path> AssetGrants::granted() const {
  NamedMutex::Guard guard(mutex_);
  return folders_;
}

}  // namespace lumetra::shell
