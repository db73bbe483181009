#include "support/desktop_session.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace testsupport {
namespace {

// Where ctest names the desktop it gave a test, by the resource type the test asked for (a desktop
// with one monitor, or the one with two), and the variable naming the directory that describes
// each desktop as `<id>.env` (lines NAME=value); scripts/test sets both up.
constexpr const char* kAssignedDesktops[] = {"CTEST_RESOURCE_GROUP_0_DESKTOP",
                                             "CTEST_RESOURCE_GROUP_0_TWO_MONITOR_DESKTOP"};
constexpr const char* kDesktopsDir = "OSTREL_TEST_DESKTOPS";

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "test desktop: %s\n", why.c_str());
  std::exit(2);
}

}  // namespace

void enter_assigned_desktop() {
  const char* assigned = nullptr;  // "id:<id>,slots:1"
  for (const char* variable : kAssignedDesktops)
    if (!assigned) assigned = std::getenv(variable);
  if (assigned == nullptr) return;
  const std::string allocation = assigned;
  if (!allocation.starts_with("id:")) fail("unexpected allocation " + allocation);
  const std::string id = allocation.substr(3, allocation.find(',') - 3);
  const char* dir = std::getenv(kDesktopsDir);
  if (dir == nullptr) fail(std::string(kDesktopsDir) + " is not set; run the tests with scripts/test");
  const std::string path = std::string(dir) + "/" + id + ".env";
  std::ifstream in(path);
  if (!in) fail("cannot read " + path);
  for (std::string line; std::getline(in, line);) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) fail("malformed line in " + path + ": " + line);
    ::setenv(line.substr(0, eq).c_str(), line.substr(eq + 1).c_str(), 1);
  }
}

}  // namespace testsupport
