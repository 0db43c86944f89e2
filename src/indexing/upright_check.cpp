/*
 * Finds out which already indexed photos are stored upright and records the answer in the library.
 * check_upright picks the unchecked image rows and passes them in groups to check_chunk, which
 * reads the files in parallel, marks the upright ones together and turns the others one by one.
 * Rows in memory change only after the matching library call succeeds. folders_awaiting_upright is
 * a separate query that narrows the folders still waiting to those that can be worked on now.
 */
#include "indexing/upright_check.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <tbb/parallel_for.h>

#include "base/file_util.h"
#include "base/utf8.h"
#include "imaging/decode.h"
#include "imaging/orientation.h"
#include "library/db_files.h"
#include "library/face_store.h"

namespace lumetra::index::scan {
namespace {

// Photos read and recorded together: one transaction marks a chunk's upright photos.
constexpr size_t kUprightChunk = 256;

// What a photo's leading bytes say: its orientation, and whether it is a JPEG.
struct Found {
  imaging::Orientation orientation = imaging::Orientation::kUpright;
  bool jpeg = false;
};

Result<Found> read_found(const std::string& path) {
  const RegularFile file = LM_TRY(open_regular_file(path));
  std::array<uint8_t, 12> leading{};
  // A 5-byte file gives 5 here, so the exact read does not ask for bytes past the end.
  const size_t have = static_cast<size_t>(std::min<uint64_t>(leading.size(), file.size));
  LM_TRY(read_exactly_at(file.fd.get(), leading.data(), have, 0));
  const bool jpeg = imaging::sniff_format({leading.data(), have}) == imaging::ImageFormat::kJpeg;
  return Found{LM_TRY(imaging::read_orientation(file)), jpeg};
}

people::UprightTurn upright_turn(const Found& found) {
  // The orientation is captured by value, so the callback does not depend on found staying alive.
  // It maps a face box, given as fractions of the picture, to its place in the upright picture.
  return {[orientation = found.orientation](const FaceBox& box) {
            const imaging::FractionRect r =
                imaging::upright_rect({box.x, box.y, box.w, box.h}, orientation);
            return FaceBox{static_cast<float>(r.x), static_cast<float>(r.y),
                           static_cast<float>(r.w), static_cast<float>(r.h)};
          },
          imaging::swaps_sides(found.orientation), !found.jpeg};
}

// Reads and records one chunk of unchecked rows.
Result<void> check_chunk(SearchIndex& index, std::span<db::ExistingRow* const> chunk) {
  std::vector<std::optional<Found>> found(chunk.size());
  tbb::parallel_for(size_t{0}, chunk.size(), [&](size_t i) {
    // Each iteration writes only its own slot, so no lock is needed. A failed read leaves the slot
    // empty, and that row stays unchecked instead of failing the chunk.
    if (Result<Found> read = read_found(chunk[i]->path)) found[i] = *read;
  });
  const auto stands = [&](size_t i) {
    return found[i] && found[i]->orientation == imaging::Orientation::kUpright;
  };
  std::vector<std::string> upright;
  for (size_t i = 0; i < chunk.size(); ++i) {
    if (stands(i)) upright.push_back(chunk[i]->path);
  }
  if (!upright.empty()) {
    LM_TRY(index.on_library([&](db::Database& db) { return db::mark_upright(db, upright); }));
  }
  for (size_t i = 0; i < chunk.size(); ++i) {
    if (!found[i]) continue;
    if (stands(i)) {
      chunk[i]->upright = db::UprightState::kUpright;
      continue;
    }
    // Each turned photo gets its own library call, so an error here leaves the earlier photos of
    // the chunk recorded. If the call reports false, the row stays unchecked.
    const bool turned = LM_TRY(index.on_library([&](db::Database& db) {
      return people::turn_file_upright(db, chunk[i]->path, upright_turn(*found[i]));
    }));
    if (turned) chunk[i]->upright = db::UprightState::kAwaitingRedo;
  }
  return {};
}

}  // namespace

// Returns false when cancelled between chunks; chunks finished by then stay recorded.
Result<bool> check_upright(SearchIndex& index, std::span<const ScanEntry> entries,
                           ExistingRows& rows) {
  std::vector<db::ExistingRow*> unchecked;
  for (const ScanEntry& entry : entries) {
    if (entry.kind != FileKind::kImage) continue;
    auto it = rows.find(path_utf8(entry.path));
    if (it != rows.end() && it->second.upright == db::UprightState::kUnchecked) {
      // These pointers lead into rows, so nothing may be erased from it until the loop below ends.
      unchecked.push_back(&it->second);
    }
  }
  for (size_t begin = 0; begin < unchecked.size(); begin += kUprightChunk) {
    if (index.jobs().cancelled()) return false;
    // 600 rows are handled as 256, 256 and 88.
    const size_t size = std::min(kUprightChunk, unchecked.size() - begin);
    LM_TRY(check_chunk(index, std::span(unchecked).subspan(begin, size)));
  }
  return true;
}

std::vector<std::string> folders_awaiting_upright(const IndexingContext& app,
                                                  const model::ModelFileTable& model_files) {
  Result<std::vector<std::string>> waiting =
      app.index->on_library([](db::Database& db) { return db::folders_not_upright(db); });
  // A failed query is treated like an empty one: no folder is reported.
  if (!waiting || waiting->empty()) return {};
  const settings::Settings snapshot = app.settings->snapshot();
  const std::filesystem::path data_root = app.settings->data_root();
  std::vector<std::string> ready;
  for (const settings::LibraryFolder& folder : snapshot.folders) {
    // The search relies on the query returning its ids in ascending order.
    if (!std::binary_search(waiting->begin(), waiting->end(), folder.id)) continue;
    std::error_code ec;
    // With an error code passed in, a missing or unreachable folder is skipped instead of
    // throwing.
    if (!std::filesystem::is_directory(folder.path, ec)) continue;
    // A folder's own variant takes precedence over the general setting.
    const settings::ModelVariant variant = folder.model_variant.value_or(snapshot.model_variant);
    if (model::download::variant_status(data_root, variant, model_files).installed) {
      ready.push_back(folder.id);
    }
  }
  return ready;
}

}  // namespace lumetra::index::scan
