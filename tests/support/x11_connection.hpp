#pragma once
// A connection of the test's own to the X server of DISPLAY, for what the command-line tools do
// not ask. While it is open, X errors are ignored: a window asked about may be gone by then, and
// Xlib's default handler would end the whole test process.
#include <X11/Xlib.h>

namespace testsupport {

class X11Connection {
 public:
  X11Connection() : display_(XOpenDisplay(nullptr)), previous_(XSetErrorHandler(ignore)) {}
  ~X11Connection() {
    // The errors of its requests come back before the handler is put back.
    if (display_) XSync(display_, False);
    XSetErrorHandler(previous_);
    if (display_) XCloseDisplay(display_);
  }
  X11Connection(const X11Connection&) = delete;
  X11Connection& operator=(const X11Connection&) = delete;

  // Null when the server cannot be reached.
  Display* display() const { return display_; }

 private:
  static int ignore(Display*, XErrorEvent*) { return 0; }

  Display* display_;
  XErrorHandler previous_;
};

}  // namespace testsupport
