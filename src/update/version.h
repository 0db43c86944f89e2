// Release versions as the release feed and the package name them: MAJOR.MINOR.PATCH with an
// optional "v" before and an optional pre-release ("-beta.2") and build part ("+abc") after.
// Pure; safe on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumetra::update {

struct Version {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::vector<std::string> pre;  // dot-separated pre-release identifiers; empty for a release
};

// The version `text` names, or none when it is not of the form above (empty or leading-zero
// numbers, empty identifiers and characters outside [0-9A-Za-z-] are refused).
std::optional<Version> parse_version(std::string_view text);

// Semantic-version precedence: the three numbers, then a pre-release below its release, then
// the pre-release identifiers one by one (numeric below alphanumeric, numbers by value, others
// by their bytes, fewer below more). The build part takes no part. Returns <0, 0 or >0.
int compare(const Version& a, const Version& b);

// Whether `offered` names a version strictly newer than `current`; false when either is not a
// version.
bool is_newer(std::string_view offered, std::string_view current);

// "MAJOR.MINOR.PATCH[-PRE]", without the "v" and the build part: the name of a version folder.
std::string to_string(const Version& version);

}  // namespace lumetra::update
