#include "shell/asset_protocol.h"

#include <gio/gio.h>
#include <libsoup/soup.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <utility>

#include "shell/byte_range.h"

// A stream over bytes [offset, offset + remaining) of a descriptor, which it owns: WebKit reads an
// answer's stream to its end whatever length the answer states, so a range must end there.
// Reads use pread, so the descriptor's own position never matters.
struct LumetraRangeStream {
  GInputStream parent;
  int fd;
  guint64 offset;
  guint64 remaining;
};

struct LumetraRangeStreamClass {
  GInputStreamClass parent_class;
};

G_DEFINE_TYPE(LumetraRangeStream, lumetra_range_stream, G_TYPE_INPUT_STREAM)

namespace {

LumetraRangeStream* as_range_stream(gpointer object) {
  return G_TYPE_CHECK_INSTANCE_CAST(object, lumetra_range_stream_get_type(), LumetraRangeStream);
}

void close_descriptor(LumetraRangeStream* stream) {
  if (stream->fd >= 0) ::close(stream->fd);
  stream->fd = -1;
}

gssize range_stream_read(GInputStream* base, void* buffer, gsize count, GCancellable*,
                         GError** error) {
  LumetraRangeStream* stream = as_range_stream(base);
  const gsize want = count < stream->remaining ? count : static_cast<gsize>(stream->remaining);
  if (want == 0) return 0;
  ssize_t n;
  do {
    n = ::pread(stream->fd, buffer, want, static_cast<off_t>(stream->offset));
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    const int code = errno;
    g_set_error_literal(error, G_IO_ERROR, g_io_error_from_errno(code), g_strerror(code));
    return -1;
  }
  // A file cut short since it was opened ends the stream early rather than padding it.
  stream->remaining = n == 0 ? 0 : stream->remaining - static_cast<guint64>(n);
  stream->offset += static_cast<guint64>(n);
  return n;
}

gboolean range_stream_close(GInputStream* base, GCancellable*, GError**) {
  close_descriptor(as_range_stream(base));
  return TRUE;
}

}  // namespace

static void lumetra_range_stream_finalize(GObject* object) {
  close_descriptor(as_range_stream(object));
  G_OBJECT_CLASS(lumetra_range_stream_parent_class)->finalize(object);
}

static void lumetra_range_stream_class_init(LumetraRangeStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = lumetra_range_stream_finalize;
  G_INPUT_STREAM_CLASS(klass)->read_fn = range_stream_read;
  G_INPUT_STREAM_CLASS(klass)->close_fn = range_stream_close;
}

static void lumetra_range_stream_init(LumetraRangeStream* stream) { stream->fd = -1; }

namespace lumetra::shell {
namespace {

// What the scheme answers from.
struct AssetSource {
  const AssetGrants* grants;
  const PictureViews* views;
};

// Answers `request` with `file` as a `mime` picture: whole, or the one byte range it asks for.
void serve_file(WebKitURISchemeRequest* request, RegularFile file, const std::string& mime) {
  const uint64_t size = file.size;
  const std::optional<ByteRange> range =
      requested_range(webkit_uri_scheme_request_get_http_headers(request), size);
  if (!range) return fail_scheme_request(request, "range not satisfiable");
  const uint64_t length = range_length(*range, size);

  auto* stream = as_range_stream(g_object_new(lumetra_range_stream_get_type(), nullptr));
  stream->fd = file.fd.release();
  stream->offset = range->start;
  stream->remaining = length;
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(G_INPUT_STREAM(stream), static_cast<gint64>(length));
  g_object_unref(stream);

  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", mime.c_str());
  soup_message_headers_set_content_length(headers, static_cast<goffset>(length));
  soup_message_headers_append(headers, "Accept-Ranges", "bytes");
  // A picture is never sniffed into a document, whatever its bytes hold.
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", kPageOrigin);
  soup_message_headers_append(headers, "Access-Control-Expose-Headers", "Content-Range");
  if (range->partial) {
    soup_message_headers_append(headers, "Content-Range", content_range(*range, size).c_str());
    webkit_uri_scheme_response_set_status(response, 206, "Partial Content");
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

// A view in the making: the request waits for it, holding its reference.
struct ViewJob {
  WebKitURISchemeRequest* request;
  AssetFile asset;
  ViewMaker make;
  std::optional<Result<std::optional<RegularFile>>> made;

  ~ViewJob() { g_object_unref(request); }
};

void make_view(GTask* task, gpointer, gpointer data, GCancellable*) {
  auto* job = static_cast<ViewJob*>(data);
  job->made.emplace(job->make(job->asset.path, job->asset.file));
  g_task_return_boolean(task, TRUE);
}

// Back on the main thread, which owns the job: the view, the file itself when it needs none, or
// the failure. The job is freed here, not as the task's data, whose destroy notify may run on
// the worker thread, and the request's last reference must go on the main thread.
void on_view_made(GObject*, GAsyncResult*, gpointer data) {
  std::unique_ptr<ViewJob> job(static_cast<ViewJob*>(data));
  Result<std::optional<RegularFile>>& made = *job->made;
  if (!made) return fail_scheme_request(job->request, made.error().message());
  if (!*made)
    return serve_file(job->request, std::move(job->asset.file), std::string(job->asset.mime));
  serve_file(job->request, std::move(**made), "image/jpeg");
}

void on_asset_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto* source = static_cast<const AssetSource*>(data);
  auto asset = source->grants->resolve(webkit_uri_scheme_request_get_uri(request));
  if (!asset) return fail_scheme_request(request, asset.error().message());
  if (!may_need_view(asset->mime) || !source->views->make) {
    return serve_file(request, std::move(asset->file), std::string(asset->mime));
  }
  auto* job = new ViewJob{static_cast<WebKitURISchemeRequest*>(g_object_ref(request)),
                          std::move(*asset), source->views->make, std::nullopt};
  GTask* task = g_task_new(nullptr, nullptr, on_view_made, job);
  g_task_set_task_data(task, job, nullptr);
  g_task_run_in_thread(task, make_view);
  g_object_unref(task);
}

}  // namespace

bool may_need_view(std::string_view mime) {
  return mime == "image/tiff" || mime == "image/png" || mime == "image/webp";
}

void fail_scheme_request(WebKitURISchemeRequest* request, const std::string& text) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, text.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void register_asset_scheme(WebKitWebContext* context, const AssetGrants& grants,
                           const PictureViews& views) {
  webkit_web_context_register_uri_scheme(context, kAssetScheme, on_asset_request,
                                         new AssetSource{&grants, &views},
                                         [](gpointer p) { delete static_cast<AssetSource*>(p); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAssetScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAssetScheme);
}

}  // namespace lumetra::shell
