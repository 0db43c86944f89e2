// Installing an offered version into the per-user installation the program runs from.
//
// Layout: <prefix>/versions/<version>/ holds one version (bin/lumetra, lib/lumetra/ and the
// libraries beside it, as the build's install rules lay it out); <prefix>/current is a symbolic
// link "versions/<version>" to the one in use. Nothing else is ever installed into: a program that
// does not run from such a layout, owned and writable by its user, cannot update itself.
//
// Package: a zip of stored (uncompressed) entries holding one folder named after the version
// ("0.4.0/bin/lumetra", ...), signed with minisign. The package is streamed to <prefix>/.update.zip
// (stopped at package_cap, and begun only when it and its unpacked copy fit), opened only after
// its signature passed, every name checked before
// anything is unpacked (relative, no ".", "..", "\\", ":" or NUL, no links), unpacked into
// versions/<version>.partial and renamed into place; then a new link is renamed over `current`.
// The version it replaced stays; older ones are removed. Any failure before the switch leaves the
// installation as it was. What an install killed on the way leaves (the package file, a .partial
// folder) is removed by remove_leftovers, at the next start and at the next install.
//
// Thread contract: install_offer blocks for the download and the unpacking; call it off the main
// thread, one install at a time per installation. find_installation is safe on any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "backup/archive.h"
#include "base/result.h"
#include "net/http_client.h"
#include "update/feed.h"
#include "update/minisign.h"

namespace lumetra::update {

inline constexpr std::string_view kVersionsDir = "versions";
inline constexpr std::string_view kCurrentLink = "current";
// The program inside a version folder.
inline constexpr std::string_view kProgram = "bin/lumetra";
// The file a package is downloaded to, in the prefix: always this one name, so that what an
// interrupted download left is found again instead of piling up under new names.
inline constexpr std::string_view kPackageFile = ".update.zip";
// The most a package may have when the release feed gives no size for it. The whole package is on
// disk before its signature can be checked, so a host that streams without end is stopped here
// rather than filling the prefix's file system; this program's packages are a few hundred MiB.
inline constexpr uint64_t kMaxPackageBytes = uint64_t{1} << 30;

// The free space an install leaves beyond its package and the package's unpacked copy, so that
// an update never takes the last of the file system the library and the settings are saved on.
inline constexpr uint64_t kUpdateSpaceMargin = uint64_t{64} << 20;

struct Installation {
  std::filesystem::path prefix;  // holds versions/ and current
  std::string version;           // the folder name of the running version
};

// The per-user installation of the program at `executable` (the target of /proc/self/exe, so
// without links), running `running_version`: `executable` is <prefix>/versions/<v>/bin/lumetra
// with <v> the running version, <prefix>/current leads to that version folder, and the prefix and
// its versions folder belong to this user and can be written. Errors: AppError::Shell naming what
// is not so.
Result<Installation> find_installation(const std::filesystem::path& executable,
                                       std::string_view running_version);

// find_installation for the running program.
Result<Installation> this_installation(std::string_view running_version);

// The program to start once an install switched `current`: <prefix>/current/bin/lumetra.
std::filesystem::path restart_program(const Installation& installation);

// The version folder name `current` links to. Errors: AppError::Shell when it is not a link of
// the form "versions/<version>"; AppError::Io when it cannot be read.
Result<std::string> current_version(const std::filesystem::path& prefix);

// Where one checked entry of a package goes, relative to the version folder.
struct PackageEntry {
  size_t index = 0;  // in the archive's entries
  std::filesystem::path path;
  bool folder = false;
  bool executable = false;
};

// The entries of a package of version folder `version`, all checked: each name lies under
// "<version>/" and is relative without ".", "..", empty parts, "\\", ":" or NUL; none is a link or
// any other special file; all are stored; the program bin/lumetra is among the files. Errors:
// AppError::Shell naming the first entry refused.
Result<std::vector<PackageEntry>> check_package(const std::vector<backup::ArchiveEntry>& entries,
                                                std::string_view version);

// The most bytes the package of `offer` may have: the feed's size for it when given, and never
// more than kMaxPackageBytes.
uint64_t package_cap(const UpdateOffer& offer);

// Removes what interrupted installs left in `prefix`: the package file kPackageFile (and the
// ".update-XXXXXX.zip" files of earlier versions, which named each download anew) and every
// versions/<version>.partial folder. Nothing else is touched: not the version folders, not a name
// that is not a version's. Never follows a link. Best effort, every failure ignored. Call it only
// while no install runs: at start-up, before any page can ask for one, and as an install begins.
void remove_leftovers(const std::filesystem::path& prefix);

struct DownloadProgress {
  std::function<void(std::optional<uint64_t> total)> started;  // once the server answered
  std::function<void(uint64_t bytes)> received;                // each piece written
};

// Downloads `offer`'s package, checks its signature with `key` and installs it into
// `installation`, as described above; returns the new version folder. The offered version must be
// newer than the running one and than the one `current` names, checked before the download and
// again before the switch. Errors: AppError::Shell for a version that is not newer, a malformed
// signature, a package longer than package_cap (the download stops there; nothing is written of
// an answer whose Content-Length is over it) or not of the size the feed gives, or a refused
// package; AppError::InsufficientSpace, before any byte is written, when the prefix's file system
// has not room for twice the answer's Content-Length (without one, twice package_cap) and
// kUpdateSpaceMargin; AppError::Network for the download (also a status outside 200-299, a
// non-HTTPS address or redirect); the errors of verify_file and of the archive reader;
// AppError::Canceled; AppError::Io.
Result<std::filesystem::path> install_offer(net::HttpClient& client,
                                            const Installation& installation,
                                            const UpdateOffer& offer, const PublicKey& key,
                                            const DownloadProgress& progress,
                                            const std::atomic<bool>& cancel);

}  // namespace lumetra::update
