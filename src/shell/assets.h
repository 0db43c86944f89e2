// The embedded web pages: one constant table, generated at build time from the page export, of
// Brotli streams sorted by key ("/" + path relative to the export), and how a request address of
// the page scheme resolves to one entry.
//
// Thread contract: the table is constant; every function here may be called from any thread.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace lumetra::shell {

struct Asset {
  std::string_view key;     // "/index.html"
  std::string_view brotli;  // one Brotli stream
  size_t size;              // bytes after decompression
  std::string_view mime;
};

struct AssetTable {
  std::span<const Asset> entries;  // sorted by key
  // "'sha256-<base64>'" of every script file, sorted.
  std::span<const std::string_view> script_hashes;
};

// The table generated from the page export (a generated source file defines it).
const AssetTable& embedded_assets();

// The entry whose key is exactly `key`, or null.
const Asset* find_asset(const AssetTable& table, std::string_view key);

// The entry that answers a request for `uri` ("lumetra://localhost/quick?x=1" or a bare path):
// one trailing "/" dropped, percent-decoded (invalid UTF-8 becomes U+FFFD), then the path itself,
// path + ".html", path + "/index.html", and at last "/index.html". Null only when the table has
// no index page.
const Asset* resolve_page(const AssetTable& table, std::string_view uri);

// The entry's bytes. Errors: AppError::Shell when its stream does not decode to its size.
Result<std::string> decompress(const Asset& asset);

}  // namespace lumetra::shell
