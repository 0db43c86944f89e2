// The loopback HTTP server the pages' <video> elements play from (WebKit's media player loads
// only http(s), blob, data and file addresses, never a custom scheme). It answers
// GET and HEAD of http://127.0.0.1:PORT/TOKEN/<percent-encoded absolute path> with the videos
// AssetGrants admits, whole or one byte range at a time, streamed in pieces.
//
// Thread contract: start and destroy on one thread (the main one); the server runs on a thread of
// its own with its own main context, so reading a large file never holds up the windows.
#pragma once

#include <memory>
#include <string>
#include <thread>

#include "base/result.h"
#include "shell/asset_grants.h"

namespace lumetra::shell {

// The size of each piece a video answer is written in; one piece per connection is in memory.
inline constexpr size_t kMediaPieceBytes = 256u << 10;

class MediaServer {
 public:
  // Starts serving, on 127.0.0.1 only and a port the system picks, the videos `grants` admit
  // (which must outlive the server), under a new random token.
  // Errors: AppError::Shell when no random token or listening socket can be had.
  static Result<std::unique_ptr<MediaServer>> start(const AssetGrants& grants);
  // Stops serving: closes the listening socket and every open connection, then ends the thread.
  ~MediaServer();
  MediaServer(const MediaServer&) = delete;
  MediaServer& operator=(const MediaServer&) = delete;

  // "http://127.0.0.1:PORT/TOKEN/": a video's address is this and its encoded path.
  const std::string& base() const { return base_; }

  struct Loop;  // the server thread's state

 private:
  MediaServer() = default;

  std::string base_;
  std::unique_ptr<Loop> loop_;
  std::thread thread_;
};

}  // namespace lumetra::shell
