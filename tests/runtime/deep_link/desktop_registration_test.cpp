// Registering the URL scheme with the desktop: the entry's bytes, the amendment of an existing
// entry, the desktop tools (stand-ins first on PATH, then the real ones), and a program path that
// needs escaping, started by the desktop's own launcher.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>

#include "support/process.hpp"

#include <shell/components/deep_link/desktop_entry.hpp>
#include <shell/components/deep_link/desktop_registration.hpp>
#include <shell/log.hpp>
#include <shell/paths.hpp>
#include <shell/process/unique_fd.hpp>

#include "desktop_launchers.hpp"
#include "support/command.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace dl = shell::deep_link;
namespace ts = testsupport;

// This is the entry's file name inside the applications directory, and it is also the name passed
// to xdg-mime.
const std::string file_name = "ostrel-desktop-handler.desktop";
const std::string program = "/opt/Ostrel/ostrel-desktop";
// This is the Exec value expected for program: the path in double quotes, then the field code for
// one URL.
const std::string exec = "\"/opt/Ostrel/ostrel-desktop\" %u";
// A fresh registration writes this entry byte for byte. The amendment cases also expect it
// wherever an existing entry cannot be parsed.
const std::string seven_lines =
    "[Desktop Entry]\nType=Application\nName=Ostrel\nExec=\"/opt/Ostrel/ostrel-desktop\" %u\nTerminal=false\n"
    "MimeType=x-scheme-handler/ostrel\nNoDisplay=true\n";

enum class Tool { Succeeds, Fails, Missing, NotExecutable };

// One message caught by the log sink that FakeDesktop installs.
struct LogRecord {
  shell::log::Level level;
  std::string text;
};

// A data directory and a directory of stand-in desktop tools that is all of PATH; each stand-in
// appends its name and arguments to one log.
class FakeDesktop {
 public:
  explicit FakeDesktop(Tool database = Tool::Succeeds, Tool mime = Tool::Succeeds) {
    fs::create_directories(tools());
    install("update-desktop-database", database);
    install("xdg-mime", mime);
    setenv("PATH", tools().c_str(), 1);
    shell::log::set_sink([this](shell::log::Level level, std::string_view, std::string_view text) {
      records.push_back({level, std::string(text)});
    });
  }
  // The sink captures this object, so it is detached before the object goes away.
  ~FakeDesktop() { shell::log::set_sink(nullptr); }

  fs::path applications() const { return dir_.path() / "data/applications"; }
  fs::path entry() const { return applications() / file_name; }
  fs::path tools() const { return dir_.path() / "tools"; }
  // The registration points at this fake's data directory. The program path can be overridden to
  // test escaping.
  dl::DesktopRegistration registration(std::string program_path = program) const {
    return {applications(), file_name, std::move(program_path), "Ostrel"};
  }
  std::string tool_log() const {
    return fs::exists(dir_.path() / "tools.log") ? ts::read_file(dir_.path() / "tools.log") : "";
  }
  std::string expected_tool_log(bool database = true, bool mime = true) const {
    std::string log;
    if (database) log += "update-desktop-database " + applications().string() + "\n";
    if (mime) log += "xdg-mime default " + file_name + " x-scheme-handler/ostrel\n";
    return log;
  }

  std::vector<LogRecord> records;

 private:
  // Each script appends its name, then every argument with a space before it, then a newline, to
  // tools.log, and exits 1 for Fails and 0 otherwise. For example, "xdg-mime default f
  // x-scheme-handler/ostrel" logs exactly that text plus a newline.
  void install(const std::string& name, Tool tool) {
    if (tool == Tool::Missing) return;
    const fs::path path = tools() / name;
    ts::write_file(path, "#!/bin/sh\nprintf '%s' " + name + " >>'" + (dir_.path() / "tools.log").string() +
                             "'\nprintf ' %s' \"$@\" >>'" + (dir_.path() / "tools.log").string() +
                             "'\necho >>'" + (dir_.path() / "tools.log").string() + "'\nexit " +
                             (tool == Tool::Fails ? "1" : "0") + "\n");
    fs::permissions(path, tool == Tool::NotExecutable ? fs::perms::owner_read | fs::perms::owner_write
                                                        : fs::perms::owner_all);
  }

  ts::TempDir dir_{"ostrel-desktop"};
};

// A failed stat gives 0. The tests compare inodes to tell whether a file was replaced by a new one
// or left in place.
ino_t inode_of(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST(DesktopEntry, ExecValueQuotesAndEscapesThePath) {
  struct Case {
    std::string path;
    std::string exec;
  };
  // The path is wrapped in double quotes. A double quote, dollar, backquote or backslash gets a
  // backslash, and the entry's own string escaping doubles that backslash, so the file holds two
  // backslashes (four in the C++ literal). Percent signs are doubled. Spaces, apostrophes,
  // semicolons and non-ASCII characters pass through unchanged. For example, /a"b becomes "/a\\"b"
  // %u.
  const std::vector<Case> cases = {
      {"/opt/Ostrel/ostrel-desktop", "\"/opt/Ostrel/ostrel-desktop\" %u"},
      {"/home/u/My Apps/Ostrel.AppImage", "\"/home/u/My Apps/Ostrel.AppImage\" %u"},
      {"/opt/it's;here/é", "\"/opt/it's;here/é\" %u"},
      {"/a\"b", "\"/a\\\\\"b\" %u"},
      {"/a$HOME", "\"/a\\\\$HOME\" %u"},
      {"/a`id`", "\"/a\\\\`id\\\\`\" %u"},
      {"/a\\b", "\"/a\\\\\\\\b\" %u"},
      {"/100%u/%%", "\"/100%%u/%%%%\" %u"},
  };
  for (const auto& c : cases) {
    auto value = dl::exec_value(c.path);
    ASSERT_TRUE(value.ok()) << c.path << ": " << value.error();
    EXPECT_EQ(*value, c.exec) << c.path;
  }
  // Newline, carriage return, tab, NUL and DEL are each rejected. The NUL case is built with an
  // explicit length of 4 so the NUL stays in the string. The newline case would otherwise add a
  // MimeType line of its own.
  for (const std::string& bad :
       std::vector<std::string>{"/a\nMimeType=text/html", "/a\rb", "/a\tb", std::string("/a\0b", 4), "/a\x7f"}) {
    auto value = dl::exec_value(bad);
    EXPECT_FALSE(value.ok()) << bad;
  }
}

TEST(DesktopRegistration, ANewEntryIsExactlySevenLinesAndBothToolsRun) {
  FakeDesktop desktop;
  ::umask(022);
  auto done = dl::register_scheme(desktop.registration(), "ostrel");
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(ts::read_file(desktop.entry()), seven_lines);
  // The umask of 022 set just above makes a new entry come out as 0644.
  EXPECT_EQ(fs::status(desktop.entry()).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  EXPECT_EQ(desktop.tool_log(), desktop.expected_tool_log());
  EXPECT_TRUE(desktop.records.empty());
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(desktop.applications()), fs::directory_iterator()), 1);
  // The desktop's own validator accepts it, and the escapes of an odd path.
  auto valid = ts::run_command({"/usr/bin/desktop-file-validate", desktop.entry().string()});
  EXPECT_TRUE(valid.succeeded()) << valid.out << valid.err;
  // Removing the entry makes the next registration write a new file instead of amending one. Its
  // path holds a quote, dollar, backquote, backslash and "%u", so it exercises every escape.
  fs::remove(desktop.entry());
  ASSERT_TRUE(dl::register_scheme(desktop.registration("/opt/My \"Apps\" $HOME `x` back\\slash 100%u/o"), "ostrel"));
  valid = ts::run_command({"/usr/bin/desktop-file-validate", desktop.entry().string()});
  EXPECT_TRUE(valid.succeeded()) << ts::read_file(desktop.entry()) << valid.out << valid.err;
}

// written says whether the entry has to end up as a new file, which the inode check below detects.
TEST(DesktopRegistration, AnExistingEntryIsAmendedOnlyWhenItChanges) {
  struct Case {
    std::string name;
    std::string before;
    std::string after;
    bool written;
  };
  const std::string head = "[Desktop Entry]\nType=Application\nName=Ostrel\n";
  // Our type is put first and the items are joined again with ";" and a final ";", with empty
  // items dropped. An entry that already lists our exact type and has an equal Exec is left
  // untouched. An empty file, or one with no "[Desktop Entry]" section (matched by case), is also
  // left alone. Entries that do not parse or are not UTF-8 become the seven lines. A rewrite drops
  // comments but keeps every other key, its order and other sections.
  const std::vector<Case> cases = {
      {"MimeType absent", head + "Exec=" + exec + "\n", head + "Exec=" + exec + "\nMimeType=x-scheme-handler/ostrel;\n",
       true},
      {"MimeType with other types",
       head + "Exec=" + exec + "\nMimeType=text/html;application/x-a\nNoDisplay=true\n",
       head + "Exec=" + exec + "\nMimeType=x-scheme-handler/ostrel;text/html;application/x-a;\nNoDisplay=true\n", true},
      {"empty items are dropped", head + "MimeType=;a;;b;\nExec=" + exec + "\n",
       head + "MimeType=x-scheme-handler/ostrel;a;b;\nExec=" + exec + "\n", true},
      {"empty MimeType", head + "MimeType=\nExec=" + exec + "\n",
       head + "MimeType=x-scheme-handler/ostrel;\nExec=" + exec + "\n", true},
      {"a type that only starts like ours", head + "MimeType=x-scheme-handler/ostrel2\nExec=" + exec + "\n",
       head + "MimeType=x-scheme-handler/ostrel;x-scheme-handler/ostrel2;\nExec=" + exec + "\n", true},
      {"already ours, Exec equal", seven_lines, seven_lines, false},
      {"ours among others without a final semicolon, Exec equal",
       head + "Exec=" + exec + "\nMimeType=text/html;x-scheme-handler/ostrel\n",
       head + "Exec=" + exec + "\nMimeType=text/html;x-scheme-handler/ostrel\n", false},
      {"Exec different: replaced where it stands; order, other sections and odd values kept, comments not",
       "# made by hand\n[Desktop Entry]\nType=Application\nExec=/old/path %U\nName=Ostrel\nMimeType=x-scheme-handler/"
       "ostrel;\nX-Odd=a \\s \"b\" =c\n\n[Desktop Action new]\nName=New\nExec=/old/path --new\n",
       "[Desktop Entry]\nType=Application\nExec=" + exec +
           "\nName=Ostrel\nMimeType=x-scheme-handler/ostrel;\nX-Odd=a \\s \"b\" =c\n\n[Desktop Action new]\nName=New\n"
           "Exec=/old/path --new\n",
       true},
      {"Exec absent", head + "MimeType=x-scheme-handler/ostrel;\n",
       head + "MimeType=x-scheme-handler/ostrel;\nExec=" + exec + "\n", true},
      {"both changed", head + "Exec=/old\n", head + "Exec=" + exec + "\nMimeType=x-scheme-handler/ostrel;\n", true},
      {"no Desktop Entry section", "[Other]\nExec=/old\n", "[Other]\nExec=/old\n", false},
      {"a section name differing in case", "[desktop entry]\nExec=/old\n", "[desktop entry]\nExec=/old\n", false},
      {"empty file", "", "", false},
      {"not parsable", "[Desktop Entry]\nthis line is not a key\n", seven_lines, true},
      {"unterminated header", "[Desktop Entry\nExec=/old\n", seven_lines, true},
      {"not UTF-8", "[Desktop Entry]\nName=\xff\xfe\n", seven_lines, true},
      {"carriage returns inside values are kept", head + "Comment=a\rb\nX-End=c\r\r\nExec=/old\n",
       head + "Comment=a\rb\nX-End=c\r\r\nExec=" + exec + "\nMimeType=x-scheme-handler/ostrel;\n", true},
  };
  for (const auto& c : cases) {
    FakeDesktop desktop;
    fs::create_directories(desktop.applications());
    ts::write_file(desktop.entry(), c.before);
    // The permissions are set to 0600 so the check below can tell that a rewrite carries them
    // over, rather than getting 0644 from the umask.
    fs::permissions(desktop.entry(), fs::perms::owner_read | fs::perms::owner_write);
    const ino_t before = inode_of(desktop.entry());

    auto done = dl::register_scheme(desktop.registration(), "ostrel");
    ASSERT_TRUE(done.ok()) << c.name << ": " << done.error();
    EXPECT_EQ(ts::read_file(desktop.entry()), c.after) << c.name;
    // A changed inode means the entry was replaced, and an equal one means it was not touched.
    EXPECT_EQ(inode_of(desktop.entry()) != before, c.written) << c.name;
    // A rewritten entry keeps the permissions it had.
    EXPECT_EQ(fs::status(desktop.entry()).permissions(), fs::perms::owner_read | fs::perms::owner_write) << c.name;
    // Both tools run in every case, including when the entry is left unchanged.
    EXPECT_EQ(desktop.tool_log(), desktop.expected_tool_log()) << c.name;
    // The entry is the directory's only file, so no temporary file was left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(desktop.applications()), fs::directory_iterator()), 1) << c.name;
  }
}

// Nothing takes the place of a directory or a FIFO, nor of one that a link leads to (a FIFO without
// a writer is not waited for either): the registration ends with an error before the tools run.
TEST(DesktopRegistration, AnEntryThatIsNoRegularFileIsNeitherReadNorReplaced) {
  // When linked is set, the entry is a symbolic link to a node made elsewhere. kind is the wording
  // the error uses for that node.
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    bool linked;
    std::string kind;
    fs::file_type type;
  };
  const auto directory = [](const fs::path& p) { fs::create_directories(p / "inside"); };
  const auto fifo = [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); };
  const Case cases[] = {
      {"a directory", directory, false, "a directory", fs::file_type::directory},
      {"a FIFO", fifo, false, "a FIFO", fs::file_type::fifo},
      {"a link to a FIFO", fifo, true, "a FIFO", fs::file_type::fifo},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDesktop desktop;
    fs::create_directories(desktop.applications());
    // The linked node goes in the temporary directory's root, outside the applications directory,
    // so that directory holds only the link.
    const fs::path node = c.linked ? desktop.tools().parent_path() / "elsewhere" : desktop.entry();
    c.make(node);
    if (c.linked) fs::create_symlink(node, desktop.entry());
    const ino_t before = inode_of(node);
    auto done = dl::register_scheme(desktop.registration(), "ostrel");
    ASSERT_FALSE(done.ok());
    EXPECT_TRUE(done.error().starts_with("could not write " + desktop.entry().string() + ": ")) << done.error();
    EXPECT_TRUE(done.error().ends_with(" is " + c.kind + ", not a regular file: it is left as it is")) << done.error();
    // An equal inode and type show the node itself was neither replaced nor changed into another
    // kind of file.
    EXPECT_EQ(inode_of(node), before);
    EXPECT_EQ(fs::symlink_status(node).type(), c.type);
    EXPECT_EQ(fs::is_symlink(desktop.entry()), c.linked);
    EXPECT_EQ(std::distance(fs::directory_iterator(desktop.applications()), fs::directory_iterator()), 1);
    // The tools never ran, because the write error ends the registration first.
    EXPECT_EQ(desktop.tool_log(), "");
  }
}

TEST(DesktopRegistration, TemporaryFilesOfAnInterruptedWriteAreRemoved) {
  FakeDesktop desktop;
  fs::create_directories(desktop.applications());
  ts::write_file(desktop.entry(), "[Desktop Entry]\nExec=/old\n");
  // This is a leftover named after the entry with ".tmp-" and a suffix, as a partial write would
  // leave it. The registration is expected to remove such files.
  const fs::path leftover = desktop.applications() / (file_name + ".tmp-5eed0001");
  ts::write_file(leftover, "[Desktop Entry]\nExec=/ha");
  ASSERT_TRUE(dl::register_scheme(desktop.registration(), "ostrel"));
  EXPECT_FALSE(fs::exists(leftover));
  EXPECT_EQ(std::distance(fs::directory_iterator(desktop.applications()), fs::directory_iterator()), 1);
}

TEST(DesktopRegistration, TheToolsGetNoDescriptorButTheStandardStreams) {
  FakeDesktop desktop;
  // Stand-ins that record every descriptor they were started with.
  fakes::DesktopLaunchers tools({{"update-desktop-database"}, {"xdg-mime"}});
  setenv("PATH", tools.path_variable().c_str(), 1);
  // Held without close-on-exec, as libraries in the program hold some.
  shell::process::UniqueFd inheritable(::open("/dev/null", O_RDONLY));
  ASSERT_TRUE(inheritable);
  auto done = dl::register_scheme(desktop.registration(), "ostrel");
  ASSERT_TRUE(done.ok()) << done.error();
  // Both calls are awaited, and their order has to be the database update first, then xdg-mime.
  auto calls = tools.wait_calls(2);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].name, "update-desktop-database");
  EXPECT_EQ(calls[1].name, "xdg-mime");
  for (const auto& call : calls) EXPECT_EQ(call.descriptors, (std::vector<int>{0, 1, 2})) << call.name;
}

TEST(DesktopRegistration, ToolFailures) {
  using L = shell::log::Level;
  struct Case {
    std::string name;
    Tool database, mime;
    std::optional<std::string> error;  // nothing: success
    bool database_ran, mime_ran;
    std::vector<std::pair<L, std::string>> records;
  };
  // A missing update-desktop-database is only a warning, and xdg-mime still runs. Any other
  // failure of it, and any failure of xdg-mime, is an error logged at Error level that ends the
  // registration. A tool that cannot be started never writes its log line, which is why it counts
  // as not run.
  const std::vector<Case> cases = {
      {"update-desktop-database missing",
       Tool::Missing,
       Tool::Succeeds,
       std::nullopt,
       false,
       true,
       {{L::Warn,
         "update-desktop-database not found: skipping the MIME database update; install the package "
         "desktop-file-utils to have it"}}},
      {"update-desktop-database fails",
       Tool::Fails,
       Tool::Succeeds,
       "update-desktop-database failed with exit status: 1",
       true,
       false,
       {{L::Error, "failed to run update-desktop-database: exit status: 1"}}},
      {"update-desktop-database cannot be started",
       Tool::NotExecutable,
       Tool::Succeeds,
       "could not run update-desktop-database: Permission denied (os error 13)",
       false,
       false,
       {{L::Error, "failed to run update-desktop-database: Permission denied (os error 13)"}}},
      {"xdg-mime missing",
       Tool::Succeeds,
       Tool::Missing,
       "could not run xdg-mime: No such file or directory (os error 2)",
       true,
       false,
       {{L::Error, "failed to run xdg-mime: No such file or directory (os error 2)"}}},
      {"xdg-mime fails",
       Tool::Succeeds,
       Tool::Fails,
       "xdg-mime failed with exit status: 1",
       true,
       true,
       {{L::Error, "failed to run xdg-mime: exit status: 1"}}},
  };
  for (const auto& c : cases) {
    FakeDesktop desktop(c.database, c.mime);
    auto done = dl::register_scheme(desktop.registration(), "ostrel");
    if (c.error) {
      ASSERT_FALSE(done.ok()) << c.name;
      EXPECT_EQ(done.error(), *c.error) << c.name;
    } else {
      EXPECT_TRUE(done.ok()) << c.name << ": " << done.error();
    }
    // The entry is written before the tools run.
    EXPECT_EQ(ts::read_file(desktop.entry()), seven_lines) << c.name;
    // After a failed database update, xdg-mime does not run, so its line is absent.
    EXPECT_EQ(desktop.tool_log(), desktop.expected_tool_log(c.database_ran, c.mime_ran)) << c.name;
    std::vector<std::pair<L, std::string>> records;
    for (const auto& r : desktop.records) records.emplace_back(r.level, r.text);
    EXPECT_EQ(records, c.records) << c.name;
  }
}

TEST(DesktopRegistration, APathWithAControlCharacterWritesNothing) {
  FakeDesktop desktop;
  // The newline would smuggle a MimeType key into the entry, so the path is refused.
  auto done = dl::register_scheme(desktop.registration("/opt/a\nMimeType=text/html/ostrel-desktop"), "ostrel");
  ASSERT_FALSE(done.ok());
  EXPECT_NE(done.error().find("control character"), std::string::npos) << done.error();
  // FakeDesktop creates only the tools directory, so the missing applications directory shows the
  // path was checked before anything was created.
  EXPECT_FALSE(fs::exists(desktop.applications()));
  EXPECT_EQ(desktop.tool_log(), "");

  // Nor is an existing entry touched.
  fs::create_directories(desktop.applications());
  ts::write_file(desktop.entry(), "[Desktop Entry]\nExec=/old\n");
  // A tab is refused the same way, and the old entry keeps its bytes.
  EXPECT_FALSE(dl::register_scheme(desktop.registration("/opt/a\tb"), "ostrel").ok());
  EXPECT_EQ(ts::read_file(desktop.entry()), "[Desktop Entry]\nExec=/old\n");
}

TEST(DesktopRegistration, AnUnwritableDirectoryIsAnError) {
  FakeDesktop desktop;
  // A regular file stands where the data directory should be, so creating the applications
  // directory beneath it fails.
  ts::write_file(desktop.applications().parent_path(), "a file where the data directory should be");
  auto done = dl::register_scheme(desktop.registration(), "ostrel");
  ASSERT_FALSE(done.ok());
  EXPECT_TRUE(done.error().starts_with("could not create " + desktop.applications().string() + ": ")) << done.error();
  EXPECT_EQ(desktop.tool_log(), "");
}

TEST(DesktopRegistration, WhatTheEntryNamesComesFromTheEnvironment) {
  ts::TempDir home("ostrel-home");
  // The default data home resolves under this temporary home. HOME is not restored afterwards.
  setenv("HOME", home.path().c_str(), 1);
  const std::string exe = shell::current_exe()->string();
  const std::string exe_name = shell::current_exe()->filename().string();
  shell::Config config;
  config.product_name = "Ostrel";

  struct Case {
    std::string name;
    std::optional<std::string> data_home;  // XDG_DATA_HOME, unset when nothing
    std::optional<std::string> appimage;
    std::string product_name;
    fs::path directory;
    std::string program_path;
    std::string entry_name;
  };
  // XDG_DATA_HOME counts only when it is absolute. The image path from env replaces the executable
  // as the program path, and one that is not UTF-8 is converted, as the expected value shows,
  // rather than refused. An empty product name makes the entry's name the file name.
  const std::vector<Case> cases = {
      {"defaults", std::nullopt, std::nullopt, "Ostrel", home.path() / ".local/share/applications", exe, "Ostrel"},
      {"absolute XDG_DATA_HOME", "/srv/data", std::nullopt, "Ostrel", "/srv/data/applications", exe, "Ostrel"},
      {"relative XDG_DATA_HOME is ignored", "rel/data", std::nullopt, "Ostrel",
       home.path() / ".local/share/applications", exe, "Ostrel"},
      {"self-contained image", std::nullopt, "/home/u/Apps/Ostrel 1.AppImage", "Ostrel",
       home.path() / ".local/share/applications", "/home/u/Apps/Ostrel 1.AppImage", "Ostrel"},
      {"image path not UTF-8", std::nullopt, "/home/u/\xff.AppImage", "Ostrel",
       home.path() / ".local/share/applications", "/home/u/\xef\xbf\xbd.AppImage", "Ostrel"},
      {"no product name", std::nullopt, std::nullopt, "", home.path() / ".local/share/applications", exe,
       exe_name + "-handler.desktop"},
  };
  for (const auto& c : cases) {
    // The environment persists between cases, so each case sets or clears XDG_DATA_HOME
    // explicitly.
    if (c.data_home)
      setenv("XDG_DATA_HOME", c.data_home->c_str(), 1);
    else
      unsetenv("XDG_DATA_HOME");
    config.product_name = c.product_name;
    shell::Env env;
    env.appimage = c.appimage;
    auto r = dl::desktop_registration(config, env);
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
    EXPECT_EQ(r->directory, c.directory) << c.name;
    // The file name always comes from the executable's name, whatever the product name or image
    // path.
    EXPECT_EQ(r->file_name, exe_name + "-handler.desktop") << c.name;
    EXPECT_EQ(r->program_path, c.program_path) << c.name;
    EXPECT_EQ(r->name, c.entry_name) << c.name;
  }
}

// With the real desktop tools in a home of its own: the entry becomes the scheme's default
// handler, and opening a link through the desktop starts the program at a path that needs the
// quoting's escapes, with the link as its one argument. (GIO of GLib 2.74 looks for the program
// before it expands "%%", so it refuses any entry whose program path holds '%'; the validator
// vouches for that escape instead, above.)
TEST(DesktopRegistration, TheRealDesktopStartsTheProgramForALink) {
  ts::TempDir home("ostrel-home");
  // HOME is the temporary directory itself, and the XDG homes sit beneath it, so the real xdg-mime
  // and gio read and write their settings only there.
  const std::vector<std::pair<std::string, std::string>> dirs = {
      {"HOME", ""}, {"XDG_DATA_HOME", ".local/share"}, {"XDG_CONFIG_HOME", ".config"}};
  for (const auto& [name, dir] : dirs) {
    fs::create_directories(home.path() / dir);
    setenv(name.c_str(), (home.path() / dir).c_str(), 1);
  }
  // These are unset so their values from the running session do not reach the real tools.
  unsetenv("XDG_DATA_DIRS");
  unsetenv("XDG_CONFIG_DIRS");
  unsetenv("XDG_CURRENT_DESKTOP");
  setenv("PATH", "/usr/local/bin:/usr/bin:/bin", 1);

  // The "program" writes its arguments into a pipe the test reads.
  const fs::path program_dir = home.path() / "My \"Apps\" $HOME `x` back\\slash";
  fs::create_directories(program_dir);
  const fs::path program = program_dir / "ostrel-desktop";
  const fs::path pipe = home.path() / "arguments";
  // The program's write to the FIFO waits until cat has it open, and cat's read ends when the
  // program closes it.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // The script writes each argument on a line of its own, so two arguments would show up as two
  // lines.
  ts::write_file(program, "#!/bin/sh\nfor a; do printf '%s\\n' \"$a\"; done >'" + pipe.string() + "'\n");
  fs::permissions(program, fs::perms::owner_all);

  dl::DesktopRegistration registration{home.path() / ".local/share/applications", file_name, program.string(),
                                       "Ostrel"};
  auto done = dl::register_scheme(registration, "ostrel");
  ASSERT_TRUE(done.ok()) << done.error();
  // Querying xdg-mime confirms the entry became the scheme's default handler.
  EXPECT_EQ(ts::run_checked({"xdg-mime", "query", "default", "x-scheme-handler/ostrel"}), file_name + "\n");
  auto valid = ts::run_command({"desktop-file-validate", (registration.directory / file_name).string()});
  EXPECT_TRUE(valid.succeeded()) << valid.out << valid.err;

  // The link holds "%20", "&" and "#", and it has to reach the program unchanged as one argument.
  const std::string link = "ostrel://x/p?tab=1&q=%20a#top";
  // gio starts the program and returns; reading the pipe waits for the program to write. The
  // program stays in gio's process group, which ends only with this test.
  ts::Process reader({"cat", pipe.string()});
  ts::Process open({"gio", "open", link});
  auto opened = open.wait_exit();
  ASSERT_TRUE(opened && opened->exited_with(0)) << open.stderr_text();
  // The wait is capped at thirty seconds, so a desktop that never starts the program fails the
  // test instead of hanging it.
  auto status = reader.wait_exit(30s);
  ASSERT_TRUE(status) << "the desktop did not start " << program;
  // Exactly one line with the link proves the program got one argument, unsplit and unescaped.
  EXPECT_EQ(reader.stdout_text(), link + "\n");
}

}  // namespace
