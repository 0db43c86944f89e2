// The one owner of the library's thumbnails and face crops on disk: where a file's thumbnail
// goes, keeping the thumbnail of a reused row under its new name, deleting the thumbnails rows no
// longer name, and where face crops lie and when they go.
//
// Thread contract: every function may be called from any thread; each takes the locks of the
// SearchIndex calls it makes, and none holds one while touching the disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace lumetra::index {

class SearchIndex;

// The thumbnail file of `source` inside `thumbs_dir`: 16 lower-case hex digits of a SipHash-1-3
// (keys 0) over the path's components, then ".jpg". Paths differing only in doubled or trailing
// slashes or "." components map to the same file. Pure.
std::filesystem::path thumb_path(const std::filesystem::path& thumbs_dir,
                                 const std::filesystem::path& source);

// The thumbnail file `source` is to be written to: thumb_path(index.thumbs_dir(), source), unless
// that file exists and a retired row or the row of another path names it; then the first of
// "NAME-1.jpg", "NAME-2.jpg"... that no such row names. Errors: AppError::Database.
Result<std::filesystem::path> own_thumb_path(SearchIndex& index,
                                             const std::filesystem::path& source);

// Puts the thumbnail of a reused row under the name of its new path (`thumb` is where it is now)
// and points the row at it; unless `keep_source`, the old file goes once no row names it. A
// failed copy leaves the row pointing at `thumb`. Errors: AppError::Database.
Result<void> rename_reused_thumb(SearchIndex& index, int64_t target_id,
                                 const std::filesystem::path& path, const std::string& thumb,
                                 bool keep_source);

// Deletes the thumbnail files the rows named, ignoring failures. Only a path lying, component by
// component, inside the current thumbs folder is deleted: the column is data, and a restored or
// damaged database may name any file.
void delete_thumbnails(const SearchIndex& index, std::span<const std::string> paths);

// thumbs/faces in the index folder.
std::filesystem::path face_crops_dir(const SearchIndex& index);
// face_crops_dir, made with its missing parents when needed, mode 0700 like the rest of the
// user's data (an existing folder keeps its mode). Errors: AppError::Io.
Result<std::filesystem::path> create_face_crops_dir(const SearchIndex& index);
// The crop file of a face: "<id>.jpg" in `crops_dir`; the one place that names it. The second
// form is thumbs/faces/<id>.jpg in the index folder.
std::filesystem::path face_crop_path(const std::filesystem::path& crops_dir, int64_t face_id);
std::filesystem::path face_crop_path(const SearchIndex& index, int64_t face_id);
// The one writer of crop files: replaces the face's crop in `crops_dir` with `jpeg` through a
// temporary file of this call's own beside it ("<id>.jpg.<unique_name_part>.tmp") and a rename
// (replace_file, unflushed like the thumbnails: a crop can be made again), so no reader finds a
// part of one, also when two writes of the same crop run at once. Errors: AppError::Io; the old
// file stays. A write that dies leaves its temporary file, which the start-up repair deletes.
Result<void> write_face_crop_file(const std::filesystem::path& crops_dir, int64_t face_id,
                                  std::string_view jpeg);

// Deletes the crop files of removed faces and forgets them. Never fails: a missing crop is
// skipped, a database error goes through the damage rule and is dropped.
void purge_gone_face_crops(SearchIndex& index);

}  // namespace lumetra::index
