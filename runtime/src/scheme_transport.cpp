// The custom scheme "ipc": page commands as POST requests, replies as responses.
#include <libsoup/soup.h>

#include <algorithm>
#include <cstdio>

#include "request_parsing.hpp"
#include "shell/app.hpp"
#include "shell/channel.hpp"
#include "shell/main_thread.hpp"
#include "transport_internals.hpp"

namespace shell {
namespace {

// Builds and finishes a response from an in-memory body: the input stream reads the GBytes, and
// its length comes from the same bytes. Every response allows any origin and exposes
// Shell-Response, so a cross-origin fetch in the page can read the outcome; `extra` headers are
// appended after these.
void respond(WebKitURISchemeRequest* request, guint status, const char* content_type, GBytes* body,
             const Headers& extra = {}) {
  gsize size = 0;
  g_bytes_get_data(body, &size);
  auto stream = GRef<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(body));
  auto response = GRef<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(stream.get(), gint64(size)));
  // A reason phrase is needed, or WebKit reports every status as 200.
  const char* phrase = soup_status_get_phrase(status);
  webkit_uri_scheme_response_set_status(response.get(), status, phrase && *phrase ? phrase : "Unknown");
  webkit_uri_scheme_response_set_content_type(response.get(), content_type);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The page cannot read the content type unless it is in the header map too.
  soup_message_headers_append(headers, "Content-Type", content_type);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
  soup_message_headers_append(headers, "Access-Control-Expose-Headers", "Shell-Response");
  for (const auto& [k, v] : extra) soup_message_headers_append(headers, k.c_str(), v.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// Plain-text response, used for each failure the transport reports itself; the text is copied into
// the GBytes, so the caller's string may go away at once.
void respond_text(WebKitURISchemeRequest* request, guint status, const std::string& text, const Headers& extra = {}) {
  GBytesPtr body(g_bytes_new(text.data(), text.size()));
  respond(request, status, "text/plain", body.get(), extra);
}

// Every command reply is sent with status 200, whatever its outcome; the page tells success from
// failure by the Shell-Response header, "ok" or "error". JSON text and bytes move to the heap and
// back the GBytes directly, freed by the free function once the body is dropped; an error's JSON
// is copied.
void respond_reply(WebKitURISchemeRequest* request, InvokeResponse r) {
  using K = InvokeResponse::Kind;
  GBytesPtr body;
  const char* type = "application/json";
  const char* outcome = "ok";
  switch (r.kind) {
    case K::OkJson: {
      auto* text = new std::string(std::move(r.json_text));
      body.reset(g_bytes_new_with_free_func(text->data(), text->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, text));
      break;
    }
    case K::OkBytes: {
      auto* bytes = new Bytes(std::move(r.bytes));
      body.reset(g_bytes_new_with_free_func(bytes->data(), bytes->size(), [](gpointer p) { delete static_cast<Bytes*>(p); }, bytes));
      type = "application/octet-stream";
      break;
    }
    case K::Error: {
      std::string text = error_json_text(r.error);
      body.reset(g_bytes_new(text.data(), text.size()));
      outcome = "error";
      break;
    }
  }
  respond(request, 200, type, body.get(), {{"Shell-Response", outcome}});
}

// Everything needed to finish a request once its body is complete, possibly after an asynchronous
// splice. It holds a reference on the request so it can still be answered, and the window's label
// rather than a pointer, so the window is looked up again at dispatch.
struct PendingBody {
  App* app;
  GRef<WebKitURISchemeRequest> request;
  CommandRequest command;
  std::string content_type;
  std::string label;
  GRef<GOutputStream> sink;
};

// A null `bytes`, for a request without a body, is parsed as an empty span.
void dispatch_with_body(PendingBody& p, GBytes* bytes) {
  gsize size = 0;
  const auto* data = static_cast<const uint8_t*>(bytes ? g_bytes_get_data(bytes, &size) : nullptr);
  auto body = parse_request_body(p.content_type, std::span<const uint8_t>(data, size));
  if (!body) {
    respond_text(p.request.get(), 500, body.error());
    return;
  }
  p.command.body = std::move(*body);
  // The window is found again by label because it may have closed while the body was being read.
  Window* window = p.app->window(p.label);
  if (!window) {
    respond_text(p.request.get(), 500, "failed to acquire webview reference");
    return;
  }
  // A reply may arrive on a worker thread; the response is always finished on the main thread, and
  // the captured reference keeps the request alive until then.
  Reply reply([request = p.request](InvokeResponse r) {
    if (on_main_thread()) {
      respond_reply(request.get(), std::move(r));
      return;
    }
    post_to_main([request, r = std::move(r)]() mutable { respond_reply(request.get(), std::move(r)); });
  });
  // The key was already compared in on_request, before the body was read.
  p.app->channel().dispatch(*window, std::move(p.command), std::move(reply), /*key_checked=*/true);
}

// Takes back ownership of the PendingBody released to the splice, so it is freed on every path.
// The splice closed the sink (CLOSE_TARGET), which stealing its contents as bytes requires.
void on_body_read(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingBody> p(static_cast<PendingBody*>(data));
  GErrorSlot err;
  g_output_stream_splice_finish(G_OUTPUT_STREAM(source), result, err.out());
  if (err) {
    respond_text(p->request.get(), 500, std::string("failed to read the request body: ") + err.message());
    return;
  }
  GBytesPtr bytes(g_memory_output_stream_steal_as_bytes(G_MEMORY_OUTPUT_STREAM(p->sink.get())));
  dispatch_with_body(*p, bytes.get());
}

// For POST: finds the sending window, parses the head from path and headers, copies all headers
// into the command, checks the key, then reads the body, either whole or, past 4 MiB, partly here
// and the rest asynchronously.
void on_request(WebKitURISchemeRequest* request, gpointer data) {
  App& app = *static_cast<App*>(data);
  std::string method = webkit_uri_scheme_request_get_http_method(request);
  // A CORS preflight gets an empty 200 that allows any request header.
  if (method == "OPTIONS") {
    GBytesPtr empty(g_bytes_new(nullptr, 0));
    respond(request, 200, "text/plain", empty.get(), {{"Access-Control-Allow-Headers", "*"}});
    return;
  }
  if (method != "POST") {
    respond_text(request, 405, "only POST and OPTIONS are allowed");
    return;
  }
  Window* window = app.window_for_view(webkit_uri_scheme_request_get_web_view(request));
  if (!window) {
    respond_text(request, 500, "failed to acquire webview reference");
    return;
  }

  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  auto pending = std::make_unique<PendingBody>();
  pending->app = &app;
  pending->request = GRef<WebKitURISchemeRequest>::ref(request);
  pending->label = window->label;
  CommandRequest& cmd = pending->command;
  auto head = parse_request_head(webkit_uri_scheme_request_get_path(request),
                                 [headers](const char* name) { return soup_message_headers_get_one(headers, name); });
  // A malformed head is answered with 500 and the parser's message.
  if (!head) return respond_text(request, 500, head.error());
  cmd.command = std::move(head->command);
  cmd.invoke_key = std::move(head->invoke_key);
  cmd.page_url = std::move(head->origin);
  cmd.callback = head->callback;
  cmd.error = head->error;
  pending->content_type = std::move(head->content_type);

  // All request headers, those the head parser read included, are passed on in the order soup
  // yields them.
  SoupMessageHeadersIter it;
  soup_message_headers_iter_init(&it, headers);
  const char *name, *value;
  while (soup_message_headers_iter_next(&it, &name, &value)) cmd.headers.emplace_back(name, value);

  // The key is compared before the body is touched: a body whose form the page's own transport
  // never produces (a Blob) crashes WebKit when it is read, and only that transport knows the key.
  if (!invoke_key_matches(app, cmd.invoke_key)) return;  // no response, as for any wrong key

  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
  if (!body) {
    dispatch_with_body(*pending, nullptr);
    return;
  }
  // Adopted, so the stream is released on every return below.
  auto owned_body = GRef<GInputStream>::adopt(body);
  // The body is in memory: up to a few MiB are read at once, saving trips through the loop; the
  // rest of a larger one is read in the background so the loop never waits long on it. The buffer
  // starts small and doubles, unfilled, so a tiny call pays for no large allocation.
  constexpr gsize read_at_once = 4 * 1024 * 1024;
  constexpr gsize first_read = 4 * 1024;
  GByteArray* received = g_byte_array_sized_new(first_read);
  while (received->len < read_at_once) {
    const guint before = received->len;
    // The read size is max(4 KiB, bytes so far), capped at what is left below 4 MiB: 4096, 4096,
    // 8192, 16384 and so on while each read fills its room; at 3 MiB read, min(3 MiB, 1 MiB) gives
    // 1 MiB.
    const gsize room = std::min<gsize>(std::max<gsize>(first_read, before), read_at_once - before);
    g_byte_array_set_size(received, guint(before + room));
    GErrorSlot err;
    gssize got = g_input_stream_read(owned_body.get(), received->data + before, room, nullptr, err.out());
    // Shrinks the array to what was really read; on failure `got` is negative and the length goes
    // back to `before`.
    g_byte_array_set_size(received, guint(before + gsize(std::max<gssize>(got, 0))));
    if (got < 0) {
      g_byte_array_unref(received);
      return respond_text(request, 500, std::string("failed to read the request body: ") + err.message());
    }
    // Only end of stream stops the loop early; a short read just continues.
    if (got == 0) break;
  }
  // True only when end of stream came before 4 MiB. After exactly 4 MiB the end is not yet known,
  // so the background path is taken even if nothing remains.
  const bool whole = received->len < read_at_once;
  GBytesPtr bytes(g_byte_array_free_to_bytes(received));
  if (whole) return dispatch_with_body(*pending, bytes.get());
  // The bytes already read go into a growing memory sink first, then the splice appends the rest
  // and closes both streams; from here the callback owns `pending`.
  pending->sink = GRef<GOutputStream>::adopt(g_memory_output_stream_new_resizable());
  gsize size = 0;
  const void* start = g_bytes_get_data(bytes.get(), &size);
  g_output_stream_write_all(pending->sink.get(), start, size, nullptr, nullptr, nullptr);
  GOutputStream* sink = pending->sink.get();
  g_output_stream_splice_async(sink, owned_body.get(),
                               GOutputStreamSpliceFlags(G_OUTPUT_STREAM_SPLICE_CLOSE_SOURCE |
                                                        G_OUTPUT_STREAM_SPLICE_CLOSE_TARGET),
                               G_PRIORITY_DEFAULT, nullptr, on_body_read, pending.release());
}

}  // namespace

// The App is the handler's data; marking the scheme CORS-enabled lets cross-origin page fetches
// reach it and read the headers that respond sets.
void Channel::attach_context(WebKitWebContext* ctx) {
  webkit_web_context_register_uri_scheme(ctx, "ipc", on_request, &app_, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(ctx);
  // Without "secure", a fetch from an https page is blocked as mixed content.
  webkit_security_manager_register_uri_scheme_as_secure(security, "ipc");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "ipc");
}

}  // namespace shell
