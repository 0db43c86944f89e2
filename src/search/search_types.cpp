/*
 * Holds the limit arithmetic and the JSON form of hits, which relies on ordered_json keeping
 * members in the order they are assigned. Optional members go through one of two helpers: or_null
 * keeps the key with a null, unless_empty drops the key.
 */
#include "search/search_types.h"

#include <limits>

#include "base/json_float.h"

namespace lumetra::search {
namespace {

using Json = nlohmann::ordered_json;

template <typename T>
Json or_null(const std::optional<T>& value) {
  if (!value) return nullptr;
  return *value;
}

template <typename T>
void unless_empty(Json& object, const char* name, const std::optional<T>& value) {
  if (value) object[name] = *value;
}

}  // namespace

HitLimit HitLimit::from_argument(std::optional<int64_t> limit) {
  if (!limit) return HitLimit(kDefault);
  return HitLimit(*limit < 0 ? 0 : *limit);
}

HitLimit HitLimit::times(int64_t factor) const {
  int64_t product = 0;
  // Tested before multiplying: with count_ never negative and factor at least 1, an overflow can
  // only be upward, so INT64_MAX is the right cap.
  if (factor <= 0) return HitLimit(0);
  if (__builtin_mul_overflow(count_, factor, &product)) {
    return HitLimit(std::numeric_limits<int64_t>::max());
  }
  return HitLimit(product);
}

Json to_json(const SearchHit& hit) {
  Json out = Json::object();
  hit.file.write_json(out);
  out["score"] = json_float(hit.score);
  out["page"] = or_null(hit.page);
  out["snippet"] = or_null(hit.snippet);
  out["timeMs"] = or_null(hit.time_ms);
  out["available"] = hit.available;
  out["volumeLabel"] = or_null(hit.volume_label);
  out["favorite"] = hit.favorite;
  unless_empty(out, "reason", hit.reason);
  unless_empty(out, "faceId", hit.face_id);
  unless_empty(out, "personName", hit.person_name);
  unless_empty(out, "faceCrop", hit.face_crop);
  unless_empty(out, "moments", hit.moments);
  return out;
}

Json to_json(std::span<const SearchHit> hits) {
  // Starts as an array because a default-constructed value would dump as null for an empty list.
  Json out = Json::array();
  for (const SearchHit& hit : hits) out.push_back(to_json(hit));
  return out;
}

}  // namespace lumetra::search
