/*
 * Drives windows by running external X tools with a time limit and parsing their text output.
 * Every window lookup goes through one search helper, which builds an xdotool search command,
 * repeats it after BadWindow races until its deadline, and parses the window ids it prints. Title
 * lookups then recheck each match's title exactly. Geometry comes from xwininfo's report, and
 * clicks inside a window add that geometry to the offset. Pixel checks take an ImageMagick
 * screenshot and crop one pixel from it.
 */
#include "support/x11.hpp"

#include "support/command.hpp"

#include <algorithm>
#include <cctype>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace testsupport {
namespace {

// The limit on each tool run, and the search deadline when no wait is asked for.
constexpr auto tool_timeout = 30s;

// xwininfo, wmctrl and import are given the id in hex: 4194307 becomes "0x400003".
std::string hex(WindowId window) {
    std::ostringstream text;
    text << "0x" << std::hex << window;
    return text.str();
}

std::vector<WindowId> parse_windows(const std::string& listing) {
    std::vector<WindowId> windows;
    std::istringstream lines(listing);
    // Reads whitespace-separated ids until the first token that is not a number.
    for (WindowId window; lines >> window;) windows.push_back(window);
    return windows;
}

// xdotool matches titles as case-insensitive extended regular expressions.
std::string exact_pattern(const std::string& text) {
    // Anchors the pattern and escapes every metacharacter: "a.b" gives "^a\.b$". Matching is still
    // case-insensitive, so titled_exactly rechecks the titles.
    std::string pattern = "^";
    for (char c : text) {
        if (std::string_view(".^$*+?()[]{}|\\").find(c) != std::string_view::npos) pattern += '\\';
        pattern += c;
    }
    return pattern + "$";
}

std::vector<WindowId> titled_exactly(const std::vector<WindowId>& candidates, const std::string& title) {
    std::vector<WindowId> windows;
    // Asks for each candidate's title again, one xdotool call per window, and keeps only the
    // titles that are exactly equal.
    for (WindowId window : candidates)
        if (window_title(window) == title) windows.push_back(window);
    return windows;
}

// `xdotool search --sync` waits for a match itself; the timeout only ends a hopeless wait.
// xdotool walks the whole window tree and dies of a BadWindow error when some other client's
// window disappears meanwhile (tests run in parallel on one display); such a search is repeated.
std::vector<WindowId> search(std::vector<std::string> criteria, std::optional<std::chrono::milliseconds> wait) {
    std::vector<std::string> argv = {"xdotool", "search", "--onlyvisible"};
    // --sync makes xdotool keep waiting until something matches; without a wait the search answers
    // at once.
    if (wait) argv.push_back("--sync");
    argv.insert(argv.end(), criteria.begin(), criteria.end());
    // Without a wait, the deadline is tool_timeout and only bounds the BadWindow retries.
    const auto deadline = std::chrono::steady_clock::now() + wait.value_or(tool_timeout);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // At least 1ms, so a retry right at the deadline still gets a run instead of a zero or
        // negative timeout.
        CommandResult result = run_command(argv, std::max(left, 1ms));
        // No exit status means the run did not finish in time; for a waiting search, that means
        // nothing appeared.
        if (!result.status) {
            if (wait) return {};
            throw std::runtime_error("xdotool search did not finish: " + result.err);
        }
        bool raced = result.err.find("BadWindow") != std::string::npos;
        // A BadWindow that comes after the deadline falls through and throws below.
        if (raced && std::chrono::steady_clock::now() < deadline) continue;
        // Exit code 1 with no error means nothing matched: that is an answer.
        if (result.status->code > 1 || raced || (result.status->code == 1 && !result.err.empty()))
            throw std::runtime_error("xdotool search failed: " + result.err);
        return parse_windows(result.out);
    }
}

// Reads the integer right after the label; stoi skips the spaces that follow it and throws if no
// number is there.
int field(const std::string& report, const std::string& label) {
    auto at = report.find(label);
    if (at == std::string::npos) throw std::runtime_error("xwininfo gave no \"" + label + "\": " + report);
    return std::stoi(report.substr(at + label.size()));
}

void ensure_parent(const std::filesystem::path& file) {
    if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
}

}  // namespace

std::vector<WindowId> windows_of_process(pid_t pid) { return search({"--pid", std::to_string(pid)}, std::nullopt); }

std::optional<WindowId> wait_for_window_of_process(pid_t pid, std::chrono::milliseconds timeout) {
    auto windows = search({"--pid", std::to_string(pid)}, timeout);
    if (windows.empty()) return std::nullopt;
    // With several matches, the first one in xdotool's output is taken.
    return windows.front();
}

std::vector<WindowId> windows_with_title(const std::string& title) {
    return titled_exactly(search({"--name", exact_pattern(title)}, std::nullopt), title);
}

std::optional<WindowId> wait_for_window_with_title(const std::string& title, std::chrono::milliseconds timeout) {
    auto windows = titled_exactly(search({"--name", exact_pattern(title)}, timeout), title);
    if (windows.empty()) return std::nullopt;
    return windows.front();
}

std::string window_title(WindowId window) {
    std::string title = run_checked({"xdotool", "getwindowname", std::to_string(window)}, tool_timeout);
    // Drops the newline that xdotool prints after the name, so the result compares equal to the
    // title itself.
    if (!title.empty() && title.back() == '\n') title.pop_back();
    return title;
}

WindowGeometry window_geometry(WindowId window) {
    std::string report = run_checked({"xwininfo", "-id", hex(window)}, tool_timeout);
    // Uses the absolute upper-left corner, so x and y are screen coordinates that click_at can use
    // directly.
    return {field(report, "Absolute upper-left X:"), field(report, "Absolute upper-left Y:"), field(report, "Width:"),
            field(report, "Height:")};
}

void close_window(WindowId window) { run_checked({"wmctrl", "-i", "-c", hex(window)}, tool_timeout); }

void activate_window(WindowId window) {
    run_checked({"xdotool", "windowactivate", "--sync", std::to_string(window)}, tool_timeout);
}

void give_keyboard(WindowId window) {
    activate_window(window);
    // Polls the focus up to 500 times, 20ms apart: about 10 seconds plus the time each call takes.
    for (int i = 0; i < 500; ++i) {
        auto focused = run_command({"xdotool", "getwindowfocus"});
        // A failed getwindowfocus just counts as not yet focused.
        if (focused.succeeded() && std::stoul(focused.out) == window) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    throw std::runtime_error("window " + std::to_string(window) + " did not get the keyboard");
}

void click_at(int x, int y, int button) {
    run_checked({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y), "click", std::to_string(button)},
                tool_timeout);
}

void right_click_at(int x, int y) { click_at(x, y, 3); }

void click_in_window(WindowId window, int x, int y, int button) {
    WindowGeometry geometry = window_geometry(window);
    // Turns the window-relative point into screen coordinates: a window at (100, 50) and a point
    // (10, 20) give a click at (110, 70).
    click_at(geometry.x + x, geometry.y + y, button);
}

void press_keys(const std::string& keys) {
    std::vector<std::string> argv = {"xdotool", "key", "--clearmodifiers"};
    std::istringstream words(keys);
    // Each space-separated word becomes one xdotool argument: "Tab Return" presses Tab, then
    // Return.
    for (std::string key; words >> key;) argv.push_back(key);
    run_checked(argv, tool_timeout);
}

void type_text(const std::string& text) {
    // The "--" keeps text that starts with a dash from being read as an option.
    run_checked({"xdotool", "type", "--clearmodifiers", "--", text}, tool_timeout);
}

void save_window_screenshot(WindowId window, const std::filesystem::path& png) {
    ensure_parent(png);
    run_checked({"import", "-silent", "-window", hex(window), png.string()}, tool_timeout);
}

void save_screen_screenshot(const std::filesystem::path& png) {
    ensure_parent(png);
    run_checked({"import", "-silent", "-window", "root", png.string()}, tool_timeout);
}

std::string pixel_color(const std::filesystem::path& image, int x, int y) {
    // The crop geometry WxH+X+Y selects one pixel at (x, y); +repage then drops the crop offset.
    std::string crop = "1x1+" + std::to_string(x) + "+" + std::to_string(y);
    // One line such as "0,0: (31,111,235)  #1F6FEB  srgb(31,111,235)".
    std::string text = run_checked({"convert", image.string(), "-crop", crop, "+repage", "-type", "TrueColor", "-depth", "8",
                                    "txt:-"},
                                   tool_timeout);
    // Skips the header line of the txt: output, then takes the first "#" on the pixel line; its
    // seven characters are "#RRGGBB".
    auto hash = text.find('#', text.find('\n') + 1);
    if (hash == std::string::npos || hash + 7 > text.size()) throw std::runtime_error("no pixel colour in: " + text);
    std::string color = text.substr(hash, 7);
    // Upper-cased so that a comparison cannot fail on the case of hex letters.
    for (char& c : color) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return color;
}

bool wait_for_window_pixel(WindowId window, int x, int y, const std::string& color, const std::filesystem::path& png,
                           std::chrono::milliseconds timeout) {
    std::string wanted = color;
    // The wanted colour is upper-cased the same way, so "#1f6feb" matches "#1F6FEB".
    for (char& c : wanted) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Each screenshot takes a while itself; that is the pace of this wait.
    do {
        // The do-while takes at least one screenshot even with a zero timeout, and each round
        // overwrites png, so the last screenshot is left there.
        save_window_screenshot(window, png);
        if (pixel_color(png, x, y) == wanted) return true;
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

}  // namespace testsupport
