#include "shell/media_server.h"

#include <libsoup/soup.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <future>
#include <string_view>
#include <utility>
#include <vector>

#include "base/file_util.h"
#include "base/named_mutex.h"
#include "base/thread_name.h"
#include "shell/byte_range.h"
#include "shell/secret_token.h"

namespace lumetra::shell {

namespace {

// A connection the server holds: the stream handed to the SoupServer, whose end (its last
// reference dropped) frees the place.
struct HeldConnection {
  GIOStream* stream;       // not owned: watched by a weak reference
  GSocket* socket;         // lives as long as the stream
  GSocketAddress* remote;  // the address the SoupServer reports for the connection's messages
  GSource* deadline;       // owned; the end of the wait for the token, until it came
  bool authenticated;      // its request carried the token
  bool closing;            // shut down by the server, its end on the way
};

}  // namespace

struct MediaServer::Loop {
  const AssetGrants* grants = nullptr;
  MediaServerOptions options;
  std::string token;
  GMainContext* context = nullptr;  // owned; made by start(), used only by the server thread
  GMainLoop* loop = nullptr;        // owned
  SoupServer* server = nullptr;     // server thread only
  std::vector<HeldConnection> connections;  // server thread only

  NamedMutex check_mutex{"media check lock"};
  std::shared_ptr<const VideoCheck> check LM_GUARDED_BY(check_mutex);
};

namespace {

// The part of an answer's file still to be written.
struct Stream {
  UniqueFd fd;
  uint64_t offset = 0;
  uint64_t remaining = 0;
  GSocket* socket = nullptr;  // the connection's, while the answer is written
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
  if (stream->socket) g_socket_shutdown(stream->socket, TRUE, TRUE, nullptr);
}

void answer_empty(SoupServerMessage* msg, guint status) {
  soup_server_message_set_status(msg, status, nullptr);
  soup_message_headers_set_content_length(soup_server_message_get_response_headers(msg), 0);
}

// The held connection `msg` came on, or null.
HeldConnection* connection_of(MediaServer::Loop& loop, SoupServerMessage* msg) {
  GSocketAddress* remote = soup_server_message_get_remote_address(msg);
  for (HeldConnection& held : loop.connections) {
    if (held.remote == remote) return &held;
  }
  return nullptr;
}

// Ends the wait for the connection's token: it came, or the connection is going.
void disarm_deadline(HeldConnection& held) {
  if (held.deadline == nullptr) return;
  g_source_destroy(held.deadline);
  g_source_unref(held.deadline);
  held.deadline = nullptr;
}

// Closes a held connection from the server's side; the SoupServer sees its end and drops it,
// which frees the place.
void shut_down(HeldConnection& held) {
  disarm_deadline(held);
  held.closing = true;
  g_socket_shutdown(held.socket, TRUE, TRUE, nullptr);
}

// What the video check says of `path`; a server without a check serves nothing.
Result<bool> passes_check(MediaServer::Loop& loop, const std::filesystem::path& path) {
  std::shared_ptr<const VideoCheck> check;
  {
    NamedMutex::Guard guard(loop.check_mutex);
    check = loop.check;
  }
  if (!check) return false;
  return (*check)(path);
}

void on_request(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer data) {
  auto* loop = static_cast<MediaServer::Loop*>(data);
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
  // Each connection carries one request: the SoupServer closes a connection handed to it after
  // its answer, and the header says so, so that no client sends another on it.
  soup_message_headers_append(headers, "Connection", "close");
  // raw-paths keeps the path as sent, so the grant check alone decodes it.
  std::string_view rest(path);
  if (!rest.starts_with('/')) return answer_empty(msg, SOUP_STATUS_NOT_FOUND);
  rest.remove_prefix(1);
  const size_t slash = rest.find('/');
  if (slash == std::string_view::npos || !same_secret_token(rest.substr(0, slash), loop->token)) {
    return answer_empty(msg, SOUP_STATUS_NOT_FOUND);
  }
  HeldConnection* held = connection_of(*loop, msg);
  if (held) {
    held->authenticated = true;
    disarm_deadline(*held);
  }
  const char* method = soup_server_message_get_method(msg);
  const bool head = method == SOUP_METHOD_HEAD;
  if (!head && method != SOUP_METHOD_GET) {
    soup_message_headers_append(headers, "Allow", "GET, HEAD");
    return answer_empty(msg, SOUP_STATUS_METHOD_NOT_ALLOWED);
  }
  auto video = loop->grants->resolve_path(rest.substr(slash + 1), AssetKind::kVideo);
  if (!video) return answer_empty(msg, SOUP_STATUS_FORBIDDEN);
  const Result<bool> passes = passes_check(*loop, video->requested);
  if (!passes) return answer_empty(msg, SOUP_STATUS_INTERNAL_SERVER_ERROR);
  if (!*passes) return answer_empty(msg, SOUP_STATUS_FORBIDDEN);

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
  auto* stream =
      new Stream{std::move(video->file.fd), range->start, length, held ? held->socket : nullptr};
  if (!append_piece(msg, *stream)) {
    delete stream;
    return answer_empty(msg, SOUP_STATUS_INTERNAL_SERVER_ERROR);
  }
  // The stream lives as long as the message: the handler's data is freed with it.
  g_signal_connect_data(
      msg, "wrote-chunk", G_CALLBACK(on_wrote_chunk), stream,
      [](gpointer gone, GClosure*) { delete static_cast<Stream*>(gone); }, GConnectFlags{});
}

void forget_connection(gpointer data, GObject* gone) {
  auto& connections = static_cast<MediaServer::Loop*>(data)->connections;
  std::erase_if(connections, [&](HeldConnection& held) {
    if (G_OBJECT(held.stream) != gone) return false;
    disarm_deadline(held);
    return true;
  });
}

// What a connection's deadline needs to find it again.
struct DeadlineOf {
  MediaServer::Loop* loop;
  GIOStream* stream;
};

// The connection's time to send the token is up: it is closed unless the token came.
gboolean on_deadline(gpointer data) {
  const auto* of = static_cast<const DeadlineOf*>(data);
  for (HeldConnection& held : of->loop->connections) {
    if (held.stream != of->stream) continue;
    // The source ends with this call; dropping the last reference here is safe while it runs.
    g_source_unref(held.deadline);
    held.deadline = nullptr;
    if (!held.authenticated && !held.closing) shut_down(held);
    break;
  }
  return G_SOURCE_REMOVE;
}

// Arms the deadline of the connection just held (the last in the list).
void arm_deadline(MediaServer::Loop& loop, HeldConnection& held) {
  const auto millis =
      std::max<std::chrono::milliseconds::rep>(loop.options.request_timeout.count(), 1);
  held.deadline = g_timeout_source_new(
      static_cast<guint>(std::min<std::chrono::milliseconds::rep>(millis, G_MAXUINT)));
  g_source_set_callback(held.deadline, on_deadline, new DeadlineOf{&loop, held.stream},
                        [](gpointer of) { delete static_cast<DeadlineOf*>(of); });
  g_source_attach(held.deadline, loop.context);
}

// Makes room for one more connection still waiting for its token: true when there is a place
// for it, after closing the oldest such connection when they have used up their share of the
// places; false when every place is taken by connections with the token.
bool make_room(MediaServer::Loop& loop) {
  const size_t cap = loop.options.max_connections;
  const size_t share = cap > loop.options.reserved_connections
                           ? cap - loop.options.reserved_connections
                           : std::min<size_t>(cap, 1);
  size_t live = 0;
  size_t waiting = 0;
  HeldConnection* oldest = nullptr;
  for (HeldConnection& held : loop.connections) {
    if (held.closing) continue;
    ++live;
    if (held.authenticated) continue;
    ++waiting;
    if (oldest == nullptr) oldest = &held;
  }
  if (live < cap && waiting < share) return true;
  if (oldest == nullptr) return false;
  shut_down(*oldest);
  return true;
}

template <typename T>
struct Unref {
  void operator()(T* object) const { g_object_unref(object); }
};
template <typename T>
using Owned = std::unique_ptr<T, Unref<T>>;

// Hands an accepted connection to the SoupServer, with its deadline for the token, or closes it
// at once when there is no room for it (make_room).
void admit(MediaServer::Loop& loop, GSocket* socket) {
  if (!make_room(loop)) {
    g_socket_close(socket, nullptr);
    return;
  }
  g_socket_set_option(socket, IPPROTO_TCP, TCP_NODELAY, TRUE, nullptr);
  const Owned<GSocketAddress> local(g_socket_get_local_address(socket, nullptr));
  const Owned<GSocketAddress> remote(g_socket_get_remote_address(socket, nullptr));
  if (!local || !remote) {
    g_socket_close(socket, nullptr);
    return;
  }
  const Owned<GSocketConnection> stream(g_socket_connection_factory_create_connection(socket));
  // Held before it is handed over, so that no message of it goes unmatched; a refused stream
  // ends with the last reference below and takes its place back.
  loop.connections.push_back(
      {G_IO_STREAM(stream.get()), socket, remote.get(), nullptr, false, false});
  arm_deadline(loop, loop.connections.back());
  g_object_weak_ref(G_OBJECT(stream.get()), forget_connection, &loop);
  if (!soup_server_accept_iostream(loop.server, G_IO_STREAM(stream.get()), local.get(),
                                   remote.get(), nullptr)) {
    g_socket_close(socket, nullptr);
  }
}

gboolean on_incoming(GSocket* listener, GIOCondition, gpointer data) {
  auto* loop = static_cast<MediaServer::Loop*>(data);
  while (GSocket* accepted = g_socket_accept(listener, nullptr, nullptr)) {
    const Owned<GSocket> socket(accepted);
    admit(*loop, socket.get());
  }
  return G_SOURCE_CONTINUE;
}

// A non-blocking socket listening on 127.0.0.1 at a port the system picks.
Result<Owned<GSocket>> listen_on_loopback(size_t backlog) {
  GError* error = nullptr;
  Owned<GSocket> socket(
      g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, &error));
  if (socket) {
    const Owned<GInetAddress> loopback(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
    const Owned<GSocketAddress> address(g_inet_socket_address_new(loopback.get(), 0));
    g_socket_set_blocking(socket.get(), FALSE);
    g_socket_set_listen_backlog(socket.get(), static_cast<gint>(backlog));
    if (g_socket_bind(socket.get(), address.get(), FALSE, &error) &&
        g_socket_listen(socket.get(), &error)) {
      return socket;
    }
  }
  AppError failure = AppError::shell(std::string("media server: ") + error->message);
  g_error_free(error);
  return fail(std::move(failure));
}

Result<guint> port_of(GSocket* listener) {
  GError* error = nullptr;
  const Owned<GSocketAddress> address(g_socket_get_local_address(listener, &error));
  if (!address) {
    AppError failure = AppError::shell(std::string("media server: ") + error->message);
    g_error_free(error);
    return fail(std::move(failure));
  }
  return g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(address.get()));
}

// The server thread: listens, reports the port (or the error when listening failed), serves
// until the loop is quit, then closes every connection.
void serve(MediaServer::Loop* loop, std::promise<Result<guint>> port) {
  set_current_thread_name("media server");
  g_main_context_push_thread_default(loop->context);
  loop->server = SOUP_SERVER(g_object_new(SOUP_TYPE_SERVER, "raw-paths", TRUE, nullptr));
  soup_server_add_handler(loop->server, nullptr, on_request, loop, nullptr);
  Result<Owned<GSocket>> listener = listen_on_loopback(loop->options.max_connections);
  Result<guint> bound =
      listener.and_then([](const Owned<GSocket>& socket) { return port_of(socket.get()); });
  const bool listening = bound.has_value();
  port.set_value(std::move(bound));
  if (listening) {
    GSource* incoming = g_socket_create_source(listener->get(), G_IO_IN, nullptr);
    g_source_set_callback(incoming, G_SOURCE_FUNC(on_incoming), loop, nullptr);
    g_source_attach(incoming, loop->context);
    g_main_loop_run(loop->loop);
    g_source_destroy(incoming);
    g_source_unref(incoming);
    g_socket_close(listener->get(), nullptr);
  }
  soup_server_disconnect(loop->server);
  g_object_unref(loop->server);
  loop->server = nullptr;
  while (g_main_context_iteration(loop->context, FALSE)) {
  }
  // A stream still referenced elsewhere must not report its end to a loop that is gone.
  for (HeldConnection& held : loop->connections) {
    disarm_deadline(held);
    g_object_weak_unref(G_OBJECT(held.stream), forget_connection, loop);
  }
  loop->connections.clear();
  g_main_context_pop_thread_default(loop->context);
}

}  // namespace

Result<std::unique_ptr<MediaServer>> MediaServer::start(const AssetGrants& grants,
                                                        MediaServerOptions options) {
  std::string token = LM_TRY(new_secret_token());
  std::unique_ptr<MediaServer> server(new MediaServer());
  server->loop_ = std::make_unique<Loop>();
  Loop& loop = *server->loop_;
  loop.grants = &grants;
  loop.options = options;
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

void MediaServer::set_video_check(VideoCheck check) {
  auto shared = std::make_shared<const VideoCheck>(std::move(check));
  NamedMutex::Guard guard(loop_->check_mutex);
  loop_->check = std::move(shared);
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
