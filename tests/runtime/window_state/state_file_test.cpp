// The window-state file format, the monitor test and the replacement of the file.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <vector>

#include <shell/components/window_state/corner_test.hpp>
#include <shell/components/window_state/state_file.hpp>
#include <shell/replace_file.hpp>

#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using shell::window_state::parse_state_file;
using shell::window_state::Rect;
using shell::window_state::serialize_state_file;
using shell::window_state::StateMap;
using shell::window_state::StateRecord;

// The fields of a record in file order, with some values changed, some left out, and text added.
std::string fields(const std::map<std::string, std::string>& changed = {}, const std::string& left_out = "",
                   const std::string& added = "") {
  // Default values, in the order the serializer writes them; unchanged, they are the "main" record
  // of saved_text and saved_map.
  const std::vector<std::pair<std::string, std::string>> usual = {
      {"width", "1000"},  {"height", "700"},     {"x", "-20"},         {"y", "30"},
      {"prev_x", "5"},    {"prev_y", "6"},       {"maximized", "true"}, {"visible", "false"},
      {"decorated", "false"}, {"fullscreen", "true"}};
  std::string text;
  for (const auto& [name, value] : usual) {
    // Only one field can be dropped, and the default empty name matches no field, so nothing is
    // dropped.
    if (name == left_out) continue;
    auto it = changed.find(name);
    // The first field gets no leading comma. A changed value is pasted in as raw text, so it can
    // be any JSON or none: {{"width", "-5"}} yields "\"width\": -5, \"height\": 700, ...".
    text += (text.empty() ? "\"" : ", \"") + name + "\": " + (it == changed.end() ? value : it->second);
  }
  // `added` follows the last field unchanged, so ", \"x\": 1" makes x appear a second time.
  return text + added;
}

// A file with one "main" record of those fields.
std::string main_record(const std::string& record_fields) { return R"({"main": {)" + record_fields + "}}"; }

// The exact bytes expected from serializing saved_map: two-space indent, fields in a fixed order,
// no line break after the closing brace. "settings" holds the range limits: width 4294967295 is
// the largest unsigned 32-bit value, and x and y are the smallest and largest signed 32-bit
// values.
const std::string saved_text =
    "{\n"
    "  \"main\": {\n"
    "    \"width\": 1000,\n"
    "    \"height\": 700,\n"
    "    \"x\": -20,\n"
    "    \"y\": 30,\n"
    "    \"prev_x\": 5,\n"
    "    \"prev_y\": 6,\n"
    "    \"maximized\": true,\n"
    "    \"visible\": false,\n"
    "    \"decorated\": false,\n"
    "    \"fullscreen\": true\n"
    "  },\n"
    "  \"settings\": {\n"
    "    \"width\": 4294967295,\n"
    "    \"height\": 1,\n"
    "    \"x\": -2147483648,\n"
    "    \"y\": 2147483647,\n"
    "    \"prev_x\": 0,\n"
    "    \"prev_y\": 0,\n"
    "    \"maximized\": false,\n"
    "    \"visible\": true,\n"
    "    \"decorated\": true,\n"
    "    \"fullscreen\": false\n"
    "  }\n"
    "}";

// Positional fields follow the text's order: width, height, x, y, prev_x, prev_y, maximized,
// visible, decorated, fullscreen.
const StateMap saved_map = {
    {"main", StateRecord{1000, 700, -20, 30, 5, 6, true, false, false, true}},
    {"settings", StateRecord{4294967295u, 1, INT32_MIN, INT32_MAX, 0, 0, false, true, true, false}},
};

// The empty-map case shows that serializing nothing gives the two-character text "{}", not an
// object with line breaks.
TEST(StateFile, WritesFieldsInOrderWithTwoSpacesAndNoFinalLineBreak) {
  EXPECT_EQ(serialize_state_file(saved_map), saved_text);
  EXPECT_EQ(serialize_state_file({}), "{}");
  // Reading the written text back must give the same map, so the format round-trips.
  auto read = parse_state_file(saved_text);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, saved_map);
}

TEST(StateFile, ReadsRecordsWhateverTheLayoutAndIgnoresOtherKeys) {
  // Spaces around the root, an unknown key repeated, and unknown values nested in arrays and
  // objects are all accepted, as long as the known fields are exact.
  auto read = parse_state_file(R"( {"main": {"note": [1, {"deep": null}], )" + fields() +
                               R"(, "note": "twice is fine for keys it ignores"}} )");
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, (StateMap{{"main", StateRecord{1000, 700, -20, 30, 5, 6, true, false, false, true}}}));
  // An empty object is a valid file with no records, not a failure.
  EXPECT_EQ(parse_state_file("{}"), StateMap{});
}

TEST(StateFile, AnyFaultMakesTheWholeFileInvalid) {
  // Ends with ", " so it can stand before another record inside the same object.
  const std::string other_record = R"("other": {)" + fields() + "}, ";
  struct Case {
    const char* why;
    std::string text;
  };
  // Each text must make parse_state_file return a falsy value. The limits are tight: 4294967295 is
  // accepted for width in saved_text, 4294967296 is not. A repeated label is refused even when
  // both records are valid.
  const Case cases[] = {
      {"negative width", main_record(fields({{"width", "-5"}}))},
      {"a field twice", main_record(fields({}, "", R"(, "x": 1)"))},
      {"a field missing", main_record(fields({}, "fullscreen"))},
      {"width beyond 32 bits", main_record(fields({{"width", "4294967296"}}))},
      {"x beyond 32 bits", main_record(fields({{"x", "2147483648"}}))},
      {"prev_y below 32 bits", main_record(fields({{"prev_y", "-2147483649"}}))},
      {"a fraction", main_record(fields({{"height", "700.0"}}))},
      {"an exponent", main_record(fields({{"height", "7e2"}}))},
      {"a number as a flag", main_record(fields({{"fullscreen", "0"}}))},
      {"null as a flag", main_record(fields({{"visible", "null"}}))},
      {"a string as a number", main_record(fields({{"width", R"("1000")"}}))},
      {"a record that is no object", R"({"main": [1, 2]})"},
      {"a good record beside a bad one", "{" + other_record + R"("main": null})"},
      {"a label twice, the first record invalid",
       R"({"main": {)" + fields({{"width", "-5"}}) + R"(}, "main": {)" + fields() + "}}"},
      {"a label twice, both records valid", R"({"main": {)" + fields() + R"(}, "main": {)" + fields() + "}}"},
      {"a label twice, apart", "{" + other_record + R"("main": {)" + fields() + R"(}, "other": {)" + fields() + "}}"},
      {"no object at the root", "[]"},
      {"not JSON", "{\"main\": "},
      {"text after the value", main_record(fields()) + " {}"},
      {"empty", ""},
  };
  // The streamed message names the failing case and its text.
  for (const Case& c : cases) EXPECT_FALSE(parse_state_file(c.text)) << c.why << ": " << c.text;
}

TEST(CornerTest, OneCornerOnAMonitorIsEnough) {
  // The first monitor covers x 0 to 1920 and y 0 to 1080; the second covers x 1920 to 3200 and y 0
  // to 1024. As the cases show, a monitor's right and bottom edges are outside it. For {-700,
  // -500, 800, 600}, the bottom-right corner is (100, 100), which is inside the first monitor.
  const std::vector<Rect> monitors = {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
  struct Case {
    Rect window;
    bool shown;
  };
  const Case cases[] = {
      {{100, 100, 800, 600}, true},
      {{-700, -500, 800, 600}, true},     // only the bottom-right corner is on the first monitor
      {{-801, -601, 800, 600}, false},    // that corner stops just short of the monitor
      {{3100, 1000, 800, 600}, true},     // top-left on the second monitor
      {{3200, 0, 800, 600}, false},       // right of everything: the right edge is outside
      {{1920, 1024, 100, 100}, false},    // below the second monitor, right of the first
      {{1820, 1024, 100, 100}, true},     // top-left on the first monitor
      {{5000, 3000, 1000, 700}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(shell::window_state::has_corner_on_a_monitor(c.window, monitors), c.shown)
        << c.window.x << "," << c.window.y << " " << c.window.width << "x" << c.window.height;
  // With no monitors, no corner can be shown.
  EXPECT_FALSE(shell::window_state::has_corner_on_a_monitor({0, 0, 10, 10}, {}));
}

TEST(ReplaceFile, ReplacesTheContentAndLeavesNothingBeside) {
  testsupport::TempDir dir;
  const fs::path file = dir.path() / ".state.json";
  ASSERT_TRUE(shell::replace_file(file, "first"));
  ASSERT_TRUE(shell::replace_file(file, "second"));
  EXPECT_EQ(testsupport::read_file(file), "second");
  // Exactly one entry means no temporary file is left beside the target.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

  // Through a symbolic link the link stays and its target gets the content.
  const fs::path target = dir.path() / "elsewhere.json";
  testsupport::write_file(target, "old");
  const fs::path link = dir.path() / ".linked.json";
  fs::create_symlink(target, link);
  // The save must go through the link to its target rather than put a regular file where the link
  // was.
  ASSERT_TRUE(shell::replace_file(link, "new"));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(testsupport::read_file(target), "new");
}

TEST(ReplaceFile, AFailedWriteLeavesThePreviousFile) {
  testsupport::TempDir dir;
  const fs::path file = dir.path() / ".state.json";
  testsupport::write_file(file, saved_text);
  // Writes half the bytes, then reports a full disk through errno.
  auto disk_full = [](int fd, std::string_view bytes) {
    (void)shell::write_all(fd, bytes.substr(0, bytes.size() / 2));
    errno = ENOSPC;
    return false;
  };
  auto r = shell::replace_file(file, serialize_state_file({}), disk_full);
  ASSERT_FALSE(r);
  // The error text must carry the system's message for the errno the writer set.
  EXPECT_NE(r.error().find("No space left on device"), std::string::npos) << r.error();
  // The old content survives, and the count of 1 shows the partial temporary file was removed.
  EXPECT_EQ(testsupport::read_file(file), saved_text);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

  // A directory that cannot take the temporary file.
  EXPECT_FALSE(shell::replace_file(dir.path() / "missing" / "file", "text"));
}

// A process that saves `replacement` over `file`, writes half of it and then stops there until it
// is killed.
pid_t start_stalled_save(const fs::path& file, const std::string& replacement) {
  // The child writes one byte here once half the data is on disk, so the parent knows the
  // temporary file exists and is partly written.
  int half_written[2];
  if (pipe(half_written) != 0) return -1;
  pid_t child = fork();
  if (child == 0) {
    auto slow = [&](int fd, std::string_view bytes) {
      // Exit codes 2, 3 and 4 mark where the child ended on its own.
      if (!shell::write_all(fd, bytes.substr(0, bytes.size() / 2))) _exit(2);
      char one = 1;
      if (write(half_written[1], &one, 1) != 1) _exit(3);
      // Blocks until a signal, so the half-written temporary file stays as it is until the kill;
      // the return is never reached.
      for (;;) pause();
      return true;
    };
    (void)shell::replace_file(file, replacement, slow);
    // _exit skips the parent's exit handlers and test teardown, which the forked copy must not
    // run.
    _exit(4);
  }
  // Closing the parent's write end means read returns 0 instead of blocking if the child dies
  // before signalling.
  close(half_written[1]);
  char got = 0;
  // A failed fork (-1) skips the read; a missing byte also turns the result into -1.
  if (child > 0 && read(half_written[0], &got, 1) != 1) child = -1;
  close(half_written[0]);
  return child;
}

void kill_and_wait(pid_t child) {
  // A failed assertion here returns only from this helper.
  ASSERT_EQ(kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // Requires death by SIGKILL, so a child that took one of its own _exit paths fails the test.
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  // Sorted, so the list can be compared with a sorted expected list.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ReplaceFile, AProcessKilledWhileSavingLeavesThePreviousFileValid) {
  testsupport::TempDir dir;
  const fs::path file = dir.path() / ".window-state.json";
  testsupport::write_file(file, saved_text);
  // A default record serializes to text different from saved_text, so a completed replacement
  // would be visible.
  const std::string replacement = serialize_state_file({{"main", StateRecord{}}});

  pid_t child = start_stalled_save(file, replacement);
  ASSERT_GT(child, 0);
  kill_and_wait(child);

  EXPECT_EQ(testsupport::read_file(file), saved_text);
  EXPECT_EQ(parse_state_file(testsupport::read_file(file)), saved_map);
  // The half-written temporary file is what the kill left behind; the next save removes it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
  ASSERT_TRUE(shell::replace_file(file, replacement));
  EXPECT_EQ(testsupport::read_file(file), replacement);
  // Only the state file remains: the leftover was removed.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{".window-state.json"});
}

TEST(ReplaceFile, RemovesTheTemporaryFilesOfKilledSavesOnlyOfThatFile) {
  testsupport::TempDir dir;
  const fs::path file = dir.path() / ".window-state.json";
  testsupport::write_file(file, saved_text);
  // What killed saves leave, and names that are not theirs.
  const std::vector<std::string> leftovers = {".window-state.json.tmp-0123abcd", ".window-state.json.tmp-ffffffff"};
  const std::vector<std::string> others = {".window-state.json.tmp-0123abc", ".window-state.json.tmp-0123ABCD",
                                           ".window-state.json.tmp-0123abcd.bak", "other.json.tmp-0123abcd",
                                           "window-state.json.tmp-0123abcd"};
  // Unfinished JSON, as a killed save would leave.
  for (const auto& name : leftovers) testsupport::write_file(dir.path() / name, "{\"main\": {");
  for (const auto& name : others) testsupport::write_file(dir.path() / name, "kept");

  // A save still in progress in another process keeps its temporary file.
  pid_t saving = start_stalled_save(file, saved_text);
  ASSERT_GT(saving, 0);
  std::vector<std::string> expected = others;
  expected.push_back(".window-state.json");
  std::vector<std::string> in_progress;
  for (const auto& name : names_in(dir.path()))
    if (std::find(expected.begin(), expected.end(), name) == expected.end() &&
        std::find(leftovers.begin(), leftovers.end(), name) == leftovers.end())
      in_progress.push_back(name);
  // Exactly one temporary file from the running save.
  ASSERT_EQ(in_progress.size(), 1u);

  // This save must remove both leftovers and keep the running save's file.
  ASSERT_TRUE(shell::replace_file(file, "second"));
  expected.push_back(in_progress.front());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(dir.path()), expected);
  EXPECT_EQ(testsupport::read_file(file), "second");

  // Once its writer is gone, it is a leftover too.
  kill_and_wait(saving);
  ASSERT_TRUE(shell::replace_file(file, "third"));
  expected = others;
  expected.push_back(".window-state.json");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(dir.path()), expected);
}

TEST(ReplaceFile, TheReplacedFileKeepsItsPermissions) {
  testsupport::TempDir dir;
  const fs::path file = dir.path() / ".window-state.json";
  // A umask of 022 turns the default 0666 into 0644 for a newly created file.
  const mode_t umask_before = ::umask(022);
  ASSERT_TRUE(shell::replace_file(file, "new"));
  EXPECT_EQ(fs::status(file).permissions(), fs::perms(0644));
  // Each mode set on the file, including the read-only 0444, must survive the replacement while
  // the content still changes.
  for (const fs::perms mode : {fs::perms(0600), fs::perms(0640), fs::perms(0444), fs::perms(0755)}) {
    fs::permissions(file, mode);
    ASSERT_TRUE(shell::replace_file(file, "again"));
    EXPECT_EQ(fs::status(file).permissions(), mode);
    EXPECT_EQ(testsupport::read_file(file), "again");
  }
  ::umask(umask_before);
}

}  // namespace
