// Replacing a file, beyond the plain case: only a regular file, or an empty place, is ever
// replaced, whatever the path or its link leads to and whatever takes its place meanwhile; a file
// system without locks; and a process that ends while a replacement is part-way.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <shell/log.hpp>
#include <shell/replace_file.hpp>

#include "no_file_locks.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace ts = testsupport;

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Which file system object a name stands for, not following a link.
struct Identity {
  dev_t dev = 0;
  ino_t ino = 0;
  mode_t mode = 0;
  dev_t rdev = 0;
  bool operator==(const Identity&) const = default;
};

Identity identity_of(const fs::path& path) {
  struct stat info{};
  if (::lstat(path.c_str(), &info) != 0) return {};
  return {info.st_dev, info.st_ino, info.st_mode, info.st_rdev};
}

void make_fifo(const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0) << path; }

void make_socket(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
  ::close(fd);
}

void make_directory(const fs::path& path) {
  fs::create_directories(path / "inside");
  ts::write_file(path / "inside/kept.txt", "kept");
}

// A private copy of /dev/null (character device 1,3), where this process may make device nodes;
// the error of mknod where it may not.
int make_null_device(const fs::path& path) {
  return ::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0 ? 0 : errno;
}

struct Node {
  const char* kind;
  std::function<void(const fs::path&)> make;
};

// The warnings written while it lives.
class Warnings {
 public:
  Warnings() {
    shell::log::set_sink([this](shell::log::Level level, std::string_view, std::string_view text) {
      std::lock_guard lock(mutex_);
      if (level == shell::log::Level::Warn) texts_.emplace_back(text);
    });
  }
  ~Warnings() { shell::log::set_sink(nullptr); }
  std::vector<std::string> texts() const {
    std::lock_guard lock(mutex_);
    return texts_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> texts_;
};

// Replaces `named`, which is `node` or a symbolic link to it, and expects the replacement refused
// with a warning, with the node and everything around it as it was.
void expect_left_alone(const fs::path& named, const fs::path& node, const std::string& kind) {
  SCOPED_TRACE(named.string() + (named == node ? "" : " -> " + node.string()));
  const Identity named_before = identity_of(named), node_before = identity_of(node);
  const auto beside_named = names_in(named.parent_path()), beside_node = names_in(node.parent_path());
  Warnings warnings;

  auto result = shell::replace_file(named, "new content");
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find(" is " + kind + ", not a regular file"), std::string::npos) << result.error();
  EXPECT_EQ(warnings.texts(), std::vector<std::string>{result.error()});
  EXPECT_TRUE(identity_of(named) == named_before);
  EXPECT_TRUE(identity_of(node) == node_before);
  EXPECT_EQ(names_in(named.parent_path()), beside_named);
  EXPECT_EQ(names_in(node.parent_path()), beside_node);
}

// The node at the path itself, and at the end of a symbolic link from another directory (as
// ~/.config/com.ostrel.app/.window-state.json -> /dev/null is), absolute or relative.
void expect_left_alone_however_named(const Node& node) {
  SCOPED_TRACE(node.kind);
  ts::TempDir dir;
  const fs::path config = dir.path() / "config", devices = dir.path() / "devices";
  fs::create_directories(config);
  fs::create_directories(devices);
  node.make(config / ".state.json");
  node.make(devices / "node");
  if (testing::Test::HasFatalFailure()) return;
  fs::create_symlink(devices / "node", config / ".absolute.json");
  fs::create_symlink("../devices/node", config / ".relative.json");
  fs::create_symlink(".relative.json", config / ".chained.json");

  expect_left_alone(config / ".state.json", config / ".state.json", node.kind);
  for (const char* link : {".absolute.json", ".relative.json", ".chained.json"})
    expect_left_alone(config / link, devices / "node", node.kind);
  EXPECT_EQ(fs::read_symlink(config / ".absolute.json"), devices / "node");
}

TEST(ReplaceFile, OnlyARegularFileIsReplacedDirectlyOrThroughALink) {
  const Node nodes[] = {
      {"a FIFO", make_fifo},
      {"a socket", make_socket},
      {"a directory", make_directory},
  };
  for (const Node& node : nodes) expect_left_alone_however_named(node);
}

TEST(ReplaceFile, ADeviceNodeIsNeverReplaced) {
  ts::TempDir probe;
  if (const int error = make_null_device(probe.path() / "null"))
    GTEST_SKIP() << "this process may not make device nodes (mknod: " << std::strerror(error) << ")";
  expect_left_alone_however_named(
      {"a character device", [](const fs::path& p) { ASSERT_EQ(make_null_device(p), 0) << p; }});
}

// The place is looked at before anything is written, and what the rename puts the new file over is
// checked once more: something that takes its place while the new content is written stays.
TEST(ReplaceFile, WhatTakesThePlaceDuringTheWriteIsLeftAlone) {
  struct Case {
    const char* name;
    bool file_before;
    bool through_link;
    std::function<void(const fs::path&)> meanwhile;  // done to the target during the write
    bool replaced;
  };
  const auto fifo_instead = [](const fs::path& p) {
    fs::remove(p);
    make_fifo(p);
  };
  const auto other_file_instead = [](const fs::path& p) {
    ts::write_file(p.string() + ".other", "other");
    fs::rename(p.string() + ".other", p);
  };
  const Case cases[] = {
      {"a FIFO in the file's place", true, false, fifo_instead, false},
      {"a FIFO in the empty place", false, false, make_fifo, false},
      {"a socket in the empty place", false, false, make_socket, false},
      {"a FIFO in the place of the linked file", true, true, fifo_instead, false},
      {"another regular file", true, false, other_file_instead, true},
      {"a regular file in the empty place", false, false, [](const fs::path& p) { ts::write_file(p, "other"); },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ts::TempDir dir;
    const fs::path target = dir.path() / "target.json";
    const fs::path named = c.through_link ? dir.path() / "link.json" : target;
    if (c.file_before) ts::write_file(target, "old");
    if (c.through_link) fs::create_symlink(target, named);
    Warnings warnings;
    auto result = shell::replace_file(named, "new", [&](int fd, std::string_view bytes) {
      c.meanwhile(target);
      return shell::write_all(fd, bytes);
    });
    std::vector<std::string> expected_names = {"target.json"};
    if (c.through_link) expected_names.insert(expected_names.begin(), "link.json");
    EXPECT_EQ(names_in(dir.path()), expected_names);
    if (c.replaced) {
      EXPECT_TRUE(result) << result.error();
      EXPECT_EQ(ts::read_file(target), "new");
      continue;
    }
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find("not a regular file"), std::string::npos) << result.error();
    EXPECT_EQ(warnings.texts(), std::vector<std::string>{result.error()});
    EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(target))) << "the new file took its place";
  }
}

// Where flock fails (an NFS home without a lock manager), saves work all the same and leave
// nothing beside the file, also when they fail, and a failure names its cause.
TEST(ReplaceFile, WorksWhereFilesCannotBeLocked) {
  ts::TempDir dir;
  const fs::path file = dir.path() / ".window-state.json";
  ts::NoFileLocks no_locks;
  for (const char* content : {"first", "second", "third"}) {
    auto saved = shell::replace_file(file, content);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(ts::read_file(file), content);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{".window-state.json"});
  }

  auto disk_full = [](int, std::string_view) {
    errno = ENOSPC;
    return false;
  };
  auto failed = shell::replace_file(file, "fourth", disk_full);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("No space left on device"), std::string::npos) << failed.error();
  EXPECT_EQ(ts::read_file(file), "third");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{".window-state.json"});

  auto nowhere = shell::replace_file(dir.path() / "missing/.window-state.json", "text");
  ASSERT_FALSE(nowhere);
  EXPECT_NE(nowhere.error().find("No such file or directory"), std::string::npos) << nowhere.error();
}

// Runs `check` in a child process (what it does cannot be undone in this one) and gives its
// description of the first thing that was wrong, empty when all was right.
std::string in_child_process(const std::function<std::string()>& check) {
  int report[2];
  if (::pipe(report) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(report[0]);
    const std::string wrong = check();
    (void)!::write(report[1], wrong.data(), wrong.size());
    _exit(0);
  }
  ::close(report[1]);
  std::string wrong;
  char buffer[512];
  for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;) wrong.append(buffer, size_t(n));
  ::close(report[0]);
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return "the child did not end well";
  return wrong;
}

// The end of the process does not wait for a replacement that is part-way: what it was writing
// goes, the old file stays, and nothing is renamed any more.
TEST(ReplaceFile, AbandonedReplacementsLeaveTheOldFileAndNothingBeside) {
  ts::TempDir dir;
  const fs::path file = dir.path() / "Ostrel.AppImage";
  ts::write_file(file, "old image");
  const std::string wrong = in_child_process([&]() -> std::string {
    std::promise<void> half_written, go_on;
    auto resumed = go_on.get_future().share();
    Result<void> result;
    std::thread writer([&] {
      result = shell::replace_file(file, "the new image", [&](int fd, std::string_view bytes) {
        bool ok = shell::write_all(fd, bytes.substr(0, bytes.size() / 2));
        half_written.set_value();
        resumed.wait();
        return ok && shell::write_all(fd, bytes.substr(bytes.size() / 2));
      });
    });
    half_written.get_future().wait();
    if (names_in(dir.path()).size() != 2) return "no temporary file while writing";
    shell::abandon_replacements();
    const auto after_abandon = names_in(dir.path());
    go_on.set_value();
    writer.join();
    if (after_abandon != std::vector<std::string>{"Ostrel.AppImage"}) return "a file was left beside at the end";
    if (result) return "the abandoned replacement renamed its file";
    if (result.error().find("the process is ending") == std::string::npos) return "wrong error: " + result.error();
    if (ts::read_file(file) != "old image") return "the old file is gone";
    if (names_in(dir.path()) != std::vector<std::string>{"Ostrel.AppImage"}) return "the writer left a file beside";
    if (shell::replace_file(file, "later")) return "a later replacement was made";
    if (names_in(dir.path()) != std::vector<std::string>{"Ostrel.AppImage"}) return "a later one left a file beside";
    return "";
  });
  EXPECT_EQ(wrong, "");
  EXPECT_EQ(ts::read_file(file), "old image");
}

}  // namespace
