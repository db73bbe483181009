/*
 * Serves the "bare" custom scheme for a plain web view. on_request reads the whole POST body into
 * memory, answer picks the reply by path, and respond wraps the bytes in a 200 reply with CORS
 * headers. "/echo" and "/echo-with-headers" send the body back under the request's Content-Type,
 * and the second also adds the runtime's reply headers. "/emit" queues one delivery script per
 * event and answers with the wall-clock time stamped before the first. BareEchoView::open gives
 * each view a web context of its own, with the scheme registered as secure and CORS-enabled so the
 * http-origin page may fetch from it.
 */
#include "bare_echo.hpp"

#include <libsoup/soup.h>

#include <shell/json.hpp>

#include "wall_clock.hpp"

namespace bench {
namespace {

using shell::GBytesPtr;
using shell::GRef;

// The size is read from the bytes first so the response is built with an exact content length.
void respond(WebKitURISchemeRequest* request, const char* content_type, GBytesPtr body, bool runtime_headers = false) {
  gsize size = 0;
  g_bytes_get_data(body.get(), &size);
  auto stream = GRef<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(body.get()));
  auto response = GRef<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(stream.get(), gint64(size)));
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  webkit_uri_scheme_response_set_content_type(response.get(), content_type);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // What the page needs to read a cross-origin reply.
  soup_message_headers_append(headers, "Content-Type", content_type);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
  // Only "/echo-with-headers" sets this, so that echo differs from the plain one only by these two
  // headers. Expose-Headers is what lets the page's script read Shell-Response on a cross-origin
  // reply.
  if (runtime_headers) {
    // The response headers the runtime's channel sends with a reply.
    soup_message_headers_append(headers, "Access-Control-Expose-Headers", "Shell-Response");
    soup_message_headers_append(headers, "Shell-Response", "ok");
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void respond_text(WebKitURISchemeRequest* request, const std::string& text) {
  respond(request, "application/json", GBytesPtr(g_bytes_new(text.data(), text.size())));
}

// Evaluates one delivery script per event, as native code delivering events would.
void emit_events(WebKitWebView* view, const std::string& event, int count) {
  // JSON-encoding the name turns it into a quoted, escaped string literal. For event "tick" and i
  // = 3, the script is window.__bareEvent({event: "tick", payload: {seq: 3}}).
  const std::string name = shell::Json(event).dump();
  for (int i = 0; i < count; ++i) {
    std::string script = "window.__bareEvent({event: " + name + ", payload: {seq: " + std::to_string(i) + "}})";
    // No callback is passed, so the loop only queues the scripts and does not wait for any of them
    // to run.
    webkit_web_view_evaluate_javascript(view, script.data(), gssize(script.size()), nullptr, nullptr, nullptr, nullptr,
                                        nullptr);
  }
}

// A request with no Content-Type is echoed as application/octet-stream.
void answer(WebKitURISchemeRequest* request, GBytesPtr body) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path == "/echo" || path == "/echo-with-headers") {
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* type = soup_message_headers_get_one(headers, "Content-Type");
    respond(request, type ? type : "application/octet-stream", std::move(body), path == "/echo-with-headers");
    return;
  }
  if (path == "/emit") {
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(body.get(), &size));
    // Parsing with exceptions off yields a discarded value on bad JSON, which the is_object check
    // rejects. A count of zero or less queues no scripts.
    shell::Json args = shell::Json::parse(data, data + size, nullptr, false);
    if (!args.is_object() || !args["event"].is_string() || !args["count"].is_number_integer())
      return respond_text(request, R"({"error":"emit wants {event, count}"})");
    double started = wall_clock_ms();
    emit_events(webkit_uri_scheme_request_get_web_view(request), args["event"].get<std::string>(),
                args["count"].get<int>());
    // started_ms is taken before the first script is queued, on the same epoch clock the page
    // reads, so the page can time from it to the last event's arrival.
    return respond_text(request, shell::Json{{"started_ms", started}}.dump());
  }
  respond_text(request, R"({"error":"unknown command"})");
}

// The plainest echo: the body is in memory, so it is read whole, at once.
void on_request(WebKitURISchemeRequest* request, gpointer) {
  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
  // A request without a body, such as a GET, is answered as if it had an empty one.
  if (!body) return answer(request, GBytesPtr(g_bytes_new(nullptr, 0)));
  auto owned_body = GRef<GInputStream>::adopt(body);
  auto sink = GRef<GOutputStream>::adopt(g_memory_output_stream_new_resizable());
  shell::GErrorSlot err;
  // All of the body is copied into a resizable memory stream. Both streams are closed so the
  // sink's contents can then be stolen as one GBytes.
  g_output_stream_splice(sink.get(), owned_body.get(),
                         GOutputStreamSpliceFlags(G_OUTPUT_STREAM_SPLICE_CLOSE_SOURCE | G_OUTPUT_STREAM_SPLICE_CLOSE_TARGET),
                         nullptr, err.out());
  // A read error is still answered, as a JSON error body, so the request is always finished.
  if (err) return respond_text(request, shell::Json{{"error", err.message()}}.dump());
  answer(request, GBytesPtr(g_memory_output_stream_steal_as_bytes(G_MEMORY_OUTPUT_STREAM(sink.get()))));
}

}  // namespace

std::unique_ptr<BareEchoView> BareEchoView::open(const std::string& url) {
  std::unique_ptr<BareEchoView> v(new BareEchoView());
  v->context_ = GRef<WebKitWebContext>::adopt(webkit_web_context_new());
  // Registering the scheme on this context alone keeps the bare views apart from the runtime's own
  // web view.
  webkit_web_context_register_uri_scheme(v->context_.get(), "bare", on_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(v->context_.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, "bare");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bare");

  v->view_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(v->context_.get()));
  v->window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(v->window_), "bare echo");
  gtk_window_set_default_size(GTK_WINDOW(v->window_), 400, 300);
  gtk_container_add(GTK_CONTAINER(v->window_), GTK_WIDGET(v->view_));
  gtk_widget_show_all(v->window_);
  webkit_web_view_load_uri(v->view_, url.c_str());
  return v;
}

void BareEchoView::run_script(const std::string& script) {
  webkit_web_view_evaluate_javascript(view_, script.data(), gssize(script.size()), nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
}

// The web view was added to this window as a child, so it is destroyed with it.
BareEchoView::~BareEchoView() {
  if (window_) gtk_widget_destroy(window_);
}

}  // namespace bench
