#include "model/download.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <system_error>

#include "base/file_util.h"
#include "base/sha256.h"
#include "model/download_config_values.h"
#include "settings/data_layout.h"

namespace lumetra::model::download {

namespace fs = std::filesystem;
using net::content_range_start;
using net::HttpClient;
using net::HttpResponse;

namespace {

constexpr std::string_view kWriteCheckName = ".lumetra-write-check";
constexpr std::array<std::string_view, 2> kObsoleteFaceModels = {
    "face_recognition_sface_2021dec_int8.onnx", "auraface-v1-int8.onnx"};

void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

std::string hub_url(std::string_view hub, std::string_view repository, std::string_view revision,
                    std::string_view path) {
  std::string url(hub);
  url.append("/").append(repository).append("/resolve/").append(revision).append("/");
  url.append(path);
  return url;
}

// Flushes and closes the partial file. Errors: AppError::Io.
Result<void> complete(UniqueFd& fd) {
  if (!fd) return {};
  Result<void> flushed = flush_file(fd.get());
  const int closed = ::close(fd.release());
  if (!flushed) return flushed;
  if (closed != 0) return fail(errno_error());
  return {};
}

// What a user is told to download again when a file came short.
std::string download_name(DownloadKind kind) {
  switch (kind) {
    case DownloadKind::kFaceModels:
      return "the face models";
    case DownloadKind::kVideoSupport:
      return "video support";
    default:
      return "the model";
  }
}

// Checks a complete file against the item's digest and renames it to the destination.
// Errors: AppError::UnexpectedFile (the file is then deleted); AppError::Io.
Result<void> settle(const fs::path& file, const DownloadItem& item) {
  if (item.digest) {
    std::string digest = LM_TRY(file_sha256(file));
    if (digest != *item.digest) {
      remove_quietly(file);
      return fail(AppError::unexpected_file("its SHA-256 is " + digest + ", not " + *item.digest));
    }
  }
  std::error_code ec;
  fs::rename(file, item.destination, ec);
  if (ec) return fail(AppError::io(ec));
  return {};
}

// Fetches one item whose final file is not in place; returns the running count after it.
Result<uint64_t> fetch_item(HttpClient& client, const DownloadItem& item, DownloadKind kind,
                            uint64_t running, const ProgressEmitter& emit,
                            const std::atomic<bool>& cancel) {
  const fs::path partial = partial_path(item.destination);
  std::optional<uint64_t> partial_size = size_of(partial);
  if (partial_size > item.size) {
    remove_quietly(partial);
    partial_size.reset();
  }
  uint64_t offset = partial_size.value_or(0);
  const uint64_t base = running - offset;

  // A partial file that already holds every byte (a cancel after the last chunk) needs no
  // request: a range past its end would only ever be refused.
  if (partial_size && *partial_size == item.size) {
    auto settled = settle(partial, item);
    if (settled) {
      emit(running, true);
      return running;
    }
    if (settled.error() != AppError::Kind::kUnexpectedFile) {
      return fail(std::move(settled).error());
    }
    offset = 0;
  }

  uint64_t received = 0;
  UniqueFd fd;

  // A 206 for another range than the one asked for would put its bytes in the wrong place: the
  // file is then fetched again whole.
  uint64_t request_from = offset;
  for (bool restarted = false;; restarted = true) {
    bool restart = false;
    HttpClient::Handler handler;
    handler.on_response = [&](const HttpResponse& response) -> Result<bool> {
      if (response.status < 200 || response.status >= 300) {
        return fail(AppError::network("HTTP status " + std::to_string(response.status)));
      }
      const bool partial_content = response.status == 206;
      if (partial_content) {
        std::optional<uint64_t> start;
        if (response.content_range) start = content_range_start(*response.content_range);
        if (start != request_from) {
          if (request_from > 0 && !restarted) {
            restart = true;
            return false;
          }
          return fail(AppError::network("the server sent another part of the file"));
        }
      }
      // A whole body starts the partial file over: the bytes kept from before would make every
      // later attempt ask for the same range again, and a wrong body is then deleted with them.
      const bool append = partial_content && request_from > 0;
      int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
      fd = UniqueFd(::open(partial.c_str(), flags, 0644));
      if (!fd) return fail(errno_error());
      received = append ? offset : 0;
      return true;
    };
    handler.on_chunk = [&](std::span<const char> chunk) -> Result<void> {
      LM_TRY(write_all(fd.get(), chunk.data(), chunk.size()));
      received += chunk.size();
      // Past its size the file is wrong whatever follows; stop before it fills the disk.
      if (received > item.size) {
        return fail(AppError::unexpected_file("the server sent more than " +
                                              std::to_string(item.size) + " bytes"));
      }
      emit(base + received, false);
      return {};
    };

    auto taken = client.get(item.url, request_from, handler, cancel);
    if (!taken) {
      AppError error = std::move(taken).error();
      auto completed = complete(fd);
      if (error == AppError::Kind::kUnexpectedFile) remove_quietly(partial);
      if (!completed && error == AppError::Kind::kCanceled) return fail(completed.error());
      return fail(std::move(error));
    }
    if (*taken) break;
    if (!restart) return fail(AppError::network("the download was stopped"));
    request_from = 0;
  }

  LM_TRY(complete(fd));
  if (received != item.size) {
    remove_quietly(partial);
    return fail(AppError::corrupt(download_name(kind)));
  }
  LM_TRY(settle(partial, item));
  running = base + received;
  emit(running, true);
  return running;
}

// Writes one line on stderr (the journal, for a program started from the desktop) naming the
// file and the cause: the user's text says "check your connection" for every network failure,
// a missing file (HTTP status 404) included. The query and fragment are left out, as an address
// may carry a token there.
void log_download_failure(std::string_view url, const AppError& error) {
  const std::string address(url.substr(0, url.find_first_of("?#")));
  const std::string cause = error.source().value_or(error.message());
  std::fprintf(stderr, "lumetra: download of %s failed: %s\n", address.c_str(), cause.c_str());
  std::fflush(stderr);
}

// The bytes of `items` already on disk, after dropping the final and partial files larger than
// their item, which are fetched afresh.
uint64_t present_bytes(std::span<const DownloadItem> items) {
  uint64_t present = 0;
  for (const DownloadItem& item : items) {
    const FileProgress progress = file_progress(item.destination, item.size);
    if (!progress.complete) {
      if (size_of(item.destination) > item.size) remove_quietly(item.destination);
      const fs::path partial = partial_path(item.destination);
      if (size_of(partial) > item.size) remove_quietly(partial);
    }
    present += progress.bytes;
  }
  return present;
}

// Marks the run finished when it goes out of scope.
class RunGuard {
 public:
  explicit RunGuard(DownloadState& state) : state_(state) {}
  ~RunGuard() {
    try {
      state_.finish();
    } catch (const LockPoisoned&) {
      // Nothing is left to tell: the lock refuses every later download anyway.
    }
  }
  RunGuard(const RunGuard&) = delete;
  RunGuard& operator=(const RunGuard&) = delete;

 private:
  DownloadState& state_;
};

}  // namespace

DownloadKind kind_of(ModelVariant variant) { return static_cast<DownloadKind>(variant); }

std::optional<DownloadKind> DownloadState::current() const {
  NamedMutex::Guard guard(mu_);
  return current_;
}

std::optional<ModelVariant> DownloadState::downloading_variant() const {
  auto kind = current();
  if (!kind || static_cast<uint8_t>(*kind) > static_cast<uint8_t>(DownloadKind::kPrecise)) {
    return std::nullopt;
  }
  return static_cast<ModelVariant>(*kind);
}

Result<void> DownloadState::begin(DownloadKind kind) {
  NamedMutex::Guard guard(mu_);
  if (current_) return fail(AppError::Kind::kBusy);
  current_ = kind;
  cancel_.store(false);
  return {};
}

void DownloadState::finish() {
  NamedMutex::Guard guard(mu_);
  current_.reset();
}

const DownloadConfig& builtin_download_config() {
  static const DownloadConfig config = [] {
    namespace v = config_values;
    DownloadConfig c;
    c.model_hub = v::kModelHub;
    c.model_repository = v::kModelRepository;
    c.model_revision = v::kModelRevision;
    for (const auto& [path, digest] : v::kModelDigests) {
      if (!path.empty()) c.model_digests.emplace(path, digest);
    }
    c.yunet_url = v::kYunetAddress;
    c.sface_repository = v::kSfaceRepository;
    c.sface_revision = v::kSfaceRevision;
    c.yunet = {std::string(kFaceDetectorFile.path), kFaceDetectorFile.size,
               std::string(v::kYunetSha256)};
    c.sface = {std::string(kFaceRecognizerFile.path), kFaceRecognizerFile.size,
               std::string(v::kSfaceSha256)};
    return c;
  }();
  return config;
}

std::vector<DownloadItem> model_items(const fs::path& data_root, ModelVariant variant,
                                      const DownloadEnv& env) {
  const DownloadConfig& config = env.config;
  const fs::path folder = model_dir(data_root);
  std::vector<DownloadItem> items;
  auto add = [&](const FileEntry& entry) {
    DownloadItem item;
    item.url =
        hub_url(config.model_hub, config.model_repository, config.model_revision, entry.path);
    item.destination = folder / entry.path;
    item.size = entry.size;
    if (auto it = config.model_digests.find(entry.path); it != config.model_digests.end()) {
      item.digest = it->second;
    } else if (entry.digest) {
      item.digest = std::string(*entry.digest);
    }
    items.push_back(std::move(item));
  };
  for (const FileEntry& entry : env.model_files.shared) add(entry);
  for (const FileEntry& entry : env.model_files.of(variant)) add(entry);
  return items;
}

std::vector<DownloadItem> face_items(const fs::path& data_root, const DownloadConfig& config) {
  const fs::path folder = data_layout::face_models_dir(data_root);
  return {
      {config.yunet_url, folder / config.yunet.name, config.yunet.size, config.yunet.digest},
      {hub_url(config.model_hub, config.sface_repository, config.sface_revision, config.sface.name),
       folder / config.sface.name, config.sface.size, config.sface.digest},
  };
}

Result<void> check_writable(const fs::path& folder) {
  auto refused = [] {
    return fail(AppError::invalid_location("Choose a folder you can write to."));
  };
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return refused();
  const fs::path probe = folder / kWriteCheckName;
  UniqueFd fd(::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd) return refused();
  bool written = write_all(fd.get(), "ok").has_value();
  bool closed = ::close(fd.release()) == 0;
  bool removed = fs::remove(probe, ec);
  if (!written || !closed || !removed) return refused();
  return {};
}

HttpClient& with_user_agent(HttpClient& client) {
  client.set_user_agent(std::string(kUserAgent));
  return client;
}

bool ProgressThrottle::admit(bool forced) {
  const Clock::time_point now = clock_();
  if (!forced && (now < last_ || now - last_ < kProgressInterval)) return false;
  last_ = now;
  return true;
}

void emit_model_progress(EventSink& events, ProgressThrottle& throttle, ModelVariant variant,
                         uint64_t total, uint64_t downloaded, bool forced) {
  if (!throttle.admit(forced)) return;
  settings::Json payload;
  payload["variant"] = settings::to_text(variant);
  payload["downloadedBytes"] = downloaded;
  payload["totalBytes"] = total;
  (void)events.emit("model-download-progress", payload.dump());
}

void emit_face_progress(EventSink& events, ProgressThrottle& throttle, uint64_t total,
                        uint64_t downloaded, bool forced) {
  if (!throttle.admit(forced)) return;
  settings::Json payload;
  payload["tier"] = settings::to_text(settings::FaceTier::kCompact);
  payload["downloadedBytes"] = downloaded;
  payload["totalBytes"] = total;
  (void)events.emit("face-download-progress", payload.dump());
}

Result<void> download_files(DownloadState& state, std::span<const DownloadItem> items,
                            DownloadKind kind, const ProgressEmitter& emit,
                            const DownloadEnv& env) {
  LM_TRY(state.begin(kind));
  RunGuard run(state);

  uint64_t total = 0;
  for (const DownloadItem& item : items) total += item.size;
  const uint64_t present = present_bytes(items);

  if (!items.empty() && env.available_bytes) {
    const uint64_t needed = total - present + kSpaceMargin;
    if (auto available = env.available_bytes(items.front().destination.parent_path())) {
      if (*available < needed)
        return fail(AppError::insufficient_space(format_size(needed - *available)));
    }
  }

  HttpClient client = LM_TRY(HttpClient::create(env.http));
  with_user_agent(client);

  uint64_t running = present;
  emit(running, true);
  for (const DownloadItem& item : items) {
    if (auto size = size_of(item.destination)) {
      if (*size == item.size) continue;
      if (*size > item.size) remove_quietly(item.destination);
    }
    std::error_code ec;
    fs::create_directories(item.destination.parent_path(), ec);
    Result<uint64_t> fetched =
        ec ? fail(AppError::io(ec))
           : fetch_item(client, item, kind, running, emit, state.cancel_flag());
    if (!fetched) {
      if (fetched.error() != AppError::Kind::kCanceled)
        log_download_failure(item.url, fetched.error());
      return fail(std::move(fetched).error());
    }
    running = *fetched;
  }
  return {};
}

void remove_obsolete_face_models(const fs::path& data_root) {
  const fs::path folder = data_layout::face_models_dir(data_root);
  for (std::string_view name : kObsoleteFaceModels) remove_quietly(folder / name);
}

}  // namespace lumetra::model::download
