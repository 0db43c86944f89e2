// The folders the pages' asset protocol may read: the library's thumbnail and preview folders and
// the user's indexed folders, granted by the set-up and the folder commands. Grants only
// accumulate until the program ends; a grant names a folder and everything below it.
//
// Thread contract: every member may be called from any thread.
#pragma once

#include <filesystem>
#include <vector>

#include "base/named_mutex.h"

namespace lumetra::shell {

class AssetGrants {
 public:
  void grant(std::filesystem::path folder);
  // The folders granted so far, in the order of their grants.
  std::vector<std::filesystem::path> granted() const;

 private:
  mutable NamedMutex mutex_{"asset grants lock"};
  std::vector<std::filesystem::path> folders_ LM_GUARDED_BY(mutex_);
};

}  // namespace lumetra::shell
