// The shared types of a search: what to search for (SearchRequest), which files may appear
// (Filters, PeopleMode), how many hits are asked for (HitLimit) and one result row (SearchHit)
// with its JSON form as the search pages read it.
//
// Thread contract: plain values and pure functions; safe on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "library/face_info.h"
#include "library/file_record.h"

namespace lumetra::search {

// How several people in a filter combine: every one of them shown ("all"), or one is enough.
enum class PeopleMode : uint8_t { kAll, kAny };

struct Filters {
  std::optional<std::vector<std::string>> folders{};  // library-folder ids; empty admits nothing
  std::optional<int64_t> modified_after{};            // milliseconds since the Unix epoch
  std::optional<int64_t> modified_before{};
  bool favorites_only = false;
  std::optional<std::vector<int64_t>> person_ids{};  // empty restricts nothing
  PeopleMode people_mode = PeopleMode::kAll;

  bool operator==(const Filters&) const = default;
};

struct TextRequest {
  std::string query;
  bool operator==(const TextRequest&) const = default;
};
// Files that look like the indexed file `id`, by its face `face_id` when given.
struct SimilarRequest {
  int64_t id = 0;
  std::optional<int64_t> face_id;
  bool operator==(const SimilarRequest&) const = default;
};
// Files that look like the picture at `path`; `face` is the position of the chosen face in the
// list image_faces gives for it (never negative).
struct ImageRequest {
  std::string path;
  std::optional<int64_t> face;
  bool operator==(const ImageRequest&) const = default;
};
struct FavoritesRequest {
  bool operator==(const FavoritesRequest&) const = default;
};
struct PersonRequest {
  int64_t id = 0;
  bool operator==(const PersonRequest&) const = default;
};

using SearchRequest =
    std::variant<TextRequest, SimilarRequest, ImageRequest, FavoritesRequest, PersonRequest>;

// The number of hits asked for: 60 when absent or null, 0 (no hits, nothing queried) when
// negative. Arithmetic on it saturates; count() is always a valid value for an SQL LIMIT
// parameter.
class HitLimit {
 public:
  static constexpr int64_t kDefault = 60;

  static HitLimit from_argument(std::optional<int64_t> limit);

  int64_t count() const { return count_; }
  bool none() const { return count_ == 0; }
  // count() × factor, at most INT64_MAX.
  HitLimit times(int64_t factor) const;

  bool operator==(const HitLimit&) const = default;

 private:
  explicit HitLimit(int64_t count) : count_(count) {}
  int64_t count_;
};

// The reason of the hits of a face search.
inline constexpr std::string_view kPersonReason = "person";

struct SearchHit {
  index::FileRecord file;
  float score = 0.0f;  // 0 for person and favorites searches
  std::optional<uint32_t> page{};
  std::optional<std::string> snippet{};
  std::optional<uint32_t> time_ms{};
  bool available = true;
  std::optional<std::string> volume_label{};  // only with available = false
  bool favorite = false;
  std::optional<std::string_view> reason{};  // a constant text (kPersonReason)
  std::optional<int64_t> face_id{};
  std::optional<std::string> person_name{};
  std::optional<index::FaceCrop> face_crop{};
  std::optional<std::vector<uint32_t>> moments{};  // start times of the searched people's segments

  bool operator==(const SearchHit&) const = default;
};

// The file's eleven members, then score, page, snippet, timeMs, available, volumeLabel, favorite
// (null when empty; score null when not finite), then reason, faceId, personName, faceCrop,
// moments (left out when empty).
nlohmann::ordered_json to_json(const SearchHit& hit);

// A JSON array in the list's order; "[]" when empty.
nlohmann::ordered_json to_json(std::span<const SearchHit> hits);

}  // namespace lumetra::search
