#include <poll.h>

#include "support/x11.hpp"
#include "support/x11_connection.hpp"

namespace testsupport {
namespace {

bool is_answer(const XEvent& e, Atom protocols, Atom ping, long token, WindowId window) {
  return e.type == ClientMessage && e.xclient.message_type == protocols && e.xclient.format == 32 &&
         Atom(e.xclient.data.l[0]) == ping && e.xclient.data.l[1] == token && WindowId(e.xclient.data.l[2]) == window;
}

}  // namespace

bool ping_window(WindowId window, std::chrono::milliseconds timeout) {
  // The window may be gone before it answers.
  X11Connection connection;
  Display* d = connection.display();
  if (!d) return false;
  const Window root = DefaultRootWindow(d);
  // The answer goes to the root window for the clients that watch its children.
  XSelectInput(d, root, SubstructureNotifyMask);
  const Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False);
  const Atom ping = XInternAtom(d, "_NET_WM_PING", False);
  // The window manager's own pings carry server times; a token of our own is not among them.
  static long next_token = 0x7e570000;
  const long token = ++next_token;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = window;
  e.xclient.message_type = protocols;
  e.xclient.format = 32;
  e.xclient.data.l[0] = long(ping);
  e.xclient.data.l[1] = token;
  e.xclient.data.l[2] = long(window);
  XSendEvent(d, window, False, NoEventMask, &e);
  XFlush(d);

  bool answered = false;
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!answered) {
    while (!answered && XPending(d)) {
      XEvent got;
      XNextEvent(d, &got);
      answered = is_answer(got, protocols, ping, token, window);
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (answered || left <= 0ms) break;
    pollfd fd{ConnectionNumber(d), POLLIN, 0};
    ::poll(&fd, 1, int(left.count()));
  }
  return answered;
}

}  // namespace testsupport
