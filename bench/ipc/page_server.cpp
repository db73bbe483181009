/*
 * Runs a libsoup HTTP server on a thread with a GLib main context of its own. start launches the
 * thread and blocks on a promise until serve reports either the bound port or a listen failure, so
 * origin() is already set when start returns. on_request serves GET requests for the page's two
 * files from the source directory and passes each POST's path and body to the PostHandler on the
 * server thread, answering 204. Everything else gets 404. The destructor asks the server's loop to
 * quit through its context, then joins the thread.
 */
#include "page_server.hpp"

#include <libsoup/soup.h>

#include <fstream>
#include <future>
#include <iterator>

#include <shell/gobject.hpp>

#include "build_paths.hpp"

namespace bench {
namespace {

struct MainContextUnref {
  void operator()(GMainContext* c) const { g_main_context_unref(c); }
};
struct MainLoopUnref {
  void operator()(GMainLoop* l) const { g_main_loop_unref(l); }
};
// Unrefs each GUri in the list, then frees the list itself.
struct UriListFree {
  void operator()(GSList* l) const { g_slist_free_full(l, reinterpret_cast<GDestroyNotify>(g_uri_unref)); }
};

const char* content_type_of(std::string_view path) {
  if (path.ends_with(".js")) return "text/javascript";
  return "text/html; charset=utf-8";
}

void answer(SoupServerMessage* msg, guint status, const char* type, std::string_view body) {
  soup_server_message_set_status(msg, status, nullptr);
  // no-store makes the views fetch the page afresh on every load.
  soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Cache-Control", "no-store");
  // SOUP_MEMORY_COPY is needed because the string_view may point at a local string that dies when
  // this returns.
  soup_server_message_set_response(msg, type, SOUP_MEMORY_COPY, body.data(), body.size());
}

void on_request(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer data) {
  // data is the PageServer's on_post_. serve finishes before the destructor returns, so it
  // outlives every request.
  auto& on_post = *static_cast<PageServer::PostHandler*>(data);
  std::string_view method = soup_server_message_get_method(msg);
  std::string_view p = path;
  if (method == "POST") {
    SoupMessageBody* body = soup_server_message_get_request_body(msg);
    shell::GBytesPtr bytes(soup_message_body_flatten(body));
    gsize size = 0;
    const char* text = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
    // An empty body can come back as a null pointer, which is read as an empty string.
    on_post(std::string(p), std::string(text ? text : "", size));
    // The reply is sent as soon as the handler returns. main's handler only posts a task, so the
    // page is not kept waiting on the main thread.
    answer(msg, 204, "text/plain", "");
    return;
  }
  if (method == "GET") {
    if (p == "/") p = "/index.html";
    // Only the page's own two files are served, read from the source tree.
    if (p == "/index.html" || p == "/measure.js") {
      std::ifstream in(build_paths::bench_ipc_page_dir().string() + std::string(p), std::ios::binary);
      std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // Accepts a read that stopped at end of file. A file that failed to open sets failbit
      // without eof and falls through to 404.
      if (in || in.eof()) return answer(msg, 200, content_type_of(p), body);
    }
  }
  answer(msg, 404, "text/plain", "not found");
}

}  // namespace

// The thread holds a reference to the local promise, so start must block on the future before
// returning. serve calls started once on each of its paths.
Result<std::unique_ptr<PageServer>> PageServer::start(PostHandler on_post) {
  std::unique_ptr<PageServer> server(new PageServer());
  server->on_post_ = std::move(on_post);
  std::promise<Result<unsigned>> started;
  auto port = started.get_future();
  server->thread_ = std::thread([s = server.get(), &started] {
    s->serve([&started](Result<unsigned> r) { started.set_value(std::move(r)); });
  });
  auto r = port.get();
  if (!r) {
    // On a listen failure serve returns right after reporting it, so this join finishes promptly.
    server->thread_.join();
    return Err{r.error()};
  }
  server->origin_ = "http://127.0.0.1:" + std::to_string(*r);
  return server;
}

void PageServer::serve(std::function<void(Result<unsigned>)> started) {
  std::unique_ptr<GMainContext, MainContextUnref> context(g_main_context_new());
  // Making this context the thread default attaches the server's sources here and not to the main
  // context the benchmark measures.
  g_main_context_push_thread_default(context.get());
  std::unique_ptr<GMainLoop, MainLoopUnref> loop(g_main_loop_new(context.get(), FALSE));
  {
    auto server = shell::GRef<SoupServer>::adopt(soup_server_new("server-header", "bench-ipc", nullptr));
    soup_server_add_handler(server.get(), nullptr, on_request, &on_post_, nullptr);
    shell::GErrorSlot err;
    if (!soup_server_listen_local(server.get(), 0, SOUP_SERVER_LISTEN_IPV4_ONLY, err.out())) {
      started(fail(std::string("cannot listen on 127.0.0.1: ") + err.message()));
    } else {
      std::unique_ptr<GSList, UriListFree> uris(soup_server_get_uris(server.get()));
      // Falls back to port 0 if the server reports no URIs.
      unsigned port = uris ? unsigned(g_uri_get_port(static_cast<GUri*>(uris->data))) : 0;
      // These are set before the port is handed over, so the promise orders them before anything
      // start's caller does, including the destructor.
      context_ = context.get();
      loop_ = loop.get();
      started(port);
      g_main_loop_run(loop.get());
      // Runs only after the loop has quit, inside the block, so the server is released before the
      // context is popped.
      soup_server_disconnect(server.get());
    }
  }
  g_main_context_pop_thread_default(context.get());
}

PageServer::~PageServer() {
  // loop_ stays null when listening failed. In that case the thread has already ended and there is
  // no loop to stop.
  if (loop_)
    g_main_context_invoke(
        context_, [](gpointer loop) { g_main_loop_quit(static_cast<GMainLoop*>(loop)); return G_SOURCE_REMOVE; }, loop_);
  if (thread_.joinable()) thread_.join();
}

}  // namespace bench
