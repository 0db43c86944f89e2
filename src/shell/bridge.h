// The page bridge: how the pages of a web view reach the program and hear its events. A page API
// script in the top frame offers invoke, invokeBytes and listen; it reaches the native handler
// only through a relay in an isolated script world injected into the top frame of the
// application's own origin. Byte uploads arrive as POSTs on the page scheme that the relay sends
// with a secret token; every other POST there is refused before its body is read. The page API
// also carries, read-only, `mediaBase`: the media server's "http://127.0.0.1:PORT/TOKEN/", to
// which the pages append a video's percent-encoded path (absent while no media server runs).
//
// Thread contract: attach and handle_upload run on the main thread. A Responder may be answered
// from any thread; emit and emit_to may be called from any thread; delivery to the pages always
// happens on the main thread. The Bridge must outlive the main loop that serves its views.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/events.h"
#include "base/result.h"

namespace lumetra::shell {

// The longest upload read: 64 MiB. Reading stops at one byte more, which is handed on as it is,
// so that the command refuses it.
inline constexpr size_t kMaxUploadBytes = 64u << 20;

struct BridgeRequest {
  std::string name;
  std::string args_json;  // "{}" for a bytes request
  // The raw body of an invokeBytes call: empty for none, at most kMaxUploadBytes + 1 bytes.
  std::optional<std::string> bytes;
  std::string window;  // the label of the window whose page asked
};

// Answers one request exactly once. Dropped unanswered, it rejects, so no page promise hangs.
class Responder {
 public:
  using Deliver = std::function<void(const std::string& reply_json)>;  // runs on the main thread
  Responder(std::string name, Deliver deliver);
  // The moved-from responder is left answered, so its destructor rejects nothing.
  Responder(Responder&& other) noexcept
      : name_(std::move(other.name_)), deliver_(std::exchange(other.deliver_, nullptr)) {}
  Responder& operator=(Responder&&) = delete;
  ~Responder();

  // Resolves the page's promise with `value_json`, a complete JSON text.
  void resolve(const std::string& value_json);
  // Rejects the page's promise with the plain string `message`.
  void reject(std::string_view message);
  // Rejects the page's promise with `error_json`, a complete JSON text.
  void reject_json(const std::string& error_json);

 private:
  void finish(std::string reply_json);
  std::string name_;
  Deliver deliver_;  // empty once answered
};

using Dispatch = std::function<void(BridgeRequest, Responder)>;

// Runs `fn` on the main thread: at once when called from the main loop, else queued to it.
void on_main_thread(std::function<void()> fn);

// The relay's script: a function expression taking the upload header's name and the upload
// token, which install() calls in the relay's world. Given for the relay's own tests.
std::string_view relay_script();

class Bridge final : public EventSink {
 public:
  explicit Bridge(Dispatch dispatch);

  // The media server's base address the page API offers as `mediaBase`; set before install().
  void set_media_base(std::string base) { media_base_ = std::move(base); }
  // Makes `ucm` carry the bridge for pages of a view labelled `label`; call before the view
  // exists, with the manager the view will be built with.
  void install(WebKitUserContentManager* ucm, const std::string& label);
  // Registers `view` (built with an installed manager) under `label` for events and uploads.
  void attach(WebKitWebView* view, const std::string& label);
  // Serves a POST of raw bytes to the command `name` from the relay in a page of `request`'s
  // view, reading the body without blocking; any other POST is refused unread.
  void handle_upload(WebKitURISchemeRequest* request, std::string name);

  // Every window. Never fails: windows that are gone are skipped.
  Result<void> emit(std::string_view name, std::string payload_json) override;
  // The window labelled `label` only; none when no such window exists.
  Result<void> emit_to(std::string_view label, std::string_view name,
                       const std::string& payload_json);

  // Runs `fn` on the main thread once the window labelled `label` has run every script delivered
  // to it before this call (answers and events included); at once when no such window exists.
  void after_delivered(std::string_view label, std::function<void()> fn);

  const Dispatch& dispatch() const { return dispatch_; }
  // Whether the view labelled `label` is attached and shows one of our pages now.
  bool shows_own_page(std::string_view label) const;

 private:
  void deliver(std::optional<std::string> label, std::string script);

  Dispatch dispatch_;
  std::string media_base_;                                    // main thread only
  std::map<std::string, WebKitWebView*, std::less<>> views_;  // main thread only
  std::string upload_token_;  // the relay's secret; empty when none could be had
};

// The page path prefix of byte uploads: "/__bridge__/" + command name.
inline constexpr std::string_view kUploadPrefix = "/__bridge__/";

// The address every page of the application lies under.
inline constexpr std::string_view kOwnPagePrefix = "lumetra://localhost/";

// Whether `uri` is one of the application's own pages (null is not).
bool is_own_page(const char* uri);

// What a request from anywhere else is rejected with.
inline constexpr std::string_view kForeignSender =
    "Requests are accepted only from Lumetra's pages";

}  // namespace lumetra::shell
