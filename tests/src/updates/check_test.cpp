// The program's update check: the OSTREL_UPDATE_URL override, the same-version rule and the log
// records, against a real HTTPS release host; an update installed is recorded and offered for a
// restart.
#include <gtest/gtest.h>

#include "install_test_support.hpp"
#include "support/minisign.hpp"
#include "support/temp_dir.hpp"
#include "update_test_support.hpp"
#include "updates/check.hpp"

namespace {

using namespace updatetest;
using shell::log::Level;
namespace updater = shell::updater;

const std::string target = "ostrel_desktop_lib::updates";
const std::string missing_package = "/packages/missing.AppImage";
// A newer version whose package the host does not have.
std::string newer_on(const ReleaseHost& host) {
  // The manifest offers 0.1.2 for linux-x86_64 at a path the host never serves, so any check that
  // accepts it fails at the download.
  return R"({"version": "0.1.2", "platforms": {"linux-x86_64": {"url": ")" + host.url(missing_package) +
         R"(", "signature": "c2ln"}}})";
}
// The error text of a check that found the update but got a 404 for its package.
const std::string not_downloaded = "`Download request failed with status: 404 Not Found`";

// The builder has one endpoint, the running version 0.1.1, the AppImage bundle kind and
// /usr/bin/true as the starting executable. The endpoint must be a URL that parses, because the
// parse result is dereferenced directly.
updater::UpdaterBuilder builder_for(const std::string& endpoint) {
  updater::UpdaterBuilder b{.settings = {.endpoints = {*whatwg::parse(endpoint)}, .pubkey = "key"},
                            .current_version = *semver::parse("0.1.1")};
  b.starting_executable = {.path = "/usr/bin/true", .error = {}};
  b.kind = updater::BundleKind::AppImage;
  return b;
}

struct OverrideCase {
  const char* name;
  std::optional<std::string> value;  // "{host}" stands for the release host's origin
  std::string outcome;               // "" for success, else the error text
  std::string requested;             // the path the host saw, "" for none
  std::string query = "";
};

// Failure messages name the case by its label only.
void PrintTo(const OverrideCase& c, std::ostream* out) { *out << c.name; }

class Override : public testing::TestWithParam<OverrideCase> {};

TEST_P(Override, ReplacesTheConfiguredEndpointOrEndsTheCheck) {
  const OverrideCase& c = GetParam();
  ReleaseHost host;
  const std::string newer = newer_on(host);
  host.serve("/configured.json", 200, newer);
  host.serve("/override.json", 200, newer);
  // All three routes serve the same manifest, so the one path the host saw shows which endpoint
  // was used.
  host.serve("/linux/x86_64/appimage/0.1.1.json", 200, newer);
  auto env = clean_network_env(host);
  if (c.value) {
    std::string value = *c.value;
    if (auto at = value.find("{host}"); at != std::string::npos) value.replace(at, 6, "127.0.0.1:" + std::to_string(host.server.port()));
    env["OSTREL_UPDATE_URL"] = value;
  }
  ScopedEnv scoped(env);
  LogCapture log;
  ostrel::updates::PendingUpdate pending;
  bool prompted = false;
  auto result = ostrel::updates::check_with(builder_for(host.url("/configured.json")), pending,
                                            [&prompted](const std::string&) { prompted = true; });
  EXPECT_EQ(result.ok() ? "" : result.error(), c.outcome);
  std::vector<ts::LoggedRequest> requests;
  // The package download is filtered out, so the list holds only manifest fetches.
  for (auto& r : host.server.requests())
    if (r.path != missing_package) requests.push_back(r);
  if (c.requested.empty()) {
    EXPECT_TRUE(requests.empty());
  } else {
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, c.requested);
    EXPECT_EQ(requests[0].query, c.query);
  }
  // An update found is announced in the log and then fails to download: nothing pending.
  const bool found = c.outcome == not_downloaded;
  EXPECT_EQ(host.requests_for(missing_package).size(), found ? 1u : 0u);
  EXPECT_EQ(log.texts(target, Level::Info),
            found ? std::vector<std::string>{"downloading update 0.1.2 (running 0.1.1)"} : std::vector<std::string>{});
  // No case installs anything, so nothing is pending and no prompt is made.
  EXPECT_FALSE(pending.version);
  EXPECT_FALSE(prompted);
}

const std::string insecure = "The configured updater endpoint must use a secure protocol like `https`.";

// An override that is not UTF-8 is ignored, and the configured endpoint is used. One that does not
// parse, or that is not https, ends the check with that error before any request. The double-brace
// placeholders are filled in both the path and the query, for example {{current_version}} becomes
// 0.1.1.
INSTANTIATE_TEST_SUITE_P(
    Table, Override,
    testing::Values(
        OverrideCase{"unset", std::nullopt, not_downloaded, "/configured.json"},
        OverrideCase{"not_utf8", std::string("https://{host}/override.json\xff\xfe"), not_downloaded, "/configured.json"},
        OverrideCase{"empty", "", "relative URL without a base", ""},
        OverrideCase{"relative", "override.json", "relative URL without a base", ""},
        OverrideCase{"bad_host", "https://exa mple.com/latest.json", "invalid domain character", ""},
        OverrideCase{"http", "http://{host}/override.json", insecure, ""},
        OverrideCase{"other_scheme", "file:///override.json", insecure, ""},
        OverrideCase{"https", "https://{host}/override.json", not_downloaded, "/override.json"},
        OverrideCase{"placeholders", "https://{host}/{{target}}/{{arch}}/{{bundle_type}}/{{current_version}}.json"
                                     "?v={{current_version}}&k={{bundle_type}}",
                     not_downloaded, "/linux/x86_64/appimage/0.1.1.json", "v=0.1.1&k=appimage"}),
    [](const testing::TestParamInfo<OverrideCase>& info) { return std::string(info.param.name); });

TEST(Check, TheSameVersionRuleAndQuietEndings) {
  ReleaseHost host;
  host.serve("/newer.json", 200, newer_on(host));
  host.serve("/same.json", 200, R"({"version": "0.1.1", "url": "https://r.example/a", "signature": "c2ln"})");
  host.serve("/none.json", 204);
  ScopedEnv scoped(clean_network_env(host));
  // Fails the test if it is called, since none of these cases installs anything.
  auto no_prompt = [](const std::string&) { ADD_FAILURE() << "no prompt without an installation"; };

  struct Case {
    std::string endpoint;
    std::optional<std::string> pending;
    std::string outcome;
    bool announced;
  };
  // A pending version equal to the offered one ends the check quietly, without a fetch of the
  // package. Any other pending version, or none, lets the update be fetched. A manifest for the
  // running version, or a 204 response, ends quietly too.
  const std::vector<Case> cases = {
      // Installed earlier in this run and declined: nothing more until a restart.
      {"/newer.json", "0.1.2", "", false},
      // Another version was pending: this one is fetched again.
      {"/newer.json", "0.1.3", not_downloaded, true},
      {"/newer.json", std::nullopt, not_downloaded, true},
      {"/same.json", std::nullopt, "", false},
      {"/none.json", std::nullopt, "", false},
  };
  for (const auto& c : cases) {
    LogCapture log;
    ostrel::updates::PendingUpdate pending;
    pending.version = c.pending;
    auto result = ostrel::updates::check_with(builder_for(host.url(c.endpoint)), pending, no_prompt);
    EXPECT_EQ(result.ok() ? "" : result.error(), c.outcome) << c.endpoint;
    // No install succeeds here, so the pending record is left exactly as set.
    EXPECT_EQ(pending.version, c.pending) << "a failed download changes nothing";
    EXPECT_EQ(log.texts(target, Level::Info).size(), c.announced ? 1u : 0u) << c.endpoint;
    EXPECT_TRUE(log.texts(target, Level::Warn).empty()) << "the task writes the warning, not the check";
  }
}

// A signed stand-in image on the release host: the check installs it over the install target,
// records it and offers the restart; later checks leave that version alone.
TEST(Check, AnInstalledUpdateIsRecordedAndOfferedOnce) {
  ReleaseHost host;
  ts::TempDir dir("check-install");
  // TMPDIR points at the test's own directory for the duration of the test.
  ScopedEnv scoped([&] {
    auto env = clean_network_env(host);
    env["TMPDIR"] = dir.path().string();
    return env;
  }());
  const fs::path image = dir.path() / "Ostrel.AppImage";
  write_executable(image, stand_in_image("0.1.1"));
  const std::string package = stand_in_image("0.1.2");
  ts::write_file(dir.path() / "package", package);
  ts::MinisignKey key;
  // Signs the package with a fresh key whose public half goes into the builder below, so
  // verification succeeds.
  const std::string signature = key.signature_base64(dir.path() / "package", "timestamp:1700000000\tversion:0.1.2");
  host.server.route("/packages/ostrel.AppImage", [&](const ts::HttpRequest&) { return ts::HttpResponse{200, {}, package}; });
  // The manifest writes the version as "v0.1.2", and it is recorded as 0.1.2.
  host.serve("/latest.json", 200,
             R"({"version": "v0.1.2", "url": ")" + host.url("/packages/ostrel.AppImage") + R"(", "signature": ")" +
                 signature + R"("})");
  host.serve("/later.json", 200,
             R"({"version": "0.1.3", "url": ")" + host.url(missing_package) + R"(", "signature": ")" + signature + R"("})");

  auto signed_builder = [&](const std::string& path) {
    auto b = builder_for(host.url(path));
    b.settings.pubkey = key.public_key_base64();
    b.install_target = image;
    return b;
  };
  ostrel::updates::PendingUpdate pending;
  std::vector<std::string> prompts;
  // Called with the installed version. It checks that pending already holds that version while
  // holding the record's mutex.
  auto prompt = [&](const std::string& version) {
    // The version is recorded before the user is asked.
    std::lock_guard lock(pending.mutex);
    EXPECT_EQ(pending.version, version);
    prompts.push_back(version);
  };

  LogCapture log;
  auto installed = ostrel::updates::check_with(signed_builder("/latest.json"), pending, prompt);
  ASSERT_TRUE(installed.ok()) << installed.error();
  EXPECT_EQ(pending.version, "0.1.2");
  EXPECT_EQ(prompts, std::vector<std::string>{"0.1.2"});
  // The install target now holds exactly the downloaded package bytes.
  EXPECT_TRUE(ts::read_file(image) == package);
  EXPECT_EQ(log.texts(target, Level::Info), std::vector<std::string>{"downloading update 0.1.2 (running 0.1.1)"});

  // The same version again: nothing downloaded, nothing asked.
  auto again = ostrel::updates::check_with(signed_builder("/latest.json"), pending, prompt);
  ASSERT_TRUE(again.ok()) << again.error();
  // The package route was requested only once, by the first check.
  EXPECT_EQ(host.requests_for("/packages/ostrel.AppImage").size(), 1u);
  EXPECT_EQ(prompts.size(), 1u);

  // A newer one that fails to download leaves the record as it was.
  auto later = ostrel::updates::check_with(signed_builder("/later.json"), pending, prompt);
  ASSERT_FALSE(later.ok());
  EXPECT_EQ(later.error(), not_downloaded);
  EXPECT_EQ(pending.version, "0.1.2");
  EXPECT_EQ(prompts.size(), 1u);
}

}  // namespace
