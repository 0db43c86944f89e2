/*
 * Parses version texts into numbers and identifiers, orders them and writes them back. Parsing
 * peels the text from its ends: a leading "v", the build part, the pre-release, and last the three
 * numbers, giving up at the first part that breaks a rule. The helpers work on views into the
 * caller's text, and the identifiers are copied only when the result is built. Ordering relies on
 * what parsing has refused, so compare expects versions that came from parse_version.
 */
#include "update/version.h"

#include <algorithm>
#include <charconv>

namespace lumetra::update {
namespace {

bool all_digits(std::string_view s) {
  // all_of is true for an empty range, so emptiness needs its own test.
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A core number: digits without a leading zero (but "0" itself), fitting 64 bits.
std::optional<uint64_t> number(std::string_view s) {
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // from_chars reports a value past 64 bits in `ec`, so 99999999999999999999 is refused and does
  // not wrap.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

bool identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

// Gives one part more than there are separators, empty ones included: "beta..1" becomes "beta", ""
// and "1", and an empty text one empty part. The callers count on this to notice missing pieces.
// The parts point into `s`.
std::vector<std::string_view> split(std::string_view s, char separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t cut = s.find(separator, start);
    parts.push_back(s.substr(start, cut == std::string_view::npos ? cut : cut - start));
    if (cut == std::string_view::npos) return parts;
    start = cut + 1;
  }
}

bool valid_identifiers(std::string_view s, bool numbers_strict) {
  for (std::string_view id : split(s, '.')) {
    if (id.empty() || !std::all_of(id.begin(), id.end(), identifier_char)) return false;
    // Strict for the pre-release only: "-01" is refused while "+01" passes.
    if (numbers_strict && all_digits(id) && id.size() > 1 && id[0] == '0') return false;
  }
  return true;
}

int compare_identifier(std::string_view a, std::string_view b) {
  const bool na = all_digits(a), nb = all_digits(b);
  if (na && nb) {
    // Equal-length digit strings compare by value as text; a longer one is larger.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    // Holds only without leading zeros, which parse_version refuses: "02" would otherwise rank
    // above "9".
    return a.compare(b);
  }
  if (na != nb) return na ? -1 : 1;
  return a.compare(b);
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
  if (!text.empty() && text[0] == 'v') text.remove_prefix(1);
  // The build part goes first because it may hold dashes: in "1.0.0+a-b" the dash starts no
  // pre-release.
  if (size_t plus = text.find('+'); plus != std::string_view::npos) {
    if (!valid_identifiers(text.substr(plus + 1), false)) return std::nullopt;
    text = text.substr(0, plus);
  }
  std::string_view pre;
  // Only the first dash separates; later ones belong to identifiers, as in "rc-1".
  if (size_t dash = text.find('-'); dash != std::string_view::npos) {
    pre = text.substr(dash + 1);
    if (!valid_identifiers(pre, true)) return std::nullopt;
    text = text.substr(0, dash);
  }
  auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  auto major = number(core[0]), minor = number(core[1]), patch = number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  Version v{*major, *minor, *patch, {}};
  // Empty here means that there was no dash, since "1.0.0-" has already been refused.
  if (!pre.empty()) {
    for (std::string_view id : split(pre, '.')) v.pre.emplace_back(id);
  }
  return v;
}

int compare(const Version& a, const Version& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? 1 : -1;
  for (size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
    // The text comparison may return a number of any size, so only its sign is used.
    if (int c = compare_identifier(a.pre[i], b.pre[i]); c != 0) return c < 0 ? -1 : 1;
  }
  if (a.pre.size() != b.pre.size()) return a.pre.size() < b.pre.size() ? -1 : 1;
  return 0;
}

bool is_newer(std::string_view offered, std::string_view current) {
  auto o = parse_version(offered), c = parse_version(current);
  return o && c && compare(*o, *c) > 0;
}

std::string to_string(const Version& version) {
  std::string s = std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                  std::to_string(version.patch);
  for (size_t i = 0; i < version.pre.size(); ++i) s += (i == 0 ? "-" : ".") + version.pre[i];
  return s;
}

}  // namespace lumetra::update
