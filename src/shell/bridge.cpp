#include "shell/bridge.h"

#include <nlohmann/json.hpp>

#include <memory>

namespace lumetra::shell {
namespace {

constexpr const char* kWorld = "lumetra-bridge";
constexpr const char* kHandler = "lumetra";
constexpr const char* kLabelKey = "lumetra-window-label";
const char* const kOwnPages[] = {"lumetra://localhost/*", nullptr};

// The page API, in the page's own world. Replies come back from the relay as DOM events whose
// detail is a JSON string (strings cross worlds; objects do not).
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
      return fetch("lumetra://localhost/__bridge__/" + encodeURIComponent(name),
                   { method: "POST", body: bytes })
        .then((r) => r.json())
        .then((reply) => (reply.ok ? reply.value : Promise.reject(reply.error)));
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

// The relay, in the isolated world that alone sees the native handler.
constexpr const char* kRelay = R"js(
(function () {
  const handler = window.webkit.messageHandlers.lumetra;
  const answer = (id, reply) => document.dispatchEvent(new CustomEvent("lumetra-bridge-reply",
      { detail: JSON.stringify(Object.assign({ id }, reply)) }));
  document.addEventListener("lumetra-bridge-invoke", (e) => {
    let request;
    try { request = JSON.parse(e.detail); } catch (_) { return; }
    handler.postMessage(JSON.stringify({ name: request.name, args: request.args })).then(
      (reply) => answer(request.id, JSON.parse(reply)),
      (error) => answer(request.id, { ok: false, error: String(error) }));
  });
})();
)js";

gboolean run_posted(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

std::string rejection(std::string_view message) {
  return R"({"ok":false,"error":)" + nlohmann::json(message).dump() + "}";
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
  auto parsed = nlohmann::json::parse(text ? text : "", nullptr, false);
  g_free(text);
  if (!parsed.is_object() || !parsed.contains("name") || !parsed["name"].is_string()) {
    webkit_script_message_reply_return_error_message(reply, "malformed request");
    return TRUE;
  }
  request.name = parsed["name"].get<std::string>();
  request.args_json = parsed.contains("args") ? parsed["args"].dump() : "{}";

  JSCContext* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  webkit_script_message_reply_ref(reply);
  Responder responder(request.name, [context, reply](std::string reply_json) {
    JSCValue* answer = jsc_value_new_string(context, reply_json.c_str());
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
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
  GInputStream* body;               // owned reference
  BridgeRequest call;
  std::string data;
  std::unique_ptr<char[]> piece = std::make_unique<char[]>(kPieceBytes);
  static constexpr size_t kPieceBytes = 1 << 20;

  ~Upload() {
    g_object_unref(body);
    g_object_unref(request);
  }
};

void read_piece(Upload* upload);

void on_piece(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Upload> upload(static_cast<Upload*>(data));
  GError* error = nullptr;
  const gssize got = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &error);
  if (got < 0) {
    answer_scheme(upload->request, rejection(error->message));
    g_error_free(error);
    return;
  }
  upload->data.append(upload->piece.get(), static_cast<size_t>(got));
  if (upload->data.size() > kMaxUploadBytes) {
    answer_scheme(upload->request, rejection("The upload is larger than 64 MiB."));
    return;
  }
  if (got > 0) {
    read_piece(upload.release());
    return;
  }
  upload->call.bytes = std::move(upload->data);
  WebKitURISchemeRequest* request = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(upload->request));
  Responder responder(upload->call.name, [request](std::string reply_json) {
    answer_scheme(request, reply_json);
    g_object_unref(request);
  });
  upload->bridge->dispatch()(std::move(upload->call), std::move(responder));
}

void read_piece(Upload* upload) {
  const size_t room = kMaxUploadBytes + 1 - upload->data.size();
  g_input_stream_read_async(upload->body, upload->piece.get(), std::min(room, Upload::kPieceBytes),
                            G_PRIORITY_DEFAULT, nullptr, on_piece, upload);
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

void Responder::resolve(std::string value_json) {
  finish(R"({"ok":true,"value":)" + value_json + "}");
}

void Responder::reject(std::string_view message) { finish(rejection(message)); }

void Responder::reject_json(std::string error_json) {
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
  on_main_thread([deliver = std::move(deliver_), reply = std::move(reply_json)]() mutable {
    deliver(std::move(reply));
  });
  deliver_ = nullptr;
}

void Bridge::install(WebKitUserContentManager* ucm, const std::string& label) {
  const std::string api = std::string(kPageApi) + "(" + nlohmann::json(label).dump() + ", " +
                          nlohmann::json(media_base_).dump() + ");";
  WebKitUserScript* page_api =
      webkit_user_script_new(api.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kOwnPages, nullptr);
  webkit_user_content_manager_add_script(ucm, page_api);
  webkit_user_script_unref(page_api);

  WebKitUserScript* relay = webkit_user_script_new_for_world(
      kRelay, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      kWorld, kOwnPages, nullptr);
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
  if (!label || !shows_own_page(label) || views_.find(label)->second != view) {
    answer_scheme(request, rejection(kForeignSender));
    return;
  }
  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
  if (!body) {
    if (body) g_object_unref(body);
    answer_scheme(request, rejection("Command " + name + " needs a request body"));
    return;
  }
  auto* upload = new Upload{this, WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), body, {}, {}};
  upload->call.name = std::move(name);
  upload->call.args_json = "{}";
  upload->call.window = label;
  read_piece(upload);
}

Result<void> Bridge::emit(std::string_view name, std::string payload_json) {
  deliver(std::nullopt, event_script(name, payload_json));
  return {};
}

Result<void> Bridge::emit_to(std::string_view label, std::string_view name,
                             std::string payload_json) {
  deliver(std::string(label), event_script(name, payload_json));
  return {};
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
