// Content fingerprints: the `hash` of a file row, by which moved, renamed, copied or re-added files
// find their earlier work. "f:" + SHA-256 of the whole file up to 256 MiB; above that "s:" +
// SHA-256 of the size and 32 samples of 64 KiB, so a long video costs the same as a short one.
// No shared state: any number of calls may run at once on any threads.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "base/result.h"
#include "base/sha256.h"

namespace lumetra::index::fingerprint {

// Files up to this size (inclusive) are fingerprinted whole.
inline constexpr uint64_t kWholeFileLimit = 268'435'456;
inline constexpr size_t kSampleCount = 32;
inline constexpr size_t kSampleBytes = 65'536;
// Read size of the whole-file scheme.
inline constexpr size_t kBlockBytes = kSha256ReadBytes;

// The fingerprint of the regular file at `path`: "f:" or "s:" followed by 64 hex digits, chosen by
// the size of the open file. Errors: AppError::Io for a file that cannot be opened, is not a
// regular file, or cannot be read (also when a large file shrinks while it is sampled).
Result<std::string> content_hash(const std::filesystem::path& path);

// "f:" + SHA-256 of everything `fd` reads from its current offset (0 for a fresh descriptor) to
// the end, in 1 MiB reads. Errors: AppError::Io when a read fails.
Result<std::string> whole_file_hash(int fd);

// "s:" + SHA-256 of `size` as 8 little-endian bytes followed by the 32 samples of a file of that
// size, read from `fd` with positioned reads. Errors: AppError::Io when a read fails or the file
// (or `size`) ends before a sample does.
Result<std::string> sampled_hash(int fd, uint64_t size);

// A record whose fingerprint fill_hashes can fill in: a `path` and an optional-text `fingerprint`.
template <typename T>
concept HashCandidate = requires(T& entry) {
  { std::as_const(entry.path) } -> std::convertible_to<const std::filesystem::path&>;
  entry.fingerprint = std::optional<std::string>();
};

namespace detail {
// Runs body(0) ... body(count - 1) on the calling thread's task arena, each index its own task.
void for_each_index_par(size_t count, const std::function<void(size_t)>& body);
}  // namespace detail

// Sets every entry's fingerprint with content_hash, the files hashed in parallel on the current
// work-stealing pool. An entry whose fingerprint cannot be computed gets none; nothing is reported.
template <HashCandidate Entry>
void fill_hashes(std::span<Entry> entries) {
  detail::for_each_index_par(entries.size(), [&entries](size_t i) {
    auto hash = content_hash(entries[i].path);
    entries[i].fingerprint = hash ? std::optional<std::string>(std::move(*hash)) : std::nullopt;
  });
}

}  // namespace lumetra::index::fingerprint
