// The loopback HTTP server the pages' <video> elements play from (WebKit's media player loads
// only http(s), blob, data and file addresses, never a custom scheme). It answers
// GET and HEAD of http://127.0.0.1:PORT/TOKEN/<percent-encoded absolute path> with the videos
// AssetGrants admits and the video check accepts, whole or one byte range at a time, streamed in
// pieces. Each connection carries one request; the server holds a bounded number of them at once,
// keeps places for the pages' requests and closes those whose request is not in soon.
//
// Thread contract: start and destroy on one thread (the main one); set_video_check() may be
// called from any thread. The server runs on a thread of its own with its own main context, so
// reading a large file never holds up the windows.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "base/result.h"
#include "shell/asset_grants.h"

namespace lumetra::shell {

// The size of each piece a video answer is written in; one piece per connection is in memory.
inline constexpr size_t kMediaPieceBytes = 256u << 10;

// Whether the pages may play the video at `path`: the absolute path the address names, decoded,
// before any link in it is resolved. Runs on the server thread, once for each request of a video
// the grants admit; the request waits for it. An error answers 500.
using VideoCheck = std::function<Result<bool>(const std::filesystem::path& path)>;

struct MediaServerOptions {
  // How long a connection may take, from its acceptance, to send a request with the token; then
  // the server closes it, however many bytes are still coming. The pages' player sends its
  // request at once. Writing the answer has no limit: a paused player stops reading until it
  // plays on.
  std::chrono::milliseconds request_timeout{2000};
  // The connections held open at once (a player opens a few).
  size_t max_connections = 32;
  // The places only connections whose request carried the token may hold: connections still
  // waiting for theirs, which any local process can open, never take these. When a new
  // connection finds no place for one such, the oldest of them is closed to make room; when
  // every place is taken by answers to the pages, the new one is closed as soon as it is
  // accepted.
  size_t reserved_connections = 8;
};

class MediaServer {
 public:
  // Starts serving, on 127.0.0.1 only and a port the system picks, the videos `grants` admit
  // (which must outlive the server), under a new random token. No video is served until
  // set_video_check() is called.
  // Errors: AppError::Shell when no random token or listening socket can be had.
  static Result<std::unique_ptr<MediaServer>> start(const AssetGrants& grants,
                                                    MediaServerOptions options = {});
  // Stops serving: closes the listening socket and every open connection, then ends the thread.
  ~MediaServer();
  MediaServer(const MediaServer&) = delete;
  MediaServer& operator=(const MediaServer&) = delete;

  // "http://127.0.0.1:PORT/TOKEN/": a video's address is this and its encoded path.
  const std::string& base() const { return base_; }

  // Makes `check` decide which of the admitted videos are served, for every request read from
  // now on.
  void set_video_check(VideoCheck check);

  struct Loop;  // the server thread's state

 private:
  MediaServer() = default;

  std::string base_;
  std::unique_ptr<Loop> loop_;
  std::thread thread_;
};

}  // namespace lumetra::shell
