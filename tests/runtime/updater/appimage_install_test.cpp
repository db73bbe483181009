// Replacing an application image, on stand-in images (a small program that records its runs).
// The test runs in a mount namespace of its own, where it mounts a tmpfs as "another file
// system" and can mark directories immutable, which even root cannot write to.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/fanotify.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstring>
#include <regex>
#include <thread>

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

const std::regex temp_dir_name("shell_appimage_update[A-Za-z0-9]{6}");

void set_immutable(const fs::path& path, bool on) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << path;
  int flags = 0;
  ASSERT_EQ(ioctl(fd, FS_IOC_GETFLAGS, &flags), 0) << path;
  flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
  ASSERT_EQ(ioctl(fd, FS_IOC_SETFLAGS, &flags), 0) << path;
  ::close(fd);
}

// Names of the entries of `dir` that look like the installer's temporary directories.
std::vector<std::string> temp_dirs_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(dir))
    if (std::regex_match(entry.path().filename().string(), temp_dir_name)) out.push_back(entry.path().filename());
  return out;
}

// Directories created in a directory while it is watched, read after the fact.
class CreatedDirs {
 public:
  explicit CreatedDirs(const fs::path& dir) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    inotify_add_watch(fd_, dir.c_str(), IN_CREATE | IN_ONLYDIR);
  }
  ~CreatedDirs() { ::close(fd_); }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    alignas(inotify_event) char buffer[8192];
    for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;)
      for (char* p = buffer; p < buffer + n;) {
        auto* event = reinterpret_cast<inotify_event*>(p);
        if ((event->mask & IN_ISDIR) && event->len) out.emplace_back(event->name);
        p += sizeof(inotify_event) + event->len;
      }
    return out;
  }

 private:
  int fd_;
};

class AppImageInstall : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A mount namespace of this process's own: the tmpfs below is seen by nobody else and goes
    // away with the process.
    ASSERT_EQ(unshare(CLONE_NEWNS), 0) << std::strerror(errno);
    ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
    other_fs_ = new ts::TempDir("other-fs");
    ASSERT_EQ(mount("tmpfs", other_fs_->path().c_str(), "tmpfs", 0, "size=64m"), 0) << std::strerror(errno);
  }
  static void TearDownTestSuite() {
    umount2(other_fs_->path().c_str(), MNT_DETACH);
    delete other_fs_;
  }

  void SetUp() override {
    for (const auto& dir : {app_dir_, tmp_, cache_}) fs::create_directories(dir);
    write_executable(target_, old_image_, 0751);
    fs::create_directories(other_tmp_);
  }
  void TearDown() override { fs::remove_all(other_tmp_); }

  std::vector<fs::path> candidates(const fs::path& tmp, const fs::path& cache) const {
    ScopedEnv env({{"TMPDIR", tmp.string()}, {"XDG_CACHE_HOME", cache.string()}});
    return temp_dir_candidates(target_);
  }
  std::vector<fs::path> candidates() const { return candidates(tmp_, cache_); }

  void expect_no_temp_dirs() {
    for (const auto& dir : {app_dir_, tmp_, cache_, other_tmp_}) EXPECT_EQ(temp_dirs_in(dir), std::vector<std::string>{}) << dir;
  }
  void expect_old_image_in_place() {
    EXPECT_TRUE(ts::read_file(target_) == old_image_) << "the old image is not in place";
    EXPECT_EQ(mode_of(target_), 0751u);
  }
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

  static ts::TempDir* other_fs_;
  ts::TempDir root_{"appimage"};
  const fs::path app_dir_ = root_.path() / "Applications";
  const fs::path target_ = app_dir_ / "Ostrel.AppImage";
  const fs::path tmp_ = root_.path() / "tmp";
  const fs::path cache_ = root_.path() / "cache";
  const fs::path other_tmp_ = other_fs_->path() / "tmp";
  const std::string old_image_ = stand_in_image("0.1.1");
  const std::string new_image_ = stand_in_image("0.1.2");
};
ts::TempDir* AppImageInstall::other_fs_ = nullptr;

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
  auto result = install_appimage(new_image_, target_, candidates());
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_TRUE(ts::read_file(target_) == new_image_);
  EXPECT_EQ(mode_of(target_), 0751u);
  EXPECT_EQ(run_installed({"--flag", "ostrel://open"}), "ran --flag ostrel://open\n");
  EXPECT_EQ(log.texts("shell::updater", Level::Debug), std::vector<std::string>{"rewriting AppImage"});
  expect_no_temp_dirs();
  EXPECT_EQ(fs::directory_iterator(app_dir_)->path(), target_);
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
  auto result = install_appimage(package, target_, candidates());
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_TRUE(ts::read_file(target_) == new_image_) << "the first regular file named *.AppImage";
  EXPECT_EQ(mode_of(target_), 0750u) << "the archive's permission bits";
  EXPECT_EQ(run_installed({}), "ran\n");
  EXPECT_EQ(log.texts("shell::updater", Level::Debug), std::vector<std::string>{"extracting AppImage"});
  expect_no_temp_dirs();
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
    auto result = install_appimage(c.package, target_, candidates());
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_EQ(result.error(), c.error) << c.name;
    EXPECT_EQ(log.texts("shell::updater", Level::Error), c.error_records) << c.name;
    EXPECT_EQ(log.texts("shell::updater", Level::Debug), c.debug_records) << c.name;
    expect_old_image_in_place();
    expect_no_temp_dirs();
  }

  auto missing = install_appimage(new_image_, app_dir_ / "Missing.AppImage", candidates());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

TEST_F(AppImageInstall, ATemporaryDirectoryOnAnotherFileSystemIsPassedOver) {
  // The system temporary directory is on the tmpfs: the cache directory takes the old image.
  {
    CreatedDirs in_tmp(other_tmp_), in_cache(cache_), in_app(app_dir_);
    auto result = install_appimage(new_image_, target_, candidates(other_tmp_, cache_));
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_TRUE(ts::read_file(target_) == new_image_);
    EXPECT_EQ(in_tmp.names().size(), 1u) << "tried first";
    EXPECT_EQ(in_cache.names().size(), 1u) << "used";
    EXPECT_TRUE(in_app.names().empty());
    expect_no_temp_dirs();
  }
  // The cache directory too: the image's own directory.
  {
    const fs::path other_cache = other_fs_->path() / "cache";
    fs::create_directories(other_cache);
    CreatedDirs in_app(app_dir_);
    write_executable(target_, old_image_, 0751);
    auto result = install_appimage(new_image_, target_, candidates(other_tmp_, other_cache));
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_TRUE(ts::read_file(target_) == new_image_);
    EXPECT_EQ(mode_of(target_), 0751u);
    EXPECT_EQ(in_app.names().size(), 1u);
    expect_no_temp_dirs();
    EXPECT_TRUE(temp_dirs_in(other_cache).empty());
  }
}

TEST_F(AppImageInstall, NoDirectoryOnTheImagesFileSystem) {
  set_immutable(app_dir_, true);
  LogCapture log;
  auto result = install_appimage(new_image_, target_, candidates(other_tmp_, other_tmp_));
  set_immutable(app_dir_, false);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "temp directory is not on the same mount point as the app");
  EXPECT_EQ(log.texts("shell::updater", Level::Debug),
            std::vector<std::string>{"failed to create a temporary directory in " + app_dir_.string() +
                                     ": Operation not permitted (os error 1)"});
  expect_old_image_in_place();
  expect_no_temp_dirs();
}

// The old image is moved aside, then writing the new one fails and so does moving the old one
// back: the moment the installer opens the new file, the image's directory is made immutable and
// the open refused.
TEST_F(AppImageInstall, AFailedMoveBackKeepsTheOldImageAndSaysWhere) {
  const int fan = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_LARGEFILE);
  ASSERT_GE(fan, 0) << std::strerror(errno);
  ASSERT_EQ(fanotify_mark(fan, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_EVENT_ON_CHILD, AT_FDCWD, app_dir_.c_str()), 0)
      << std::strerror(errno);
  const int stop = eventfd(0, EFD_CLOEXEC);
  std::string refused;
  std::thread guard([&] {
    alignas(fanotify_event_metadata) char buffer[4096];
    while (true) {
      pollfd fds[2] = {{fan, POLLIN, 0}, {stop, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0 || fds[1].revents) return;
      ssize_t n = read(fan, buffer, sizeof buffer);
      if (n <= 0) continue;
      for (auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer); FAN_EVENT_OK(event, n);
           event = FAN_EVENT_NEXT(event, n)) {
        std::error_code ignored;
        const auto opened = fs::read_symlink("/proc/self/fd/" + std::to_string(event->fd), ignored);
        fanotify_response answer{event->fd, FAN_ALLOW};
        if (opened == target_ && refused.empty()) {
          const auto dirs = temp_dirs_in(tmp_);
          if (dirs.size() == 1) {
            refused = dirs[0];
            set_immutable(app_dir_, true);
            answer.response = FAN_DENY;
          }
        }
        (void)!write(fan, &answer, sizeof answer);
        close(event->fd);
      }
    }
  });

  auto result = install_appimage(new_image_, target_, candidates());
  const uint64_t one = 1;
  (void)!write(stop, &one, sizeof one);
  guard.join();
  close(stop);
  close(fan);

  ASSERT_FALSE(refused.empty()) << "the installer never opened the new image";
  set_immutable(app_dir_, false);
  const fs::path kept = tmp_ / refused / "current_app.AppImage";
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Operation not permitted (os error 1); the previous application image is kept at " + kept.string());
  EXPECT_TRUE(fs::exists(kept) && ts::read_file(kept) == old_image_) << "the only copy of the old image is gone";
  EXPECT_EQ(mode_of(kept), 0751u);
}

}  // namespace
