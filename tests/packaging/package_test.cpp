// The deb and rpm packages, made by CPack from this build as scripts/package makes them: their
// metadata, files and declared dependencies, the package-kind marker of each one's executable,
// lintian on the deb, and the deb installed into a throwaway root and started from there.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>

#include "../e2e/desktop_environment.hpp"
#include "build_paths.hpp"
#include "support/command.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "support/x11.hpp"

namespace {

namespace fs = std::filesystem;
namespace ts = testsupport;
using namespace std::chrono_literals;

constexpr const char* description = "The Ostrel web application in a desktop window of its own.";

const std::set<std::string> packaged_files = {
    "/usr/bin/ostrel-desktop",
    "/usr/share/applications/Ostrel.desktop",
    "/usr/share/icons/hicolor/32x32/apps/ostrel-desktop.png",
    "/usr/share/icons/hicolor/128x128/apps/ostrel-desktop.png",
    "/usr/share/icons/hicolor/256x256/apps/ostrel-desktop.png",
    "/usr/share/doc/ostrel-desktop/copyright",
    "/usr/share/doc/ostrel-desktop/changelog.gz",
};

// Packaging takes a while; every test shares one run of CPack.
class Packages : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new ts::TempDir("ostrel-packages");
    ts::run_checked({"cpack", "--config", build_paths::cpack_config(), "-B", dir_->path().string()}, 600s);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static fs::path deb() { return dir_->path() / "ostrel-desktop_0.1.1_amd64.deb"; }
  static fs::path rpm() { return dir_->path() / "ostrel-desktop-0.1.1-1.x86_64.rpm"; }

  static ts::TempDir* dir_;
};
ts::TempDir* Packages::dir_ = nullptr;

std::string field(const std::string& text, const std::string& name) {
  std::smatch m;
  if (!std::regex_search(text, m, std::regex("(^|\\n) *" + name + " *: *([^\\n]*)"))) return "";
  return m[2];
}

std::set<std::string> comma_list(const std::string& text) {
  std::set<std::string> out;
  std::istringstream in(text);
  for (std::string item; std::getline(in, item, ',');) {
    item.erase(0, item.find_first_not_of(" \n"));
    item.erase(item.find_last_not_of(" \n") + 1);
    out.insert(item);
  }
  return out;
}

// The regular files of a listing, as absolute paths.
std::set<std::string> regular_files_in_deb(const std::string& contents) {
  std::set<std::string> out;
  std::istringstream lines(contents);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] != '-') continue;
    std::string path = line.substr(line.rfind(' ') + 1);
    out.insert(path.substr(1));  // "./usr/..." → "/usr/..."
  }
  return out;
}

// The libraries the binary links (its DT_NEEDED entries) and the symbol versions it needs of
// each, as readelf shows them.
struct LinkedLibraries {
  std::set<std::string> sonames;
  std::set<std::pair<std::string, std::string>> versions;  // soname, version name
};

LinkedLibraries linked_libraries(const fs::path& binary) {
  LinkedLibraries out;
  std::istringstream dynamic(ts::run_checked({"readelf", "--dynamic", "--wide", "--", binary.string()}));
  const std::regex needed(R"(\(NEEDED\)\s+Shared library: \[([^\]]+)\])");
  std::smatch m;
  for (std::string line; std::getline(dynamic, line);)
    if (std::regex_search(line, m, needed)) out.sonames.insert(m[1]);
  std::istringstream versions(ts::run_checked({"readelf", "--version-info", "--wide", "--", binary.string()}));
  const std::regex file(R"(File: (\S+))"), name(R"(Name: (\S+))");
  std::string current;
  for (std::string line; std::getline(versions, line);) {
    if (std::regex_search(line, m, file))
      current = m[1];
    else if (!current.empty() && std::regex_search(line, m, name))
      out.versions.emplace(current, m[1]);
  }
  return out;
}

// The greatest "<prefix>a.b.c" version the binary needs of one library, as "a.b.c".
std::string greatest_version(const LinkedLibraries& linked, const std::string& soname, const std::string& prefix) {
  std::string greatest;
  for (const auto& [library, version] : linked.versions) {
    if (library != soname || version.rfind(prefix, 0) != 0) continue;
    const std::string number = version.substr(prefix.size());
    if (greatest.empty() || ts::run_command({"dpkg", "--compare-versions", number, "gt", greatest}).succeeded())
      greatest = number;
  }
  return greatest;
}

// The Debian package of this machine that holds a library, by its soname.
std::string debian_package_of(const std::string& soname) {
  const std::string found = ts::run_checked({"dpkg", "--search", "*/x86_64-linux-gnu/" + soname});
  return found.substr(0, found.find_first_of(":,"));
}

// A relation field of a deb: each package named, with the least versions asked of it.
std::map<std::string, std::vector<std::string>> relations(const std::string& text) {
  std::map<std::string, std::vector<std::string>> out;
  const std::regex relation(R"(([a-z0-9.+-]+)(?::\w+)?(?:\s*\(>=\s*([^)]+)\))?)");
  for (const auto& item : comma_list(text)) {
    std::smatch m;
    if (!std::regex_match(item, m, relation)) continue;  // alternatives are not read here
    auto& least = out[m[1]];
    if (m[2].matched) least.push_back(m[2]);
  }
  return out;
}

// How often each package is named in a relation field, alternatives included.
std::map<std::string, int> times_named(const std::string& text) {
  std::map<std::string, int> out;
  const std::regex name(R"((?:^|[,|])\s*([a-z0-9][a-z0-9.+-]*))");
  for (std::sregex_iterator it(text.begin(), text.end(), name), end; it != end; ++it) ++out[(*it)[1]];
  return out;
}

// How often each line of a listing appears.
std::map<std::string, int> times_listed(const std::string& text) {
  std::map<std::string, int> out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) ++out[line];
  return out;
}

bool version_at_least(const std::vector<std::string>& least, const std::string& wanted) {
  for (const auto& version : least)
    if (ts::run_command({"dpkg", "--compare-versions", version, "ge", wanted}).succeeded()) return true;
  return false;
}

std::string marker_of(const fs::path& binary) {
  return ts::run_checked({build_paths::bundle_marker_tool(), binary.string()});
}

TEST_F(Packages, TheDebHoldsTheProgramItsEntryAndIcons) {
  const std::string info = ts::run_checked({"dpkg-deb", "--info", "--", deb().string()});
  EXPECT_EQ(field(info, "Package"), "ostrel-desktop");
  EXPECT_EQ(field(info, "Version"), "0.1.1");
  EXPECT_EQ(field(info, "Architecture"), "amd64");
  EXPECT_EQ(field(info, "Description"), "Ostrel desktop app") << info;
  EXPECT_NE(info.find("\n  " + std::string(description) + "\n"), std::string::npos) << info;
  const std::string contents = ts::run_checked({"dpkg-deb", "--contents", "--", deb().string()});
  EXPECT_EQ(regular_files_in_deb(contents), packaged_files) << contents;
  EXPECT_NE(contents.find("-rwxr-xr-x root/root"), std::string::npos) << contents;

  ts::TempDir unpacked("ostrel-deb");
  ts::run_checked({"dpkg-deb", "-x", "--", deb().string(), unpacked.path().string()});
  EXPECT_EQ(marker_of(unpacked.path() / "usr/bin/ostrel-desktop"), "DEB\n");
  auto entry = ts::run_command(
      {"desktop-file-validate", (unpacked.path() / "usr/share/applications/Ostrel.desktop").string()});
  EXPECT_TRUE(entry.succeeded() && entry.out.empty()) << entry.out << entry.err;
}

TEST_F(Packages, TheRpmHoldsTheSameFiles) {
  const std::string info = ts::run_checked({"rpm", "-qip", "--", rpm().string()});
  EXPECT_EQ(field(info, "Name"), "ostrel-desktop");
  EXPECT_EQ(field(info, "Version"), "0.1.1");
  EXPECT_EQ(field(info, "Architecture"), "x86_64");
  EXPECT_EQ(info.substr(info.find("\nDescription :") + 1), "Description :\n" + std::string(description) + "\n") << info;

  std::set<std::string> files;
  std::istringstream listed(ts::run_checked({"rpm", "-qlp", "--", rpm().string()}));
  for (std::string line; std::getline(listed, line);) files.insert(line);
  // Directories of its own may be listed too; every packaged file must be, and nothing outside /usr.
  for (const auto& f : packaged_files) EXPECT_TRUE(files.count(f)) << f;
  for (const auto& f : files) EXPECT_EQ(f.rfind("/usr/", 0), 0u) << f;

  ts::TempDir unpacked("ostrel-rpm");
  ts::run_checked({"sh", "-c", "cd \"$1\" && rpm2cpio < \"$2\" | cpio -idm --quiet", "sh", unpacked.path().string(),
                   rpm().string()});
  EXPECT_EQ(marker_of(unpacked.path() / "usr/bin/ostrel-desktop"), "RPM\n");
}

// Every library the packaged binary links is asked for, at the least version its symbols need;
// libcurl at the version whose options it sets; the X11 libraries it loads by name.
TEST_F(Packages, TheDebAsksForEveryLibraryTheBinaryLinksWithItsLeastVersion) {
  ts::TempDir unpacked("ostrel-deb");
  ts::run_checked({"dpkg-deb", "-x", "--", deb().string(), unpacked.path().string()});
  const auto linked = linked_libraries(unpacked.path() / "usr/bin/ostrel-desktop");
  ASSERT_TRUE(linked.sonames.count("libc.so.6")) << "readelf found no libraries";
  const std::string depends_field = ts::run_checked({"dpkg-deb", "--field", "--", deb().string(), "Depends"});
  const auto depends = relations(depends_field);

  // Where the library's own symbol list sets no lower bound for the symbols used (libx11-6, say),
  // any version of it serves, and none is asked.
  for (const auto& soname : linked.sonames) {
    const std::string package = debian_package_of(soname);
    EXPECT_TRUE(depends.count(package)) << soname << " (" << package << ") in " << depends_field;
  }
  const std::string glibc = greatest_version(linked, "libc.so.6", "GLIBC_");
  EXPECT_TRUE(version_at_least(depends.at("libc6"), glibc)) << "GLIBC_" << glibc << " in " << depends_field;
  if (linked.versions.count({"libstdc++.so.6", "GLIBCXX_3.4.30"})) {
    EXPECT_TRUE(version_at_least(depends.at("libstdc++6"), "12")) << depends_field;
  }
  // Each package once, so a library both declared and found in the binary is asked at the higher
  // of the two least versions only.
  for (const auto& [package, times] : times_named(depends_field)) EXPECT_EQ(times, 1) << package << " in " << depends_field;
  ASSERT_TRUE(depends.count("libcurl4")) << depends_field;
  EXPECT_TRUE(version_at_least(depends.at("libcurl4"), "7.85.0")) << depends_field;
  for (const char* loaded : {"libx11-6", "libxi6"}) EXPECT_TRUE(depends.count(loaded)) << loaded << " in " << depends_field;

  const auto recommends = relations(ts::run_checked({"dpkg-deb", "--field", "--", deb().string(), "Recommends"}));
  for (const char* wished : {"libunity9", "xdg-utils", "desktop-file-utils"}) EXPECT_TRUE(recommends.count(wished)) << wished;
}

// The same for the rpm, where the desktop tools and the launcher library are suggested.
TEST_F(Packages, TheRpmRequiresEveryLibraryTheBinaryLinksWithItsSymbolVersions) {
  ts::TempDir unpacked("ostrel-rpm");
  ts::run_checked({"sh", "-c", "cd \"$1\" && rpm2cpio < \"$2\" | cpio -idm --quiet", "sh", unpacked.path().string(),
                   rpm().string()});
  const auto linked = linked_libraries(unpacked.path() / "usr/bin/ostrel-desktop");
  ASSERT_TRUE(linked.sonames.count("libc.so.6")) << "readelf found no libraries";
  const std::string listed = ts::run_checked({"rpm", "-qp", "--requires", "--", rpm().string()});
  const auto requires_ = times_listed(listed);
  // Each once: one both declared and found by rpm's dependency generator is not listed twice.
  for (const auto& [requirement, times] : requires_) EXPECT_EQ(times, 1) << requirement << " in\n" << listed;

  for (const auto& soname : linked.sonames) EXPECT_TRUE(requires_.count(soname + "()(64bit)")) << soname << " in\n" << listed;
  for (const auto& [soname, version] : linked.versions)
    EXPECT_TRUE(requires_.count(soname + "(" + version + ")(64bit)")) << soname << " " << version << " in\n" << listed;
  for (const char* wanted : {"libcurl >= 7.85.0", "libX11.so.6()(64bit)", "libXi.so.6()(64bit)"})
    EXPECT_TRUE(requires_.count(wanted)) << wanted << " in\n" << listed;

  const std::string suggested = ts::run_checked({"rpm", "-qp", "--suggests", "--", rpm().string()});
  const auto suggests = times_listed(suggested);
  for (const char* wished : {"libunity", "xdg-utils", "desktop-file-utils"})
    EXPECT_TRUE(suggests.count(wished)) << wished << " in\n" << suggested;
}

TEST_F(Packages, LintianFindsNoErrorsInTheDeb) {
  auto lintian = ts::run_command({"lintian", "--no-tag-display-limit", "--", deb().string()}, 300s);
  ASSERT_TRUE(lintian.status) << "lintian did not finish";
  std::istringstream lines(lintian.out);
  for (std::string line; std::getline(lines, line);) EXPECT_NE(line.rfind("E: ", 0), 0u) << line;
  EXPECT_TRUE(lintian.succeeded()) << lintian.out << lintian.err;
}

// Installed by dpkg into a root of its own and started from there, the program opens its window
// and asks the release host for updates as a deb installation.
TEST_F(Packages, TheInstalledDebStartsAsADebInstallation) {
  ts::TempDir root("ostrel-root");
  fs::create_directories(root.path() / "var/lib/dpkg/info");
  fs::create_directories(root.path() / "var/lib/dpkg/updates");
  ts::write_file(root.path() / "var/lib/dpkg/status", "");
  // The root holds no libraries: the program runs on this machine's, so its dependencies are waived.
  ts::run_checked({"dpkg", "--root=" + root.path().string(), "--force-depends", "--force-script-chrootless",
                   "--log=/dev/null", "-i", "--", deb().string()});
  const std::string status = ts::read_file(root.path() / "var/lib/dpkg/status");
  EXPECT_NE(status.find("Package: ostrel-desktop\nStatus: install ok installed"), std::string::npos) << status;

  e2e::DesktopEnvironment env(build_paths::fixtures_dir() / "e2e/updates");
  const std::string path = "/deb/0.1.1/latest.json";
  env.server.route(path, [](const ts::HttpRequest&) { return ts::HttpResponse{204, {}, ""}; });
  ts::Environment vars = env.home.environment();
  vars["OSTREL_UPDATE_URL"] = "https://releases.ostrel.com/{{bundle_type}}/{{current_version}}/latest.json";
  ts::Environment inherited = ts::inherited_environment(vars);
  for (const char* name : {"APPIMAGE", "APPDIR", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"})
    inherited.erase(name);
  ts::Process app(env.net.wrap({(root.path() / "usr/bin/ostrel-desktop").string()}), inherited);

  auto window = ts::wait_for_window_of_process(app.pid());
  ASSERT_TRUE(window) << app.stderr_text();
  EXPECT_EQ(ts::window_title(*window), "Ostrel");
  ASSERT_TRUE(env.server.wait_request(path)) << "no update check as a deb installation\n" << app.stderr_text();
  ts::close_window(*window);
  auto ended = app.wait_exit();
  ASSERT_TRUE(ended);
  EXPECT_TRUE(ended->exited_with(0)) << *ended << "\n" << app.stderr_text();
}

}  // namespace
