// Replacing an application image, on stand-in images (a small program that records its runs):
// the new image takes the old one's place whole or not at all, also when the process is killed
// part-way, and only a regular file is ever replaced.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <functional>

#include <shell/components/updater/appimage_install.hpp>
#include <shell/components/updater/temp_dirs.hpp>

#include "install_test_support.hpp"
#include "support/command.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace shell::updater;
using namespace updatetest;
using shell::log::Level;

void set_immutable(const fs::path& path, bool on) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << path;
  int flags = 0;
  ASSERT_EQ(ioctl(fd, FS_IOC_GETFLAGS, &flags), 0) << path;
  flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
  ASSERT_EQ(ioctl(fd, FS_IOC_SETFLAGS, &flags), 0) << path;
  ::close(fd);
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(dir)) out.push_back(entry.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

// How a child process running one installation ended.
struct ChildEnd {
  int exit_code = -1;  // when it exited
  int signal = 0;      // when a signal ended it
};

// Runs the installation in a child process that may not write files beyond `limit` bytes: at
// that byte the kernel ends it with SIGXFSZ, in the middle of the write, as a kill would; with
// the signal ignored the write fails instead. The child exits 0 when the installation succeeded,
// 3 when it failed.
ChildEnd install_with_file_size_limit(std::string_view package, const fs::path& target, rlim_t limit,
                                      bool signal_ignored) {
  const pid_t child = fork();
  if (child == 0) {
    const rlimit no_core{0, 0}, size{limit, limit};
    if (setrlimit(RLIMIT_CORE, &no_core) != 0 || setrlimit(RLIMIT_FSIZE, &size) != 0) _exit(2);
    if (signal_ignored) std::signal(SIGXFSZ, SIG_IGN);
    _exit(install_appimage(package, target).ok() ? 0 : 3);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return {};
  if (WIFSIGNALED(status)) return {.signal = WTERMSIG(status)};
  return {.exit_code = WEXITSTATUS(status)};
}

class AppImageInstall : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(app_dir_);
    write_executable(target_, old_image_, 0751);
  }

  void expect_old_image_in_place() {
    EXPECT_TRUE(ts::read_file(target_) == old_image_) << "the old image is not in place";
    EXPECT_EQ(mode_of(target_), 0751u);
  }
  void expect_nothing_beside_the_image() { EXPECT_EQ(names_in(app_dir_), std::vector<std::string>{"Ostrel.AppImage"}); }
  // Runs the installed image; it must be a working program.
  std::string run_installed(const std::vector<std::string>& args) {
    const fs::path record = root_.path() / "runs";
    fs::remove(record);
    std::vector<std::string> argv = {target_.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    ts::Process image(argv, ts::inherited_environment({{"STAND_IN_RECORD", record.string()}}));
    auto status = image.wait_exit();
    EXPECT_TRUE(status && status->exited_with(0));
    return fs::exists(record) ? ts::read_file(record) : "";
  }
  std::string compressed(const std::vector<std::pair<std::string, std::pair<std::string, mode_t>>>& files) {
    const fs::path staging = root_.path() / "staging";
    fs::remove_all(staging);
    std::vector<std::string> argv = {"tar", "--format=gnu", "-czf", (root_.path() / "package.tar.gz").string(), "-C",
                                     staging.string()};
    for (const auto& [name, content] : files) {
      fs::create_directories((staging / name).parent_path());
      if (name.ends_with('/')) {
        fs::create_directories(staging / name);
      } else {
        write_executable(staging / name, content.first, content.second);
      }
      argv.push_back(name);
    }
    ts::run_checked(argv);
    return ts::read_file(root_.path() / "package.tar.gz");
  }

  ts::TempDir root_{"appimage"};
  const fs::path app_dir_ = root_.path() / "Applications";
  const fs::path target_ = app_dir_ / "Ostrel.AppImage";
  const std::string old_image_ = stand_in_image("0.1.1");
  const std::string new_image_ = stand_in_image("0.1.2");
};

TEST_F(AppImageInstall, TheCandidatesInTheirOrder) {
  auto table = [](std::map<std::string, std::string> values) -> EnvLookup {
    return [values](std::string_view name) -> std::optional<std::string> {
      auto it = values.find(std::string(name));
      return it == values.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
  };
  using Paths = std::vector<fs::path>;
  EXPECT_EQ(temp_dir_candidates("/opt/a/Ostrel.AppImage", table({{"TMPDIR", "/t"}, {"XDG_CACHE_HOME", "/c"}, {"HOME", "/h"}})),
            (Paths{"/t", "/c", "/opt/a"}));
  EXPECT_EQ(temp_dir_candidates("/opt/a/Ostrel.AppImage", table({{"HOME", "/h"}})), (Paths{"/tmp", "/h/.cache", "/opt/a"}));
  // A relative cache directory is no cache directory; a target without a parent adds none.
  EXPECT_EQ(temp_dir_candidates("Ostrel.AppImage", table({{"XDG_CACHE_HOME", "c"}, {"HOME", "/h"}, {"TMPDIR", ""}})),
            (Paths{"/tmp", "/h/.cache"}));
}

TEST_F(AppImageInstall, AnImageReplacesTheOldOneWithItsPermissionBits) {
  LogCapture log;
  auto result = install_appimage(new_image_, target_);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_TRUE(ts::read_file(target_) == new_image_);
  EXPECT_EQ(mode_of(target_), 0751u);
  EXPECT_EQ(run_installed({"--flag", "ostrel://open"}), "ran --flag ostrel://open\n");
  EXPECT_EQ(log.texts("shell::updater", Level::Debug), std::vector<std::string>{"rewriting AppImage"});
  expect_nothing_beside_the_image();
}

TEST_F(AppImageInstall, ACompressedImageIsUnpackedFromItsArchive) {
  const std::string package = compressed({
      {"README", {"read me", 0644}},
      {"Ostrel.AppImage.sig", {"not the image", 0644}},
      {"folder.AppImage/", {"", 0755}},
      {"dist/Ostrel_0.1.2_amd64.AppImage", {new_image_, 0750}},
      {"dist/Second.AppImage", {old_image_, 0755}},
  });
  LogCapture log;
  auto result = install_appimage(package, target_);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_TRUE(ts::read_file(target_) == new_image_) << "the first regular file named *.AppImage";
  EXPECT_EQ(mode_of(target_), 0750u) << "the archive's permission bits";
  EXPECT_EQ(run_installed({}), "ran\n");
  EXPECT_EQ(log.texts("shell::updater", Level::Debug), std::vector<std::string>{"extracting AppImage"});
  expect_nothing_beside_the_image();
}

TEST_F(AppImageInstall, FailuresLeaveTheOldImageInPlace) {
  struct Case {
    const char* name;
    std::string package;
    std::string error;
    std::vector<std::string> error_records{};
    std::vector<std::string> debug_records{};
  };
  const std::string not_found = "binary for the current target not found in the archive";
  const std::vector<Case> cases = {
      {"a deb package", "!<arch>\ndebian-binary   1700000000  0     0     100644  4         `\n2.0\n",
       "invalid updater binary format", {"the update is neither an AppImage nor a compressed AppImage"}},
      {"a short ELF file", std::string("\x7F" "ELF") + std::string(48, '\0'), "invalid updater binary format",
       {"the update is neither an AppImage nor a compressed AppImage"}},
      {"only a lower-case extension", compressed({{"Ostrel.appimage", {new_image_, 0755}}}), not_found, {},
       {"extracting AppImage"}},
      {"a name that is only the extension", compressed({{".AppImage", {new_image_, 0755}}}), not_found, {},
       {"extracting AppImage"}},
      {"gzip without a tar archive", std::string("\x1F\x8B\x08", 3) + "garbage", not_found, {}, {"extracting AppImage"}},
  };
  for (const auto& c : cases) {
    LogCapture log;
    auto result = install_appimage(c.package, target_);
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_EQ(result.error(), c.error) << c.name;
    EXPECT_EQ(log.texts("shell::updater", Level::Error), c.error_records) << c.name;
    EXPECT_EQ(log.texts("shell::updater", Level::Debug), c.debug_records) << c.name;
    expect_old_image_in_place();
    expect_nothing_beside_the_image();
  }

  auto missing = install_appimage(new_image_, app_dir_ / "Missing.AppImage");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

// Cut off at any byte of the new image, by a kill or a failing write: the old image stays whole.
// What a killed installation was writing stays beside the image until the next installation
// removes it; a failed write leaves nothing of its own.
TEST_F(AppImageInstall, AnInstallationCutOffPartWayLeavesTheOldImage) {
  const std::string archive = compressed({{"Ostrel.AppImage", {new_image_, 0751}}});
  const size_t size = new_image_.size();
  for (const auto& [form, package] : {std::pair{"an image", new_image_}, std::pair{"an archive", archive}}) {
    for (const rlim_t limit : {rlim_t{0}, rlim_t{1}, rlim_t{4096}, rlim_t{size / 2}, rlim_t{size - 1}}) {
      const std::string name = std::string(form) + " cut off at byte " + std::to_string(limit);
      const ChildEnd killed = install_with_file_size_limit(package, target_, limit, false);
      EXPECT_EQ(killed.signal, SIGXFSZ) << name << " (exit " << killed.exit_code << ")";
      expect_old_image_in_place();
      EXPECT_EQ(names_in(app_dir_).size(), 2u) << name << ": the killed one's file, and no earlier one";

      const ChildEnd refused = install_with_file_size_limit(package, target_, limit, true);
      EXPECT_EQ(refused.exit_code, 3) << name << " (signal " << refused.signal << ")";
      expect_old_image_in_place();
      expect_nothing_beside_the_image();
      install_with_file_size_limit(package, target_, limit, false);  // for the next one to clear
    }
  }

  // What the last kill left goes; a replacement in progress elsewhere, and files that only look
  // alike, stay.
  const fs::path live = app_dir_ / "Ostrel.AppImage.tmp-0123abcd";
  const int held = ::open(live.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  for (const char* name : {"Ostrel.AppImage.tmp-notours", "Other.AppImage.tmp-01234567", "Ostrel.AppImage.tmp-0123ABCD"})
    ts::write_file(app_dir_ / name, "the user's");

  EXPECT_EQ(names_in(app_dir_).size(), 6u);
  ASSERT_TRUE(install_appimage(new_image_, target_).ok());
  EXPECT_TRUE(ts::read_file(target_) == new_image_);
  EXPECT_EQ(mode_of(target_), 0751u);
  EXPECT_EQ(names_in(app_dir_), (std::vector<std::string>{"Ostrel.AppImage", "Ostrel.AppImage.tmp-0123ABCD",
                                                          "Ostrel.AppImage.tmp-0123abcd", "Ostrel.AppImage.tmp-notours",
                                                          "Other.AppImage.tmp-01234567"}));
  ::close(held);
}

// A directory that takes no new file: the installation fails before it has written anything.
TEST_F(AppImageInstall, ADirectoryThatTakesNoNewFileLeavesTheOldImage) {
  set_immutable(app_dir_, true);
  auto result = install_appimage(new_image_, target_);
  set_immutable(app_dir_, false);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(),
            "cannot create a temporary file beside " + target_.string() + ": Operation not permitted (os error 1)");
  expect_old_image_in_place();
  expect_nothing_beside_the_image();
}

// "APPIMAGE" may name anything. Only a regular file, also behind a symbolic link, is replaced;
// anything else is refused before anything on disk changes, and the user's things stay.
TEST_F(AppImageInstall, OnlyARegularFileIsReplaced) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    bool missing = false;  // the target does not exist as far as the system can tell
  };
  const fs::path elsewhere = root_.path() / "elsewhere";
  const std::vector<Case> cases = {
      {"a directory with the user's files",
       [](const fs::path& p) {
         fs::create_directories(p / "inner");
         ts::write_file(p / "notes.txt", "the user's notes");
         ts::write_file(p / "inner/more.txt", "more");
       }},
      {"a named pipe", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); }},
      {"a socket",
       [](const fs::path& p) {
         const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         std::strncpy(address.sun_path, p.c_str(), sizeof address.sun_path - 1);
         ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << p;
         ::close(fd);
       }},
      {"a symbolic link to a directory",
       [&elsewhere](const fs::path& p) {
         fs::create_directories(elsewhere);
         ts::write_file(elsewhere / "kept.txt", "kept");
         fs::create_symlink(elsewhere, p);
       }},
      {"a symbolic link to a device", [](const fs::path& p) { fs::create_symlink("/dev/null", p); }},
      {"a symbolic link to nothing", [](const fs::path& p) { fs::create_symlink("gone.AppImage", p); }, true},
  };
  const std::string archive = compressed({{"Ostrel.AppImage", {new_image_, 0755}}});
  for (const auto& c : cases) {
    fs::remove_all(root_.path());
    fs::create_directories(app_dir_);
    c.make(target_);
    const auto before = snapshot(root_.path());
    for (const std::string& package : {new_image_, archive}) {
      auto result = install_appimage(package, target_);
      ASSERT_FALSE(result.ok()) << c.name;
      if (c.missing)
        EXPECT_EQ(result.error(), "No such file or directory (os error 2)") << c.name;
      else
        EXPECT_TRUE(result.error().starts_with(target_.string()) &&
                    result.error().ends_with(", not a regular file: it is left as it is"))
            << c.name << ": " << result.error();
      EXPECT_TRUE(snapshot(root_.path()) == before) << c.name << ": something on disk changed";
    }
  }

  // A symbolic link to an image: the link stays and the image it names is replaced.
  fs::remove_all(root_.path());
  fs::create_directories(elsewhere);
  fs::create_directories(app_dir_);
  write_executable(elsewhere / "Ostrel.AppImage", old_image_, 0750);
  fs::create_symlink(elsewhere / "Ostrel.AppImage", target_);
  auto result = install_appimage(new_image_, target_);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_TRUE(fs::is_symlink(target_));
  EXPECT_TRUE(ts::read_file(elsewhere / "Ostrel.AppImage") == new_image_);
  EXPECT_EQ(mode_of(elsewhere / "Ostrel.AppImage"), 0750u);
  EXPECT_EQ(names_in(elsewhere), std::vector<std::string>{"Ostrel.AppImage"});
}

}  // namespace
