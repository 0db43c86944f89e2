#include "shell/media_server.h"

#include <libsoup/soup.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <future>
#include <string_view>
#include <utility>

#include "base/file_util.h"
#include "base/thread_name.h"
#include "shell/byte_range.h"
#include "shell/secret_token.h"

namespace lumetra::shell {

struct MediaServer::Loop {
  const AssetGrants* grants = nullptr;
  std::string token;
  GMainContext* context = nullptr;  // owned; made by start(), used only by the server thread
  GMainLoop* loop = nullptr;        // owned
};

namespace {

// The part of an answer's file still to be written.
struct Stream {
  UniqueFd fd;
  uint64_t offset = 0;
  uint64_t remaining = 0;
};

// Appends the next piece of `stream` to the answer's body; false when the file gives no more
// bytes (a read error, or the file cut short since it was opened).
bool append_piece(SoupServerMessage* msg, Stream& stream) {
  const size_t want = static_cast<size_t>(std::min<uint64_t>(stream.remaining, kMediaPieceBytes));
  auto* buffer = static_cast<char*>(g_malloc(want));
  ssize_t n;
  do {
    n = ::pread(stream.fd.get(), buffer, want, static_cast<off_t>(stream.offset));
  } while (n < 0 && errno == EINTR);
  if (n <= 0) {
    g_free(buffer);
    return false;
  }
  stream.offset += static_cast<uint64_t>(n);
  stream.remaining -= static_cast<uint64_t>(n);
  soup_message_body_append(soup_server_message_get_response_body(msg), SOUP_MEMORY_TAKE, buffer,
                           static_cast<gsize>(n));
  return true;
}

// Feeds the next piece as each one leaves, so a connection holds one piece at a time. A file
// that cannot give the promised bytes ends the connection: the player sees a cut answer rather
// than one that never finishes.
void on_wrote_chunk(SoupServerMessage* msg, gpointer data) {
  auto* stream = static_cast<Stream*>(data);
  if (stream->remaining == 0 || append_piece(msg, *stream)) return;
  if (GSocket* socket = soup_server_message_get_socket(msg)) {
    g_socket_shutdown(socket, TRUE, TRUE, nullptr);
  }
}

void answer_empty(SoupServerMessage* msg, guint status) {
  soup_server_message_set_status(msg, status, nullptr);
  soup_message_headers_set_content_length(soup_server_message_get_response_headers(msg), 0);
}

void on_request(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer data) {
  const auto* loop = static_cast<const MediaServer::Loop*>(data);
  // raw-paths keeps the path as sent, so the grant check alone decodes it.
  std::string_view rest(path);
  if (!rest.starts_with('/')) return answer_empty(msg, SOUP_STATUS_NOT_FOUND);
  rest.remove_prefix(1);
  const size_t slash = rest.find('/');
  if (slash == std::string_view::npos || !same_secret_token(rest.substr(0, slash), loop->token)) {
    return answer_empty(msg, SOUP_STATUS_NOT_FOUND);
  }
  const char* method = soup_server_message_get_method(msg);
  const bool head = method == SOUP_METHOD_HEAD;
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
  if (!head && method != SOUP_METHOD_GET) {
    soup_message_headers_append(headers, "Allow", "GET, HEAD");
    return answer_empty(msg, SOUP_STATUS_METHOD_NOT_ALLOWED);
  }
  auto video = loop->grants->resolve_path(rest.substr(slash + 1), AssetKind::kVideo);
  if (!video) return answer_empty(msg, SOUP_STATUS_FORBIDDEN);

  const uint64_t size = video->file.size;
  soup_message_headers_append(headers, "Accept-Ranges", "bytes");
  const std::optional<ByteRange> range =
      requested_range(soup_server_message_get_request_headers(msg), size);
  if (!range) {
    soup_message_headers_append(headers, "Content-Range",
                                ("bytes */" + std::to_string(size)).c_str());
    return answer_empty(msg, SOUP_STATUS_REQUESTED_RANGE_NOT_SATISFIABLE);
  }
  const uint64_t length = range_length(*range, size);
  soup_server_message_set_status(msg, range->partial ? SOUP_STATUS_PARTIAL_CONTENT : SOUP_STATUS_OK,
                                 nullptr);
  const std::string mime(video->mime);
  soup_message_headers_set_content_type(headers, mime.c_str(), nullptr);
  soup_message_headers_set_content_length(headers, static_cast<goffset>(length));
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  if (range->partial) {
    soup_message_headers_append(headers, "Content-Range", content_range(*range, size).c_str());
  }
  if (head || length == 0) return;

  soup_message_body_set_accumulate(soup_server_message_get_response_body(msg), FALSE);
  auto* stream = new Stream{std::move(video->file.fd), range->start, length};
  if (!append_piece(msg, *stream)) {
    delete stream;
    return answer_empty(msg, SOUP_STATUS_INTERNAL_SERVER_ERROR);
  }
  // The stream lives as long as the message: the handler's data is freed with it.
  g_signal_connect_data(
      msg, "wrote-chunk", G_CALLBACK(on_wrote_chunk), stream,
      [](gpointer gone, GClosure*) { delete static_cast<Stream*>(gone); }, GConnectFlags{});
}

// The server thread: listens, reports the port (0 with the error when listening failed), serves
// until the loop is quit, then closes every connection.
void serve(MediaServer::Loop* loop, std::promise<Result<guint>> port) {
  set_current_thread_name("media server");
  g_main_context_push_thread_default(loop->context);
  SoupServer* server = SOUP_SERVER(g_object_new(SOUP_TYPE_SERVER, "raw-paths", TRUE, nullptr));
  soup_server_add_handler(server, nullptr, on_request, loop, nullptr);
  GError* error = nullptr;
  if (!soup_server_listen_local(server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
    port.set_value(fail(AppError::shell(std::string("media server: ") + error->message)));
    g_error_free(error);
  } else {
    GSList* uris = soup_server_get_uris(server);
    port.set_value(static_cast<guint>(g_uri_get_port(static_cast<GUri*>(uris->data))));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    g_main_loop_run(loop->loop);
  }
  soup_server_disconnect(server);
  g_object_unref(server);
  while (g_main_context_iteration(loop->context, FALSE)) {
  }
  g_main_context_pop_thread_default(loop->context);
}

}  // namespace

Result<std::unique_ptr<MediaServer>> MediaServer::start(const AssetGrants& grants) {
  std::string token = LM_TRY(new_secret_token());
  std::unique_ptr<MediaServer> server(new MediaServer());
  server->loop_ = std::make_unique<Loop>();
  Loop& loop = *server->loop_;
  loop.grants = &grants;
  loop.token = std::move(token);
  loop.context = g_main_context_new();
  loop.loop = g_main_loop_new(loop.context, FALSE);
  std::promise<Result<guint>> port;
  std::future<Result<guint>> reported = port.get_future();
  server->thread_ = std::thread(serve, &loop, std::move(port));
  const guint bound = LM_TRY(reported.get());
  server->base_ = "http://127.0.0.1:" + std::to_string(bound) + "/" + loop.token + "/";
  return server;
}

MediaServer::~MediaServer() {
  if (thread_.joinable()) {
    g_main_context_invoke(
        loop_->context,
        +[](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_->loop);
    thread_.join();
  }
  if (loop_) {
    g_main_loop_unref(loop_->loop);
    g_main_context_unref(loop_->context);
  }
}

}  // namespace lumetra::shell
