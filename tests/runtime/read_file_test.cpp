// Reading a whole file: only regular files are read, and every way a read can fail counts as no
// file, without an exception and without waiting.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include <shell/read_file.hpp>

#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace ts = testsupport;

TEST(ReadRegularFile, ReadsRegularFilesAndNothingElse) {
  ts::TempDir dir("read-file");
  const fs::path text = dir.path() / "text";
  ts::write_file(text, std::string("line 1\n\0line 2", 14));
  ts::write_file(dir.path() / "empty", "");
  fs::create_directory(dir.path() / "directory");
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);  // no writer: opening it to read would wait
  fs::create_symlink(text, dir.path() / "link");
  fs::create_symlink(dir.path() / "directory", dir.path() / "link-to-directory");
  fs::create_symlink(dir.path() / "missing", dir.path() / "dangling");

  struct Case {
    fs::path path;
    std::optional<std::string> content;
  };
  const Case cases[] = {
      {text, std::string("line 1\n\0line 2", 14)},
      {dir.path() / "empty", ""},
      {dir.path() / "link", std::string("line 1\n\0line 2", 14)},
      {dir.path() / "missing", std::nullopt},
      {dir.path() / "dangling", std::nullopt},
      {dir.path() / "directory", std::nullopt},
      {dir.path() / "link-to-directory", std::nullopt},
      {dir.path() / "fifo", std::nullopt},
      {"/dev/null", std::nullopt},
      {"/dev/zero", std::nullopt},
      // A regular file whose read fails part-way: its first page is not mapped.
      {"/proc/self/mem", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(shell::read_regular_file(c.path), c.content) << c.path;
}

TEST(ReadRegularFile, ReadsToTheEndWithinTheLimit) {
  ts::TempDir dir("read-file");
  const fs::path file = dir.path() / "big";
  const std::string content(200'000, 'x');
  ts::write_file(file, content);
  EXPECT_EQ(shell::read_regular_file(file), content);
  EXPECT_EQ(shell::read_regular_file(file, content.size()), content);
  EXPECT_EQ(shell::read_regular_file(file, content.size() - 1), std::nullopt);

  // Files under /proc tell a size of 0 and have content all the same.
  auto cmdline = shell::read_regular_file("/proc/self/cmdline");
  ASSERT_TRUE(cmdline);
  EXPECT_NE(cmdline->find("read_file_test"), std::string::npos) << *cmdline;
}

}  // namespace
