// Picture views: what the viewer of the pages draws for a picture of the library. The web view
// decodes JPEG, PNG, GIF, BMP and WebP itself, and turns a JPEG upright by its Exif orientation,
// but draws a PNG or a WebP as stored whatever its tag says. For a TIFF, and for a PNG or a WebP
// not stored upright, a full-size JPEG of it is made once, from the upright picture our decoders
// read, into a views folder beside the thumbnails: the pages then show every picture as it is
// seen, in the frame of its thumbnail and face boxes. A view is named by the file's path, size
// and modification time, so an edited file gets a new one, and the folder keeps only the dozen
// most recently made, besides those made in the last moments (remove_all_but_newest).
//
// Thread contract: any thread, any number at once; each request writes its own temporary file,
// opens it and puts the view in place with one rename.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/file_util.h"
#include "base/result.h"
#include "imaging/decode.h"
#include "imaging/orientation.h"

namespace lumetra::imaging {

// Views the folder keeps besides the one just made.
inline constexpr size_t kKeptOlderViews = 11;
// Sharper than a thumbnail's: a view is looked at closely, zoomed in.
inline constexpr int kViewJpegQuality = 90;

// How views are made, part of every view's name: a change of it gives each picture a new view, so
// that none made the old way is shown again. 2 since views stand upright; the views made before,
// from the stored pixels, had no version in their names.
inline constexpr uint64_t kViewVersion = 2;

// Whether the web view draws a picture of `format` whose tag is `orientation` as it is seen: every
// format but TIFF when upright, and JPEG, whose tag it applies, whatever the tag.
bool web_view_draws(ImageFormat format, Orientation orientation);

// The view's file name: 16 lower-case hex digits of SipHash-1-3 (keys 0) and ".jpg". The hash is
// fed, in order: kViewVersion, the path's bytes preceded by their count, the size and the
// modification time in nanoseconds since the Unix epoch (u64 each, little-endian).
std::string view_name(const std::filesystem::path& picture, uint64_t size, int64_t modified_ns);

// The view of the picture `file` was opened on, which the caller found at `picture` (a path whose
// every link is resolved), opened: nothing when the web view draws the picture as it is seen
// (web_view_draws of the format its leading bytes show and of its read_orientation); otherwise
// the JPEG in `views` (created, mode 0700, when missing), made now from decode_file's upright
// picture (within the decode budget of `options`) unless it is there already. Everything is read
// from `file`, and the view is named by `picture` and by fstat's size and modification time of
// `file`: whatever `picture` leads to by now, the view shows the picture opened, never another.
// Opening the view here means no later cleaning can take it from its reader. Errors:
// AppError::Io when the picture or the folder cannot be read or written (the temporary file is
// then deleted); decode_file's errors (kUnreadableImage for a picture that is damaged, of no known
// format, or over the memory limit).
Result<std::optional<RegularFile>> open_picture_view(const std::filesystem::path& picture,
                                                     const RegularFile& file,
                                                     const std::filesystem::path& views,
                                                     const DecodeOptions& options = {});

}  // namespace lumetra::imaging
