#include "update/install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "base/file_util.h"
#include "update/version.h"

namespace lumetra::update {
namespace {

namespace fs = std::filesystem;

AppError not_per_user(const std::string& why) {
  return AppError::shell("updates install only into a per-user installation: " + why);
}

// Whether the folder at `dir` (not followed) belongs to this user, who may write into it.
bool own_writable_dir(const fs::path& dir) {
  struct stat st {};
  return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         ::access(dir.c_str(), W_OK | X_OK) == 0;
}

// The folder name a version text installs under, or none for a text that is not a version.
std::optional<std::string> folder_name(std::string_view version) {
  std::optional<Version> parsed = parse_version(version);
  if (!parsed) return std::nullopt;
  return to_string(*parsed);
}

// Removes `path` (never following a link in its place) on the way out unless disarmed.
class RemoveOnExit {
 public:
  explicit RemoveOnExit(fs::path path) : path_(std::move(path)) {}
  RemoveOnExit(const RemoveOnExit&) = delete;
  RemoveOnExit& operator=(const RemoveOnExit&) = delete;
  ~RemoveOnExit() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  void disarm() { path_.clear(); }

 private:
  fs::path path_;
};

// Clears whatever a crashed install left at `path`.
Result<void> clear(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec) return fail(AppError::io(ec));
  return {};
}

// A version that is not newer than the one `current` names now is a downgrade (or a repeat).
Result<void> check_newer_than_current(const fs::path& prefix, std::string_view offered) {
  const std::string installed = LM_TRY(current_version(prefix));
  if (!is_newer(offered, installed)) {
    return fail(AppError::shell("version " + std::string(offered) +
                                " is not newer than the installed " + installed));
  }
  return {};
}

AppError too_long(uint64_t cap) {
  return AppError::shell("the update package is longer than " + std::to_string(cap) + " bytes");
}

// Whether the file system of `prefix` has room for a package of `bytes` and its unpacked copy
// (its entries are stored: as many bytes again), with kUpdateSpaceMargin to spare.
Result<void> check_room(const fs::path& prefix, uint64_t bytes) {
  std::error_code ec;
  const fs::space_info space = fs::space(prefix, ec);
  if (ec) return fail(AppError::io(ec));
  const uint64_t needed = 2 * bytes + kUpdateSpaceMargin;
  if (space.available < needed) {
    return fail(AppError::insufficient_space(format_size(needed - space.available)));
  }
  return {};
}

// Streams the package into `fd`, a file in `prefix`, stopping before any byte past
// package_cap(offer) is written; nothing is written of an answer whose length is over the cap or
// does not fit (check_room; an answer without a length counts as the cap). A package whose size
// the feed gives must have exactly that size.
Result<void> download(net::HttpClient& client, const UpdateOffer& offer, const fs::path& prefix,
                      int fd, const DownloadProgress& progress, const std::atomic<bool>& cancel) {
  const uint64_t cap = package_cap(offer);
  uint64_t received = 0;
  net::HttpClient::Handler handler{
      .on_response = [&](const net::HttpResponse& response) -> Result<bool> {
        if (response.status < 200 || response.status > 299) {
          return fail(AppError::network("the update package answered HTTP " +
                                        std::to_string(response.status)));
        }
        if (response.content_length && *response.content_length > cap) {
          return fail(too_long(cap));
        }
        LM_TRY(check_room(prefix, response.content_length.value_or(cap)));
        if (progress.started) progress.started(response.content_length);
        return true;
      },
      .on_chunk = [&](std::span<const char> chunk) -> Result<void> {
        if (chunk.size() > cap - received) return fail(too_long(cap));
        LM_TRY(write_all(fd, chunk.data(), chunk.size()));
        received += chunk.size();
        if (progress.received) progress.received(chunk.size());
        return {};
      },
  };
  const bool taken = LM_TRY(client.get(offer.url, 0, handler, cancel));
  if (!taken) return fail(AppError::network("the update package was not sent"));
  if (offer.size && received != *offer.size) {
    return fail(AppError::shell("the update package has " + std::to_string(received) +
                                " bytes, not the " + std::to_string(*offer.size) +
                                " the release feed gives"));
  }
  return flush_file(fd);
}

// Whether `name`, in the prefix, is a package file an install made: kPackageFile, or the
// ".update-XXXXXX.zip" of earlier versions (six characters from mkstemp's alphabet).
bool is_package_file(std::string_view name) {
  if (name == kPackageFile) return true;
  constexpr std::string_view kLead = ".update-";
  constexpr std::string_view kTail = ".zip";
  if (name.size() != kLead.size() + 6 + kTail.size() || !name.starts_with(kLead) ||
      !name.ends_with(kTail)) {
    return false;
  }
  const std::string_view middle = name.substr(kLead.size(), 6);
  return std::all_of(middle.begin(), middle.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

Result<void> unpack(backup::ArchiveReader& archive, const std::vector<PackageEntry>& plan,
                    const fs::path& folder, const std::atomic<bool>& cancel) {
  std::vector<uint8_t> buffer(backup::kCopyBufferSize);
  for (const PackageEntry& entry : plan) {
    const fs::path target = folder / entry.path;
    std::error_code ec;
    fs::create_directories(entry.folder ? target : target.parent_path(), ec);
    if (ec) return fail(AppError::io(ec));
    if (entry.folder) continue;
    backup::EntryReader reader = LM_TRY(archive.open_entry(entry.index));
    // O_EXCL: a name given twice, or a file where a folder was, fails instead of overwriting.
    UniqueFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        entry.executable ? 0755 : 0644));
    if (!out) return fail(errno_error(errno));
    while (true) {
      if (cancel.load()) return fail(AppError(AppError::Kind::kCanceled));
      const size_t n = LM_TRY(reader.read(buffer));
      if (n == 0) break;
      LM_TRY(write_all(out.get(), buffer.data(), n));
    }
    LM_TRY(flush_file(out.get()));
  }
  return {};
}

// Points `current` at versions/<version> by renaming a new link over it, so it is never missing.
Result<void> switch_current(const fs::path& prefix, const std::string& version) {
  const fs::path next = prefix / (std::string(kCurrentLink) + ".next");
  LM_TRY(clear(next));
  const std::string target = std::string(kVersionsDir) + "/" + version;
  if (::symlink(target.c_str(), next.c_str()) != 0) return fail(errno_error(errno));
  if (::rename(next.c_str(), (prefix / kCurrentLink).c_str()) != 0) {
    const int error = errno;
    ::unlink(next.c_str());
    return fail(errno_error(error));
  }
  // The switch counts as done once renamed, even when the folder cannot be flushed.
  flush_folder(prefix);
  return {};
}

// Removes every version folder other than `keep_new` and `keep_old`; folders whose names are not
// versions are not ours and stay. Best effort: the install already succeeded.
void remove_older(const fs::path& versions, const std::string& keep_new,
                  const std::string& keep_old) {
  std::error_code ec;
  std::vector<fs::path> doomed;
  for (const fs::directory_entry& entry : fs::directory_iterator(versions, ec)) {
    const std::string name = entry.path().filename().string();
    if (name == keep_new || name == keep_old || folder_name(name) != name) continue;
    doomed.push_back(entry.path());
  }
  for (const fs::path& path : doomed) fs::remove_all(path, ec);
}

}  // namespace

uint64_t package_cap(const UpdateOffer& offer) {
  return offer.size ? std::min(*offer.size, kMaxPackageBytes) : kMaxPackageBytes;
}

void remove_leftovers(const fs::path& prefix) {
  std::error_code ec;
  std::vector<fs::path> doomed;
  for (const fs::directory_entry& entry : fs::directory_iterator(prefix, ec)) {
    if (is_package_file(entry.path().filename().string())) doomed.push_back(entry.path());
  }
  constexpr std::string_view kPartial = ".partial";
  for (const fs::directory_entry& entry : fs::directory_iterator(prefix / kVersionsDir, ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.ends_with(kPartial)) continue;
    const std::string version = name.substr(0, name.size() - kPartial.size());
    if (folder_name(version) == version) doomed.push_back(entry.path());
  }
  // remove_all removes a link in a leftover's place, never what it leads to.
  for (const fs::path& path : doomed) fs::remove_all(path, ec);
}

Result<Installation> find_installation(const fs::path& executable,
                                       std::string_view running_version) {
  if (!executable.is_absolute() || executable.filename() != "lumetra" ||
      executable.parent_path().filename() != "bin") {
    return fail(not_per_user(executable.string() + " is not <prefix>/versions/<version>/" +
                             std::string(kProgram)));
  }
  const fs::path version_dir = executable.parent_path().parent_path();
  const fs::path versions = version_dir.parent_path();
  const fs::path prefix = versions.parent_path();
  const std::string version = version_dir.filename().string();
  if (versions.filename() != kVersionsDir || folder_name(running_version) != version) {
    return fail(not_per_user(executable.string() + " is not <prefix>/versions/" +
                             std::string(running_version) + "/" + std::string(kProgram)));
  }
  const fs::path current = prefix / kCurrentLink;
  std::error_code ec;
  if (!fs::is_symlink(fs::symlink_status(current, ec)) ||
      !fs::equivalent(current, version_dir, ec)) {
    return fail(not_per_user(current.string() + " does not link to " + version_dir.string()));
  }
  if (!own_writable_dir(prefix) || !own_writable_dir(versions)) {
    return fail(not_per_user(prefix.string() + " is not this user's to write"));
  }
  return Installation{prefix, version};
}

Result<Installation> this_installation(std::string_view running_version) {
  std::error_code ec;
  const fs::path executable = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(not_per_user("the program's own path is unknown"));
  return find_installation(executable, running_version);
}

fs::path restart_program(const Installation& installation) {
  return installation.prefix / kCurrentLink / kProgram;
}

Result<std::string> current_version(const fs::path& prefix) {
  std::error_code ec;
  const fs::path target = fs::read_symlink(prefix / kCurrentLink, ec);
  if (ec == std::errc::invalid_argument) {
    return fail(AppError::shell(std::string(kCurrentLink) + " is not a link"));
  }
  if (ec) return fail(AppError::io(ec));
  const std::string text = target.string();
  const std::string lead = std::string(kVersionsDir) + "/";
  if (!text.starts_with(lead) ||
      folder_name(text.substr(lead.size())) != text.substr(lead.size())) {
    return fail(AppError::shell(std::string(kCurrentLink) + " links to " + text +
                                ", not to a version folder"));
  }
  return text.substr(lead.size());
}

Result<std::vector<PackageEntry>> check_package(const std::vector<backup::ArchiveEntry>& entries,
                                                std::string_view version) {
  const std::string root = std::string(version) + "/";
  std::vector<PackageEntry> plan;
  bool program = false;
  for (size_t i = 0; i < entries.size(); ++i) {
    const backup::ArchiveEntry& entry = entries[i];
    auto refuse = [&](const char* why) {
      return fail(AppError::shell("the package entry \"" + entry.name + "\" " + why));
    };
    if (!entry.name.starts_with(root)) return refuse("is outside the version folder");
    std::string_view rest = std::string_view(entry.name).substr(root.size());
    const bool folder = rest.empty() || rest.ends_with('/');
    if (folder && !rest.empty()) rest.remove_suffix(1);
    if (rest.find_first_of(std::string_view("\\:\0", 3)) != std::string_view::npos) {
      return refuse("holds a character a name may not");
    }
    for (size_t at = 0; !rest.empty() && at <= rest.size();) {
      const size_t end = std::min(rest.find('/', at), rest.size());
      const std::string_view part = rest.substr(at, end - at);
      if (part.empty() || part == "." || part == "..")
        return refuse("is not a plain relative name");
      at = end + 1;
    }
    if (entry.unix_mode) {
      const uint32_t type = *entry.unix_mode & S_IFMT;
      if (type != 0 && type != (folder ? S_IFDIR : S_IFREG))
        return refuse("is a link or special file");
    }
    if (!folder && !entry.plain) return refuse("is compressed or encrypted");
    if (rest.empty()) continue;  // the version folder itself
    PackageEntry checked{i, fs::path(std::string(rest)), folder,
                         entry.unix_mode && (*entry.unix_mode & 0111) != 0};
    if (!folder && rest == kProgram) {
      program = true;
      checked.executable = true;
    }
    plan.push_back(std::move(checked));
  }
  if (!program) {
    return fail(AppError::shell("the package holds no " + root + std::string(kProgram)));
  }
  return plan;
}

Result<fs::path> install_offer(net::HttpClient& client, const Installation& installation,
                               const UpdateOffer& offer, const PublicKey& key,
                               const DownloadProgress& progress, const std::atomic<bool>& cancel) {
  const std::optional<std::string> version = folder_name(offer.version);
  if (!version || !is_newer(*version, installation.version)) {
    return fail(AppError::shell("version " + offer.version + " is not newer than the running " +
                                installation.version));
  }
  LM_TRY(check_newer_than_current(installation.prefix, *version));
  const Signature signature = LM_TRY(parse_signature(offer.signature));

  remove_leftovers(installation.prefix);
  // The package goes beside the versions, on their file system. Created anew, so nothing another
  // process put at its name (a link, say) is ever written through.
  const fs::path temp = installation.prefix / kPackageFile;
  LM_TRY(clear(temp));
  UniqueFd file(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file) return fail(errno_error(errno));
  RemoveOnExit remove_package{temp};
  LM_TRY(download(client, offer, installation.prefix, file.get(), progress, cancel));
  file.reset();
  LM_TRY(verify_file(key, signature, temp));

  // Only a package whose signature passed is opened.
  backup::ArchiveReader archive = LM_TRY(backup::ArchiveReader::open(temp));
  const std::vector<PackageEntry> plan = LM_TRY(check_package(archive.entries(), *version));

  const fs::path versions = installation.prefix / kVersionsDir;
  const fs::path partial = versions / (*version + ".partial");
  LM_TRY(clear(partial));
  if (::mkdir(partial.c_str(), 0755) != 0) return fail(errno_error(errno));
  RemoveOnExit remove_partial{partial};
  LM_TRY(unpack(archive, plan, partial, cancel));
  flush_folder(partial);

  // Another install may have switched meanwhile; never go back.
  const std::string replaced = LM_TRY(current_version(installation.prefix));
  LM_TRY(check_newer_than_current(installation.prefix, *version));
  const fs::path folder = versions / *version;
  // A folder of this version not in use is what an interrupted install left behind.
  LM_TRY(clear(folder));
  if (::rename(partial.c_str(), folder.c_str()) != 0) return fail(errno_error(errno));
  remove_partial.disarm();
  RemoveOnExit remove_folder{folder};
  flush_folder(versions);
  LM_TRY(switch_current(installation.prefix, *version));
  remove_folder.disarm();

  remove_older(versions, *version, replaced);
  return folder;
}

}  // namespace lumetra::update
