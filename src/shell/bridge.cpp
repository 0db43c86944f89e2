#include "shell/bridge.h"

#include <libsoup/soup.h>

#include <nlohmann/json.hpp>

#include <memory>

#include "shell/secret_token.h"

namespace lumetra::shell {
namespace {

constexpr const char* kWorld = "lumetra-bridge";
constexpr const char* kHandler = "lumetra";
constexpr const char* kLabelKey = "lumetra-window-label";
const char* const kOwnPages[] = {"lumetra://localhost/*", nullptr};
// The request header that carries the relay's upload token.
constexpr const char* kUploadHeader = "X-Lumetra-Upload";

// The page API, in the page's own world. Requests go to the relay as DOM events; replies come
// back from it as DOM events whose detail is a JSON string.
constexpr const char* kPageApi = R"js(
(function (label, mediaBase) {
  if (window.__LUMETRA__) return;
  let next = 1;
  const pending = new Map();
  const listeners = new Map();
  document.addEventListener("lumetra-bridge-reply", (e) => {
    let reply;
    try { reply = JSON.parse(e.detail); } catch (_) { return; }
    const p = pending.get(reply.id);
    if (!p) return;
    pending.delete(reply.id);
    if (reply.ok) p.resolve(reply.value); else p.reject(reply.error);
  });
  const api = {
    inShell: true,
    label: label,
    invoke(name, args) {
      return new Promise((resolve, reject) => {
        const id = next++;
        pending.set(id, { resolve, reject });
        const detail = JSON.stringify({ id, name, args: args === undefined ? {} : args });
        document.dispatchEvent(new CustomEvent("lumetra-bridge-invoke", { detail }));
      });
    },
    invokeBytes(name, bytes) {
      // Only bytes travel, as a view the relay's world can be given a copy of; anything else
      // goes as an empty body, for the command to refuse.
      const body = ArrayBuffer.isView(bytes)
        ? new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength)
        : bytes instanceof ArrayBuffer ? new Uint8Array(bytes) : new Uint8Array(0);
      return new Promise((resolve, reject) => {
        const id = next++;
        pending.set(id, { resolve, reject });
        document.dispatchEvent(new CustomEvent("lumetra-bridge-upload",
                                               { detail: { id, name, bytes: body } }));
      });
    },
    listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      const entry = (payload) => handler({ event, payload });
      listeners.get(event).add(entry);
      return Promise.resolve(() => { listeners.get(event).delete(entry); });
    },
  };
  Object.defineProperty(api, "__emit", {
    value(event, payload) {
      for (const entry of listeners.get(event) || []) {
        try { entry(payload); } catch (err) { console.error(err); }
      }
    },
  });
  if (mediaBase) api.mediaBase = mediaBase;
  Object.freeze(api);
  Object.defineProperty(window, "__LUMETRA__", { value: api });
})
)js";

// The relay, in the isolated world that alone sees the native handler and the upload token.
// An upload's detail is cloned into this world; only bytes are posted, anything else as an
// empty body (a Blob would reach the native side as a reference into the web process's blob
// registry, which it cannot read).
constexpr const char* kRelay = R"js(
(function (uploadHeader, uploadToken) {
  const handler = window.webkit.messageHandlers.lumetra;
  const answer = (id, reply) => document.dispatchEvent(new CustomEvent("lumetra-bridge-reply",
      { detail: JSON.stringify(Object.assign({ id }, reply)) }));
  const failed = (id) => (error) => answer(id, { ok: false, error: String(error) });
  // The shell's answers arrive as the text of the message's rejection; any other rejection is
  // the shell refusing the message itself.
  const answered = (id) => (error) => {
    let reply = null;
    try { reply = JSON.parse(error && error.message); } catch (_) {}
    if (reply !== null && typeof reply === "object" && typeof reply.ok === "boolean") {
      answer(id, reply);
    } else {
      failed(id)(error);
    }
  };
  document.addEventListener("lumetra-bridge-invoke", (e) => {
    let request;
    try { request = JSON.parse(e.detail); } catch (_) { return; }
    handler.postMessage(JSON.stringify({ name: request.name, args: request.args })).then(
      () => failed(request.id)("no answer"), answered(request.id));
  });
  document.addEventListener("lumetra-bridge-upload", (e) => {
    const { id, name, bytes } = e.detail || {};
    if (typeof id !== "number" || typeof name !== "string") return;
    const body = bytes instanceof ArrayBuffer || ArrayBuffer.isView(bytes) ? bytes
                                                                         : new Uint8Array(0);
    fetch("lumetra://localhost/__bridge__/" + encodeURIComponent(name),
          { method: "POST", headers: { [uploadHeader]: uploadToken }, body })
      .then((r) => r.json())
      .then((reply) => answer(id, reply), failed(id));
  });
})
)js";

gboolean run_posted(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

std::string rejection(std::string_view message) {
  return R"({"ok":false,"error":)" + nlohmann::json(message).dump() + "}";
}

// Far deeper than any command's arguments; a request nested deeper is refused before it is
// built, as rendering it again (for the command) recurses once per level.
constexpr int kMaxRequestDepth = 64;

// The page's request text as JSON, or a discarded value when it is malformed or nested deeper
// than kMaxRequestDepth.
nlohmann::json parse_request(const char* text) {
  bool too_deep = false;
  const nlohmann::json::parser_callback_t limit = [&](int depth, nlohmann::json::parse_event_t,
                                                      nlohmann::json&) {
    if (depth > kMaxRequestDepth) too_deep = true;
    return !too_deep;
  };
  nlohmann::json parsed = nlohmann::json::parse(text ? text : "", limit, false);
  return too_deep ? nlohmann::json(nlohmann::json::value_t::discarded) : parsed;
}

struct Installed {
  Bridge* bridge;
  std::string label;
};

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
  auto* installed = static_cast<Installed*>(data);
  // A message counts only while the labelled view shows one of our pages: one in flight from a
  // page the view has left is refused.
  if (!installed->bridge->shows_own_page(installed->label)) {
    webkit_script_message_reply_return_error_message(reply, std::string(kForeignSender).c_str());
    return TRUE;
  }
  BridgeRequest request;
  request.window = installed->label;
  char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
  nlohmann::json parsed = parse_request(text);
  g_free(text);
  if (!parsed.is_object() || !parsed.contains("name") || !parsed["name"].is_string()) {
    webkit_script_message_reply_return_error_message(reply, "malformed request");
    return TRUE;
  }
  request.name = parsed["name"].get<std::string>();
  request.args_json = parsed.contains("args") ? parsed["args"].dump() : "{}";

  // The answer travels as the reply's error text, which the relay reads back, and never as a
  // JavaScript value: WebKit reads a reply's value in its shared JavaScript context, which it
  // drops after ten seconds without use and makes anew. An answer made in the context of a
  // message older than that (a file chooser left open, a long restore) belongs to a dropped
  // context, and releasing that context then crashed the program inside JavaScriptCore.
  webkit_script_message_reply_ref(reply);
  Responder responder(request.name, [reply](const std::string& reply_json) {
    webkit_script_message_reply_return_error_message(reply, reply_json.c_str());
    webkit_script_message_reply_unref(reply);
  });
  installed->bridge->dispatch()(std::move(request), std::move(responder));
  return TRUE;
}

void answer_scheme(WebKitURISchemeRequest* request, const std::string& body) {
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_content_type(response, "application/json");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// One upload being read: the body arrives in pieces, at most kMaxUploadBytes + 1 in all.
struct Upload {
  Bridge* bridge;
  WebKitURISchemeRequest* request;  // owned reference
  GInputStream* body;               // owned reference; null for a request without a body
  BridgeRequest call;
  std::unique_ptr<char[]> piece = std::make_unique<char[]>(kPieceBytes);
  static constexpr size_t kPieceBytes = 1 << 20;

  ~Upload() {
    if (body) g_object_unref(body);
    g_object_unref(request);
  }
};

// Hands the bytes read so far to the command and answers the request with its reply.
void dispatch_upload(std::unique_ptr<Upload> upload) {
  WebKitURISchemeRequest* request = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(upload->request));
  Responder responder(upload->call.name, [request](const std::string& reply_json) {
    answer_scheme(request, reply_json);
    g_object_unref(request);
  });
  upload->bridge->dispatch()(std::move(upload->call), std::move(responder));
}

void read_piece(std::unique_ptr<Upload> upload);

void on_piece(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Upload> upload(static_cast<Upload*>(data));
  GError* error = nullptr;
  const gssize got = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &error);
  if (got < 0) {
    answer_scheme(upload->request, rejection(error->message));
    g_error_free(error);
    return;
  }
  std::string& bytes = *upload->call.bytes;
  bytes.append(upload->piece.get(), static_cast<size_t>(got));
  // One byte past the limit is enough for the command to refuse the body; the rest stays unread.
  if (got == 0 || bytes.size() > kMaxUploadBytes) return dispatch_upload(std::move(upload));
  read_piece(std::move(upload));
}

void read_piece(std::unique_ptr<Upload> upload) {
  Upload* reading = upload.release();
  const size_t room = kMaxUploadBytes + 1 - reading->call.bytes->size();
  g_input_stream_read_async(reading->body, reading->piece.get(),
                            std::min(room, Upload::kPieceBytes), G_PRIORITY_DEFAULT, nullptr,
                            on_piece, reading);
}

std::string event_script(std::string_view name, const std::string& payload_json) {
  return "window.__LUMETRA__ && window.__LUMETRA__.__emit(" + nlohmann::json(name).dump() + ", " +
         payload_json + ");";
}

}  // namespace

void on_main_thread(std::function<void()> fn) {
  GMainContext* main = g_main_context_default();
  if (g_main_context_is_owner(main)) return fn();
  // Not g_main_context_invoke: from a thread with no context of its own it acquires the default
  // context whenever the main loop is between iterations and runs the work right there.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_posted, new std::function<void()>(std::move(fn)), free_posted);
  g_source_attach(source, main);
  g_source_unref(source);
}

Responder::Responder(std::string name, Deliver deliver)
    : name_(std::move(name)), deliver_(std::move(deliver)) {}

Responder::~Responder() {
  if (deliver_) finish(rejection("Command " + name_ + " was not answered"));
}

void Responder::resolve(const std::string& value_json) {
  finish(R"({"ok":true,"value":)" + value_json + "}");
}

void Responder::reject(std::string_view message) { finish(rejection(message)); }

void Responder::reject_json(const std::string& error_json) {
  finish(R"({"ok":false,"error":)" + error_json + "}");
}

bool is_own_page(const char* uri) {
  return uri != nullptr && std::string_view(uri).starts_with(kOwnPagePrefix);
}

bool Bridge::shows_own_page(std::string_view label) const {
  auto it = views_.find(label);
  return it != views_.end() && is_own_page(webkit_web_view_get_uri(it->second));
}

void Responder::finish(std::string reply_json) {
  if (!deliver_) return;
  on_main_thread(
      [deliver = std::move(deliver_), reply = std::move(reply_json)] { deliver(reply); });
  deliver_ = nullptr;
}

std::string_view relay_script() { return kRelay; }

Bridge::Bridge(Dispatch dispatch) : dispatch_(std::move(dispatch)) {
  // Without a token every upload is refused; nothing else depends on it.
  if (auto token = new_secret_token()) upload_token_ = std::move(*token);
}

void Bridge::install(WebKitUserContentManager* ucm, const std::string& label) {
  const std::string api = std::string(kPageApi) + "(" + nlohmann::json(label).dump() + ", " +
                          nlohmann::json(media_base_).dump() + ");";
  WebKitUserScript* page_api =
      webkit_user_script_new(api.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kOwnPages, nullptr);
  webkit_user_content_manager_add_script(ucm, page_api);
  webkit_user_script_unref(page_api);

  const std::string relay_source = std::string(relay_script()) + "(" +
                                   nlohmann::json(kUploadHeader).dump() + ", " +
                                   nlohmann::json(upload_token_).dump() + ");";
  WebKitUserScript* relay = webkit_user_script_new_for_world(
      relay_source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kWorld, kOwnPages, nullptr);
  webkit_user_content_manager_add_script(ucm, relay);
  webkit_user_script_unref(relay);

  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kHandler, kWorld);
  const std::string signal = std::string("script-message-with-reply-received::") + kHandler;
  g_signal_connect_data(
      ucm, signal.c_str(), G_CALLBACK(on_script_message), new Installed{this, label},
      [](gpointer data, GClosure*) { delete static_cast<Installed*>(data); }, GConnectFlags{});
}

void Bridge::attach(WebKitWebView* view, const std::string& label) {
  g_object_set_data_full(G_OBJECT(view), kLabelKey, g_strdup(label.c_str()), g_free);
  views_[label] = view;
  struct Gone {
    Bridge* bridge;
    std::string label;
  };
  g_signal_connect_data(
      view, "destroy", G_CALLBACK(+[](WebKitWebView* gone, gpointer data) {
        auto* g = static_cast<Gone*>(data);
        auto it = g->bridge->views_.find(g->label);
        if (it != g->bridge->views_.end() && it->second == gone) g->bridge->views_.erase(it);
      }),
      new Gone{this, label}, [](gpointer data, GClosure*) { delete static_cast<Gone*>(data); },
      GConnectFlags{});
}

void Bridge::handle_upload(WebKitURISchemeRequest* request, std::string name) {
  auto* view = webkit_uri_scheme_request_get_web_view(request);
  const char* label =
      view ? static_cast<const char*>(g_object_get_data(G_OBJECT(view), kLabelKey)) : nullptr;
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* token = headers ? soup_message_headers_get_one(headers, kUploadHeader) : nullptr;
  // Before the body is touched: webkit_uri_scheme_request_get_http_body resolves a body that
  // refers to a Blob or a File through the blob registry, which this process lacks, and crashes.
  // Only the relay sends the token, and it sends nothing but bytes.
  if (!label || !shows_own_page(label) || views_.find(label)->second != view || !token ||
      upload_token_.empty() || !same_secret_token(token, upload_token_)) {
    answer_scheme(request, rejection(kForeignSender));
    return;
  }
  std::unique_ptr<Upload> upload(new Upload{this,
                                            WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)),
                                            webkit_uri_scheme_request_get_http_body(request),
                                            {}});
  upload->call.name = std::move(name);
  upload->call.args_json = "{}";
  upload->call.bytes.emplace();
  upload->call.window = label;
  // No body at all is an empty one.
  if (!upload->body) return dispatch_upload(std::move(upload));
  read_piece(std::move(upload));
}

Result<void> Bridge::emit(std::string_view name, std::string payload_json) {
  deliver(std::nullopt, event_script(name, payload_json));
  return {};
}

Result<void> Bridge::emit_to(std::string_view label, std::string_view name,
                             const std::string& payload_json) {
  deliver(std::string(label), event_script(name, payload_json));
  return {};
}

void Bridge::after_delivered(std::string_view label, std::function<void()> fn) {
  on_main_thread([this, label = std::string(label), fn = std::move(fn)]() mutable {
    auto it = views_.find(label);
    if (it == views_.end()) return fn();
    // A view runs its scripts in the order they were sent, so this one ends after all before it.
    webkit_web_view_evaluate_javascript(
        it->second, "0", -1, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::function<void()>> done(static_cast<std::function<void()>*>(data));
          // Whether the script ran or the page went away, the view is past what came before.
          if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view),
                                                                           result, nullptr)) {
            g_object_unref(value);
          }
          (*done)();
        },
        new std::function<void()>(std::move(fn)));
  });
}

void Bridge::deliver(std::optional<std::string> label, std::string script) {
  on_main_thread([this, label = std::move(label), script = std::move(script)] {
    for (const auto& [view_label, view] : views_) {
      if (label && *label != view_label) continue;
      webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                          nullptr, nullptr);
    }
  });
}

}  // namespace lumetra::shell
