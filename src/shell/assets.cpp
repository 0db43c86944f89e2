/*
 * Maps a request address to a table entry and unpacks it, keeping no state between calls.
 * Resolving isolates the path, decodes its escapes and then tries candidate keys by binary search,
 * so it depends on the table's order. Decompression is a separate step on the entry found.
 */
#include "shell/assets.h"

#include <brotli/decode.h>

#include <algorithm>

#include "base/utf8.h"

namespace lumetra::shell {
namespace {

// The path of a request address: after "scheme://host", before any query or fragment.
std::string_view path_of(std::string_view uri) {
  if (auto scheme = uri.find("://"); scheme != std::string_view::npos) {
    uri.remove_prefix(scheme + 3);
    const size_t slash = uri.find_first_of("/?#");
    uri.remove_prefix(slash == std::string_view::npos ? uri.size() : slash);
  }
  return uri.substr(0, uri.find_first_of("?#"));
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text: in "my%2" the second is missing, so the "%" stays as
    // it is. "%71" gives 7 * 16 + 1 = 113, the letter q.
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  // Checked only once all bytes are decoded, since one character may span several escapes.
  return utf8_lossy(out);
}

}  // namespace

const Asset* find_asset(const AssetTable& table, std::string_view key) {
  auto it = std::lower_bound(table.entries.begin(), table.entries.end(), key,
                             [](const Asset& a, std::string_view k) { return a.key < k; });
  // lower_bound gives the first key not below the wanted one, which may be another key or the end.
  return it != table.entries.end() && it->key == key ? &*it : nullptr;
}

const Asset* resolve_page(const AssetTable& table, std::string_view uri) {
  std::string_view raw = path_of(uri);
  if (raw.ends_with('/')) raw.remove_suffix(1);
  std::string path = percent_decode(raw);
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }
  for (const char* suffix : {"", ".html", "/index.html"}) {
    if (const Asset* hit = find_asset(table, "/" + path + suffix)) return hit;
  }
  return find_asset(table, "/index.html");
}

Result<std::string> decompress(const Asset& asset) {
  std::string out(asset.size, '\0');
  size_t decoded = asset.size;
  // `decoded` goes in as the room in `out` and comes back as the bytes written, so a stream that
  // ends early is caught by comparing it with the size.
  const auto status = BrotliDecoderDecompress(
      asset.brotli.size(), reinterpret_cast<const uint8_t*>(asset.brotli.data()), &decoded,
      reinterpret_cast<uint8_t*>(out.data()));
  if (status != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.size) {
    return tl::unexpected(AppError::shell("the page " + std::string(asset.key) + " is damaged"));
  }
  return out;
}

}  // namespace lumetra::shell
