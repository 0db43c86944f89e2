#include "model/download.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <span>
#include <thread>

#include "base/file_util.h"
#include "base/sha256.h"
#include "commands/model_commands.h"
#include "settings/data_layout.h"
#include "tests/support/https_test_server.h"
#include "tests/support/poll.h"
#include "tests/support/recording_event_sink.h"
#include "tests/support/temp_dir.h"

namespace lumetra::model::download {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::HttpsTestServer;
using Resource = HttpsTestServer::Resource;

constexpr std::string_view kRevision = "0123456789abcdef0123456789abcdef01234567";
constexpr std::string_view kSha256Abc =
    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

std::string pattern(size_t size, char seed) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + (i * 7) % 61);
  return bytes;
}

void write_text(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string read_text(const fs::path& path) { return read_file(path).value_or("<missing>"); }

// Waits until the file holds `size` bytes: the client has taken what the server sent before it
// stalled.
bool wait_for_size(const fs::path& path, uint64_t size) {
  return test::poll_until([&] {
    std::error_code ec;
    return fs::file_size(path, ec) == size && !ec;
  });
}

// A steady clock that the test moves: by advance(), and by `tick` at every reading. The
// download's thread reads it while the test's thread moves it.
class ManualClock {
 public:
  using Clock = std::chrono::steady_clock;
  explicit ManualClock(std::chrono::nanoseconds tick = {}) : tick_(tick.count()) {}

  Clock::time_point now() { return Clock::time_point{} + std::chrono::nanoseconds(ns_ += tick_); }
  void advance(std::chrono::nanoseconds by) { ns_ += by.count(); }
  std::function<Clock::time_point()> reader() {
    return [this] { return now(); };
  }

 private:
  const int64_t tick_;
  std::atomic<int64_t> ns_{std::chrono::nanoseconds(1h).count()};
};

// Runs a download on a thread of its own. A test that stops before it takes the outcome cancels
// the download, so that the thread never outlives what it uses.
class DownloadThread {
 public:
  DownloadThread(DownloadState& state, std::function<Result<void>()> run)
      : state_(state), thread_([this, run = std::move(run)] { outcome_ = run(); }) {}
  ~DownloadThread() {
    if (!thread_.joinable()) return;
    state_.request_cancel();
    thread_.join();
  }
  DownloadThread(const DownloadThread&) = delete;
  DownloadThread& operator=(const DownloadThread&) = delete;

  // Waits for the download to end.
  Result<void> outcome() {
    thread_.join();
    return *outcome_;
  }

 private:
  DownloadState& state_;
  std::optional<Result<void>> outcome_;
  std::thread thread_;  // last: it writes outcome_ as soon as it starts
};

std::string sha256_of(std::string_view bytes) {
  test::TempDir dir;
  write_text(dir.path() / "f", bytes);
  return file_sha256(dir.path() / "f").value();
}

// A model of one shared file and one file per variant, served by a local HTTPS server.
class DownloadTest : public testing::Test {
 protected:
  DownloadTest() : server_(dir_.path()) {
    env_.config.model_hub = server_.url("/hub");
    env_.config.model_repository = "org/model";
    env_.config.model_revision = kRevision;
    env_.config.model_digests.clear();
    env_.config.yunet_url = server_.url("/zoo/face_detection_yunet.onnx");
    env_.config.sface_repository = "org/sface";
    env_.config.sface_revision = kRevision;
    env_.http.test_ca_file = server_.certificate();
    // Only a hang ends by a time-out: a handshake on a starved core takes seconds. The test of
    // the stall time-out moves a fake clock; the one of the minimum rate sets its own window.
    env_.http.connect_timeout = test::kPatience;
    env_.http.stall_timeout = test::kPatience;
    env_.http.min_rate_window = test::kPatience;
    env_.available_bytes = [this](const fs::path&) { return available_; };
    env_.model_files.shared = {{"config.json", shared_.size(), {}}};
    for (size_t v = 0; v < 3; ++v) {
      env_.model_files.variants[v] = {{kVariantFiles[v][0].path, variant_.size(), {}}};
    }
    serve_model();
  }

  std::string model_path(std::string_view file) const {
    return "/hub/org/model/resolve/" + std::string(kRevision) + "/" + std::string(file);
  }
  fs::path model_file(std::string_view file) const { return model_dir(root()) / file; }
  fs::path root() const { return dir_.path() / "data"; }
  void serve_model(Resource variant = {}) {
    server_.serve(model_path("config.json"), Resource(shared_));
    variant.body = variant_;
    server_.serve(model_path("onnx/model_q4.onnx"), variant);
  }
  Result<void> download() {
    return commands::download_model(store_, state_, events_, ModelVariant::kCompact, env_);
  }
  // The downloadedBytes of every event from the `from`th on.
  std::vector<uint64_t> progress(size_t from = 0) const {
    std::vector<uint64_t> counts;
    const auto events = events_.events();
    for (const auto& e : std::span(events).subspan(std::min(from, events.size()))) {
      auto json = settings::Json::parse(e.payload);
      EXPECT_EQ(e.name, "model-download-progress");
      EXPECT_EQ(json["variant"], "compact");
      EXPECT_EQ(json["totalBytes"], total());
      counts.push_back(json["downloadedBytes"]);
    }
    return counts;
  }
  uint64_t total() const { return shared_.size() + variant_.size(); }

  test::TempDir dir_;
  HttpsTestServer server_;
  std::string shared_ = pattern(300, 'a');
  std::string variant_ = pattern(64 * 1024, 'A');
  settings::SettingsStore store_{
      dir_.path() / "config" / "settings.json", root(), {}, settings::SettingsRecovery::kNone};
  DownloadState state_;
  test::RecordingEventSink events_;
  std::optional<uint64_t> available_;
  DownloadEnv env_;
};

TEST_F(DownloadTest, FetchesEveryFileWithThrottledProgress) {
  // The variant's file arrives in pieces, and each piece asks for an event.
  serve_model(Resource().chunked(4096, 0ms));
  // A clock that stands still: of the events only those forced at the start and after each
  // file go out.
  ManualClock still;
  env_.progress_clock = still.reader();
  ASSERT_TRUE(download());

  EXPECT_EQ(read_text(model_file("config.json")), shared_);
  EXPECT_EQ(read_text(model_file("onnx/model_q4.onnx")), variant_);
  EXPECT_FALSE(fs::exists(partial_path(model_file("onnx/model_q4.onnx"))));
  EXPECT_FALSE(state_.current());
  EXPECT_EQ(progress(), (std::vector<uint64_t>{0, shared_.size(), total()}));

  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, model_path("config.json"));
  EXPECT_EQ(requests[0].user_agent, "Lumetra/0.3.1");
  EXPECT_FALSE(requests[0].range);

  // A clock that passes the interval between any two readings: the pieces go out as well.
  fs::remove_all(root());
  const size_t before = events_.events().size();
  ManualClock racing(kProgressInterval);
  env_.progress_clock = racing.reader();
  ASSERT_TRUE(download());
  std::vector<uint64_t> counts = progress(before);
  ASSERT_FALSE(counts.empty());
  EXPECT_EQ(counts.front(), 0u);
  EXPECT_EQ(counts.back(), total());
  EXPECT_TRUE(std::is_sorted(counts.begin(), counts.end()));
  EXPECT_TRUE(std::any_of(counts.begin(), counts.end(),
                          [&](uint64_t c) { return c > shared_.size() && c < total(); }));
}

TEST_F(DownloadTest, ResumesPartialFilesByRange) {
  const std::string wrong_start =
      "bytes 0-" + std::to_string(variant_.size() - 1) + "/" + std::to_string(variant_.size());
  struct Case {
    const char* name;
    Resource answer;
    size_t requests;  // of the variant's file
    uint64_t resumed_count;
  };
  const Case cases[] = {
      {"206 appends", Resource(), 1, 100},
      {"200 restarts", Resource().ignoring_range(), 1, 0},
      {"a 206 for another range restarts", Resource().with_content_range(wrong_start), 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root());
    write_text(model_file("config.json"), shared_);
    // The resumed bytes differ from the server's, so a restart is visible in the result.
    write_text(partial_path(model_file("onnx/model_q4.onnx")), std::string(100, '#'));
    serve_model(c.answer);
    const size_t before = server_.requests().size();
    ASSERT_TRUE(download());

    std::string expected = variant_;
    if (c.resumed_count > 0) expected.replace(0, 100, std::string(100, '#'));
    EXPECT_EQ(read_text(model_file("onnx/model_q4.onnx")), expected);
    auto requests = server_.requests();
    ASSERT_EQ(requests.size() - before, c.requests);
    EXPECT_EQ(requests[before].range, "bytes=100-");
    if (c.requests == 2) {
      EXPECT_FALSE(requests[before + 1].range);
    }
  }
}

TEST_F(DownloadTest, WrongSizesAndHttpErrors) {
  const fs::path file = model_file("onnx/model_q4.onnx");
  const fs::path partial = partial_path(file);
  write_text(model_file("config.json"), shared_);

  // A body longer than the file is another file; a short one is incomplete. Nothing of either
  // is kept.
  struct Case {
    const char* name;
    std::string body;
    AppError::Kind error;
    const char* message;
  };
  const Case cases[] = {
      {"longer", variant_ + "extra", AppError::Kind::kUnexpectedFile,
       "A downloaded file isn't the one expected. Try again later."},
      {"short", variant_.substr(1), AppError::Kind::kCorrupt,
       "A downloaded file is incomplete. Download the model again."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.serve(model_path("onnx/model_q4.onnx"), Resource(c.body));
    AppError error = download().error();
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(error.message(), c.message);
    EXPECT_FALSE(fs::exists(partial));
    EXPECT_FALSE(fs::exists(file));
  }

  // Error statuses: Network, and the partial file stays for the next attempt.
  for (int status : {404, 416, 500, 503}) {
    SCOPED_TRACE(status);
    write_text(partial, variant_.substr(0, 100));
    server_.serve(model_path("onnx/model_q4.onnx"), Resource(variant_).with_status(status));
    AppError error = download().error();
    EXPECT_EQ(error, AppError::Kind::kNetwork);
    EXPECT_EQ(read_text(partial), variant_.substr(0, 100));
  }
  EXPECT_FALSE(state_.current());
}

TEST_F(DownloadTest, AFullPartialFileIsSettledWithoutARequest) {
  const fs::path file = model_file("onnx/model_q4.onnx");
  write_text(model_file("config.json"), shared_);
  write_text(partial_path(file), variant_);
  // Any request would fail the run.
  server_.serve(model_path("onnx/model_q4.onnx"), Resource(variant_).with_status(416));
  ASSERT_TRUE(download());
  EXPECT_EQ(read_text(file), variant_);
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_EQ(progress().back(), total());

  // One whose digest is wrong is fetched again whole.
  fs::remove(file);
  write_text(partial_path(file), std::string(variant_.size(), '#'));
  env_.config.model_digests = {{"onnx/model_q4.onnx", sha256_of(variant_)}};
  serve_model();
  ASSERT_TRUE(download());
  EXPECT_EQ(read_text(file), variant_);
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_FALSE(server_.requests()[0].range);
}

TEST_F(DownloadTest, AWholeBodyForARangeStartsThePartialFileOver) {
  const fs::path file = model_file("onnx/model_q4.onnx");
  const fs::path partial = partial_path(file);
  env_.config.model_digests = {{"onnx/model_q4.onnx", sha256_of(variant_)}};
  struct Case {
    const char* name;
    Resource answer;
    AppError::Kind error;
    std::optional<std::string> left;  // the partial file after the failure; none: deleted
  };
  const Case cases[] = {
      {"cut short", Resource(variant_).ignoring_range().closing_after(1000),
       AppError::Kind::kNetwork, variant_.substr(0, 1000)},
      {"of the wrong size", Resource(variant_ + "x").ignoring_range(),
       AppError::Kind::kUnexpectedFile, std::nullopt},
      {"of other bytes", Resource(pattern(variant_.size(), 'B')).ignoring_range(),
       AppError::Kind::kUnexpectedFile, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root());
    write_text(model_file("config.json"), shared_);
    write_text(partial, std::string(100, '#'));
    server_.serve(model_path("onnx/model_q4.onnx"), c.answer);
    EXPECT_EQ(download().error(), c.error);
    EXPECT_EQ(read_text(partial), c.left.value_or("<missing>"));
    EXPECT_EQ(std::distance(fs::directory_iterator(partial.parent_path()), {}), c.left ? 1 : 0);

    // The next attempt goes on from what the whole body left, not from the bytes before it.
    serve_model();
    ASSERT_TRUE(download());
    EXPECT_EQ(read_text(file), variant_);
    EXPECT_EQ(server_.requests().back().range,
              c.left ? std::optional<std::string>("bytes=1000-") : std::nullopt);
  }
}

TEST_F(DownloadTest, AnAnswerThatIsNotThePartAskedForKeepsThePartialFile) {
  const fs::path partial = partial_path(model_file("onnx/model_q4.onnx"));
  struct Case {
    const char* name;
    Resource answer;
    AppError::Kind error;
  };
  const Case cases[] = {
      {"300", Resource(variant_).with_status(300), AppError::Kind::kNetwork},
      {"304", Resource(variant_).with_status(304), AppError::Kind::kNetwork},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root());
    write_text(model_file("config.json"), shared_);
    write_text(partial, variant_.substr(0, 100));
    Resource answer = c.answer;
    if (answer.body.empty()) answer.body = variant_;
    server_.serve(model_path("onnx/model_q4.onnx"), answer);
    EXPECT_EQ(download().error(), c.error);
    EXPECT_EQ(read_text(partial), variant_.substr(0, 100));
    // Nothing of the answer is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(partial.parent_path()), {}), 1);
  }
}

TEST_F(DownloadTest, AServerThatDripsIsCutOff) {
  env_.http.min_rate = 64;
  env_.http.min_rate_window = 2s;
  // However late the cut comes, before or after the first dripped byte, the partial file keeps
  // what it held and what came.
  const fs::path partial = partial_path(model_file("onnx/model_q4.onnx"));
  write_text(partial, variant_.substr(0, 100));
  serve_model(Resource().chunked(1, 1s));
  EXPECT_EQ(download().error(), AppError::Kind::kNetwork);
  const std::string kept = read_text(partial);
  EXPECT_GE(kept.size(), 100u);
  EXPECT_EQ(kept, variant_.substr(0, kept.size()));
}

TEST_F(DownloadTest, CancelDuringAStallResolvesAndTheNextRunResumes) {
  // Far above what the waits below may take together: only the cancel ends the stall.
  env_.http.stall_timeout = 4 * test::kPatience;
  serve_model(Resource().stalling_after(1000));
  const fs::path partial = partial_path(model_file("onnx/model_q4.onnx"));
  testing::internal::CaptureStderr();
  DownloadThread run(state_, [&] { return download(); });
  ASSERT_TRUE(server_.wait_for_stall());
  ASSERT_TRUE(wait_for_size(partial, 1000));
  commands::cancel_model_download(state_);
  // A cancelled download is no failure, and logs none; the stall time-out would be Network.
  EXPECT_TRUE(run.outcome());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(state_.current());
  EXPECT_EQ(read_text(partial), variant_.substr(0, 1000));

  serve_model();
  ASSERT_TRUE(download());
  EXPECT_EQ(server_.requests().back().range, "bytes=1000-");
  EXPECT_EQ(read_text(model_file("onnx/model_q4.onnx")), variant_);
}

TEST_F(DownloadTest, AStalledTransferTimesOut) {
  // The time-out runs on the test's clock, which moves only once the stall holds every byte
  // sent before it: a slow handshake or a slow first byte cannot end the transfer early.
  ManualClock clock;
  env_.http.clock = clock.reader();
  serve_model(Resource().stalling_after(1000));
  const fs::path partial = partial_path(model_file("onnx/model_q4.onnx"));
  DownloadThread run(state_, [&] { return download(); });
  ASSERT_TRUE(server_.wait_for_stall());
  ASSERT_TRUE(wait_for_size(partial, 1000));
  clock.advance(env_.http.stall_timeout + 1ms);
  AppError error = run.outcome().error();
  EXPECT_EQ(error, AppError::Kind::kNetwork);
  // The time-out's own cause; libcurl's minimum rate would end the transfer too, much later.
  EXPECT_THAT(error.source().value_or(""), testing::HasSubstr("sent nothing"));
  server_.release_stalls();
  EXPECT_EQ(read_text(partial), variant_.substr(0, 1000));
}

TEST_F(DownloadTest, OneDownloadAtATimeOfAnyKind) {
  for (DownloadKind running : {DownloadKind::kCompact, DownloadKind::kPrecise,
                               DownloadKind::kFaceModels, DownloadKind::kVideoSupport}) {
    ASSERT_TRUE(state_.begin(running));
    EXPECT_EQ(download().error(), AppError::Kind::kBusy);
    EXPECT_EQ(state_.current(), running);
    // Video support refuses without looking at what runs.
    EXPECT_EQ(commands::download_video_support().error(), AppError::Kind::kUnsupported);
    EXPECT_EQ(state_.current(), running);
    state_.finish();
  }
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_FALSE(fs::exists(model_dir(root())));
  EXPECT_TRUE(events_.events().empty());

  // A cancel asked for while nothing runs is cleared by the next download.
  commands::cancel_model_download(state_);
  EXPECT_TRUE(download());
  EXPECT_EQ(read_text(model_file("onnx/model_q4.onnx")), variant_);
}

TEST_F(DownloadTest, FreeSpaceCoversTheMissingBytesAndTheMargin) {
  write_text(model_file("config.json"), shared_);
  write_text(partial_path(model_file("onnx/model_q4.onnx")), variant_.substr(0, 100));
  const uint64_t needed = total() - shared_.size() - 100 + kSpaceMargin;

  available_ = needed - 1;
  AppError error = download().error();
  EXPECT_EQ(error, AppError::Kind::kInsufficientSpace);
  EXPECT_EQ(error.message(), "Not enough free space. 1.0 B more is needed.");
  EXPECT_TRUE(server_.requests().empty());

  available_ = needed;
  ASSERT_TRUE(download());

  // Everything in place: the margin is still asked for; one event, no request.
  const size_t requests = server_.requests().size();
  const size_t events = events_.events().size();
  available_ = kSpaceMargin - 1;
  EXPECT_EQ(download().error(), AppError::Kind::kInsufficientSpace);
  available_ = kSpaceMargin;
  ASSERT_TRUE(download());
  EXPECT_EQ(server_.requests().size(), requests);
  ASSERT_EQ(events_.events().size(), events + 1);
  EXPECT_EQ(progress().back(), total());
}

TEST_F(DownloadTest, TheShippedDigestsRefuseASameSizeFileOfOtherBytes) {
  // config.json of the size the real export's has, but not its bytes.
  const std::string other(5031, 'x');
  env_.config.model_digests = builtin_download_config().model_digests;
  env_.model_files.shared = {{"config.json", other.size(), {}}};
  server_.serve(model_path("config.json"), Resource(other));
  EXPECT_EQ(download().error(), AppError::Kind::kUnexpectedFile);
  EXPECT_FALSE(fs::exists(model_file("config.json")));
  EXPECT_FALSE(fs::exists(partial_path(model_file("config.json"))));
}

TEST_F(DownloadTest, ConfiguredDigestsAreChecked) {
  const fs::path file = model_file("onnx/model_q4.onnx");
  env_.config.model_digests["onnx/model_q4.onnx"] = std::string(kSha256Abc);
  EXPECT_EQ(download().error(), AppError::Kind::kUnexpectedFile);
  EXPECT_EQ(read_text(model_file("config.json")), shared_);  // completed before, kept
  EXPECT_FALSE(fs::exists(partial_path(file)));
  EXPECT_FALSE(fs::exists(file));

  env_.config.model_digests["onnx/model_q4.onnx"] = sha256_of(variant_);
  ASSERT_TRUE(download());
  EXPECT_EQ(read_text(file), variant_);

  // A final file of the right size is trusted without its digest.
  write_text(file, std::string(variant_.size(), 'z'));
  const size_t requests = server_.requests().size();
  ASSERT_TRUE(download());
  EXPECT_EQ(server_.requests().size(), requests);
}

TEST_F(DownloadTest, OversizeFilesOnDiskAreFetchedAgain) {
  write_text(model_file("config.json"), shared_ + "x");
  write_text(partial_path(model_file("onnx/model_q4.onnx")), variant_ + "x");
  ASSERT_TRUE(download());
  EXPECT_EQ(read_text(model_file("config.json")), shared_);
  EXPECT_EQ(read_text(model_file("onnx/model_q4.onnx")), variant_);
  EXPECT_FALSE(server_.requests().back().range);
}

TEST_F(DownloadTest, OnlyHttpsIsFollowed) {
  const std::string plain = "http://127.0.0.1:" + std::to_string(server_.port()) + "/x";
  server_.serve(model_path("config.json"), Resource().redirecting_to(plain));
  EXPECT_EQ(download().error(), AppError::Kind::kNetwork);
  EXPECT_FALSE(fs::exists(model_file("config.json")));

  server_.serve("/elsewhere", Resource(shared_));
  server_.serve(model_path("config.json"), Resource().redirecting_to(server_.url("/elsewhere")));
  ASSERT_TRUE(download());
  EXPECT_EQ(read_text(model_file("config.json")), shared_);

  fs::remove_all(root());
  env_.config.model_hub = "http://127.0.0.1:" + std::to_string(server_.port()) + "/hub";
  EXPECT_EQ(download().error(), AppError::Kind::kNetwork);
}

TEST_F(DownloadTest, AnUntrustedCertificateIsRefused) {
  env_.http.test_ca_file.reset();  // the system's authorities do not know the test's certificate
  EXPECT_EQ(download().error(), AppError::Kind::kNetwork);
  EXPECT_FALSE(state_.current());
}

TEST_F(DownloadTest, AnUnwritableDataRootIsRefusedFirst) {
  write_text(dir_.path() / "file", "x");
  settings::SettingsStore store(dir_.path() / "config" / "settings.json",
                                dir_.path() / "file" / "data", {},
                                settings::SettingsRecovery::kNone);
  ASSERT_TRUE(state_.begin(DownloadKind::kFaceModels));
  AppError error =
      commands::download_model(store, state_, events_, ModelVariant::kCompact, env_).error();
  EXPECT_EQ(error, AppError::Kind::kInvalidLocation);
  EXPECT_EQ(error.message(), "This location can't be used. Choose a folder you can write to.");
}

class FaceDownloadTest : public DownloadTest {
 protected:
  FaceDownloadTest() {
    env_.config.yunet = {"face_detection_yunet_2026may.onnx", yunet_.size(), sha256_of(yunet_)};
    env_.config.sface = {"face_recognition_sface_2021dec.onnx", sface_.size(), sha256_of(sface_)};
    server_.serve("/zoo/face_detection_yunet.onnx", Resource(yunet_));
    server_.serve(sface_path(), Resource(sface_));
    hooks_.indexing_busy = [] { return false; };
    hooks_.unload_face_models = [this] { ++unloads_; };
    hooks_.queue_people_scan = [this](const settings::Settings&) { ++scans_; };
  }
  Result<void> download_faces() {
    return commands::download_face_models(store_, state_, events_, settings::FaceTier::kCompact,
                                          hooks_, env_);
  }
  static std::string sface_path() {
    return "/hub/org/sface/resolve/" + std::string(kRevision) +
           "/face_recognition_sface_2021dec.onnx";
  }
  std::string sface_url() const { return server_.url(sface_path()); }
  fs::path face_file(std::string_view name) const {
    return data_layout::face_models_dir(root()) / name;
  }

  std::string yunet_ = pattern(2000, 'y');
  std::string sface_ = pattern(5000, 's');
  commands::FaceModelHooks hooks_;
  int unloads_ = 0;
  int scans_ = 0;
};

TEST_F(FaceDownloadTest, FetchesBothThenTidiesAndQueuesThePeopleScan) {
  write_text(face_file("auraface-v1-int8.onnx"), "old");
  write_text(face_file("face_recognition_sface_2021dec_int8.onnx"), "old");
  ASSERT_TRUE(download_faces());
  EXPECT_EQ(read_text(face_file("face_detection_yunet_2026may.onnx")), yunet_);
  EXPECT_EQ(read_text(face_file("face_recognition_sface_2021dec.onnx")), sface_);
  EXPECT_FALSE(fs::exists(face_file("auraface-v1-int8.onnx")));
  EXPECT_FALSE(fs::exists(face_file("face_recognition_sface_2021dec_int8.onnx")));
  EXPECT_EQ(unloads_, 1);
  EXPECT_EQ(scans_, 1);
  auto events = events_.events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().name, "face-download-progress");
  EXPECT_EQ(events.back().payload,
            R"({"tier":"compact","downloadedBytes":7000,"totalBytes":7000})");
}

TEST_F(FaceDownloadTest, ADigestMismatchKeepsOnlyTheFilesBeforeIt) {
  // Right size, wrong bytes: rejected after the body as another file than the one expected (a
  // new download would bring the same), its partial file deleted; the log names the address and
  // both digests.
  env_.config.sface.digest = std::string(kSha256Abc);
  testing::internal::CaptureStderr();
  AppError error = download_faces().error();
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(error, AppError::Kind::kUnexpectedFile);
  EXPECT_EQ(error.message(), "A downloaded file isn't the one expected. Try again later.");
  EXPECT_EQ(log, "lumetra: download of " + sface_url() + " failed: its SHA-256 is " +
                     sha256_of(sface_) + ", not " + std::string(kSha256Abc) + "\n");
  EXPECT_EQ(read_text(face_file("face_detection_yunet_2026may.onnx")), yunet_);
  EXPECT_FALSE(fs::exists(face_file("face_recognition_sface_2021dec.onnx")));
  EXPECT_FALSE(fs::exists(partial_path(face_file("face_recognition_sface_2021dec.onnx"))));
  EXPECT_EQ(scans_, 0);

  // Resumed bytes that differ from the file's are caught the same way.
  env_.config.sface.digest = sha256_of(sface_);
  write_text(partial_path(face_file("face_recognition_sface_2021dec.onnx")), std::string(100, '#'));
  EXPECT_EQ(download_faces().error(), AppError::Kind::kUnexpectedFile);
  EXPECT_FALSE(fs::exists(face_file("face_recognition_sface_2021dec.onnx")));

  // A short file is incomplete, in the words of what is being downloaded.
  server_.serve(sface_path(), Resource(sface_.substr(0, 4000)));
  error = download_faces().error();
  EXPECT_EQ(error, AppError::Kind::kCorrupt);
  EXPECT_EQ(error.message(), "A downloaded file is incomplete. Download the face models again.");
  EXPECT_FALSE(fs::exists(partial_path(face_file("face_recognition_sface_2021dec.onnx"))));
}

TEST_F(FaceDownloadTest, AFailedFileIsLoggedWithItsAddressAndCause) {
  // The user reads the same "check your connection" whatever the cause; the log tells which
  // file failed and why, so a file missing from the server (404) is not taken for the network.
  env_.config.model_repository = "org/gone";
  env_.config.yunet_url = server_.url("/zoo/gone.onnx?token=abc");
  struct Case {
    const char* what;
    std::function<Result<void>()> run;
    std::string logged_url;
  };
  const Case cases[] = {
      {"model", [&] { return download(); },
       server_.url("/hub/org/gone/resolve/" + std::string(kRevision) + "/config.json")},
      // The query stays out of the log: an address may carry a token there.
      {"face detector", [&] { return download_faces(); }, server_.url("/zoo/gone.onnx")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::internal::CaptureStderr();
    Result<void> outcome = c.run();
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), AppError::Kind::kNetwork);
    EXPECT_EQ(outcome.error().message(),
              "The download failed. Check your connection and try again.");
    EXPECT_EQ(log, "lumetra: download of " + c.logged_url + " failed: HTTP status 404\n");
  }
  EXPECT_FALSE(state_.current());
}

TEST_F(FaceDownloadTest, CancelLeavesThePartialFileAndQueuesNothing) {
  server_.serve(sface_path(), Resource(sface_).stalling_after(1000));
  // Far above what the waits below may take together: only the cancel ends the stall.
  env_.http.stall_timeout = 4 * test::kPatience;
  DownloadThread run(state_, [&] { return download_faces(); });
  ASSERT_TRUE(server_.wait_for_stall());
  ASSERT_TRUE(wait_for_size(partial_path(face_file("face_recognition_sface_2021dec.onnx")), 1000));
  // Another download is refused while this one runs.
  EXPECT_EQ(download().error(), AppError::Kind::kBusy);
  commands::cancel_model_download(state_);
  EXPECT_TRUE(run.outcome());
  EXPECT_EQ(scans_, 0);
  EXPECT_EQ(read_text(face_file("face_detection_yunet_2026may.onnx")), yunet_);
  EXPECT_EQ(read_text(partial_path(face_file("face_recognition_sface_2021dec.onnx"))),
            sface_.substr(0, 1000));
}

TEST(DownloadPartsTest, ProgressThrottle) {
  using Clock = ProgressThrottle::Clock;
  const Clock::time_point t0{std::chrono::seconds(100)};
  Clock::time_point now = t0;
  ProgressThrottle throttle([&] { return now; });
  struct Step {
    std::chrono::milliseconds at;
    bool forced;
    bool admitted;
  };
  const Step steps[] = {
      {0ms, false, true},   {100ms, false, false}, {149ms, false, false},
      {150ms, false, true}, {160ms, true, true},   {200ms, false, false},
      {310ms, false, true}, {300ms, false, false}, {300ms, true, true},
  };
  for (const Step& s : steps) {
    now = t0 + s.at;
    EXPECT_EQ(throttle.admit(s.forced), s.admitted) << s.at.count();
  }
}

TEST(DownloadPartsTest, FileSha256) {
  test::TempDir dir;
  write_text(dir.path() / "abc", "abc");
  EXPECT_EQ(file_sha256(dir.path() / "abc"), std::string(kSha256Abc));
  // Past one read block.
  write_text(dir.path() / "big", std::string(1'048'576 + 3, 'q'));
  auto big = file_sha256(dir.path() / "big");
  ASSERT_TRUE(big);
  EXPECT_EQ(big->size(), 64u);
  EXPECT_EQ(file_sha256(dir.path() / "missing").error(), AppError::Kind::kIo);
}

TEST(DownloadPartsTest, CheckWritable) {
  test::TempDir dir;
  EXPECT_TRUE(check_writable(dir.path() / "a" / "b"));
  EXPECT_TRUE(fs::is_directory(dir.path() / "a" / "b"));
  EXPECT_TRUE(fs::is_empty(dir.path() / "a" / "b"));
  write_text(dir.path() / "file", "x");
  EXPECT_EQ(check_writable(dir.path() / "file" / "sub").error(), AppError::Kind::kInvalidLocation);
}

TEST(DownloadPartsTest, BuiltinItems) {
  DownloadEnv env;
  const DownloadConfig& config = builtin_download_config();
  auto items = model_items("/data", ModelVariant::kBalanced, env);
  ASSERT_EQ(items.size(), 10u);
  EXPECT_EQ(items[0].url, config.model_hub + "/" + config.model_repository + "/resolve/" +
                              config.model_revision + "/config.json");
  EXPECT_EQ(items[9].destination,
            "/data/models/embeddinggemma-2/onnx/vision_encoder_quantized.onnx_data");
  uint64_t total = 0;
  for (const auto& item : items) {
    EXPECT_TRUE(item.url.starts_with("https://"));
    total += item.size;
  }
  EXPECT_EQ(total, 541792313u);

  // Every file but the fp16 ones is checked by its digest as well as its size.
  for (const ModelVariant variant :
       {ModelVariant::kCompact, ModelVariant::kBalanced, ModelVariant::kPrecise}) {
    for (const DownloadItem& item : model_items("/data", variant, env)) {
      const bool fp16 = item.url.find("_fp16.onnx") != std::string::npos;
      EXPECT_EQ(item.digest.has_value(), !fp16) << item.url;
      if (item.digest) {
        EXPECT_EQ(item.digest->size(), 64u) << item.url;
      }
    }
  }

  // The detector comes from its own address, under the name it is kept by.
  auto faces = face_items("/data", config);
  ASSERT_EQ(faces.size(), 2u);
  EXPECT_EQ(faces[0].url, config.yunet_url);
  EXPECT_TRUE(faces[0].url.starts_with("https://"));
  EXPECT_TRUE(faces[0].url.ends_with("/face_detection_yunet_2026may.onnx"));
  EXPECT_EQ(faces[0].destination, "/data/models/faces/face_detection_yunet_2026may.onnx");
  EXPECT_EQ(faces[1].url, config.model_hub + "/" + config.sface_repository + "/resolve/" +
                              config.sface_revision + "/face_recognition_sface_2021dec.onnx");
  EXPECT_EQ(faces[0].size + faces[1].size, 38926091u);
  EXPECT_EQ(faces[0].digest->size(), 64u);
  EXPECT_EQ(faces[1].digest->size(), 64u);
}

}  // namespace
}  // namespace lumetra::model::download
