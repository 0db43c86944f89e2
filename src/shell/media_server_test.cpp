#include "shell/media_server.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/file_util.h"
#include "tests/support/temp_dir.h"

namespace lumetra::shell {
namespace {

namespace fs = std::filesystem;

struct Answer {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;

  // The header's value, or "" when it was not sent.
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
};

// One request with libcurl: `method` "GET" or "HEAD", `range` the Range header's value or empty.
// The path is sent as written ("..": no clean-up on the way).
Answer fetch(const std::string& url, const std::string& method = "GET",
             const std::string& range = "") {
  Answer answer;
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
  if (method == "HEAD") curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  curl_slist* request_headers = nullptr;
  if (!range.empty()) request_headers = curl_slist_append(nullptr, ("Range: " + range).c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, request_headers);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
  curl_easy_setopt(
      curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* out) {
        static_cast<std::string*>(out)->append(data, size * count);
        return size * count;
      });
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &answer.headers);
  curl_easy_setopt(
      curl, CURLOPT_HEADERFUNCTION, +[](char* data, size_t size, size_t count, void* out) {
        const std::string line(data, size * count);
        const size_t colon = line.find(':');
        if (colon != std::string::npos) {
          std::string name = line.substr(0, colon);
          for (char& c : name) c = static_cast<char>(std::tolower(c));
          const size_t first = line.find_first_not_of(' ', colon + 1);
          const size_t last = line.find_last_not_of("\r\n");
          (*static_cast<std::map<std::string, std::string>*>(out))[name] =
              first <= last ? line.substr(first, last - first + 1) : "";
        }
        return size * count;
      });
  answer.code = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
  curl_slist_free_all(request_headers);
  curl_easy_cleanup(curl);
  return answer;
}

// What the pages' encodeURIComponent makes of a path.
std::string encoded(const fs::path& path) {
  char* text = curl_easy_escape(nullptr, path.c_str(), 0);
  std::string out(text);
  curl_free(text);
  return out;
}

void write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A plain TCP connection to the server, for what libcurl hides: whether and when the server
// closes it. A read of an answer gives up after a minute, so that a server that never answers
// fails the test instead of hanging it.
class Peer {
 public:
  explicit Peer(uint16_t port, int receive_buffer = 0)
      : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    if (receive_buffer > 0) {
      ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const timeval patience{60, 0};
    ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    connected_ =
        ::connect(fd_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }

  // A peer whose receive buffer is as small as the system allows, so that an answer it does not
  // read stays unwritten on the server.
  static std::unique_ptr<Peer> slow_reader(uint16_t port) {
    return std::make_unique<Peer>(port, /*receive_buffer=*/1);
  }

  bool connected() const { return connected_; }
  void send(std::string_view bytes) const {
    ASSERT_EQ(::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  // A HEAD request of `path`.
  void send_head(const std::string& path) const {
    send("HEAD " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  }

  // Reads the head of one answer (up to its empty line); "" when the server closed first.
  std::string read_head() {
    while (received_.find("\r\n\r\n") == std::string::npos) {
      if (!read_some()) return "";
    }
    const size_t end = received_.find("\r\n\r\n") + 4;
    std::string head = received_.substr(0, end);
    received_.erase(0, end);
    return head;
  }

  // Whether the server closes the connection before `patience` runs out, with what came
  // before in `rest`.
  template <typename Patience>
  bool closed_by_server(Patience& patience, std::string* rest = nullptr) {
    do {
      while (readable(patience.until_overdue())) {
        if (!read_some()) break;
      }
    } while (!closed_ && patience.lasts());
    if (rest) *rest = received_;
    return closed_;
  }

  // Sends `bytes` one at a time, about ten a second, the way a client that keeps a connection
  // busy without ever finishing its request would; stops once the server has closed the
  // connection. True when it did, before the last byte went or `patience` ran out, and without
  // an answer.
  template <typename Patience>
  bool closed_while_trickling(std::string_view bytes, Patience& patience) {
    for (char byte : bytes) {
      if (readable(std::chrono::milliseconds(100)) || !patience.lasts() ||
          ::send(fd_.get(), &byte, 1, MSG_NOSIGNAL) != 1) {
        std::string answer;
        return closed_by_server(patience, &answer) && answer.empty();
      }
    }
    return false;
  }

 private:
  // Whether a read would not wait, at most `wait` from now: bytes or the end have come.
  bool readable(std::chrono::milliseconds wait) const {
    pollfd ready{fd_.get(), POLLIN, 0};
    return ::poll(&ready, 1, static_cast<int>(wait.count())) > 0;
  }

  // One read into received_; false at the end of the stream (closed_ then set) or a failure.
  bool read_some() {
    char buffer[4096];
    const ssize_t n = ::recv(fd_.get(), buffer, sizeof buffer, 0);
    if (n > 0) {
      received_.append(buffer, static_cast<size_t>(n));
      return true;
    }
    // A close with bytes of ours unread reaches the peer as a reset.
    closed_ = n == 0 || errno == ECONNRESET;
    return false;
  }

  UniqueFd fd_;
  bool connected_ = false;
  bool closed_ = false;
  std::string received_;
};

// How long a test waits for the server to close a connection: until the close is overdue by
// kGrace, a moment a busy machine may lag behind, and the server has since answered (or refused)
// kRoundTrips requests sent one after another on connections of their own, so that a server
// thread starved of time is not taken for one that keeps the connection. The close is due at
// once, or when one of the server's deadlines runs out (its timers run on the steady clock too).
class Patience {
 public:
  static constexpr std::chrono::seconds kGrace{2};
  static constexpr int kRoundTrips = 3;

  // `probe`: the token's path of a video the server answers.
  Patience(uint16_t port, std::string probe,
           std::chrono::steady_clock::time_point due = std::chrono::steady_clock::now())
      : port_(port), probe_(std::move(probe)), due_(due) {}
  // For a close owed `timeout` after the server took a connection opened before this call.
  static Patience after_deadline(uint16_t port, std::string probe,
                                 std::chrono::milliseconds timeout) {
    Patience patience(port, std::move(probe));
    patience.round_trip();  // taken after the earlier one, whose deadline was set by then
    patience.due_ = std::chrono::steady_clock::now() + timeout;
    return patience;
  }

  // The wait left until the grace is over; nothing once it is.
  std::chrono::milliseconds until_overdue() const {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        due_ + kGrace - std::chrono::steady_clock::now());
    return std::max(left, std::chrono::milliseconds(0));
  }
  // False once the patience is spent; past the grace, each call first makes one more round trip.
  bool lasts() {
    if (until_overdue().count() > 0) return true;
    if (round_trips_ == kRoundTrips) return false;
    round_trip();
    ++round_trips_;
    return true;
  }
  // Whether `done()` comes to hold before the patience is spent; tried every few milliseconds.
  template <typename Done>
  bool waits_for(Done&& done) {
    while (!done()) {
      if (!lasts()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

 private:
  void round_trip() const {
    Peer peer(port_);
    peer.send_head(probe_);
    peer.read_head();
  }

  uint16_t port_;
  std::string probe_;
  std::chrono::steady_clock::time_point due_;
  int round_trips_ = 0;
};

// A granted folder of videos beside files that must stay out of reach; the video is longer than
// two pieces, so a whole answer is written in several. Only the paths in `indexed_` pass the
// video check, the stand-in for the library's; some of them the grants refuse all the same.
class MediaServerTest : public ::testing::Test {
 protected:
  MediaServerTest() {
    for (size_t i = 0; i < 2 * kMediaPieceBytes + 1234; ++i) {
      video_bytes_ += static_cast<char>((i * 7 + i / 251) & 0xff);
    }
    write(videos() / "my clip #1.mp4", video_bytes_);
    write(videos() / "never indexed.mp4", video_bytes_);
    write(videos() / ".hidden" / "clip.mp4", video_bytes_);
    write(videos() / "noise.mp4", "\x13\x97\xfe random bytes");
    write(videos() / "notes.txt", "text");
    write(videos() / "still.jpg", "picture");
    write(root() / "outside.mp4", "outside");
    write(root() / "Videos-private" / "secret.mp4", "secret");
    fs::create_directories(videos() / "folder.mp4");
    fs::create_symlink(root() / "outside.mp4", videos() / "link-out.mp4");
    fs::create_symlink(videos() / "my clip #1.mp4", videos() / "link-in.mp4");
    indexed_ = {videos() / "my clip #1.mp4", root() / "outside.mp4", videos() / "folder.mp4",
                videos() / "link-out.mp4"};
    grants_.grant(videos());
    // No connection is closed for a late request unless a test asks for it.
    server_ = start({.request_timeout = std::chrono::hours(1)});
  }

  // A server of the fixture's grants and video check.
  std::unique_ptr<MediaServer> start(const MediaServerOptions& options) {
    auto started = MediaServer::start(grants_, options);
    if (!started) {
      ADD_FAILURE() << started.error().message();
      return nullptr;
    }
    (*started)->set_video_check([this](const fs::path& path) -> Result<bool> {
      if (path.filename() == "broken.mp4") return fail(AppError::shell("the check failed"));
      return indexed_.contains(path);
    });
    return std::move(*started);
  }

  fs::path root() const { return fs::canonical(dir_.path()); }
  fs::path videos() const { return root() / "Videos"; }
  std::string url_of(const fs::path& path) const { return server_->base() + encoded(path); }
  // The port and the token's path of `server`'s base address.
  static uint16_t port_of(const MediaServer& server) {
    return static_cast<uint16_t>(
        std::stoi(server.base().substr(std::string("http://127.0.0.1:").size())));
  }
  static std::string path_of(const MediaServer& server, const fs::path& file) {
    const std::string& base = server.base();
    return base.substr(base.find('/', std::string("http://").size())) + encoded(file);
  }
  // Patience for a close `server` owes at once.
  Patience patience(const MediaServer& server) const {
    return Patience(port_of(server), path_of(server, videos() / "my clip #1.mp4"));
  }

  test::TempDir dir_;
  AssetGrants grants_;
  std::set<fs::path> indexed_;
  std::unique_ptr<MediaServer> server_;
  std::string video_bytes_;
};

TEST_F(MediaServerTest, RefusesWhatItMustNotServe) {
  const std::string base = server_->base();
  const std::string origin = base.substr(0, base.find('/', std::string("http://").size()) + 1);
  std::string wrong_token = base;
  wrong_token[wrong_token.size() - 2] = wrong_token[wrong_token.size() - 2] == 'a' ? 'b' : 'a';
  const std::string video = encoded(videos() / "my clip #1.mp4");
  const struct {
    const char* what;
    std::string url;
    long status;
  } cases[] = {
      {"a wrong token", wrong_token + video, 404},
      {"no token", origin + video, 404},
      {"a token without a path", base.substr(0, base.size() - 1), 404},
      {"an ungranted file", url_of(root() / "outside.mp4"), 403},
      {"a sibling folder with a longer name", url_of(root() / "Videos-private" / "secret.mp4"),
       403},
      {"a link out of the granted folder", url_of(videos() / "link-out.mp4"), 403},
      {"\"..\" out of the granted folder", base + encoded(videos().string() + "/../outside.mp4"),
       403},
      {"a literal \"..\" in the address", base + "..%2Foutside.mp4", 403},
      {"a directory", url_of(videos() / "folder.mp4"), 403},
      {"a text file", url_of(videos() / "notes.txt"), 403},
      {"a picture", url_of(videos() / "still.jpg"), 403},
      {"a missing file", url_of(videos() / "gone.mp4"), 403},
      {"a video never indexed", url_of(videos() / "never indexed.mp4"), 403},
      {"a video in a hidden folder", url_of(videos() / ".hidden" / "clip.mp4"), 403},
      {"random bytes named .mp4", url_of(videos() / "noise.mp4"), 403},
      {"a link to an indexed video", url_of(videos() / "link-in.mp4"), 403},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Answer answer = fetch(c.url);
    ASSERT_EQ(answer.code, CURLE_OK);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body, "");
  }
}

TEST_F(MediaServerTest, ServesOnlyWhatTheVideoCheckAccepts) {
  write(videos() / "broken.mp4", "video");
  EXPECT_EQ(fetch(url_of(videos() / "broken.mp4"), "HEAD").status, 500);

  auto unchecked = MediaServer::start(grants_);
  ASSERT_TRUE(unchecked) << unchecked.error().message();
  const std::string address = (*unchecked)->base() + encoded(videos() / "my clip #1.mp4");
  EXPECT_EQ(fetch(address, "HEAD").status, 403);
  (*unchecked)->set_video_check([](const fs::path&) -> Result<bool> { return true; });
  EXPECT_EQ(fetch(address, "HEAD").status, 200);
}

TEST_F(MediaServerTest, ServesTheWholeVideoOrOneRange) {
  const uint64_t size = video_bytes_.size();
  const std::string total = "/" + std::to_string(size);
  const struct {
    std::string range;
    long status;
    uint64_t first;
    uint64_t count;
    std::string content_range;
  } cases[] = {
      {"", 200, 0, size, ""},
      {"bytes=100-199", 206, 100, 100, "bytes 100-199" + total},
      {"bytes=-50", 206, size - 50, 50,
       "bytes " + std::to_string(size - 50) + "-" + std::to_string(size - 1) + total},
      {"bytes=300000-", 206, 300000, size - 300000,
       "bytes 300000-" + std::to_string(size - 1) + total},
      {"bytes=0-0", 206, 0, 1, "bytes 0-0" + total},
      {"bytes=0-1,5-9", 200, 0, size, ""},
      {"bytes=" + std::to_string(size) + "-", 416, 0, 0, "bytes */" + std::to_string(size)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    const Answer answer = fetch(url_of(videos() / "my clip #1.mp4"), "GET", c.range);
    ASSERT_EQ(answer.code, CURLE_OK);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body, video_bytes_.substr(c.first, c.count));
    EXPECT_EQ(answer.header("accept-ranges"), "bytes");
    EXPECT_EQ(answer.header("content-range"), c.content_range);
    if (c.status != 416) {
      EXPECT_EQ(answer.header("content-type"), "video/mp4");
    }
  }
}

TEST_F(MediaServerTest, HeadGivesTheHeadersOnly) {
  const Answer answer = fetch(url_of(videos() / "my clip #1.mp4"), "HEAD");
  ASSERT_EQ(answer.code, CURLE_OK);
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, "");
  EXPECT_EQ(answer.header("content-length"), std::to_string(video_bytes_.size()));
  EXPECT_EQ(answer.header("content-type"), "video/mp4");
}

TEST_F(MediaServerTest, ListensOnTheLoopbackAddressOnlyUntilStopped) {
  const std::string base = server_->base();
  ASSERT_TRUE(base.starts_with("http://127.0.0.1:")) << base;
  const std::string address = url_of(videos() / "my clip #1.mp4");
  const std::string port_and_path = address.substr(std::string("http://127.0.0.1").size());
  EXPECT_EQ(fetch(address, "HEAD").status, 200);
  // Another address of this machine's own loopback range and the IPv6 one reach no listener.
  EXPECT_EQ(fetch("http://127.0.0.2" + port_and_path, "HEAD").code, CURLE_COULDNT_CONNECT);
  EXPECT_EQ(fetch("http://[::1]" + port_and_path, "HEAD").code, CURLE_COULDNT_CONNECT);
  server_.reset();
  EXPECT_EQ(fetch(address, "HEAD").code, CURLE_COULDNT_CONNECT);
}

TEST_F(MediaServerTest, ClosesTheConnectionOfARequestWithoutTheToken) {
  std::string wrong_token = path_of(*server_, videos() / "my clip #1.mp4");
  wrong_token[1] = wrong_token[1] == 'a' ? 'b' : 'a';
  for (const std::string& path : {"/" + encoded(videos() / "my clip #1.mp4"), wrong_token}) {
    SCOPED_TRACE(path);
    Peer peer(port_of(*server_));
    ASSERT_TRUE(peer.connected());
    peer.send_head(path);
    std::string answer;
    Patience at_once = patience(*server_);
    EXPECT_TRUE(peer.closed_by_server(at_once, &answer));
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 404")) << answer;
  }
}

TEST_F(MediaServerTest, ClosesAConnectionWhoseRequestIsLate) {
  constexpr std::chrono::seconds kTimeout{1};
  const auto server = start({.request_timeout = kTimeout});
  ASSERT_TRUE(server);
  const std::string video = path_of(*server, videos() / "my clip #1.mp4");
  const std::string request = "HEAD " + video + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  const struct {
    const char* what;
    std::string sent;
  } cases[] = {
      {"no request", ""},
      {"half a request", "HEAD " + video + " HTTP/1.1\r\nHost: 127."},
      {"after an answer", request},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Peer peer(port_of(*server));
    ASSERT_TRUE(peer.connected());
    if (!c.sent.empty()) peer.send(c.sent);
    std::string answer;
    Patience deadline = Patience::after_deadline(port_of(*server), video, kTimeout);
    EXPECT_TRUE(peer.closed_by_server(deadline, &answer));
    EXPECT_EQ(answer.starts_with("HTTP/1.1 200"), c.sent == request) << answer;
  }
  // A request whose head never ends, sent a byte at a time, never goes quiet: it is closed all
  // the same, unanswered.
  Peer trickling(port_of(*server));
  ASSERT_TRUE(trickling.connected());
  Patience deadline = Patience::after_deadline(port_of(*server), video, kTimeout);
  EXPECT_TRUE(trickling.closed_while_trickling(
      "HEAD " + video + " HTTP/1.1\r\nX-Pad: " + std::string(200, 'a'), deadline));
}

// Four places, two of them kept for requests with the token.
class MediaServerPlaces : public MediaServerTest {
 protected:
  static constexpr size_t kCap = 4;

  void SetUp() override {
    server_ = start({.request_timeout = std::chrono::hours(1),
                     .max_connections = kCap,
                     .reserved_connections = 2});
    ASSERT_TRUE(server_);
    // Larger than what the system buffers between the server and a peer that reads nothing;
    // sparse, so it costs no disk.
    big_ = videos() / "big.mp4";
    write(big_, "");
    fs::resize_file(big_, 256u << 20);
    indexed_.insert(big_);
  }

  uint16_t port() const { return port_of(*server_); }
  // A peer whose HEAD request of the clip is answered.
  bool served() const {
    Peer peer(port());
    peer.send_head(path_of(*server_, videos() / "my clip #1.mp4"));
    return peer.read_head().starts_with("HTTP/1.1 200");
  }
  // A peer given the head of a GET of the big video, which then reads no more: its answer holds
  // its place as long as it stays.
  std::unique_ptr<Peer> streaming() const {
    auto peer = Peer::slow_reader(port());
    peer->send("GET " + path_of(*server_, big_) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_TRUE(peer->read_head().starts_with("HTTP/1.1 200"));
    return peer;
  }

  fs::path big_;
};

TEST_F(MediaServerPlaces, StrangersWithoutTheTokenNeverTakeThePagesPlaces) {
  // Far more silent connections than places: each new one closes the oldest silent one, so the
  // pages' request still finds a place.
  std::vector<std::unique_ptr<Peer>> silent;
  for (size_t i = 0; i < 3 * kCap; ++i) {
    silent.push_back(std::make_unique<Peer>(port()));
    ASSERT_TRUE(silent.back()->connected());
  }
  Patience at_once = patience(*server_);
  EXPECT_TRUE(silent.front()->closed_by_server(at_once));
  EXPECT_TRUE(served());
  // Answers being written hold their places; silent newcomers take the others in turn.
  std::vector<std::unique_ptr<Peer>> players;
  for (size_t i = 0; i < kCap; ++i) players.push_back(streaming());
  // Every place holds an answer: a newcomer is closed at once, and no answer is cut for it.
  Peer beyond(port());
  ASSERT_TRUE(beyond.connected());
  Patience refused_at_once = patience(*server_);
  EXPECT_TRUE(beyond.closed_by_server(refused_at_once));
  // Ended answers give their places back, once the server has seen them end, which it does at
  // once: more requests than places are then served one after the other.
  players.clear();
  Patience places_back = patience(*server_);
  for (size_t i = 0; i < 2 * kCap; ++i) {
    EXPECT_TRUE(places_back.waits_for([&] { return served(); })) << i;
  }
}

}  // namespace
}  // namespace lumetra::shell
