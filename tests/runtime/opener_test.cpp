// The desktop URL opener against fake launchers first on PATH: which launchers run, in what
// order, how each is started, and what the result is when they fail.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

#include <shell/components/opener.hpp>
#include <shell/process/unique_fd.hpp>

#include "desktop_launchers.hpp"

namespace {

using fakes::DesktopLaunchers;
using fakes::FakeLauncher;
using shell::opener::launchers;
using shell::opener::open_with;

// The launchers' PATH for one test: the fakes alone, so the machine's own tools are never run.
class PathFor {
 public:
  explicit PathFor(const DesktopLaunchers& fakes) {
    if (const char* p = std::getenv("PATH")) saved_ = p;
    ::setenv("PATH", fakes.path_variable().c_str(), 1);
  }
  ~PathFor() { ::setenv("PATH", saved_.c_str(), 1); }

 private:
  std::string saved_;
};

std::vector<std::string> names(const std::vector<fakes::LauncherCall>& calls) {
  std::vector<std::string> out;
  for (const auto& c : calls) out.push_back(c.name);
  return out;
}

TEST(Opener, LauncherListAndItsArguments) {
  auto plain = launchers("https://example.com/a?b=c", false);
  ASSERT_EQ(plain.size(), 6u);
  const std::vector<std::pair<std::string, std::vector<std::string>>> expected = {
      {"xdg-open", {"https://example.com/a?b=c"}},        {"gio", {"open", "https://example.com/a?b=c"}},
      {"gnome-open", {"https://example.com/a?b=c"}},      {"kde-open6", {"--", "https://example.com/a?b=c"}},
      {"kde-open5", {"--", "https://example.com/a?b=c"}}, {"kde-open", {"--", "https://example.com/a?b=c"}}};
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(plain[i].program, expected[i].first);
    EXPECT_EQ(plain[i].args, expected[i].second) << plain[i].program;
    EXPECT_TRUE(plain[i].extra_env.empty());
  }

  // A target that would read as an option gets "./" where the tool takes no "--".
  auto dashed = launchers("--help", false);
  EXPECT_EQ(dashed[0].args, std::vector<std::string>{"./--help"});
  EXPECT_EQ(dashed[1].args, (std::vector<std::string>{"open", "./--help"}));
  EXPECT_EQ(dashed[2].args, std::vector<std::string>{"./--help"});
  EXPECT_EQ(dashed[3].args, (std::vector<std::string>{"--", "--help"}));

  // Under WSL the Windows side is tried first.
  auto wsl = launchers("mailto:a@b.c", true);
  ASSERT_EQ(wsl.size(), 7u);
  EXPECT_EQ(wsl[0].program, "powershell.exe");
  EXPECT_EQ(wsl[1].program, "xdg-open");
}

// Long enough for any launcher that exits to be seen exiting, however loaded the machine: the
// cases that count exits must not find a slow one still running at the usual limit.
constexpr std::chrono::milliseconds until_it_exits{60'000};

struct Scenario {
  const char* what;
  std::vector<FakeLauncher> installed;
  std::vector<std::string> expected_calls;
  std::optional<std::string> expected_error;  // nullopt: success
};

TEST(Opener, TriesLaunchersInOrderAndReportsTheRightFailure) {
  const std::string missing_kde_open = "could not start `kde-open`: No such file or directory (os error 2)";
  const std::vector<Scenario> scenarios = {
      {"the first that exits with 0 ends the search", {{"xdg-open"}, {"gio"}}, {"xdg-open"}, std::nullopt},
      {"failures and missing tools are passed over",
       {{"xdg-open", 1}, {"gnome-open"}, {"kde-open"}},
       {"xdg-open", "gnome-open"},
       std::nullopt},
      {"no launcher installed: the last start failure", {}, {}, missing_kde_open},
      {"an exit failure then a missing tool: the exit failure",
       {{"xdg-open", 1}},
       {"xdg-open"},
       "`xdg-open` exited with exit status: 1"},
      {"several exit failures: the first",
       {{"gio", 3}, {"kde-open5", 4}},
       {"gio", "kde-open5"},
       "`gio` exited with exit status: 3"},
  };
  for (const auto& s : scenarios) {
    SCOPED_TRACE(s.what);
    DesktopLaunchers fakes(s.installed);
    PathFor path(fakes);
    auto result = open_with(launchers("https://example.com/", false), until_it_exits);
    if (s.expected_error) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), *s.expected_error);
    } else {
      EXPECT_TRUE(result) << result.error();
    }
    // A launcher that exits with 0 may still be writing down its call when open_with returns.
    EXPECT_EQ(names(fakes.wait_calls(s.expected_calls.size())), s.expected_calls);
  }
}

TEST(Opener, StartsEachLauncherDetachedWithOnlyNullStreamsAndTheProgramsEnvironment) {
  DesktopLaunchers fakes({{"xdg-open", 1}, {"gio", 0}});
  PathFor path(fakes);
  // Held without close-on-exec, as libraries in the program hold some.
  shell::process::UniqueFd inheritable(::open("/dev/null", O_RDONLY));
  ASSERT_TRUE(inheritable);
  ::setenv("FAKE_LAUNCHER_MARK", "inherited", 1);
  auto result = open_with(launchers("-rf", false), until_it_exits);
  ::unsetenv("FAKE_LAUNCHER_MARK");
  ASSERT_TRUE(result) << result.error();
  auto calls = fakes.wait_calls(2);
  ASSERT_EQ(names(calls), (std::vector<std::string>{"xdg-open", "gio"}));
  EXPECT_EQ(calls[0].args, std::vector<std::string>{"./-rf"});
  EXPECT_EQ(calls[1].args, (std::vector<std::string>{"open", "./-rf"}));
  for (const auto& call : calls) {
    EXPECT_EQ(call.session, call.pid) << call.name << " leads a session of its own";
    EXPECT_NE(call.session, ::getsid(0));
    EXPECT_EQ(call.streams, (std::vector<std::string>{"/dev/null", "/dev/null", "/dev/null"}));
    EXPECT_EQ(call.descriptors, (std::vector<int>{0, 1, 2})) << call.name << " gets no other descriptor";
    EXPECT_EQ(call.env.at("FAKE_LAUNCHER_MARK"), "inherited");
    EXPECT_EQ(call.env.at("SHELL_OPEN_TARGET"), "");
  }
}

TEST(Opener, UnderWslTheWindowsSideGetsTheTargetThroughItsEnvironment) {
  DesktopLaunchers fakes({{"powershell.exe"}, {"xdg-open"}});
  PathFor path(fakes);
  ::setenv("WSLENV", "USERPROFILE/p", 1);
  auto result = open_with(launchers("https://example.com/?q='x'", true));
  ::unsetenv("WSLENV");
  ASSERT_TRUE(result) << result.error();
  auto calls = fakes.wait_calls(1);
  ASSERT_EQ(names(calls), std::vector<std::string>{"powershell.exe"});
  ASSERT_EQ(calls[0].args.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(calls[0].args.begin(), calls[0].args.begin() + 3),
            (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-Command"}));
  EXPECT_NE(calls[0].args[3].find("$env:SHELL_OPEN_TARGET"), std::string::npos);
  EXPECT_EQ(calls[0].env.at("SHELL_OPEN_TARGET"), "https://example.com/?q='x'");
  EXPECT_EQ(calls[0].env.at("WSLENV"), "USERPROFILE/p:SHELL_OPEN_TARGET");

  // Outside WSL the Windows launcher is never tried, even where it is installed.
  auto plain = open_with(launchers("https://example.com/", false));
  ASSERT_TRUE(plain);
  EXPECT_EQ(names(fakes.wait_calls(2)), (std::vector<std::string>{"powershell.exe", "xdg-open"}));
}

bool is_gone(pid_t pid) { return !std::filesystem::exists("/proc/" + std::to_string(pid)); }

TEST(Opener, ALauncherStillRunningCountsAsSuccessAndIsReapedWhenItEnds) {
  DesktopLaunchers fakes({{.name = "xdg-open", .exit_status = 0, .keeps_running = true}, {"gio"}});
  PathFor path(fakes);
  auto result = open_with(launchers("https://example.com/", false));
  ASSERT_TRUE(result) << result.error();
  auto calls = fakes.wait_calls(1);
  ASSERT_EQ(names(calls), std::vector<std::string>{"xdg-open"});
  const pid_t pid = calls[0].pid;
  EXPECT_FALSE(is_gone(pid));

  // Once it ends, its waiter reaps it: no zombie is left behind.
  fakes.release();
  bool gone = false;
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       !(gone = is_gone(pid)) && std::chrono::steady_clock::now() < end;)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(gone) << "launcher " << pid << " was not reaped";
  EXPECT_EQ(names(fakes.calls()), std::vector<std::string>{"xdg-open"});
}

}  // namespace
