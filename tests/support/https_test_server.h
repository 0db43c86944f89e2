// A small HTTPS server on 127.0.0.1 for the download tests: serves fixed bodies with or without
// range requests, with a chosen status, Content-Range or redirect, throttled, cut short, or
// stalled until released. Its certificate is made with `openssl` for the test; clients trust it
// through the certificate file. Each connection answers one request and closes. Everything it
// starts ends with it, at once: the destructor wakes the acceptor and every connection, whatever it
// waits for.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/c_handle.h"
#include "base/file_util.h"
#include "tests/support/poll.h"
#include "tests/support/run_tool.h"

namespace lumetra::test {

class HttpsTestServer {
 public:
  // What the server answers for one path; built like Resource(body).chunked(4096, 20ms).
  struct Resource {
    Resource() = default;
    explicit Resource(std::string bytes) : body(std::move(bytes)) {}
    Resource& with_status(int value) { return status = value, *this; }
    Resource& ignoring_range() { return honour_range = false, *this; }
    Resource& with_content_range(std::string value) { return content_range = value, *this; }
    Resource& redirecting_to(std::string value) { return location = value, *this; }
    Resource& chunked(size_t size, std::chrono::milliseconds gap) {
      chunk = size;
      pause = gap;
      return *this;
    }
    Resource& stalling_after(size_t bytes) { return stall_after = bytes, *this; }
    Resource& closing_after(size_t bytes) { return cut_after = bytes, *this; }
    // No Content-Length: the body ends when the connection closes, as a stream would.
    Resource& without_length() { return send_length = false, *this; }
    // Content-Length says `value` whatever the body holds, as a lying host would.
    Resource& claiming_length(uint64_t value) { return claimed_length = value, *this; }

    std::string body;
    int status = 0;                            // 0: 206 for a range request, else 200
    bool honour_range = true;                  // false: every answer carries the whole body
    std::optional<std::string> content_range;  // sent instead of the true one
    std::string location;                      // sent as Location (with status 302 unless set)
    size_t chunk = 0;                          // send the body in pieces of this size...
    std::chrono::milliseconds pause{0};        // ...with this pause after each
    std::optional<size_t> stall_after;         // hold the connection after this many bytes
    std::optional<size_t> cut_after;           // close the connection after this many bytes
    bool send_length = true;                   // false: no Content-Length header
    std::optional<uint64_t> claimed_length;    // sent as Content-Length instead of the true one
  };
  struct Request {
    std::string path;
    std::optional<std::string> range;
    std::string user_agent;
  };

  // Writes a key and a self-signed certificate for 127.0.0.1 into `dir`, then listens on a free
  // port. Aborts the test program when that fails.
  explicit HttpsTestServer(const std::filesystem::path& dir)
      : cert_(dir / "server-cert.pem"), key_(dir / "server-key.pem") {
    std::signal(SIGPIPE, SIG_IGN);  // a client that hangs up must not end the test program
    int rc = run_tool({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                       "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1", "-subj",
                       "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                       key_.string(), "-out", cert_.string()});
    ctx_.reset(SSL_CTX_new(TLS_server_method()));
    if (rc != 0 || !ctx_ ||
        SSL_CTX_use_certificate_file(ctx_.get(), cert_.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx_.get(), key_.c_str(), SSL_FILETYPE_PEM) != 1) {
      std::abort();
    }
    listen_fd_ = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    wake_fd_ = UniqueFd(::eventfd(0, EFD_CLOEXEC));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (!listen_fd_ || !wake_fd_ ||
        ::bind(listen_fd_.get(), reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(listen_fd_.get(), 16) != 0 ||
        ::getsockname(listen_fd_.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      std::abort();
    }
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  ~HttpsTestServer() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
      // Ends every read, write and handshake a connection blocks in; its thread then finds
      // stopping_ set wherever else it waits.
      for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    }
    cv_.notify_all();
    const uint64_t one = 1;
    if (::write(wake_fd_.get(), &one, sizeof one) != sizeof one) std::abort();
    acceptor_.join();
    std::vector<std::thread> connections;
    {
      std::lock_guard lock(mu_);
      connections.swap(connections_);
    }
    for (auto& t : connections) t.join();
  }

  HttpsTestServer(const HttpsTestServer&) = delete;
  HttpsTestServer& operator=(const HttpsTestServer&) = delete;

  std::string url(std::string_view path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  uint16_t port() const { return port_; }
  const std::filesystem::path& certificate() const { return cert_; }

  void serve(const std::string& path, Resource resource) {
    std::lock_guard lock(mu_);
    resources_[path] = std::move(resource);
  }
  std::vector<Request> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }
  // Waits until a stalled answer holds its connection; false after `timeout`.
  bool wait_for_stall(std::chrono::milliseconds timeout = kPatience) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [this] { return stalled_ > 0; });
  }
  // Lets every stalled answer go on.
  void release_stalls() {
    {
      std::lock_guard lock(mu_);
      released_ = true;
    }
    cv_.notify_all();
  }

 private:
  // Accepts until the destructor writes to wake_fd_.
  void accept_loop() {
    for (;;) {
      pollfd pfds[] = {{listen_fd_.get(), POLLIN, 0}, {wake_fd_.get(), POLLIN, 0}};
      if (::poll(pfds, 2, -1) < 0) continue;  // EINTR
      if (pfds[1].revents != 0) return;
      if (pfds[0].revents == 0) continue;
      int fd = ::accept4(listen_fd_.get(), nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard lock(mu_);
      // A connection accepted after the destructor shut the open ones down would wait unseen.
      if (stopping_) {
        ::close(fd);
        return;
      }
      open_fds_.insert(fd);
      connections_.emplace_back([this, fd] { handle(fd); });
    }
  }

  static bool write_all(SSL* ssl, std::string_view bytes) {
    while (!bytes.empty()) {
      int n = SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size()));
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  static std::optional<std::string> header(const std::string& head, std::string_view name) {
    size_t pos = 0;
    while ((pos = head.find("\r\n", pos)) != std::string::npos) {
      pos += 2;
      size_t colon = head.find(':', pos);
      size_t end = head.find("\r\n", pos);
      if (colon == std::string::npos || end == std::string::npos || colon > end) continue;
      std::string key = head.substr(pos, colon - pos);
      for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (key == name) {
        size_t v = head.find_first_not_of(' ', colon + 1);
        return head.substr(v, end - v);
      }
    }
    return std::nullopt;
  }

  void handle(int fd) {
    // Only a client that hangs while its test goes on meets these: a handshake of a sanitizer
    // build on a starved core takes seconds, and the destructor ends every wait at once anyway.
    timeval timeout{static_cast<time_t>(kPatience.count()), 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    CHandle<SSL, &SSL_free> ssl(SSL_new(ctx_.get()));
    SSL_set_fd(ssl.get(), fd);
    if (SSL_accept(ssl.get()) == 1) respond(ssl.get());
    SSL_shutdown(ssl.get());
    ssl.reset();
    {
      // Out of the set before the number can be reused, so the destructor never shuts down
      // another socket.
      std::lock_guard lock(mu_);
      open_fds_.erase(fd);
    }
    ::close(fd);
  }

  void respond(SSL* ssl) {
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
      int n = SSL_read(ssl, buffer, sizeof buffer);
      if (n <= 0) return;
      head.append(buffer, static_cast<size_t>(n));
    }
    Request request;
    size_t sp1 = head.find(' ');
    size_t sp2 = head.find(' ', sp1 + 1);
    request.path = head.substr(sp1 + 1, sp2 - sp1 - 1);
    request.range = header(head, "range");
    request.user_agent = header(head, "user-agent").value_or("");
    Resource resource;
    bool known = false;
    {
      std::lock_guard lock(mu_);
      requests_.push_back(request);
      if (auto it = resources_.find(request.path); it != resources_.end()) {
        resource = it->second;
        known = true;
      }
    }
    if (!known) {
      write_all(ssl, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      return;
    }

    const size_t size = resource.body.size();
    size_t start = 0;
    const bool ranged = resource.honour_range && request.range;
    if (ranged) start = std::stoull(request.range->substr(request.range->find('=') + 1));
    int status = resource.status;
    if (status == 0) status = !resource.location.empty() ? 302 : ranged ? 206 : 200;
    if (start > size) {
      status = 416;
      start = size;
    }
    std::string payload = resource.body.substr(start);
    std::string reply = "HTTP/1.1 " + std::to_string(status) + " Answer\r\n";
    if (resource.content_range) {
      reply += "Content-Range: " + *resource.content_range + "\r\n";
    } else if (status == 206) {
      reply += "Content-Range: bytes " + std::to_string(start) + "-" +
               std::to_string(size == 0 ? 0 : size - 1) + "/" + std::to_string(size) + "\r\n";
    }
    if (!resource.location.empty()) reply += "Location: " + resource.location + "\r\n";
    if (resource.send_length) {
      reply +=
          "Content-Length: " + std::to_string(resource.claimed_length.value_or(payload.size())) +
          "\r\n";
    }
    reply += "Connection: close\r\n\r\n";
    if (!write_all(ssl, reply)) return;

    const size_t piece = resource.chunk > 0 ? resource.chunk : payload.size();
    for (size_t sent = 0; sent < payload.size();) {
      if (resource.stall_after && sent >= *resource.stall_after) {
        stall();
        return;
      }
      if (resource.cut_after && sent >= *resource.cut_after) return;
      size_t n = std::min(piece, payload.size() - sent);
      if (resource.stall_after) n = std::min(n, *resource.stall_after - sent);
      if (resource.cut_after) n = std::min(n, *resource.cut_after - sent);
      if (!write_all(ssl, std::string_view(payload).substr(sent, n))) return;
      sent += n;
      if (resource.pause.count() > 0 && pause_ends_in_stop(resource.pause)) return;
    }
  }

  // Waits `pause` unless the server stops first; true when it stops.
  bool pause_ends_in_stop(std::chrono::milliseconds pause) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, pause, [this] { return stopping_; });
  }

  void stall() {
    std::unique_lock lock(mu_);
    ++stalled_;
    cv_.notify_all();
    cv_.wait(lock, [this] { return stopping_ || released_; });
    --stalled_;
  }

  std::filesystem::path cert_;
  std::filesystem::path key_;
  CHandle<SSL_CTX, &SSL_CTX_free> ctx_;
  UniqueFd listen_fd_;
  UniqueFd wake_fd_;  // an eventfd the destructor writes to stop the acceptor
  uint16_t port_ = 0;
  std::thread acceptor_;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  bool released_ = false;
  int stalled_ = 0;
  std::map<std::string, Resource> resources_;
  std::vector<Request> requests_;
  std::vector<std::thread> connections_;
  std::set<int> open_fds_;  // the sockets of connections whose thread has not closed them
};

}  // namespace lumetra::test
