// Downloads of the embedding model's variants and of the face models: the one-at-a-time
// DownloadState with its cancel flag, the configured addresses and digests, the writability probe,
// and the download loop, which resumes partial files with range requests, checks the free space,
// sends throttled progress events and verifies every file's size (and digest, where one is known,
// with base's file_sha256) before it takes its final name.
//
// Thread contract: DownloadState may be used from any thread ("download lock" guards which
// download runs and is held only for a few instructions; the cancel flag is atomic). The other
// functions are plain and callable from any thread; download_files blocks its caller until the
// download ends.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/events.h"
#include "base/named_mutex.h"
#include "base/result.h"
#include "model/model_files.h"
#include "net/http_client.h"
#include "settings/settings.h"
#include "settings/volumes.h"

namespace lumetra::model::download {

// Which download runs. The embedding-model variants use their ModelVariant ordinals.
enum class DownloadKind : uint8_t {
  kCompact = 0,
  kBalanced = 1,
  kPrecise = 2,
  kVideoSupport = 3,
  kFaceModels = 4,
};

DownloadKind kind_of(ModelVariant variant);

// The one download that may run at a time in the process, of any kind, and the cancel request.
class DownloadState {
 public:
  // The running download; none when nothing runs. Throws LockPoisoned ("download lock
  // poisoned").
  std::optional<DownloadKind> current() const LM_EXCLUDES(mu_);
  // The variant whose download runs; none when nothing or something else downloads.
  std::optional<ModelVariant> downloading_variant() const LM_EXCLUDES(mu_);

  // Records `kind` as running and clears the cancel flag. Errors: AppError::Busy while any
  // download runs (nothing changes then).
  Result<void> begin(DownloadKind kind) LM_EXCLUDES(mu_);
  // Records that nothing runs.
  void finish() LM_EXCLUDES(mu_);

  // Asks the running download, if any, to stop; the next begin() clears the request.
  void request_cancel() { cancel_.store(true); }
  const std::atomic<bool>& cancel_flag() const { return cancel_; }

 private:
  mutable NamedMutex mu_{"download lock"};
  std::optional<DownloadKind> current_ LM_GUARDED_BY(mu_);
  std::atomic<bool> cancel_{false};
};

// One face-model file: its name in the face-model folder, exact size and SHA-256.
struct FaceModelFile {
  std::string name;
  uint64_t size = 0;
  std::string digest;
};

// Where the files come from, and the digests they must have. The built-in values come from
// config/downloads.json at build time; tests point the addresses at a local server.
struct DownloadConfig {
  std::string model_hub;         // base address of the model hub, no trailing slash
  std::string model_repository;  // the ONNX export of the embedding model
  std::string model_revision;    // pinned commit, 40 hexadecimal digits
  // SHA-256 of embedding-model files by their path in the model folder; most have none.
  std::map<std::string, std::string, std::less<>> model_digests;
  std::string yunet_url;  // the address of the detector's file, which the model zoo publishes
  std::string sface_repository;
  std::string sface_revision;
  FaceModelFile yunet;  // the detector, from yunet_url
  FaceModelFile sface;  // the recogniser, from the model hub
};

const DownloadConfig& builtin_download_config();

// What a download run needs besides its files: where they come from, the HTTP client's options
// and the free-space probe (the mounted volumes outside tests).
struct DownloadEnv {
  DownloadConfig config = builtin_download_config();
  net::HttpOptions http;
  std::function<std::optional<uint64_t>(const std::filesystem::path&)> available_bytes =
      &volumes::available_bytes_for;
  ModelFileTable model_files = builtin_file_table();
  // The clock that paces the progress events; never empty. Tests pass a fake one, so that what
  // they see does not depend on how fast the bytes arrive.
  std::function<std::chrono::steady_clock::time_point()> progress_clock = [] {
    return std::chrono::steady_clock::now();
  };
};

// One file to fetch: an absolute HTTPS address, the final path, the exact size and an optional
// SHA-256 (64 lower-case hexadecimal digits).
struct DownloadItem {
  std::string url;
  std::filesystem::path destination;
  uint64_t size = 0;
  std::optional<std::string> digest;
};

inline constexpr std::string_view kUserAgent = "Lumetra/0.3.1";
// Free space asked for beyond the missing bytes.
inline constexpr uint64_t kSpaceMargin = 67'108'864;
inline constexpr std::chrono::milliseconds kProgressInterval{150};

// The ten files of `variant`: the shared ones, then its own four, each in table order.
std::vector<DownloadItem> model_items(const std::filesystem::path& data_root, ModelVariant variant,
                                      const DownloadEnv& env);
// The detector, then the recogniser.
std::vector<DownloadItem> face_items(const std::filesystem::path& data_root,
                                     const DownloadConfig& config);

// Creates `folder` and its parents, writes "ok" to ".lumetra-write-check" inside it and deletes
// that file. Errors: AppError::InvalidLocation ("Choose a folder you can write to.") when any of
// the three steps fails.
Result<void> check_writable(const std::filesystem::path& folder);

// Sets the "User-Agent" of every request of `client` to kUserAgent; returns `client`.
net::HttpClient& with_user_agent(net::HttpClient& client);

// The pacing of one run's progress events: forced ones always go, others at most once per
// kProgressInterval, and none while the clock reads earlier than the last event.
class ProgressThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  // Reads the time from `clock` (never empty), once now and once per admit().
  explicit ProgressThrottle(std::function<Clock::time_point()> clock = [] { return Clock::now(); })
      : clock_(std::move(clock)), last_(clock_() - kProgressInterval) {}
  // Whether an event goes out now; when it does, the time now becomes the last event's time.
  bool admit(bool forced);

 private:
  std::function<Clock::time_point()> clock_;
  Clock::time_point last_;
};

// Called by download_files with the bytes on disk so far and whether the event is forced.
using ProgressEmitter = std::function<void(uint64_t downloaded, bool forced)>;

// Sends "model-download-progress" {variant, downloadedBytes, totalBytes} unless throttled.
// Failures to emit are ignored.
void emit_model_progress(EventSink& events, ProgressThrottle& throttle, ModelVariant variant,
                         uint64_t total, uint64_t downloaded, bool forced);
// Sends "face-download-progress" {tier: "compact", downloadedBytes, totalBytes} unless
// throttled. Failures to emit are ignored.
void emit_face_progress(EventSink& events, ProgressThrottle& throttle, uint64_t total,
                        uint64_t downloaded, bool forced);

// Fetches `items` in order as `kind`: begins the run in `state` (AppError::Busy while another
// runs, before anything else), drops oversize final and partial files, checks that the volume of
// the first item's folder has room for the missing bytes plus kSpaceMargin, then downloads each
// missing file into its partial file (resuming it with a range request) and renames it into
// place once its size, and its digest when it has one, match. A partial file of the full size is
// checked and renamed without a request. A whole body sent for a range request starts the
// partial file over; a 1xx or 3xx final answer fails without touching the partial file. Every
// exit after begin() finishes the run.
// Errors: AppError::Busy; AppError::InsufficientSpace (with the amount still needed);
// AppError::Network (client, connection, certificate, an HTTP status outside 200-299, transfer,
// time-out, a rate below the minimum);
// AppError::Io (folders, the partial file, the rename, reading it for the digest);
// AppError::Corrupt when a body ends short, naming what `kind` downloads; AppError::UnexpectedFile
// when a body runs past the size or a file's digest differs (the partial file is deleted in both
// cases); AppError::Canceled when the cancel flag was raised during a transfer (the partial
// file stays for the next run). Files completed before a failure keep their final names.
Result<void> download_files(DownloadState& state, std::span<const DownloadItem> items,
                            DownloadKind kind, const ProgressEmitter& emit, const DownloadEnv& env);

// Deletes the face-model files of earlier versions from the face-model folder, ignoring every
// error.
void remove_obsolete_face_models(const std::filesystem::path& data_root);

}  // namespace lumetra::model::download
