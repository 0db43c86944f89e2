// Rows put straight into a test's library, for tests of what reads them (no file is indexed).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "index/search_index.h"

namespace lumetra::test {

// A `files` row for `path` in the library folder `folder_id`, with no chunks; its id, or -1 when
// it could not be written.
inline int64_t add_file_row(index::SearchIndex& library, const std::string& folder_id,
                            const std::filesystem::path& path, const std::string& kind = "video") {
  index::db::FileRowValues row;
  row.folder_id = folder_id;
  row.path = path.string();
  row.name = path.filename().string();
  row.kind = kind;
  row.model = "compact";
  row.detail = "standard";
  auto conn = library.lock_conn();
  Result<index::db::WrittenFile> written = index::db::write_file(*conn, row, {});
  return written ? written->file_id : -1;
}

}  // namespace lumetra::test
