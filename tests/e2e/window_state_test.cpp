// The shipped program under a window manager remembers where the user left its main window:
// the file it writes at exit, byte for byte, and what the next start makes of it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <thread>

#include "build_paths.hpp"
#include "desktop_environment.hpp"
#include "support/command.hpp"
#include "support/files.hpp"
#include "support/x11.hpp"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;
namespace ts = testsupport;
namespace fs = std::filesystem;

struct Outer {
  int x = 0;
  int y = 0;
  bool operator==(const Outer&) const = default;
};

struct Record {
  int width = 0, height = 0;
  Outer at, prev;
  bool maximized = false;
};

// The file as the program must write it, spelt out here on its own.
std::string main_file(const Record& r) {
  std::ostringstream t;
  t << "{\n  \"main\": {\n    \"width\": " << r.width << ",\n    \"height\": " << r.height << ",\n    \"x\": " << r.at.x
    << ",\n    \"y\": " << r.at.y << ",\n    \"prev_x\": " << r.prev.x << ",\n    \"prev_y\": " << r.prev.y
    << ",\n    \"maximized\": " << (r.maximized ? "true" : "false")
    << ",\n    \"visible\": true,\n    \"decorated\": true,\n    \"fullscreen\": false\n  }\n}";
  return t.str();
}

fs::path state_file(const e2e::DesktopEnvironment& env) { return env.home.config_dir() / "com.ostrel.app/.window-state.json"; }

void write_state_file(const e2e::DesktopEnvironment& env, const std::string& text) {
  fs::create_directories(state_file(env).parent_path());
  ts::write_file(state_file(env), text);
}

// The frame the window manager drew around the window: left and top.
Outer frame_extents(ts::WindowId window) {
  std::string text = ts::run_checked({"xprop", "-id", std::to_string(window), "_NET_FRAME_EXTENTS"});
  auto at = text.find('=');
  if (at == std::string::npos) throw std::runtime_error("no frame extents: " + text);
  std::istringstream numbers(text.substr(at + 1));
  int left = 0, right = 0, top = 0;
  char comma = 0;
  numbers >> left >> comma >> right >> comma >> top;
  return {left, top};
}

// Where the window's frame is: the position the program saves.
Outer outer_position(ts::WindowId window) {
  auto g = ts::window_geometry(window);
  auto frame = frame_extents(window);
  return {g.x - frame.x, g.y - frame.y};
}

bool is_maximized(ts::WindowId window) {
  std::string state = ts::run_checked({"xprop", "-id", std::to_string(window), "_NET_WM_STATE"});
  return state.find("_NET_WM_STATE_MAXIMIZED_VERT") != std::string::npos &&
         state.find("_NET_WM_STATE_MAXIMIZED_HORZ") != std::string::npos;
}

// The window manager acts when it gets to it: look again until the window shows the change.
bool eventually(const std::function<bool()>& done) {
  for (auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end;) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

bool has_size(ts::WindowId window, int width, int height) {
  auto g = ts::window_geometry(window);
  return g.width == width && g.height == height;
}

// The program reads the window's geometry as it handles each change, so it sees a position only if
// it has handled that change before the next one comes: each change below waits for it first.
void let_the_program_catch_up(ts::WindowId window) {
  EXPECT_TRUE(ts::ping_window(window)) << "the program did not answer a ping";
}

void resize(ts::WindowId window, int width, int height) {
  let_the_program_catch_up(window);
  ts::run_checked({"xdotool", "windowsize", std::to_string(window), std::to_string(width), std::to_string(height)});
  ASSERT_TRUE(eventually([&] { return has_size(window, width, height); }));
}

// Moves the window's frame to (x, y) and gives the outer position it ended at.
Outer move(ts::WindowId window, int x, int y) {
  let_the_program_catch_up(window);
  Outer before = outer_position(window);
  ts::run_checked({"xdotool", "windowmove", std::to_string(window), std::to_string(x), std::to_string(y)});
  EXPECT_TRUE(eventually([&] { return outer_position(window) != before; }));
  return outer_position(window);
}

void set_maximized(ts::WindowId window, bool on) {
  let_the_program_catch_up(window);
  ts::run_checked({"wmctrl", "-i", "-r", std::to_string(window), "-b",
                   std::string(on ? "add" : "remove") + ",maximized_vert,maximized_horz"});
  ASSERT_TRUE(eventually([&] { return is_maximized(window) == on; }));
}

void close_and_expect_clean_exit(ts::Process& app, ts::WindowId window) {
  ts::close_window(window);
  auto status = app.wait_exit();
  ASSERT_TRUE(status) << "the program did not end";
  EXPECT_TRUE(status->exited_with(0)) << *status << "\n" << app.stderr_text();
}

TEST(WindowState, TheFirstRunSavesWhereTheUserLeftTheWindowAndTheNextRestoresIt) {
  e2e::DesktopEnvironment env(build_paths::fixtures_dir() / "e2e/hosted");
  Record saved;
  saved.width = 1000;
  saved.height = 700;
  {
    auto app = env.start();
    auto window = ts::wait_for_window_of_process(app->pid());
    ASSERT_TRUE(window) << app->stderr_text();
    EXPECT_FALSE(fs::exists(state_file(env))) << "nothing is written before the exit";
    saved.prev = outer_position(*window);
    resize(*window, saved.width, saved.height);
    saved.at = move(*window, saved.prev.x + 40, saved.prev.y + 30);
    close_and_expect_clean_exit(*app, *window);
  }
  const std::string first = ts::read_file(state_file(env));
  EXPECT_EQ(first, main_file(saved));

  // Restored before it is first shown. Closed while minimized, it keeps the geometry it had, and
  // as nothing else changed the same bytes are written again.
  auto app = env.start();
  auto window = ts::wait_for_window_of_process(app->pid());
  ASSERT_TRUE(window) << app->stderr_text();
  EXPECT_TRUE(eventually([&] { return has_size(*window, saved.width, saved.height); }));
  EXPECT_TRUE(eventually([&] { return outer_position(*window) == saved.at; }));
  // Openbox moves the frame while it animates the minimizing: a restore's event handled only
  // then would read a position on the way.
  let_the_program_catch_up(*window);
  ts::run_checked({"xdotool", "windowminimize", "--sync", std::to_string(*window)});
  close_and_expect_clean_exit(*app, *window);
  EXPECT_EQ(ts::read_file(state_file(env)), first);
}

TEST(WindowState, AWindowClosedMaximizedReopensMaximizedOverItsEarlierGeometry) {
  e2e::DesktopEnvironment env(build_paths::fixtures_dir() / "e2e/hosted");
  Outer before_maximized;
  {
    auto app = env.start();
    auto window = ts::wait_for_window_of_process(app->pid());
    ASSERT_TRUE(window) << app->stderr_text();
    resize(*window, 1000, 700);
    before_maximized = move(*window, 210, 160);
    set_maximized(*window, true);
    close_and_expect_clean_exit(*app, *window);
  }
  json saved = json::parse(ts::read_file(state_file(env)))["main"];
  EXPECT_EQ(saved["maximized"], true);
  // Neither the maximized size nor, at exit, the maximized position replaces the earlier ones.
  EXPECT_EQ(saved["width"], 1000);
  EXPECT_EQ(saved["height"], 700);
  EXPECT_EQ(saved["prev_x"], before_maximized.x);
  EXPECT_EQ(saved["prev_y"], before_maximized.y);

  auto app = env.start();
  auto window = ts::wait_for_window_of_process(app->pid());
  ASSERT_TRUE(window) << app->stderr_text();
  EXPECT_TRUE(eventually([&] { return is_maximized(*window); }));
  set_maximized(*window, false);
  EXPECT_TRUE(eventually([&] { return has_size(*window, 1000, 700); }));
  EXPECT_TRUE(eventually([&] { return outer_position(*window) == before_maximized; }));
  close_and_expect_clean_exit(*app, *window);
  saved = json::parse(ts::read_file(state_file(env)))["main"];
  EXPECT_EQ(saved["maximized"], false);
  EXPECT_EQ(saved["x"], before_maximized.x);
  EXPECT_EQ(saved["y"], before_maximized.y);
}

TEST(WindowState, AnInvalidFileLeavesTheDefaultGeometryAndIsRewritten) {
  const std::string fields_after_width =
      R"("height": 700, "x": 200, "y": 150, "prev_x": 0, "prev_y": 0, "maximized": false, "visible": true, )"
      R"("decorated": true, "fullscreen": false)";
  struct Case {
    const char* why;
    std::string text;
  };
  const Case cases[] = {
      {"a negative width", R"({"main": {"width": -5, )" + fields_after_width + "}}"},
      {"a field twice", R"({"main": {"width": 1000, "width": 1000, )" + fields_after_width + "}}"},
      {"a field missing", R"({"main": {"width": 1000, )" + fields_after_width.substr(0, fields_after_width.rfind(',')) +
                              "}}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    e2e::DesktopEnvironment env(build_paths::fixtures_dir() / "e2e/hosted");
    write_state_file(env, c.text);
    auto app = env.start();
    auto window = ts::wait_for_window_of_process(app->pid());
    ASSERT_TRUE(window) << app->stderr_text();
    auto shown = ts::window_geometry(*window);
    EXPECT_EQ(shown.width, 1280);
    EXPECT_EQ(shown.height, 800);
    Outer at = outer_position(*window);
    close_and_expect_clean_exit(*app, *window);
    json rewritten = json::parse(ts::read_file(state_file(env)));
    ASSERT_EQ(rewritten.size(), 1u) << rewritten;
    EXPECT_EQ(rewritten["main"]["width"], 1280);
    EXPECT_EQ(rewritten["main"]["height"], 800);
    EXPECT_EQ(rewritten["main"]["x"], at.x);
    EXPECT_EQ(rewritten["main"]["y"], at.y);
  }
}

TEST(WindowState, APositionOffEveryMonitorIsLeftToTheWindowManagerAndOtherRecordsSurvive) {
  e2e::DesktopEnvironment env(build_paths::fixtures_dir() / "e2e/hosted");
  // Saved while a monitor stood to the right of this one; a key of a later version beside.
  const std::string settings_record =
      "  \"settings\": {\n    \"width\": 400,\n    \"height\": 300,\n    \"x\": -7,\n    \"y\": 9,\n"
      "    \"prev_x\": 1,\n    \"prev_y\": 2,\n    \"maximized\": false,\n    \"visible\": false,\n"
      "    \"decorated\": false,\n    \"fullscreen\": true\n  }";
  write_state_file(env, R"({"main": {"width": 1000, "height": 700, "x": 5000, "y": 3000, "prev_x": 4000, )"
                        R"("prev_y": 2000, "maximized": false, "visible": true, "decorated": true, )"
                        R"("fullscreen": false, "monitor": "HDMI-2"}, )" "\n" +
                            settings_record + "}");
  auto app = env.start();
  auto window = ts::wait_for_window_of_process(app->pid());
  ASSERT_TRUE(window) << app->stderr_text();
  EXPECT_TRUE(eventually([&] { return has_size(*window, 1000, 700); }));
  auto shown = ts::window_geometry(*window);
  EXPECT_LT(shown.x, 1920);
  EXPECT_LT(shown.y, 1080);
  Outer placed = outer_position(*window);
  close_and_expect_clean_exit(*app, *window);

  std::string text = ts::read_file(state_file(env));
  json saved = json::parse(text);
  EXPECT_EQ(saved["main"]["x"], placed.x);
  EXPECT_EQ(saved["main"]["y"], placed.y);
  EXPECT_FALSE(saved["main"].contains("monitor"));
  EXPECT_TRUE(text.ends_with(",\n" + settings_record + "\n}")) << text;
}

// Anything at the state file's path but a regular file, or at the end of its link (the usual way to
// mask a file is a link to /dev/null), counts as no state and is left as it is at exit.
TEST(WindowState, AStateFileThatIsNoRegularFileIsNeitherReadNorReplaced) {
  struct Case {
    const char* kind;
    std::function<void(const fs::path&)> make;
    bool linked;
    fs::file_type type;
  };
  const auto directory = [](const fs::path& p) { fs::create_directories(p / "inside"); };
  // Without a writer, opening it would wait for ever.
  const auto fifo = [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); };
  const Case cases[] = {
      {"a directory", directory, false, fs::file_type::directory},
      {"a FIFO", fifo, false, fs::file_type::fifo},
      {"a link to a FIFO", fifo, true, fs::file_type::fifo},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    e2e::DesktopEnvironment env(build_paths::fixtures_dir() / "e2e/hosted");
    fs::create_directories(state_file(env).parent_path());
    const fs::path node = c.linked ? env.home.path() / "masked" : state_file(env);
    c.make(node);
    if (c.linked) fs::create_symlink(node, state_file(env));
    auto app = env.start();
    auto window = ts::wait_for_window_of_process(app->pid());
    ASSERT_TRUE(window) << app->stderr_text();
    auto shown = ts::window_geometry(*window);
    EXPECT_EQ(shown.width, 1280);
    EXPECT_EQ(shown.height, 800);
    close_and_expect_clean_exit(*app, *window);
    EXPECT_EQ(fs::symlink_status(node).type(), c.type);
    EXPECT_EQ(fs::is_symlink(state_file(env)), c.linked);
    EXPECT_EQ(std::distance(fs::directory_iterator(state_file(env).parent_path()), fs::directory_iterator()), 1);
  }
}

// Run as root with the state file and the desktop entry linked to a device node, a start and an
// exit leave the node the device it was. A private copy of /dev/null stands for the real one.
TEST(WindowState, FilesLinkedToADeviceLeaveItADevice) {
  e2e::DesktopEnvironment env(build_paths::fixtures_dir() / "e2e/hosted");
  const fs::path device = env.home.path() / "null";
  if (::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
    GTEST_SKIP() << "this process may not make device nodes (mknod: " << std::strerror(errno) << ")";
  struct stat before{};
  ASSERT_EQ(::lstat(device.c_str(), &before), 0);
  const fs::path entry = env.home.data_dir() / "applications/ostrel-desktop-handler.desktop";
  for (const fs::path& linked : {state_file(env), entry}) {
    fs::create_directories(linked.parent_path());
    fs::create_symlink(device, linked);
  }
  auto app = env.start();
  auto window = ts::wait_for_window_of_process(app->pid());
  ASSERT_TRUE(window) << app->stderr_text();
  close_and_expect_clean_exit(*app, *window);
  struct stat after{};
  ASSERT_EQ(::lstat(device.c_str(), &after), 0);
  EXPECT_TRUE(S_ISCHR(after.st_mode)) << "the device became a file";
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_rdev, before.st_rdev);
  for (const fs::path& linked : {state_file(env), entry}) {
    EXPECT_TRUE(fs::is_symlink(linked)) << linked;
    EXPECT_EQ(std::distance(fs::directory_iterator(linked.parent_path()), fs::directory_iterator()), 1) << linked;
  }
}

// The temporary files beside the state file: what killed saves left, and the program's own.
std::vector<fs::path> temporaries(const e2e::DesktopEnvironment& env) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(state_file(env).parent_path()))
    if (entry.path().filename().string().starts_with(".window-state.json.tmp-")) found.push_back(entry.path());
  return found;
}

// Watches the state file's directory for the program's temporary file.
class TemporaryFileWatch {
 public:
  explicit TemporaryFileWatch(const fs::path& dir) : fd_(inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    if (fd_ < 0 || inotify_add_watch(fd_, dir.c_str(), IN_CREATE) < 0) throw std::runtime_error("inotify");
  }
  ~TemporaryFileWatch() { ::close(fd_); }

  // True once a temporary file was created, false when none was within the time.
  bool wait_for_creation() {
    for (auto end = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < end;) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      alignas(inotify_event) char buffer[4096];
      ssize_t n = ::read(fd_, buffer, sizeof buffer);
      for (ssize_t at = 0; at < n;) {
        auto* event = reinterpret_cast<inotify_event*>(buffer + at);
        if (event->len && std::string_view(event->name).starts_with(".window-state.json.tmp-")) return true;
        at += ssize_t(sizeof(inotify_event) + event->len);
      }
    }
    return false;
  }

 private:
  int fd_;
};

TEST(WindowState, SavesKilledPartWayLeaveOneTemporaryFileAtMostAndTheFileKeepsItsMode) {
  e2e::DesktopEnvironment env(build_paths::fixtures_dir() / "e2e/hosted");
  Record saved;
  saved.width = 1000;
  saved.height = 700;
  saved.at = {100, 80};
  write_state_file(env, main_file(saved));
  fs::permissions(state_file(env), fs::perms(0600));
  // What earlier kills left: half-written records under the names of temporary files.
  for (const char* suffix : {"0badc0de", "5eed5eed", "deadbeef"})
    ts::write_file(state_file(env).string() + ".tmp-" + suffix, "{\n  \"main\": {\n    \"width\": 10");

  constexpr int kills = 6;
  for (int i = 0; i < kills; ++i) {
    SCOPED_TRACE("kill " + std::to_string(i + 1));
    auto app = env.start();
    auto window = ts::wait_for_window_of_process(app->pid());
    ASSERT_TRUE(window) << app->stderr_text();
    TemporaryFileWatch watch(state_file(env).parent_path());
    ts::close_window(*window);
    // Killed as soon as the save has its temporary file: mostly part-way, sometimes just after.
    EXPECT_TRUE(watch.wait_for_creation());
    app->kill(SIGKILL);
    ASSERT_TRUE(app->wait_exit());
    // Whatever the moment, the file is a whole record and at most this save's temporary is left.
    EXPECT_EQ(json::parse(ts::read_file(state_file(env)))["main"]["width"], 1000);
    EXPECT_LE(temporaries(env).size(), 1u);
  }

  auto app = env.start();
  auto window = ts::wait_for_window_of_process(app->pid());
  ASSERT_TRUE(window) << app->stderr_text();
  close_and_expect_clean_exit(*app, *window);
  EXPECT_EQ(temporaries(env), std::vector<fs::path>{});
  EXPECT_EQ(json::parse(ts::read_file(state_file(env)))["main"]["width"], 1000);
  EXPECT_EQ(fs::status(state_file(env)).permissions(), fs::perms(0600));
}

}  // namespace
