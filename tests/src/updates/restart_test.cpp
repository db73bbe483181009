// The restart prompt and the restart: the real dialog under the test's X server, answered with the
// keyboard; "Restart now" runs the exit order and starts the stand-in with the original arguments.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "build_paths.hpp"
#include "support/command.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/x11.hpp"

namespace {

namespace fs = std::filesystem;
namespace ts = testsupport;
using namespace std::chrono_literals;

// An empty argument and one with a blank must reach the new process unchanged.
const std::vector<std::string> arguments = {"ostrel://open?to=inbox", "--flag", "two words", ""};
const std::string expected_prompt =
    "title=Update ready|text=Update ready|secondary=Ostrel 0.1.2 is ready. Restart now to finish updating?|modal=1"
    "|parent=none|info=1|buttons=Restart now:-5;Later:-6;|selectable=11";
const std::string not_an_image_warning =
    "warn shell::env: `APPDIR` or `APPIMAGE` environment variable found but this application was not detected as an "
    "AppImage; this might be a security issue.";

void copy_executable(const fs::path& from, const fs::path& to) {
  fs::create_directories(to.parent_path());
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  ASSERT_EQ(chmod(to.c_str(), 0755), 0);
}

// The descriptor numbers the stand-in was started with.
std::vector<int> descriptors_of_restarted(const fs::path& record) {
  std::vector<int> out;
  std::istringstream lines(ts::read_file(record.string() + ".fds"));
  for (std::string line; std::getline(lines, line);) out.push_back(std::stoi(line));
  std::sort(out.begin(), out.end());
  return out;
}

bool wait_for_file(const fs::path& path) {
  for (int i = 0; i < 600; ++i) {
    if (fs::exists(path)) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

// The probe in a directory of its own, with the stand-in beside it.
struct Probe {
  ts::TempDir dir{"ostrel-restart"};
  fs::path binary = dir.path() / "bin/ostrel-desktop";
  fs::path stand_in = dir.path() / "new/Ostrel.AppImage";
  fs::path record = dir.path() / "restarted-with";
  ts::Environment env = ts::inherited_environment({{"RESTART_RECORD", record.string()}});
  std::unique_ptr<ts::Process> process;

  Probe() {
    copy_executable(build_paths::restart_probe_binary(), binary);
    copy_executable(build_paths::restart_stand_in_binary(), stand_in);
    env.erase("APPIMAGE");
    env.erase("APPDIR");
  }
  void start() {
    std::vector<std::string> argv{binary.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    process = std::make_unique<ts::Process>(argv, env);
  }
  // Waits for the n-th prompt and returns its window, focused.
  ts::WindowId prompt(int n) {
    EXPECT_TRUE(process->wait_for_stdout("dialog " + std::to_string(n) + " ")) << process->stderr_text();
    auto window = ts::wait_for_window_with_title("Update ready");
    if (!window) throw std::runtime_error("no prompt window\n" + process->stderr_text());
    ts::give_keyboard(*window);
    return *window;
  }
  void restart_now(int n) {
    prompt(n);
    ts::press_keys("Left Return");
    auto status = process->wait_exit();
    ASSERT_TRUE(status) << "the program did not end\n" << process->stdout_text() << process->stderr_text();
    EXPECT_TRUE(status->exited_with(0)) << *status << "\n" << process->stderr_text();
  }
  // The lines of standard output that tell the exit order.
  std::vector<std::string> exit_order() const {
    std::vector<std::string> out;
    std::istringstream lines(process->stdout_text());
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("exit", 0) == 0 || line == "run-event exit" || line == "cleanup") out.push_back(line);
    return out;
  }
};

TEST(RestartPrompt, LaterKeepsRunningAndRestartNowRestartsWithTheArguments) {
  Probe probe;
  ts::TempDir sidecar_dir("ostrel-restart-sidecar");
  ts::TempDir sidecar_records("ostrel-restart-sidecar-records");
  copy_executable(build_paths::fake_sidecar_binary(), sidecar_dir.path() / "ostrel-agent-bridge");
  probe.env["PROBE_SIDECAR_DIR"] = sidecar_dir.path().string();
  probe.env["FAKE_SIDECAR_DIR"] = sidecar_records.path().string();
  probe.env["APPIMAGE"] = probe.stand_in.string();
  probe.env["PROBE_LEAKED_FD"] = "1";
  probe.start();

  ASSERT_TRUE(probe.process->wait_for_stdout("sidecar ")) << probe.process->stderr_text();
  probe.prompt(1);
  EXPECT_NE(probe.process->stdout_text().find("dialog 1 " + expected_prompt + "\n"), std::string::npos)
      << probe.process->stdout_text();

  // Escape closes the prompt as "Later": nothing else happens, and the program goes on.
  ts::press_keys("Escape");
  ASSERT_TRUE(probe.process->wait_for_stdout("later\n")) << probe.process->stderr_text();
  EXPECT_FALSE(probe.process->wait_exit(0ms));
  EXPECT_TRUE(probe.exit_order().empty());

  probe.restart_now(2);
  EXPECT_EQ(probe.exit_order(), (std::vector<std::string>{"exit requested 2147483647", "exit hook", "run-event exit",
                                                          "cleanup"}));
  ASSERT_TRUE(wait_for_file(probe.record)) << probe.process->stderr_text();
  EXPECT_EQ(ts::read_nul_separated(probe.record), arguments);
  // Only the standard streams: not the descriptor the probe leaked on purpose, nor any that the
  // toolkit or the runtime holds.
  EXPECT_EQ(descriptors_of_restarted(probe.record), (std::vector<int>{0, 1, 2}))
      << ts::read_file(probe.record.string() + ".fds");

  // The sidecar was told to end (its input closed) and is gone.
  const std::string lifecycle = ts::read_file(sidecar_records.path() / "lifecycle.log");
  EXPECT_NE(lifecycle.find(" eof"), std::string::npos) << lifecycle;
  const std::string err = probe.process->stderr_text();
  EXPECT_NE(err.find(not_an_image_warning), std::string::npos) << err;
  EXPECT_NE(err.find("debug shell::app: restart triggered from a separate thread\n"), std::string::npos) << err;
}

// "Restart now" does not wait its turn behind calls queued for a sidecar that stopped reading: they
// fail as stopped, each once, and the sidecar is ended.
TEST(RestartPrompt, RestartNowEndsCallsQueuedForASidecarThatStoppedReading) {
  constexpr int calls = 100;
  Probe probe;
  ts::TempDir sidecar_dir("ostrel-restart-sidecar");
  ts::TempDir sidecar_records("ostrel-restart-sidecar-records");
  const fs::path sidecar = sidecar_dir.path() / "ostrel-agent-bridge";
  std::ofstream(sidecar) << "#!/bin/sh\necho $$ >>\"$FAKE_SIDECAR_DIR/started\"\nexec sleep 100000\n";
  ASSERT_EQ(chmod(sidecar.c_str(), 0755), 0);
  probe.env["PROBE_SIDECAR_DIR"] = sidecar_dir.path().string();
  probe.env["FAKE_SIDECAR_DIR"] = sidecar_records.path().string();
  probe.env["PROBE_JAMMED_CALLS"] = std::to_string(calls);
  probe.env["APPIMAGE"] = probe.stand_in.string();
  probe.start();
  ASSERT_TRUE(wait_for_file(sidecar_records.path() / "started")) << probe.process->stderr_text();

  const auto pressed = std::chrono::steady_clock::now();
  probe.restart_now(1);
  std::cout << "\"Restart now\" to the end of the program with " << calls << " calls queued: "
            << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - pressed).count()
            << " ms\n";
  ASSERT_TRUE(wait_for_file(probe.record)) << probe.process->stderr_text();
  const std::string out = probe.process->stdout_text();
  const std::string stopped = R"({"code":"agent_error","message":"The AI agent bridge stopped"})" "\n";
  std::vector<int> not_stopped_once;
  for (int n = 0; n < calls; ++n) {
    const std::string line = "jammed " + std::to_string(n) + " ";
    const auto at = out.find(line);
    if (at == std::string::npos || out.compare(at, line.size() + stopped.size(), line + stopped) != 0 ||
        out.find(line, at + 1) != std::string::npos)
      not_stopped_once.push_back(n);
  }
  EXPECT_EQ(not_stopped_once, std::vector<int>{}) << "calls that did not fail once as stopped\n" << out;
  const pid_t pid = std::stoi(ts::read_file(sidecar_records.path() / "started"));
  EXPECT_NE(::kill(pid, 0), 0) << "the sidecar outlived the program";
}

// Where the restart goes: the APPIMAGE file, else the executable the program started from, even
// after an update has replaced that file.
struct TargetCase {
  const char* name;
  enum { StandIn, MissingFile, Unset } appimage;
  bool inside_image_mount;     // the probe runs from <TMPDIR>/.mount_*
  bool replace_own_file;       // the stand-in is renamed over the probe's file while it runs
  bool restarted;
  std::string error;           // the record of a restart that could not start
};

void PrintTo(const TargetCase& c, std::ostream* out) { *out << c.name; }

class RestartTarget : public testing::TestWithParam<TargetCase> {};

TEST_P(RestartTarget, StartsTheRightFileOrSaysWhy) {
  const TargetCase& c = GetParam();
  Probe probe;
  ts::TempDir tmp("ostrel-restart-tmp");
  if (c.inside_image_mount) {
    probe.binary = tmp.path() / ".mount_Ostrel1a2b/usr/bin/ostrel-desktop";
    copy_executable(build_paths::restart_probe_binary(), probe.binary);
    probe.env["TMPDIR"] = tmp.path().string() + "/";
  }
  if (c.appimage == TargetCase::StandIn) probe.env["APPIMAGE"] = probe.stand_in.string();
  if (c.appimage == TargetCase::MissingFile) probe.env["APPIMAGE"] = (probe.dir.path() / "gone.AppImage").string();
  probe.start();
  if (c.replace_own_file) {
    ASSERT_TRUE(probe.process->wait_for_stdout("dialog 1 ")) << probe.process->stderr_text();
    const fs::path staged = probe.binary.string() + ".new";
    copy_executable(build_paths::restart_stand_in_binary(), staged);
    fs::rename(staged, probe.binary);
  }
  probe.restart_now(1);

  if (c.restarted) {
    ASSERT_TRUE(wait_for_file(probe.record)) << probe.process->stderr_text();
    EXPECT_EQ(ts::read_nul_separated(probe.record), arguments);
  } else {
    EXPECT_FALSE(fs::exists(probe.record));  // nothing was started that could write it
  }
  const std::string err = probe.process->stderr_text();
  const bool warned = c.appimage != TargetCase::Unset && !c.inside_image_mount;
  EXPECT_EQ(err.find(not_an_image_warning) != std::string::npos, warned) << err;
  if (!c.error.empty()) {
    EXPECT_NE(err.find(c.error), std::string::npos) << err;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, RestartTarget,
    testing::Values(
        TargetCase{"appimage_from_an_image_mount", TargetCase::StandIn, true, false, true, ""},
        TargetCase{"starting_executable_replaced_by_an_update", TargetCase::Unset, false, true, true, ""},
        TargetCase{"appimage_that_cannot_start", TargetCase::MissingFile, false, false, false,
                   "error shell::app: failed to restart app: No such file or directory (os error 2)\n"}),
    [](const testing::TestParamInfo<TargetCase>& info) { return std::string(info.param.name); });

// Without the dialog component the prompt cannot be shown: the update task ends with the message,
// and the program goes on until the user closes it.
TEST(RestartPrompt, WithoutTheDialogComponentTheProgramGoesOn) {
  Probe probe;
  probe.env["PROBE_WITHOUT_DIALOGS"] = "1";
  probe.start();
  ASSERT_TRUE(probe.process->wait_for_stderr("state() called before manage() for shell::dialog::Dialogs\n"))
      << probe.process->stderr_text();
  auto window = ts::wait_for_window_of_process(probe.process->pid());
  ASSERT_TRUE(window);
  ts::close_window(*window);
  auto status = probe.process->wait_exit();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->exited_with(0)) << *status;
  EXPECT_EQ(probe.process->stdout_text().find("dialog"), std::string::npos);
  EXPECT_FALSE(fs::exists(probe.record));
}

}  // namespace
