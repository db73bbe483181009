#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Driving windows on the test's DISPLAY the way a user would, through xdotool, wmctrl, xwininfo
// and ImageMagick's import. Failures of those tools throw std::runtime_error.
namespace testsupport {

using namespace std::chrono_literals;

using WindowId = unsigned long;

// The inner (client) area of a window, its position absolute on the screen.
struct WindowGeometry {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// Visible top-level windows whose _NET_WM_PID is `pid`.
std::vector<WindowId> windows_of_process(pid_t pid);
std::optional<WindowId> wait_for_window_of_process(pid_t pid, std::chrono::milliseconds timeout = 60s);

// Visible windows whose title is exactly `title`.
std::vector<WindowId> windows_with_title(const std::string& title);
std::optional<WindowId> wait_for_window_with_title(const std::string& title, std::chrono::milliseconds timeout = 60s);

// Sends the window a _NET_WM_PING and waits for the answer. The toolkit answers as it reads the
// ping, and reads its next X event only once it has handled the ones before: an answer means that
// the program has handled every event the X server had sent the window before the ping.
bool ping_window(WindowId window, std::chrono::milliseconds timeout = 60s);

std::string window_title(WindowId window);
WindowGeometry window_geometry(WindowId window);

// Asks the window manager to close the window, as its close button does (WM_DELETE_WINDOW).
void close_window(WindowId window);
// Raises and focuses the window, waiting until it has the focus.
void activate_window(WindowId window);
// activate_window, then waits until the X server sends it the keyboard, which comes a moment after
// the window manager reports it active; throws when it never does.
void give_keyboard(WindowId window);

// Pointer clicks; button 1 is the left, 3 the right button.
void click_at(int x, int y, int button = 1);
void right_click_at(int x, int y);
// (x, y) relative to the window's inner area.
void click_in_window(WindowId window, int x, int y, int button = 1);

// Key presses to the focused window in xdotool's syntax, separated by spaces: "ctrl+w", "Tab Return".
void press_keys(const std::string& keys);
void type_text(const std::string& text);

void save_window_screenshot(WindowId window, const std::filesystem::path& png);
void save_screen_screenshot(const std::filesystem::path& png);

// The colour of one pixel of an image file, as "#RRGGBB".
std::string pixel_color(const std::filesystem::path& image, int x, int y);
// Takes screenshots of the window into `png` until the pixel at (x, y) of its inner area has
// `color` ("#RRGGBB"): a window is mapped and titled before its content is drawn.
bool wait_for_window_pixel(WindowId window, int x, int y, const std::string& color, const std::filesystem::path& png,
                           std::chrono::milliseconds timeout = 60s);

}  // namespace testsupport
