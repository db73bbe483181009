// One update check against a real HTTPS release host: the endpoint loop with its status handling
// and messages, the version test and the platform entry, and bad input from the host.
#include <gtest/gtest.h>

#include <shell/components/updater.hpp>

#include "support/table_text.hpp"
#include "update_test_support.hpp"

namespace {

using namespace shell::updater;
using namespace updatetest;
using shell::log::Level;

// The version carries a leading 'v' and sits in the per-platform form. The check reports 0.1.2,
// while raw_manifest keeps "v0.1.2" (see the update test below).
const std::string newer =
    R"({"version": "v0.1.2", "notes": "n", "pub_date": "2024-05-01T12:00:00Z",
        "platforms": {"linux-x86_64-appimage": {"url": "https://r.example/0.1.2.AppImage", "signature": "c2ln"}}})";
const std::string same = R"({"version": "0.1.1", "url": "https://r.example/0.1.1.AppImage", "signature": "c2ln"})";
// The version field is missing, so the update response fails to deserialize. The check logs that
// failure and moves on to the next endpoint.
const std::string no_version = R"({"notes": "no version", "url": "https://r.example/x", "signature": "c2ln"})";
// The only entry is for deb, so an AppImage updater finds none of its platform keys.
const std::string deb_only =
    R"({"version": "0.1.2", "platforms": {"linux-x86_64-deb": {"url": "https://r.example/a.deb", "signature": "c2ln"}}})";

// A status of 0 makes the test point at closed_port() instead of the host, so the request fails in
// transport and the host sees nothing. Any other status makes the host serve body with that
// status.
struct Endpoint {
  unsigned status = 200;  // 0: nothing listens there
  testsupport::TableText body{""};
};

struct LoopCase {
  const char* name;
  std::vector<Endpoint> endpoints;
  std::string outcome;              // "update 0.1.2", "none", or the error ("{0}" stands for the first URL, "{1}" the second)
  // This list is indexed like endpoints and may be shorter than it; entries for status-0 endpoints
  // are not checked.
  std::vector<bool> requested;      // which endpoints were asked
  std::vector<std::string> errors;  // the component's error records, in order
};

// Failure messages and parameter listings name the case rather than printing its fields, some of
// which are bodies of many megabytes.
void PrintTo(const LoopCase& c, std::ostream* out) { *out << c.name; }

std::string with_urls(std::string text, const std::vector<std::string>& urls) {
  for (size_t i = 0; i < urls.size(); ++i)
    for (size_t pos; (pos = text.find("{" + std::to_string(i) + "}")) != std::string::npos;) text.replace(pos, 3, urls[i]);
  return text;
}

// The settings start with no endpoints; endpoints come in through set_endpoints, which applies the
// https-only rule (see TheBuilderRefusesWhatCannotWork). The starting executable /usr/bin/true
// lets build succeed, and it becomes install_target.
Updater make_updater(const std::vector<std::string>& endpoints, BundleKind kind = BundleKind::AppImage) {
  UpdaterBuilder builder{.settings = {.endpoints = {}, .pubkey = "key"}, .current_version = *semver::parse("0.1.1")};
  builder.starting_executable = {.path = "/usr/bin/true", .error = {}};
  builder.kind = kind;
  std::vector<whatwg::Url> urls;
  for (const auto& e : endpoints) urls.push_back(*whatwg::parse(e));
  EXPECT_TRUE(set_endpoints(builder, std::move(urls)).ok());
  return *build(std::move(builder));
}

// The result is reduced to one string that a table row can state: the error text, "none", or
// "update " plus the version found.
std::string outcome_of(const Result<std::optional<Update>>& result) {
  if (!result.ok()) return result.error();
  // A check finds nothing in these cases: a 204 reply, an equal version, a pre-release of the
  // running version, or an older one.
  if (!*result) return "none";
  return "update " + (*result)->version.to_string();
}

// One ReleaseHost serves the whole suite. It is created once and freed once. Each case prefixes
// its paths with its own name, so routes and request logs from different cases never overlap.
class EndpointLoop : public testing::TestWithParam<LoopCase> {
 protected:
  static void SetUpTestSuite() { host_ = new ReleaseHost(); }
  static void TearDownTestSuite() { delete host_; }
  static ReleaseHost* host_;
};
ReleaseHost* EndpointLoop::host_ = nullptr;

TEST_P(EndpointLoop, TriesEndpointsInOrderAndEndsWithTheRightOutcome) {
  const LoopCase& c = GetParam();
  // Proxies and the endpoint override are unset, and only the host's CA is trusted. Everything is
  // restored when env leaves scope.
  ScopedEnv env(clean_network_env(*host_));
  std::vector<std::string> urls, paths;
  for (size_t i = 0; i < c.endpoints.size(); ++i) {
    // For example, the second endpoint of server_error_then_newer is
    // "/server_error_then_newer/1.json".
    const std::string path = "/" + std::string(c.name) + "/" + std::to_string(i) + ".json";
    paths.push_back(path);
    if (c.endpoints[i].status == 0) {
      urls.push_back("https://127.0.0.1:" + std::to_string(closed_port()) + path);
    } else {
      host_->serve(path, c.endpoints[i].status, c.endpoints[i].body.str());
      urls.push_back(host_->url(path));
    }
  }
  // The capture starts before check runs, so every record the check writes is collected. Its
  // destructor removes the sink again.
  LogCapture log;
  auto result = check(make_updater(urls));
  EXPECT_EQ(outcome_of(result), with_urls(c.outcome, urls));
  for (size_t i = 0; i < c.requested.size(); ++i) {
    // An unreachable endpoint never reaches the host, so its request count says nothing. The loop
    // runs over requested, which may be shorter than endpoints.
    if (c.endpoints[i].status == 0) continue;
    EXPECT_EQ(host_->requests_for(paths[i]).size(), c.requested[i] ? 1u : 0u) << i;
  }
  std::vector<std::string> errors;
  for (auto& text : c.errors) errors.push_back(with_urls(text, urls));
  // Only Error-level records of the updater target are compared, in the order they were written.
  EXPECT_EQ(log.texts("shell::updater", Level::Error), errors);
}

const std::string sending = "error sending request for url ";
const std::string not_successful = "update endpoint did not respond with a successful status code";

// The rows show how the loop ends. A failed status, a deserialization failure or a transport error
// logs and moves to the next endpoint. A 204 reply ends the check with no update, and a body that
// is not JSON ends it with a decoding error and no log. When every endpoint fails, a later failed
// status does not replace an earlier error: invalid_then_not_found ends with the missing-field
// text. "Could not fetch…" appears only when no endpoint gave an error. "0.1.1-rc.1" is older than
// the running version, while "0.1.1+1" counts as an update.
INSTANTIATE_TEST_SUITE_P(
    Table, EndpointLoop,
    testing::Values(
        LoopCase{"transport_error", {{0}}, sending + "({0})", {}, {"failed to check for updates: " + sending + "({0})"}},
        LoopCase{"not_found", {{404}}, "Could not fetch a valid release JSON from the remote", {true}, {not_successful}},
        LoopCase{"server_error_then_newer", {{500, "oops"}, {200, newer}}, "update 0.1.2", {true, true}, {not_successful}},
        LoopCase{"no_content_ends_the_check", {{204}, {200, newer}}, "none", {true, false}, {}},
        LoopCase{"non_json_ends_the_check", {{200, "<html>update</html>"}, {200, newer}},
                 "error decoding response body for url ({0})", {true, false}, {}},
        LoopCase{"empty_success_body", {{201}}, "error decoding response body for url ({0})", {true}, {}},
        LoopCase{"invalid_then_valid", {{200, no_version}, {200, newer}}, "update 0.1.2", {true, true},
                 {"failed to deserialize update response: missing field `version`"}},
        LoopCase{"first_valid_wins", {{200, newer}, {200, same}}, "update 0.1.2", {true, false}, {}},
        LoopCase{"invalid_then_not_found", {{200, no_version}, {404}}, "missing field `version`", {true, true},
                 {"failed to deserialize update response: missing field `version`", not_successful}},
        LoopCase{"unreachable_then_not_found", {{0}, {404}}, sending + "({0})", {false, true},
                 {"failed to check for updates: " + sending + "({0})", not_successful}},
        LoopCase{"invalid_then_unreachable", {{200, no_version}, {0}}, sending + "({1})", {true, false},
                 {"failed to deserialize update response: missing field `version`",
                  "failed to check for updates: " + sending + "({1})"}},
        LoopCase{"unreachable_then_valid", {{0}, {200, newer}}, "update 0.1.2", {false, true},
                 {"failed to check for updates: " + sending + "({0})"}},
        LoopCase{"same_version", {{200, same}}, "none", {true}, {}},
        LoopCase{"pre_release_of_the_running_version", {{200, R"(["0.1.1-rc.1", null, null, null, "https://r.example/x", "s"])"}},
                 "none", {true}, {}},
        LoopCase{"build_of_the_running_version", {{200, R"(["0.1.1+1", null, null, null, "https://r.example/x", "s"])"}},
                 "update 0.1.1+1", {true}, {}},
        LoopCase{"no_platform_entry", {{200, deb_only}},
                 "None of the fallback platforms `[\"linux-x86_64-appimage\", \"linux-x86_64\"]` were found in the "
                 "response `platforms` object",
                 {true}, {}},
        LoopCase{"older_version_needs_no_entry", {{200, R"({"version": "0.1.0", "platforms": {}})"}}, "none", {true}, {}},
        // Bad input from the release host.
        LoopCase{"truncated_json", {{200, newer.substr(0, 40)}}, "error decoding response body for url ({0})", {true}, {}},
        LoopCase{"deeply_nested_json", {{200, +[] { return std::string(1 << 20, '[') + std::string(1 << 20, ']'); }}},
                 "error decoding response body for url ({0})", {true}, {}},
        LoopCase{"huge_manifest",
                 {{200, +[] {
                     // The notes hold 48 << 20 = 50,331,648 bytes, and the manifest is still
                     // accepted. Nesting 1 << 20 brackets deep is refused with a decoding error
                     // instead.
                     return R"({"version": "0.1.2", "notes": ")" + std::string(48 << 20, 'n') +
                            R"(", "url": "https://r.example/x", "signature": "c2ln"})";
                   }}},
                 "update 0.1.2", {true}, {}},
        LoopCase{"wrong_types", {{200, R"({"version": ["0.1.2"], "url": 5, "signature": {}})"}},
                 "invalid type for `version`: expected a string, found an array", {true},
                 {"failed to deserialize update response: invalid type for `version`: expected a string, found an array"}},
        LoopCase{"hostile_url", {{200, R"({"version": "0.1.2", "url": "https://r.exa\u0000mple/", "signature": "c2ln"})"}},
                 "invalid value for `url`: invalid domain character", {true},
                 {"failed to deserialize update response: invalid value for `url`: invalid domain character"}}),
    [](const testing::TestParamInfo<LoopCase>& info) { return std::string(info.param.name); });

// The first endpoint is invalid, so the update comes from the second. The second URL's
// "{{current_version}}" is filled in with 0.1.1 before the request is sent.
TEST(UpdateCheck, TheRequestAndEveryDiagnosticOfAnUpdateFound) {
  ReleaseHost host;
  ScopedEnv env(clean_network_env(host));
  host.serve("/first.json", 200, no_version);
  host.serve("/latest.json", 200, newer);
  LogCapture log;
  auto result = check(make_updater({host.url("/first.json"), host.url("/latest.json?v={{current_version}}")}));
  ASSERT_TRUE(result.ok()) << result.error();
  ASSERT_TRUE(*result);
  const Update& update = **result;
  EXPECT_EQ(update.version.to_string(), "0.1.2");
  EXPECT_EQ(update.current_version.to_string(), "0.1.1");
  EXPECT_EQ(update.notes, "n");
  EXPECT_EQ(update.download_url.href(), "https://r.example/0.1.2.AppImage");
  EXPECT_EQ(update.signature, "c2ln");
  // raw_manifest keeps the host's text, while version holds the parsed value without the 'v'.
  EXPECT_EQ(update.raw_manifest["version"], "v0.1.2");
  EXPECT_EQ(update.install_target, "/usr/bin/true");

  auto sent = host.requests_for("/latest.json");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "GET");
  // The filled-in template reaches the host as the query "v=0.1.1".
  EXPECT_EQ(sent[0].query, "v=0.1.1");
  EXPECT_EQ(sent[0].header("Accept"), "application/json");
  EXPECT_EQ(sent[0].header("User-Agent"), "shell-updater/1.0.0");

  // For each endpoint, the check logs the URL after substitution, then the body re-serialized.
  // That is why the expectation is built with parse and dump rather than from the raw text. After
  // that comes either the deserialization error, or the parsed manifest followed by the platform
  // search.
  std::vector<Record> expected = {
      {Level::Debug, "shell::updater", "checking for updates " + host.url("/first.json")},
      {Level::Debug, "shell::updater", "update response: " + shell::Json::parse(no_version).dump()},
      {Level::Error, "shell::updater", "failed to deserialize update response: missing field `version`"},
      {Level::Debug, "shell::updater", "checking for updates " + host.url("/latest.json?v=0.1.1")},
      {Level::Debug, "shell::updater", "update response: " + shell::Json::parse(newer).dump()},
      {Level::Debug, "shell::updater",
       "parsed release response ReleaseManifest { version: 0.1.2, notes: \"n\", pub_date: 2024-05-01T12:00:00Z, "
       "platforms: { \"linux-x86_64-appimage\": { url: \"https://r.example/0.1.2.AppImage\", signature: \"c2ln\" } } }"},
      {Level::Debug, "shell::updater", "Searching for updater target 'linux-x86_64-appimage' in release data"},
  };
  // The comparison covers every level and target, so no record beyond these may appear while log
  // exists.
  EXPECT_EQ(log.records(), expected);
}

// build checks endpoints before the executable. With both missing, it reports the endpoints. Once
// endpoints are set, it reports the starting executable's own error text.
TEST(UpdateCheck, TheBuilderRefusesWhatCannotWork) {
  UpdaterBuilder builder{.settings = {.endpoints = {}, .pubkey = "key"}, .current_version = *semver::parse("0.1.1")};
  builder.starting_executable = {.path = std::nullopt, .error = "No such file or directory (os error 2)"};
  auto no_endpoints = build(builder);
  ASSERT_FALSE(no_endpoints.ok());
  EXPECT_EQ(no_endpoints.error(), "Updater does not have any endpoints set.");

  for (const char* insecure : {"http://r.example/latest.json", "ftp://r.example/latest.json", "file:///latest.json"}) {
    auto refused = set_endpoints(builder, {*whatwg::parse(insecure)});
    ASSERT_FALSE(refused.ok()) << insecure;
    EXPECT_EQ(refused.error(), "The configured updater endpoint must use a secure protocol like `https`.");
  }
  ASSERT_TRUE(set_endpoints(builder, {*whatwg::parse("https://r.example/latest.json")}).ok());
  auto no_executable = build(builder);
  ASSERT_FALSE(no_executable.ok());
  EXPECT_EQ(no_executable.error(), "No such file or directory (os error 2)");

  builder.starting_executable = {.path = "/opt/app/bin", .error = {}};
  auto built = build(builder);
  ASSERT_TRUE(built.ok());
  EXPECT_EQ(built->install_target, "/opt/app/bin");
  // These names match the "linux-x86_64-appimage" key the check searches for.
  EXPECT_EQ(built->target, "linux");
  EXPECT_EQ(built->arch, "x86_64");
  // The builder is reused. An explicit install_target wins over the starting executable's path.
  builder.install_target = "/home/u/App.AppImage";
  EXPECT_EQ(build(builder)->install_target, "/home/u/App.AppImage");
}

// read_settings takes a pointer to the JSON and refuses nullptr. timeout and proxy are absent
// unless configured, and every switch defaults to false.
TEST(UpdaterSettings, ReadFromTheConfiguration) {
  auto read = [](const char* json) {
    auto value = shell::Json::parse(json);
    return read_settings(&value);
  };
  auto ok = read(R"({"endpoints": ["https://r.example/latest.json"], "pubkey": "k", "windows": {"installMode": "quiet"}})");
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(ok->endpoints.at(0).href(), "https://r.example/latest.json");
  EXPECT_EQ(ok->pubkey, "k");
  EXPECT_EQ(ok->windows_install_mode, "quiet");
  EXPECT_FALSE(ok->timeout);
  EXPECT_FALSE(ok->proxy);
  EXPECT_FALSE(ok->switches.accept_insecure_transport || ok->switches.accept_invalid_certificates ||
               ok->switches.accept_invalid_hostnames || ok->switches.disable_proxies ||
               ok->switches.require_signed_version || ok->switches.allow_downgrades);

  EXPECT_EQ(read(R"({"endpoints": ["http://r.example/"], "pubkey": "k"})").error(),
            "The configured updater endpoint must use a secure protocol like `https`.");
  // The URL parser's own error comes out before the https rule can apply.
  EXPECT_EQ(read(R"({"endpoints": ["latest.json"], "pubkey": "k"})").error(), "relative URL without a base");
  // An empty endpoints list passes here, and the missing pubkey is what fails. build, by contrast,
  // refuses an updater with no endpoints.
  EXPECT_EQ(read(R"({"endpoints": []})").error(), "missing field `pubkey` in the updater settings");
  // installMode accepts only the three listed variants.
  EXPECT_EQ(read(R"({"endpoints": [], "pubkey": "k", "windows": {"installMode": "loud"}})").error(),
            "unknown variant `loud`, expected one of `basicUi`, `quiet`, `passive`");
  EXPECT_FALSE(read_settings(nullptr).ok());
}

}  // namespace
