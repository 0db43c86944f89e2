#include "library/thumbnails.h"

#include <bit>
#include <cstdio>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/file_util.h"
#include "base/siphash.h"
#include "base/utf8.h"
#include "library/db_files.h"
#include "library/db_vectors.h"
#include "library/search_index.h"
#include "settings/data_layout.h"

namespace lumetra::index {
namespace {

namespace fs = std::filesystem;

// Whether nothing is at `path`: its metadata cannot be read.
bool is_gone(const fs::path& path) {
  std::error_code ec;
  (void)fs::symlink_status(path, ec);
  return static_cast<bool>(ec);
}

// The components' bytes back to back, then a length tally rotated after each component, so
// that different splits of the same bytes hash differently.
std::string hashed_bytes(std::string_view path) {
  std::string out;
  uint64_t bits = 0;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    bool dot_after_slash = part == "." && start > 0;
    if (!part.empty() && !dot_after_slash) {
      out.append(part);
      bits = std::rotr(bits + part.size(), 2);
    }
    start = end + 1;
  }
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(bits >> (8 * i)));
  return out;
}

}  // namespace

fs::path thumb_path(const fs::path& thumbs_dir, const fs::path& source) {
  SipHasher hasher(1, 3, 0, 0);
  hasher.write(hashed_bytes(source.native()));
  char name[32];
  std::snprintf(name, sizeof name, "%016llx.jpg", static_cast<unsigned long long>(hasher.finish()));
  return thumbs_dir / name;
}

Result<fs::path> own_thumb_path(SearchIndex& index, const fs::path& source) {
  const fs::path natural = thumb_path(index.thumbs_dir(), source);
  // Nothing can be overwritten then; the rows' thumb column has no index, so this spares a
  // table scan for nearly every new file.
  if (is_gone(natural)) return natural;
  const std::string path = path_utf8(source);
  return index.on_library([&](db::Database& db) -> Result<fs::path> {
    fs::path candidate = natural;
    for (int n = 1; LM_TRY(db::thumb_in_use_by_other(db, path_utf8(candidate), path)); ++n) {
      candidate = natural;
      candidate.replace_filename(natural.stem().native() + "-" + std::to_string(n) + ".jpg");
    }
    return candidate;
  });
}

Result<void> rename_reused_thumb(SearchIndex& index, int64_t target_id, const fs::path& path,
                                 const std::string& thumb, bool keep_source) {
  const fs::path own = LM_TRY(own_thumb_path(index, path));
  const std::string own_text = path_utf8(own);
  if (own_text == thumb) return {};
  // Copied beside it and renamed, so that the name is never seen half written.
  const fs::path temp = own.native() + ".tmp";
  std::error_code ec;
  fs::copy_file(thumb, temp, fs::copy_options::overwrite_existing, ec);
  if (!ec) fs::rename(temp, own, ec);
  if (ec) {
    fs::remove(temp, ec);
    return {};
  }
  LM_TRY(
      index.on_library([&](db::Database& db) { return db::set_thumb(db, target_id, own_text); }));
  if (keep_source) return {};
  // The source's file goes once no row names it: a retired or moved row's thumbnail has no
  // other owner unless a copy of it still points there.
  const bool in_use =
      LM_TRY(index.on_library([&](db::Database& db) { return db::thumb_in_use(db, thumb); }));
  if (!in_use) fs::remove(thumb, ec);
  return {};
}

void delete_thumbnails(const SearchIndex& index, std::span<const std::string> paths) {
  const fs::path thumbs = index.thumbs_dir().lexically_normal();
  for (const std::string& path : paths) {
    const fs::path named = fs::path(path).lexically_normal();
    const fs::path inside = named.lexically_relative(thumbs);
    if (!named.is_absolute() || inside.empty() || inside == "." || *inside.begin() == "..") {
      continue;
    }
    std::error_code ec;
    fs::remove(named, ec);
  }
}

fs::path face_crops_dir(const SearchIndex& index) {
  return index.thumbs_dir() / data_layout::kFaceCropsDir;
}

Result<fs::path> create_face_crops_dir(const SearchIndex& index) {
  fs::path dir = face_crops_dir(index);
  LM_TRY(create_private_dirs(dir));
  return dir;
}

fs::path face_crop_path(const fs::path& crops_dir, int64_t face_id) {
  return crops_dir / (std::to_string(face_id) + ".jpg");
}

fs::path face_crop_path(const SearchIndex& index, int64_t face_id) {
  return face_crop_path(face_crops_dir(index), face_id);
}

Result<void> write_face_crop_file(const fs::path& crops_dir, int64_t face_id,
                                  std::string_view jpeg) {
  const fs::path target = face_crop_path(crops_dir, face_id);
  // A name of this write's own: the start-up repair may cut a crop again while a faces pass
  // writes the same one, and two writers sharing a temporary file could rename a part of one.
  return replace_file(target, fs::path(target.native() + "." + unique_name_part() + ".tmp"), jpeg);
}

void purge_gone_face_crops(SearchIndex& index) {
  Result<std::vector<int64_t>> ids =
      index.on_library([](db::Database& conn) { return db::gone_face_ids(conn); });
  if (!ids || ids->empty()) return;
  for (int64_t id : *ids) {
    std::error_code ec;
    fs::remove(face_crop_path(index, id), ec);
  }
  (void)index.on_library([&](db::Database& conn) { return db::delete_gone_faces(conn, *ids); });
}

}  // namespace lumetra::index
