#pragma once
// The baseline: a plain web view in a web context of its own whose custom scheme "bare" echoes
// each POST body unchanged, with nothing of the runtime in between ("/echo-with-headers" adds the
// response headers the runtime's replies carry). "bare://localhost/emit"
// evaluates event-delivery scripts in the page, as a bare stand-in for native events.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include <shell/gobject.hpp>

namespace bench {

class BareEchoView {
 public:
  // Opens a window with the view and loads `url`.
  static std::unique_ptr<BareEchoView> open(const std::string& url);
  ~BareEchoView();
  // Runs script text in the page; failures are ignored.
  void run_script(const std::string& script);
  BareEchoView(const BareEchoView&) = delete;
  BareEchoView& operator=(const BareEchoView&) = delete;

 private:
  BareEchoView() = default;
  shell::GRef<WebKitWebContext> context_;
  GtkWidget* window_ = nullptr;  // GTK owns the toplevel until it is destroyed
  WebKitWebView* view_ = nullptr;
};

}  // namespace bench
