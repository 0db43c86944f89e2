/*
 * Performs HTTPS GET requests, one at a time, on a libcurl easy handle that is kept between
 * requests and driven through a multi handle. get() sets all options anew, then alternates
 * curl_multi_perform with a short poll. During perform, libcurl calls back into the functions
 * here, which share one Transfer on get()'s stack: headers fill the response, the first body bytes
 * hand it to the handler, and the chunks follow. A callback that stops the transfer leaves its
 * reason in the Transfer, and get() looks there before it looks at libcurl's result.
 */
#include "net/http_client.h"

#include <curl/curl.h>

#include <charconv>
#include <mutex>

#include "base/c_handle.h"

namespace lumetra::net {

namespace {

constexpr long kMaxRedirects = 10;
// Longest single wait in get(), and so about the longest delay before the cancel flag and the
// stall time are looked at again.
constexpr int kPollMs = 100;

// Folds only A to Z, by adding 32 ('A' is 65, 'a' is 97), so the result does not depend on the
// locale.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Line ends are cut at the back because libcurl passes each header line with its CR LF.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// What one transfer's callbacks share.
struct Transfer {
  // These members refer to objects of get() and its caller, so a Transfer must not outlive that
  // call.
  const HttpClient::Handler& handler;
  const std::atomic<bool>& cancel;
  CURL* easy;
  const std::function<std::chrono::steady_clock::time_point()>& clock;
  HttpResponse response;
  bool response_seen = false;
  bool declined = false;
  std::optional<AppError> error;
  // Reads the `clock` member, so it must stay declared after it. Starting here means that
  // connecting counts towards the stall time-out as well.
  std::chrono::steady_clock::time_point last_byte = clock();

  // Hands the final response to the handler once; false stops the transfer.
  bool deliver_response() {
    // Later chunks get the first verdict again without another call to the handler.
    if (response_seen) return !declined && !error;
    // Set before the handler runs, so a handler that fails is not asked a second time.
    response_seen = true;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &response.status);
    auto taken = handler.on_response(response);
    if (!taken) {
      error = std::move(taken).error();
      return false;
    }
    declined = !*taken;
    return *taken;
  }
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  // Header bytes count as a sign of life too, not only body bytes.
  t.last_byte = t.clock();
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // A new response begins (after a redirect): forget the headers of the one before.
    t.response.content_range.reset();
    t.response.content_length.reset();
  } else if (size_t colon = line.find(':'); colon != std::string_view::npos) {
    const std::string_view name = trim(line.substr(0, colon));
    const std::string_view value = trim(line.substr(colon + 1));
    if (iequals(name, "content-range")) {
      t.response.content_range = std::string(value);
    } else if (iequals(name, "content-length")) {
      uint64_t length = 0;
      // The whole value must be a number that fits: "12a", an empty value or an overflow leaves
      // content_length unset.
      const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
      if (error == std::errc() && end == value.data() + value.size()) {
        t.response.content_length = length;
      }
    }
  }
  // Any other return value would make libcurl abort, so a header that cannot be parsed is just
  // ignored.
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  t.last_byte = t.clock();
  if (t.cancel.load()) {
    t.error = AppError(AppError::Kind::kCanceled);
    // libcurl stops when the return value differs from the byte count. For an empty chunk 0 would
    // mean success, so 1 is returned.
    return bytes == 0 ? 1 : 0;
  }
  if (!t.deliver_response()) return bytes == 0 ? 1 : 0;
  if (bytes == 0) return 0;
  if (auto written = t.handler.on_chunk(std::span<const char>(data, bytes)); !written) {
    t.error = std::move(written).error();
    return 0;
  }
  return bytes;
}

// Covers the time when no body arrives, such as connecting or waiting for headers; a nonzero
// return aborts the transfer.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  if (t.cancel.load()) {
    t.error = AppError(AppError::Kind::kCanceled);
    return 1;
  }
  return 0;
}

// curl_global_init has to come before any handle is made, and clients may be created on several
// threads at once, hence the once_flag.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

AppError network(std::string_view what, const char* detail) {
  std::string text(what);
  if (detail != nullptr && *detail != '\0') {
    text += ": ";
    text += detail;
  }
  return AppError::network(std::move(text));
}

}  // namespace

// Members are destroyed in reverse order, multi before easy. By then the easy handle is detached,
// as get() removes it before it returns.
struct HttpClient::Handles {
  CHandle<CURL, &curl_easy_cleanup> easy;
  CHandle<CURLM, &curl_multi_cleanup> multi;
};

HttpClient::HttpClient(HttpOptions options, std::unique_ptr<Handles> handles)
    : options_(std::move(options)), handles_(std::move(handles)) {}
// The moves and the destructor are defined here because unique_ptr needs the complete Handles type
// to delete it.
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

Result<HttpClient> HttpClient::create(HttpOptions options) {
  global_init();
  auto handles = std::make_unique<Handles>();
  handles->easy.reset(curl_easy_init());
  handles->multi.reset(curl_multi_init());
  if (!handles->easy || !handles->multi) {
    return fail(AppError::network("the HTTP client could not be created"));
  }
  return HttpClient(std::move(options), std::move(handles));
}

Result<bool> HttpClient::get(const std::string& url, uint64_t offset, const Handler& handler,
                             const std::atomic<bool>& cancel) {
  CURL* easy = handles_->easy.get();
  CURLM* multi = handles_->multi.get();
  Transfer transfer{handler, cancel, easy, options_.clock, {}, false, false, std::nullopt};
  // libcurl writes here through CURLOPT_ERRORBUFFER. If it stays empty, network() reports the
  // general text alone.
  char error_text[CURL_ERROR_SIZE] = {};
  // Open-ended: offset 1000 gives "1000-", from that byte to the end. libcurl puts "bytes=" in
  // front.
  const std::string range = std::to_string(offset) + "-";

  // Keeps the connection cache, forgets every option of the previous request.
  curl_easy_reset(easy);
  bool ok = true;
  // One failed option is remembered through all later calls, so a single check after the last one
  // is enough.
  auto set = [&ok](CURLcode code) { ok = ok && code == CURLE_OK; };
  set(curl_easy_setopt(easy, CURLOPT_URL, url.c_str()));
  set(curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L));
  set(curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https"));
  set(curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https"));
  set(curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L));
  set(curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects));
  set(curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L));
  set(curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L));
  if (options_.test_ca_file) {
    set(curl_easy_setopt(easy, CURLOPT_CAINFO, options_.test_ca_file->c_str()));
  }
  set(curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L));
  set(curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                       static_cast<long>(options_.connect_timeout.count())));
  set(curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, options_.min_rate));
  set(curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME,
                       static_cast<long>(options_.min_rate_window.count())));
  if (!user_agent_.empty()) set(curl_easy_setopt(easy, CURLOPT_USERAGENT, user_agent_.c_str()));
  if (offset > 0) set(curl_easy_setopt(easy, CURLOPT_RANGE, range.c_str()));
  set(curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header));
  set(curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer));
  set(curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_body));
  set(curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer));
  set(curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &on_progress));
  set(curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &transfer));
  set(curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L));
  set(curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_text));
  if (!ok) return fail(AppError::network("the HTTP client refused an option"));

  if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
    return fail(AppError::network("the HTTP client could not start the request"));
  }
  CURLcode result = CURLE_OK;
  int running = 1;
  while (running > 0) {
    if (CURLMcode code = curl_multi_perform(multi, &running); code != CURLM_OK) {
      // A failing multi handle reports no CURLcode, so this one only marks the request as failed.
      result = CURLE_SEND_ERROR;
      break;
    }
    // Leaves before the checks below, so that a finished transfer is not turned into a canceled or
    // stalled one.
    if (running == 0) break;
    // Between the progress callback's calls a silent server would leave cancel unseen.
    if (cancel.load()) {
      transfer.error = AppError(AppError::Kind::kCanceled);
      break;
    }
    // libcurl's low-speed check averages over seconds of history; a silent server is caught
    // sooner and exactly by the time of its last byte.
    if (options_.clock() - transfer.last_byte > options_.stall_timeout) {
      transfer.error = AppError::network("the server sent nothing for " +
                                         std::to_string(options_.stall_timeout.count()) + " ms");
      break;
    }
    // Returns early when the socket has something to do; the time limit matters only while it is
    // quiet.
    if (curl_multi_poll(multi, nullptr, 0, kPollMs, nullptr) != CURLM_OK) {
      result = CURLE_RECV_ERROR;
      break;
    }
  }
  // The message does not survive curl_multi_remove_handle, so its result is copied first. After a
  // break for cancel or stall there may be no message, and transfer.error decides.
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
      result = message->data.result;
    }
  }
  curl_multi_remove_handle(multi, easy);

  // Our own reasons come first: a callback that stops the transfer also makes libcurl report an
  // error, which would hide a cancel, a handler's error or a plain refusal.
  if (transfer.error) return fail(std::move(*transfer.error));
  if (transfer.declined) return false;
  if (result != CURLE_OK) {
    return fail(network(curl_easy_strerror(result), error_text));
  }
  // An empty body reaches no write callback.
  if (!transfer.deliver_response()) {
    if (transfer.error) return fail(std::move(*transfer.error));
    return false;
  }
  return true;
}

std::optional<uint64_t> content_range_start(std::string_view value) {
  value = trim(value);
  constexpr std::string_view kUnit = "bytes ";
  if (value.size() < kUnit.size() || !iequals(value.substr(0, kUnit.size()), kUnit)) {
    return std::nullopt;
  }
  value.remove_prefix(kUnit.size());
  value = trim(value);
  uint64_t first = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), first);
  // Tests for the end before reading *end, as a view has no terminator. "bytes 100-199/200" stops
  // at '-' and gives 100; what follows the dash is not looked at.
  if (ec != std::errc() || end == value.data() + value.size() || *end != '-') return std::nullopt;
  return first;
}

}  // namespace lumetra::net
