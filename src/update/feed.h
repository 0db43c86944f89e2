// The release feed, latest.json: {"version", "notes", "pub_date", "platforms": {PLATFORM: {"url",
// "signature", "size"}}}, where `signature` is the base64 of the package's minisign signature file
// and the optional `size` the package's length in bytes. Pure; safe on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace lumetra::update {

// The platform key of this build's packages.
inline constexpr std::string_view kPlatform = "linux-x86_64";

// A newer version on offer, as the pages see it (`rid` aside, which the shell gives it).
struct UpdateOffer {
  std::string current_version;
  std::string version;           // the offered version, as the feed writes it
  std::string date;              // `pub_date`, or "" when absent
  std::string body;              // `notes`, or "" when absent
  nlohmann::json raw_json;       // the feed's entry for this platform
  std::string url;               // the package, an https:// address
  std::string signature;         // the signature file's text, decoded from the entry
  std::optional<uint64_t> size;  // the package's length in bytes, when the entry gives it
};

// What `feed` offers over `current_version` for `platform`: an offer only when its version is
// strictly newer (a pre-release below its release, an optional "v"); none otherwise. Errors:
// AppError::Shell when the feed is not JSON of the form above, its version is not a version, the
// platform has no entry, the entry's address is not https://, its signature is not base64 or its
// size (when given) is not a whole number of bytes above 0.
Result<std::optional<UpdateOffer>> parse_feed(std::string_view feed,
                                              std::string_view current_version,
                                              std::string_view platform = kPlatform);

// The offer as the pages receive it: {rid, currentVersion, version, date, body, rawJson}.
nlohmann::json offer_json(const UpdateOffer& offer, uint32_t rid);

}  // namespace lumetra::update
