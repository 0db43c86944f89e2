// Moving, copying and sizing folder trees on disk: what relocating the data folder needs to carry
// the model folders and the library folder to another place, also across volumes. These live in
// base, not with the command bodies, because the library itself (SearchIndex) moves its own
// folder and must not depend on the commands.
//
// Thread contract: plain functions over the disk, callable from any thread; nothing here guards
// the trees against other writers.
#pragma once

#include <cstdint>
#include <filesystem>

#include "base/result.h"

namespace lumetra {

// Moves the tree at `source` to `destination`: a rename when both lie on one volume, else a copy
// (copy_tree) followed by deleting the source tree. A source that does not exist is success and
// does nothing. The destination's parent is created when missing (mode 0700).
// Errors: AppError::Io (std::error_code cause) from creating the parent, the copy or the delete;
// after a failed copy the source is untouched and what was copied stays.
Result<void> move_dir(const std::filesystem::path& source,
                      const std::filesystem::path& destination);

// Copies the tree at `source` into `destination` (created with missing ancestors, mode 0700 for
// new folders), entry by entry in listing order. Regular files keep their permissions and replace
// a file of the same name; a symbolic link is copied as a link, never the data it points to.
// A destination inside `source` is never entered, so the copy does not copy itself.
// Errors: AppError::Io (std::error_code cause) for the first entry that fails, also for an entry
// that is neither a folder, a regular file nor a link; what was copied before stays.
Result<void> copy_tree(const std::filesystem::path& source,
                       const std::filesystem::path& destination);

// The total size in bytes of the regular files below `folder`, without following links. Entries
// that cannot be read are skipped; a missing folder gives 0. Never fails.
uint64_t dir_size(const std::filesystem::path& folder);

}  // namespace lumetra
