// The whole update as a user meets it: a copy of the program, patched to the AppImage kind and to
// a verification key made for this test, finds 0.1.2 on the release host, downloads and verifies
// it, replaces its own file and asks to restart. "Later" (Escape) leaves it running; "Restart now"
// stops the sidecar, ends the program with status 0 and starts the new image with the arguments.
// An update cut short by a signal leaves the image whole.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "build_paths.hpp"
#include "command_runner.hpp"
#include "desktop_environment.hpp"
#include "manifest/deployment.hpp"
#include "support/command.hpp"
#include "support/files.hpp"
#include "support/minisign.hpp"
#include "support/temp_dir.hpp"
#include "support/x11.hpp"

namespace {

namespace fs = std::filesystem;
namespace ts = testsupport;
using namespace std::chrono_literals;
using nlohmann::json;

const std::vector<std::string> arguments = {"--from-test", "two words"};
const std::string package_path = "/packages/Ostrel_0.1.2_amd64.AppImage";

// Replaces the one occurrence of `from` in `bytes` with `to`, of the same length.
void replace_once(std::string& bytes, const std::string& from, const std::string& to) {
  ASSERT_EQ(from.size(), to.size());
  const size_t at = bytes.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  ASSERT_EQ(bytes.find(from, at + 1), std::string::npos) << "more than one " << from;
  bytes.replace(at, from.size(), to);
}

// Appends `count` letters that do not repeat within a block of 4096: byte i is
// 'a' + (7i + i / 4096) mod 26. As 7 * 15 = 1 (mod 26), block b is the run 'a' + 7k mod 26 from
// k = 15 * (7 * 4096 * b + b) mod 26, so each block is copied out of one run (test code is built
// without optimisation, and the byte-by-byte loop cost seconds in every large image).
void append_padding(std::string& bytes, size_t count) {
  constexpr size_t block = 4096;
  std::string run(block + 26, '\0');
  for (size_t k = 0; k < run.size(); ++k) run[k] = static_cast<char>('a' + (7 * k) % 26);
  const size_t start = bytes.size();
  bytes.resize(start + count);
  for (size_t i = 0; i < count; i += block) {
    const size_t b = i / block;
    const size_t k = 15 * ((7 * block * b + b) % 26) % 26;
    std::memcpy(bytes.data() + start + i, run.data() + k, std::min(block, count - i));
  }
}

// A minisign key pair of this test, and the stand-in new image signed with it.
struct Release {
  ts::MinisignKey key;
  ts::TempDir dir{"ostrel-release"};
  fs::path image = dir.path() / "Ostrel.AppImage";
  std::string signature;

  // `padding` bytes after the program make a large image that still runs.
  explicit Release(size_t padding = 0) {
    std::string bytes = ts::read_file(build_paths::restart_stand_in_binary());
    append_padding(bytes, padding);
    ts::write_file(image, bytes);
    signature = key.signature_base64(image, "timestamp:1765000000\tfile:Ostrel.AppImage\tversion:0.1.2");
  }
  std::string manifest() const {
    return json{{"version", "0.1.2"},
                {"platforms",
                 {{"linux-x86_64-appimage",
                   {{"url", "https://releases.ostrel.com" + package_path}, {"signature", signature}}}}}}
        .dump();
  }
};

// The program copied into a directory of its own as an AppImage would run it, with the stand-in
// sidecar beside it.
struct Installation {
  ts::TempDir root{"ostrel-appimage"};
  ts::TempDir records{"ostrel-update-records"};
  fs::path program = root.path() / "bin/ostrel-desktop";
  fs::path sidecar = root.path() / "bin/ostrel-agent-bridge";
  fs::path record = records.path() / "restarted-with";

  explicit Installation(const Release& release) {
    fs::create_directories(program.parent_path());
    std::string bytes = ts::read_file(build_paths::desktop_binary());
    replace_once(bytes, "__SHELL_BUNDLE_TYPE_IS__UNK", "__SHELL_BUNDLE_TYPE_IS__APP");
    replace_once(bytes, std::string(ostrel::deployment::update_pubkey), release.key.public_key_base64());
    ts::write_file(program, bytes);
    EXPECT_EQ(chmod(program.c_str(), 0755), 0);
    fs::copy_file(build_paths::fake_sidecar_binary(), sidecar);
  }

  std::unique_ptr<ts::Process> start(const e2e::DesktopEnvironment& env, const ts::Environment& extra = {}) const {
    ts::Environment vars = env.home.environment();
    vars["FAKE_SIDECAR_DIR"] = records.path().string();
    vars["RESTART_RECORD"] = record.string();
    ts::Environment inherited = ts::inherited_environment(vars);
    for (const char* name : {"APPIMAGE", "APPDIR", "OSTREL_UPDATE_URL", "SSL_CERT_FILE", "SSL_CERT_DIR", "HTTPS_PROXY",
                             "https_proxy", "ALL_PROXY", "all_proxy"})
      inherited.erase(name);
    for (const auto& [name, value] : extra) inherited[name] = value;
    std::vector<std::string> argv{program.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return std::make_unique<ts::Process>(env.net.wrap(argv), inherited);
  }
};

enum class Answer { Later, RestartNow };
void PrintTo(Answer a, std::ostream* out) { *out << (a == Answer::Later ? "Later" : "Restart now"); }

class Update : public testing::TestWithParam<Answer> {};

TEST_P(Update, InstallsAndAsksToRestart) {
  Release release;
  e2e::DesktopEnvironment env(build_paths::fixtures_dir() / "e2e/commands");
  env.server.route("/latest.json", [&release](const ts::HttpRequest&) {
    return ts::HttpResponse{200, {{"Content-Type", "application/json"}}, release.manifest()};
  });
  const std::string image = ts::read_file(release.image);
  env.server.route(package_path, [&image](const ts::HttpRequest&) {
    return ts::HttpResponse{200, {{"Content-Type", "application/octet-stream"}}, image};
  });
  e2e::CommandRunner page(env.server);
  Installation install(release);
  auto app = install.start(env);

  // A running sidecar, which a restart must stop.
  page.wait_ready();
  const std::string reply = page.call("ai_bridge_call", {{"action", "echo"}});
  ASSERT_EQ(reply.rfind("resolve ", 0), 0u) << reply;
  const int sidecar_pid = json::parse(reply.substr(8))["pid"];

  // About ten seconds after start: the check, the download, the installation, the prompt.
  auto prompt = ts::wait_for_window_with_title("Update ready", 90s);
  if (!prompt) {
    std::string seen;
    for (auto& r : env.server.requests()) seen += r.header("Host").value_or("?") + r.path + "\n";
    FAIL() << "no prompt; the hosts saw:\n" << seen << app->stderr_text() << app->stdout_text();
  }
  EXPECT_TRUE(env.server.wait_request(package_path)) << app->stderr_text();
  EXPECT_EQ(ts::read_file(install.program), image) << "the program's file holds the new image";
  ts::give_keyboard(*prompt);

  if (GetParam() == Answer::Later) {
    ts::press_keys("Escape");
    for (int i = 0; i < 500 && !ts::windows_with_title("Update ready").empty(); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(ts::windows_with_title("Update ready").empty());
    // Nothing else happens: the program and its sidecar go on.
    EXPECT_FALSE(app->wait_exit(0ms));
    EXPECT_EQ(page.call("ai_bridge_call", {{"action", "echo"}}).rfind("resolve ", 0), 0u);
    EXPECT_FALSE(fs::exists(install.record));
    auto window = ts::wait_for_window_of_process(app->pid());
    ASSERT_TRUE(window);
    ts::close_window(*window);
    auto status = app->wait_exit();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->exited_with(0)) << *status;
    EXPECT_FALSE(fs::exists(install.record));
    return;
  }

  const fs::path window_state = env.home.config_dir() / "com.ostrel.app/.window-state.json";
  ASSERT_FALSE(fs::exists(window_state));
  ts::press_keys("Left Return");
  auto status = app->wait_exit();
  ASSERT_TRUE(status) << "the program did not end\n" << app->stderr_text();
  EXPECT_TRUE(status->exited_with(0)) << *status << "\n" << app->stderr_text();
  // The exit path ran before the restart: the main window's geometry was saved.
  EXPECT_NE(ts::read_file(window_state).find("\"main\": {"), std::string::npos);
  for (int i = 0; i < 600 && !fs::exists(install.record); ++i) std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(fs::exists(install.record)) << "the new image did not run";
  EXPECT_EQ(ts::read_nul_separated(install.record), arguments);
  // The new image gets the standard streams and no other descriptor of the old process.
  const std::string descriptors = ts::read_file(install.record.string() + ".fds");
  std::vector<std::string> numbers;
  std::istringstream lines(descriptors);
  for (std::string line; std::getline(lines, line);) numbers.push_back(line.substr(0, line.find(' ')));
  std::sort(numbers.begin(), numbers.end());
  EXPECT_EQ(numbers, (std::vector<std::string>{"0", "1", "2"})) << descriptors;
  const std::string lifecycle = ts::read_file(install.records.path() / "lifecycle.log");
  EXPECT_NE(lifecycle.find(std::to_string(sidecar_pid) + " eof"), std::string::npos) << lifecycle;
  EXPECT_NE(::kill(sidecar_pid, 0), 0) << "the sidecar outlived the program";
}

INSTANTIATE_TEST_SUITE_P(Answers, Update, testing::Values(Answer::Later, Answer::RestartNow),
                         [](const testing::TestParamInfo<Answer>& info) {
                           return info.param == Answer::Later ? std::string("later") : std::string("restart_now");
                         });

// An update cut short. The program's own image is left alone here: "APPIMAGE" names the image to
// replace, in a directory the test watches. At a chosen point of the installation the program is
// stopped, sent the signal of a logout (SIGTERM) or of a forced end (SIGKILL), and let go on;
// whatever the point, the image is the whole old one or the whole new one, with its permission
// bits, and a later run installs the update over whatever the cut left behind.
enum class Point { FileCreated, ThirdWritten, TwoThirdsWritten, AllWritten, ImageReplaced };
struct Interruption {
  int signal;
  Point point;
};

std::string point_name(Point p) {
  switch (p) {
    case Point::FileCreated: return "file_created";
    case Point::ThirdWritten: return "third_written";
    case Point::TwoThirdsWritten: return "two_thirds_written";
    case Point::AllWritten: return "all_written";
    case Point::ImageReplaced: return "image_replaced";
  }
  return "?";
}
void PrintTo(const Interruption& i, std::ostream* out) { *out << strsignal(i.signal) << " at " << point_name(i.point); }

// Large enough that writing and flushing it takes a while, small enough for a test.
constexpr size_t large_image_padding = 64 << 20;
constexpr mode_t image_mode = 0751;

mode_t mode_of(const fs::path& path) {
  struct stat info{};
  return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// The image's directory as the installation goes on: the old image's file is known by its inode,
// and any other regular file there (or at the image's path) is the new image being written.
class ImageDirectory {
 public:
  ImageDirectory(fs::path image, size_t new_size) : image_(std::move(image)), new_size_(new_size) {
    fs::create_directories(image_.parent_path());
    watch_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    inotify_add_watch(watch_, image_.parent_path().c_str(),
                      IN_CREATE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE);
  }
  ~ImageDirectory() { ::close(watch_); }
  // Called once the old image is in place; what happened until then is not the installation.
  void remember_old_image() {
    struct stat info{};
    ASSERT_EQ(::stat(image_.c_str(), &info), 0);
    old_inode_ = info.st_ino;
    drain_events();
  }
  // Blocks until the first entry of the directory changes: the installation has begun.
  bool wait_for_change(std::chrono::milliseconds timeout) {
    pollfd ready{watch_, POLLIN, 0};
    return poll(&ready, 1, static_cast<int>(timeout.count())) == 1;
  }
  // Blocks until the installation reaches the point. A single write may take a while and grow the
  // file all along, and only its end gives an event, so the sizes are also looked at every
  // millisecond; a tight loop instead would take a core from the program and from other tests.
  bool wait_until_reached(Point point, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!reached(point)) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      pollfd ready{watch_, POLLIN, 0};
      if (poll(&ready, 1, 1) == 1) drain_events();
    }
    return true;
  }
  bool reached(Point point) const {
    std::optional<uintmax_t> written;
    std::error_code ec;
    for (fs::directory_iterator it(image_.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
      struct stat info{};
      if (::stat(it->path().c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_ino == old_inode_) continue;
      written = std::max<uintmax_t>(written.value_or(0), static_cast<uintmax_t>(info.st_size));
    }
    switch (point) {
      case Point::FileCreated: return written.has_value();
      case Point::ThirdWritten: return written.value_or(0) >= new_size_ / 3;
      case Point::TwoThirdsWritten: return written.value_or(0) >= new_size_ * 2 / 3;
      case Point::AllWritten: return written.value_or(0) >= new_size_;
      case Point::ImageReplaced: {
        struct stat info{};
        return ::stat(image_.c_str(), &info) == 0 && info.st_ino != old_inode_ &&
               static_cast<size_t>(info.st_size) == new_size_ && (info.st_mode & 07777) == image_mode;
      }
    }
    return false;
  }
  // The entries beside the image.
  std::vector<std::string> others() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(image_.parent_path()))
      if (entry.path() != image_) out.push_back(entry.path().filename());
    return out;
  }

 private:
  void drain_events() {
    char events[4096];
    while (::read(watch_, events, sizeof events) > 0) {
    }
  }

  fs::path image_;
  size_t new_size_;
  int watch_ = -1;
  ino_t old_inode_ = 0;
};

struct InterruptedRun {
  Release release{large_image_padding};
  e2e::DesktopEnvironment env{build_paths::fixtures_dir() / "e2e/updates"};
  Installation install{release};
  fs::path image = install.root.path() / "Applications/Ostrel.AppImage";
  const std::string old_image = ts::read_file(build_paths::restart_stand_in_binary()) + "\n#old image\n";
  const std::string new_image = ts::read_file(release.image);
  ImageDirectory directory{image, new_image.size()};

  InterruptedRun() {
    env.server.route("/latest.json", [this](const ts::HttpRequest&) {
      return ts::HttpResponse{200, {{"Content-Type", "application/json"}}, release.manifest()};
    });
    env.server.route(package_path, [this](const ts::HttpRequest&) {
      return ts::HttpResponse{200, {{"Content-Type", "application/octet-stream"}}, new_image};
    });
    ts::write_file(image, old_image);
    EXPECT_EQ(chmod(image.c_str(), image_mode), 0);
    directory.remember_old_image();
  }
  std::unique_ptr<ts::Process> start(ts::Environment extra = {}) const {
    extra["APPIMAGE"] = image.string();
    return install.start(env, extra);
  }
  void expect_whole_image(const std::string& when) const {
    const std::string now = ts::read_file(image);
    EXPECT_TRUE(now == old_image || now == new_image)
        << when << ": the image holds " << now.size() << " bytes, neither the old image (" << old_image.size()
        << ") nor the new one (" << new_image.size() << ")";
    EXPECT_EQ(mode_of(image), image_mode) << when;
  }
};

class InterruptedUpdate : public testing::TestWithParam<Interruption> {};

TEST_P(InterruptedUpdate, LeavesTheWholeOldOrNewImage) {
  const Interruption& cut = GetParam();
  InterruptedRun run;
  auto app = run.start();
  ASSERT_TRUE(run.directory.wait_for_change(90s)) << "the installation did not begin\n" << app->stderr_text();
  ASSERT_TRUE(run.directory.wait_until_reached(cut.point, 60s)) << app->stderr_text();
  // Held still while the signal is sent, so that it lands at the point.
  ASSERT_EQ(::kill(app->pid(), SIGSTOP), 0);
  const std::vector<std::string> seen = run.directory.others();
  ASSERT_EQ(::kill(app->pid(), cut.signal), 0);
  ASSERT_EQ(::kill(app->pid(), SIGCONT), 0);
  auto status = app->wait_exit();
  ASSERT_TRUE(status) << "the program did not end\n" << app->stderr_text();
  if (cut.signal == SIGTERM)
    EXPECT_TRUE(status->exited_with(0)) << *status << "\n" << app->stderr_text();
  else
    EXPECT_TRUE(status->killed_by(cut.signal)) << *status;
  std::string beside;
  for (const auto& name : seen) beside += " " + name;
  run.expect_whole_image("after the signal, with" + (beside.empty() ? std::string(" nothing") : beside) + " beside");
  // An exit that runs its course takes away what the installation was writing.
  if (cut.signal == SIGTERM) {
    EXPECT_EQ(run.directory.others(), std::vector<std::string>{});
  }
}

INSTANTIATE_TEST_SUITE_P(
    update_cut_short, InterruptedUpdate,
    testing::ValuesIn([] {
      std::vector<Interruption> out;
      for (int signal : {SIGTERM, SIGKILL})
        for (Point point : {Point::FileCreated, Point::ThirdWritten, Point::TwoThirdsWritten, Point::AllWritten,
                            Point::ImageReplaced})
          out.push_back({signal, point});
      return out;
    }()),
    [](const testing::TestParamInfo<Interruption>& info) {
      return std::string(info.param.signal == SIGTERM ? "sigterm_" : "sigkill_") + point_name(info.param.point);
    });

// The program ends, by a logout's signal or by the user closing its window, while the new image
// is being written to a disk that has stopped taking it: the exit does not wait for the write, and
// what the installation was writing goes with the process. The old image stays.
enum class Ending { Signal, WindowClosed };
void PrintTo(Ending e, std::ostream* out) { *out << (e == Ending::Signal ? "SIGTERM" : "the window closed"); }

class UpdateCutShortByTheExit : public testing::TestWithParam<Ending> {};

TEST_P(UpdateCutShortByTheExit, LeavesTheOldImageAndNothingBeside) {
  InterruptedRun run;
  ts::Environment stalled_disk = {{"LD_PRELOAD", build_paths::stalled_disk_library().string()},
                                  {"STALLED_DISK_PATH_PREFIX", run.image.string() + ".tmp-"},
                                  {"STALLED_DISK_AFTER_BYTES", std::to_string(run.new_image.size() / 3)}};
  // A sanitized program would refuse a library loaded ahead of its runtime.
  if (const char* asan = std::getenv("ASAN_OPTIONS"))
    stalled_disk["ASAN_OPTIONS"] = std::string(asan) + ":verify_asan_link_order=0";
  auto app = run.start(stalled_disk);
  ASSERT_TRUE(run.directory.wait_for_change(90s)) << "the installation did not begin\n" << app->stderr_text();
  ASSERT_TRUE(run.directory.wait_until_reached(Point::ThirdWritten, 60s)) << app->stderr_text();
  ASSERT_EQ(run.directory.others().size(), 1u);
  if (GetParam() == Ending::Signal) {
    ASSERT_EQ(::kill(app->pid(), SIGTERM), 0);
  } else {
    auto window = ts::wait_for_window_of_process(app->pid());
    ASSERT_TRUE(window) << app->stderr_text();
    ts::close_window(*window);
  }
  auto status = app->wait_exit();
  ASSERT_TRUE(status) << "the program did not end\n" << app->stderr_text();
  EXPECT_TRUE(status->exited_with(0)) << *status << "\n" << app->stderr_text();
  EXPECT_EQ(run.directory.others(), std::vector<std::string>{});
  EXPECT_TRUE(ts::read_file(run.image) == run.old_image) << "the old image is not in place";
  EXPECT_EQ(mode_of(run.image), image_mode);
}

INSTANTIATE_TEST_SUITE_P(Endings, UpdateCutShortByTheExit, testing::Values(Ending::Signal, Ending::WindowClosed),
                         [](const testing::TestParamInfo<Ending>& info) {
                           return info.param == Ending::Signal ? std::string("sigterm") : std::string("window_closed");
                         });

// Killed half-way, then started again: the next run installs the update, and what the killed run
// was writing does not stay beside the image.
TEST(InterruptedUpdate, TheNextRunInstallsAndLeavesNothingBeside) {
  InterruptedRun run;
  {
    auto app = run.start();
    ASSERT_TRUE(run.directory.wait_for_change(90s)) << app->stderr_text();
    ASSERT_TRUE(run.directory.wait_until_reached(Point::ThirdWritten, 60s)) << app->stderr_text();
    ASSERT_EQ(::kill(app->pid(), SIGKILL), 0);
    ASSERT_TRUE(app->wait_exit());
    run.expect_whole_image("after the kill");
  }
  auto app = run.start();
  auto prompt = ts::wait_for_window_with_title("Update ready", 90s);
  ASSERT_TRUE(prompt) << app->stderr_text();
  EXPECT_TRUE(ts::read_file(run.image) == run.new_image);
  EXPECT_EQ(mode_of(run.image), image_mode);
  EXPECT_EQ(run.directory.others(), std::vector<std::string>{});
  ASSERT_EQ(::kill(app->pid(), SIGTERM), 0);
  auto status = app->wait_exit();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->exited_with(0)) << *status;
}

}  // namespace
