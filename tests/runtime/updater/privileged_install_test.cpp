// Installing deb and rpm packages through the desktop's tools. Stand-ins for pkexec, zenity,
// kdialog and sudo are the only programs on PATH; each records how it was called, the package it
// was given and what it read, and ends as the case says.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include <shell/components/updater/child_process.hpp>
#include <shell/components/updater/privileged_install.hpp>

#include "install_test_support.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace shell::updater;
using namespace updatetest;
using shell::log::Level;

const std::string deb_package = std::string("!<arch>\ndebian-binary   1700000000  0     0     100644  4         `\n2.0\n") +
                                std::string(4096, 'd');
// Six leading bytes and 200 filler bytes make 206 in all, above the 97 bytes that
// RefusesWhatIsNotAPackageOfItsKind finds to be the shortest rpm that passes.
const std::string rpm_package = std::string("\xED\xAB\xEE\xDB\x03\x00", 6) + std::string(200, 'r');
const std::string zenity_call =
    "zenity --password --title=Authentication Required --text=Enter your password to install the update:";
const std::string kdialog_call = "kdialog --password Enter your password to install the update:";

// How one stand-in behaves; a tool without behaviour is not on PATH.
struct Tool {
  int code = 0;
  std::string output{};      // zenity, kdialog: what they print
  int plain_code = 0;        // sudo: the status without -S
  bool noisy = false;        // sudo -S: prints 8 MiB on each stream before it reads its input
};

using ToolSet = std::map<std::string, Tool>;

// Fills a temporary bin directory with shell scripts, one per tool in the ToolSet. Each script
// appends its own command line to a shared calls file. The cases point PATH at bin() so that these
// scripts are the only programs found. The record files sit beside bin in the same temporary
// directory and are removed with it.
class FakeTools {
 public:
  explicit FakeTools(const ToolSet& tools) {
    // The directory must exist before install writes any script into it; dir_ is already built
    // here because members are initialised before the constructor body runs.
    fs::create_directories(bin());
    // A tool missing from the set gets no script, so the code under test meets it as a program
    // that is not installed.
    for (const auto& [name, tool] : tools) install(name, tool);
  }
  fs::path bin() const { return dir_.path() / "bin"; }
  // The root holds the calls file, the dialogs' .out files, the .package copies and sudo.stdin.
  fs::path record() const { return dir_.path(); }

  // Returns one entry per invocation in the order the tools ran, because every script appends. No
  // tool running leaves no calls file, so the result is then empty.
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    if (!fs::exists(record() / "calls")) return out;
    std::istringstream in(ts::read_file(record() / "calls"));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  // nullopt tells "never written" apart from "written empty". For example, sudo.stdin stays absent
  // unless sudo ran with -S.
  std::optional<std::string> recorded(const std::string& name) const {
    if (!fs::exists(record() / name)) return std::nullopt;
    return ts::read_file(record() / name);
  }

 private:
  void install(const std::string& name, const Tool& tool) {
    const std::string r = record().string();
    // Writes the name, then " arg" for each argument, then a newline. An argument that contains
    // spaces therefore reads like several, and the expected call strings rely on this joined form.
    std::string script = "#!/bin/sh\n{ printf '%s' '" + name + "'; for a in \"$@\"; do printf ' %s' \"$a\"; done; echo; } >> '" +
                         r + "/calls'\n";
    // The dialog output is kept in a file and printed with cat, so invalid UTF-8, carriage returns
    // and extra lines reach the caller unchanged.
    if (name == "zenity" || name == "kdialog") {
      ts::write_file(record() / (name + ".out"), tool.output);
      script += "/usr/bin/cat '" + r + "/" + name + ".out'\nexit " + std::to_string(tool.code) + "\n";
    } else {
      // The empty loop leaves $last holding the final argument, the package path. The script
      // copies that file before exiting, while the installer's temporary directory still exists,
      // so the test can compare the bytes afterwards.
      script += "for last; do :; done\n/usr/bin/cp \"$last\" '" + r + "/" + name + ".package'\n";
      if (name == "sudo") {
        // Only sudo -S reads input. It saves all of it in sudo.stdin and exits with code; any
        // other sudo call exits with plain_code without reading.
        script += "if [ \"$1\" = -S ]; then\n";
        // 8388608 bytes is 8 MiB per stream, far more than a pipe buffers. head blocks until the
        // caller drains both stdout and stderr, and only then does sudo read the password.
        if (tool.noisy) script += "/usr/bin/head -c 8388608 /dev/zero\n/usr/bin/head -c 8388608 /dev/zero >&2\n";
        script += "/usr/bin/cat > '" + r + "/sudo.stdin'\nexit " + std::to_string(tool.code) + "\nfi\nexit " +
                  std::to_string(tool.plain_code) + "\n";
      } else {
        script += "exit " + std::to_string(tool.code) + "\n";
      }
    }
    write_executable(bin() / name, script);
  }

  // The name is the prefix for the temporary directory that holds both bin and the records.
  ts::TempDir dir_{"fake-tools"};
};

// One row of the chain table: the tools present, the calls expected in order, the result, what
// sudo -S read and the tool named in the debug line.
struct ChainCase {
  const char* name;
  ToolSet tools;
  std::vector<std::string> calls;  // "{pkg}" stands for the package file's path
  std::string outcome;             // "ok" or the error
  std::optional<std::string> password_line{};  // what sudo -S read
  std::string installed_with{};   // the debug record's tool
  SystemPackage kind = SystemPackage::Deb;
};

// Makes gtest print only the case's name in failure messages, not the whole struct.
void PrintTo(const ChainCase& c, std::ostream* out) { *out << c.name; }

class Chain : public testing::TestWithParam<ChainCase> {};

TEST_P(Chain, TriesEachWayInOrderAndRemovesItsDirectory) {
  const ChainCase& c = GetParam();
  FakeTools tools(c.tools);
  ts::TempDir candidate("candidate");
  ScopedEnv env({{"PATH", tools.bin().string()}});
  LogCapture log;

  const std::string& package = c.kind == SystemPackage::Deb ? deb_package : rpm_package;
  // The first candidate cannot be created, so a working installer must use the second; the regex
  // below proves which one it used.
  auto result = install_system_package(c.kind, package, {"/nonexistent/candidate", candidate.path()});
  EXPECT_EQ(result.ok() ? "ok" : result.error(), c.outcome);

  // The package went to the first candidate that could hold it, under the runtime's name.
  const std::string extension = c.kind == SystemPackage::Deb ? "deb" : "rpm";
  const auto calls = tools.calls();
  ASSERT_FALSE(calls.empty());
  // The directory is shell_<ext>_update plus six letters or digits and holds package.<ext>. A path
  // under any other candidate does not match.
  const std::regex package_path(candidate.path().string() + "/shell_" + extension + "_update[A-Za-z0-9]{6}/package\\." + extension);
  std::string pkg;
  for (const auto& call : calls) {
    // The package path is the last word of a call. If two calls named different paths, only the
    // last would replace {pkg}, and the comparison of calls below would fail.
    std::string last = call.substr(call.rfind(' ') + 1);
    if (std::regex_match(last, package_path)) pkg = last;
  }
  std::vector<std::string> expected;
  for (std::string call : c.calls) {
    if (auto at = call.find("{pkg}"); at != std::string::npos) {
      ASSERT_FALSE(pkg.empty()) << "no installer was given the package: " << testing::PrintToString(calls);
      // 5 is the length of "{pkg}".
      call.replace(at, 5, pkg);
    }
    expected.push_back(call);
  }
  EXPECT_EQ(calls, expected);
  // Only pkexec and sudo copy the package; a tool that never ran leaves no copy and is skipped.
  for (const char* tool : {"pkexec", "sudo"})
    if (auto copy = tools.recorded(std::string(tool) + ".package")) {
      EXPECT_TRUE(*copy == package) << tool;
    }
  EXPECT_EQ(tools.recorded("sudo.stdin"), c.password_line);

  std::vector<std::string> debug;
  // A successful row expects exactly one debug line naming the tool that worked; every_way_fails
  // expects none.
  if (!c.installed_with.empty()) debug.push_back("installed \"" + pkg + "\" with " + c.installed_with);
  EXPECT_EQ(log.texts("shell::updater", Level::Debug), debug);
  EXPECT_TRUE(fs::is_empty(candidate.path())) << "the temporary directory is removed whatever the outcome";
}

// Every installer call ends its options with -- before the package path.
const std::string pkexec_call = "pkexec dpkg -i -- {pkg}";
const std::string gui_sudo_call = "sudo -S dpkg -i -- {pkg}";
const std::string sudo_call = "sudo dpkg -i -- {pkg}";

// The rows fix the order: pkexec, then a zenity password, then a kdialog one, each fed to sudo -S
// ("GUI sudo"), and finally plain sudo. A dialog that yields a password ends the asking, which is
// why kdialog is never called after zenity succeeds. The password is trimmed and given one
// newline. Each invalid UTF-8 byte becomes the replacement character. With no password, sudo -S is
// skipped. In sudo_that_writes_much_before_it_reads, plain_code 1 shows the success came from sudo
// -S.
INSTANTIATE_TEST_SUITE_P(
    Table, Chain,
    testing::Values(
        ChainCase{"pkexec", {{"pkexec", {0}}, {"zenity", {0, "pw"}}, {"sudo", {0}}}, {pkexec_call}, "ok", std::nullopt, "pkexec"},
        ChainCase{"pkexec_refused_then_zenity",
                  {{"pkexec", {126}}, {"zenity", {0, "  hunter2 \t\n"}}, {"kdialog", {0, "other"}}, {"sudo", {0}}},
                  {pkexec_call, zenity_call, gui_sudo_call}, "ok", "hunter2\n", "GUI sudo"},
        ChainCase{"no_pkexec_zenity_cancelled_then_kdialog",
                  {{"zenity", {1, "ignored"}}, {"kdialog", {0, "p\xC3\xA4ssword\n"}}, {"sudo", {0}}},
                  {zenity_call, kdialog_call, gui_sudo_call}, "ok", "p\xC3\xA4ssword\n", "GUI sudo"},
        ChainCase{"password_that_is_not_utf8",
                  {{"zenity", {0, "\xFF pw\xC3 \n"}}, {"sudo", {0}}},
                  {zenity_call, gui_sudo_call}, "ok", "\xEF\xBF\xBD pw\xEF\xBF\xBD\n", "GUI sudo"},
        // Only the first line is the password; a second one would be the installer's input.
        ChainCase{"dialog_output_of_more_than_one_line",
                  {{"zenity", {0, "pw\nyes\n"}}, {"sudo", {0}}},
                  {zenity_call, gui_sudo_call}, "ok", "pw\n", "GUI sudo"},
        ChainCase{"no_password_then_plain_sudo",
                  {{"kdialog", {1}}, {"sudo", {0, "", 0}}},
                  {kdialog_call, sudo_call}, "ok", std::nullopt, "sudo"},
        ChainCase{"gui_sudo_fails_then_plain_sudo",
                  {{"pkexec", {1}}, {"zenity", {0, "wrong"}}, {"sudo", {1, "", 0}}},
                  {pkexec_call, zenity_call, gui_sudo_call, sudo_call}, "ok", "wrong\n", "sudo"},
        ChainCase{"every_way_fails",
                  {{"pkexec", {1}}, {"zenity", {1}}, {"kdialog", {1}}, {"sudo", {1, "", 1}}},
                  {pkexec_call, zenity_call, kdialog_call, sudo_call}, "Failed to install package"},
        ChainCase{"sudo_that_writes_much_before_it_reads",
                  {{"zenity", {0, "pw"}}, {"sudo", {0, "", 1, true}}},
                  {zenity_call, gui_sudo_call}, "ok", "pw\n", "GUI sudo"},
        ChainCase{"rpm", {{"pkexec", {0}}}, {"pkexec rpm -U -- {pkg}"}, "ok", std::nullopt, "pkexec", SystemPackage::Rpm},
        ChainCase{"rpm_through_sudo", {{"zenity", {0, "pw"}}, {"sudo", {0}}}, {zenity_call, "sudo -S rpm -U -- {pkg}"}, "ok",
                  "pw\n", "GUI sudo", SystemPackage::Rpm}),
    [](const testing::TestParamInfo<ChainCase>& info) { return std::string(info.param.name); });

TEST(PrivilegedInstall, DialogPasswordIsTheTrimmedFirstLine) {
  // The rows show that leading empty lines are skipped, that a lone \r ends a line as \n does, and
  // that whitespace-only output gives an empty password.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  hunter2 \t\n", "hunter2"},
      {"pw\r\nsecond line\n", "pw"},
      {"\n\n pw \nsecond", "pw"},
      {"pw\rsecond", "pw"},
      {"\xFF pw\xC3 \n", "\xEF\xBF\xBD pw\xEF\xBF\xBD"},
      {" \n\t", ""},
  };
  for (const auto& [output, expected] : cases) {
    // A fresh SecretText for each row, because append_dialog_password adds to what the SecretText
    // already holds.
    SecretText password;
    append_dialog_password(output, password);
    EXPECT_EQ(password.view(), expected) << testing::PrintToString(output);
  }
}

TEST(PrivilegedInstall, NoToolAtAllEndsWithTheSystemsMessage) {
  // With no tool at all, the error is the system's message for a missing program, not the chain's
  // "Failed to install package".
  FakeTools tools(ToolSet{});
  ts::TempDir candidate("candidate");
  ScopedEnv env({{"PATH", tools.bin().string()}});
  auto result = install_system_package(SystemPackage::Deb, deb_package, {candidate.path()});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "No such file or directory (os error 2)");
  EXPECT_TRUE(fs::is_empty(candidate.path()));
}

TEST(PrivilegedInstall, RefusesWhatIsNotAPackageOfItsKind) {
  FakeTools tools(ToolSet{{"pkexec", {0}}});
  ts::TempDir candidate("candidate");
  ScopedEnv env({{"PATH", tools.bin().string()}});
  struct Case {
    SystemPackage kind;
    std::string package;
    bool warned;
  };
  // The first three rows fail the deb check and log its warning: a name cut short before the end
  // of "debian-binary", a different first member, and rpm bytes. The rpm rows log nothing. 96
  // bytes is one short of the length that passes.
  const std::vector<Case> cases = {
      {SystemPackage::Deb, "!<arch>\ndebian-binar", true},
      {SystemPackage::Deb, "!<arch>\ncontrol.tar.gz " + std::string(100, 'x'), true},
      {SystemPackage::Deb, rpm_package, true},
      {SystemPackage::Rpm, rpm_package.substr(0, 96), false},
      {SystemPackage::Rpm, deb_package, false},
  };
  for (const auto& c : cases) {
    LogCapture log;
    auto result = install_system_package(c.kind, c.package, {candidate.path()});
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "invalid updater binary format");
    EXPECT_EQ(log.texts("shell::updater", Level::Warn),
              c.warned ? std::vector<std::string>{"update is not a valid deb package"} : std::vector<std::string>{});
  }
  // The format check comes before any tool runs and before any directory is made.
  EXPECT_TRUE(tools.calls().empty());
  EXPECT_TRUE(fs::is_empty(candidate.path()));

  // Exactly the shortest packages that pass.
  EXPECT_TRUE(install_system_package(SystemPackage::Deb, "!<arch>\ndebian-binary", {candidate.path()}).ok());
  EXPECT_TRUE(install_system_package(SystemPackage::Rpm, rpm_package.substr(0, 97), {candidate.path()}).ok());
}

TEST(PrivilegedInstall, NoUsableDirectory) {
  FakeTools tools(ToolSet{{"pkexec", {0}}});
  ScopedEnv env({{"PATH", tools.bin().string()}});
  ts::TempDir dir("candidate");
  const fs::path file = dir.path() / "a-file";
  ts::write_file(file, "");
  // /nonexistent cannot be created, and a regular file cannot hold a directory, so no candidate
  // works and no tool is called.
  auto result = install_system_package(SystemPackage::Deb, deb_package, {"/nonexistent", file});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "failed to create temporary directory");
  EXPECT_TRUE(tools.calls().empty());
}

// sudo that needs no password ends without reading its input; more input than a pipe holds makes
// sure the write meets the closed pipe.
TEST(ChildProcess, AChildThatLeavesItsInputUnreadIsJudgedByItsStatus) {
  // 1 MiB of input, more than a pipe holds, so the write is still going when the child exits and
  // closes the pipe.
  const SecretText input(std::string(1 << 20, 'p'));
  // true exits without reading; the result follows its status, not the failed write.
  auto done = run_with_input({"true"}, input);
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_TRUE(done->success());
  auto failed = run_with_input({"false"}, input);
  ASSERT_TRUE(failed.ok()) << failed.error();
  EXPECT_EQ(failed->code, 1);
  // A program that cannot be started is an error, unlike a program that ran and failed.
  auto missing = run_with_input({"/nonexistent/sudo"}, input);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

}  // namespace
