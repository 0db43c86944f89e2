// The HTTP client of the downloads: plain GET requests over HTTPS only (the first request and
// every redirect), with the certificate and host name always verified, a connect timeout, a
// stall timeout, a minimum rate, and a cancel flag looked at while bytes arrive and while none do.
//
// Thread contract: an HttpClient is used by one thread at a time; different clients may run on
// different threads at once.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace lumetra::net {

struct HttpOptions {
  std::chrono::milliseconds connect_timeout{30'000};
  // A request that receives no byte for this long fails with AppError::Network, so a stalled
  // server does not hold a download for ever.
  std::chrono::milliseconds stall_timeout{60'000};
  // The clock the stall time-out is measured on; never empty. Tests move a fake one rather than
  // race the real one against their server.
  std::function<std::chrono::steady_clock::time_point()> clock = [] {
    return std::chrono::steady_clock::now();
  };
  // A transfer slower than min_rate bytes a second over a whole min_rate_window fails with
  // AppError::Network: a server that drips a byte now and then never trips the stall timeout.
  long min_rate = 1024;
  std::chrono::seconds min_rate_window{60};
  // Trust only the certificates of this file instead of the system's; verification stays on.
  // Tests point it at the certificate of their local server. Never set outside tests.
  std::optional<std::filesystem::path> test_ca_file;
};

// The final answer's status line and headers (after redirects).
struct HttpResponse {
  long status = 0;
  std::optional<std::string> content_range;  // the value of Content-Range, when sent
  std::optional<uint64_t> content_length;    // the value of Content-Length, when sent and a number
};

class HttpClient {
 public:
  // Errors: AppError::Network when libcurl cannot make a handle.
  static Result<HttpClient> create(HttpOptions options);

  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  ~HttpClient();

  // The "User-Agent" header of every later request.
  void set_user_agent(std::string value) { user_agent_ = std::move(value); }
  const std::string& user_agent() const { return user_agent_; }

  struct Handler {
    // Called once with the final response, before its first body chunk (or at its end for an
    // empty body). true takes the body; false stops the transfer without an error; an error
    // stops it with that error.
    std::function<Result<bool>(const HttpResponse&)> on_response;
    // Called for each chunk of the body as it arrives; an error stops the transfer with it.
    std::function<Result<void>(std::span<const char>)> on_chunk;
  };

  // Sends GET `url`; with `offset` above 0 adds "Range: bytes=<offset>-". Returns true when the
  // body was taken to its end, false when on_response declined it. Errors: the handler's error;
  // AppError::Canceled as soon as `cancel` reads true (before a chunk is handed over, and at
  // least every 100 ms while nothing arrives); AppError::Network for a refused scheme (anything
  // but HTTPS), a certificate that does not verify, a connection or transfer failure, the connect
  // or stall time-out, a transfer below the minimum rate.
  Result<bool> get(const std::string& url, uint64_t offset, const Handler& handler,
                   const std::atomic<bool>& cancel);

 private:
  struct Handles;
  explicit HttpClient(HttpOptions options, std::unique_ptr<Handles> handles);

  HttpOptions options_;
  std::unique_ptr<Handles> handles_;
  std::string user_agent_;
};

// The start offset of a Content-Range value "bytes <first>-<last>/<length>"; none when the value
// is not of that form.
std::optional<uint64_t> content_range_start(std::string_view value);

}  // namespace lumetra::net
