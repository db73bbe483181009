// Downloading the package from the release host: what is sent, the progress, and every way the
// answer can fail.
#include <gtest/gtest.h>

#include <shell/components/updater/download.hpp>

#include "install_test_support.hpp"

namespace {

using namespace shell::updater;
using namespace updatetest;
using shell::log::Level;

TEST(ContentLength, DecimalWithAnOptionalPlus) {
  const std::vector<std::pair<std::string, std::optional<uint64_t>>> cases = {
      {"0", 0},
      {"1234", 1234},
      {"+42", 42},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-1", std::nullopt},
      {"12 ", std::nullopt},
      {"1e3", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_content_length(text), expected) << text;
}

struct Progress {
  std::vector<std::pair<size_t, std::optional<uint64_t>>> chunks;
  bool finished = false;
  size_t total() const {
    size_t sum = 0;
    for (const auto& [size, announced] : chunks) sum += size;
    return sum;
  }
};

Result<std::string> download(const std::string& url, Progress& progress) {
  return download_package(update_for(url, "key", "signature", "/nonexistent", BundleKind::AppImage),
                          [&progress](size_t size, std::optional<uint64_t> total) { progress.chunks.emplace_back(size, total); },
                          [&progress] { progress.finished = true; });
}

TEST(Download, ReadsTheWholePackageWithItsProgress) {
  ReleaseHost host;
  ScopedEnv env(clean_network_env(host));
  std::string package(3 << 20, '\0');
  for (size_t i = 0; i < package.size(); ++i) package[i] = static_cast<char>(i * 7 + i / 251);
  host.server.route("/packages/", [&](const ts::HttpRequest&) {
    return ts::HttpResponse{200, {{"Content-Type", "application/octet-stream"}}, package};
  });
  host.server.route("/moved", [&](const ts::HttpRequest&) {
    return ts::HttpResponse{302, {{"Location", host.url("/packages/ostrel.AppImage")}}, "moved"};
  });

  for (const std::string path : {"/packages/ostrel.AppImage", "/moved"}) {
    LogCapture log;
    Progress progress;
    auto body = download(host.url(path), progress);
    ASSERT_TRUE(body.ok()) << path << ": " << body.error();
    EXPECT_TRUE(*body == package) << path;
    EXPECT_TRUE(progress.finished);
    EXPECT_EQ(progress.total(), package.size()) << path;
    EXPECT_GT(progress.chunks.size(), 1u) << "one call per piece, not one for the whole";
    for (const auto& [size, total] : progress.chunks) EXPECT_EQ(total, package.size()) << path;
    EXPECT_TRUE(log.texts("shell::updater", Level::Warn).empty());
  }
  auto sent = host.requests_for("/packages/ostrel.AppImage");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].method, "GET");
  EXPECT_EQ(sent[0].header("Accept"), "application/octet-stream");
  EXPECT_EQ(sent[0].header("User-Agent"), "shell-updater/1.0.0");
}

TEST(Download, APlainHttpUrlStillDownloadsWithAWarning) {
  ReleaseHost host;
  ScopedEnv env(clean_network_env(host));
  ts::FixtureServer plain;
  plain.route("/p", [](const ts::HttpRequest&) { return ts::HttpResponse{200, {}, "package"}; });
  LogCapture log;
  Progress progress;
  const std::string url = plain.base_url() + "/p";
  auto body = download(url, progress);
  ASSERT_TRUE(body.ok()) << body.error();
  EXPECT_EQ(*body, "package");
  EXPECT_EQ(log.texts("shell::updater", Level::Warn),
            std::vector<std::string>{"the update download URL " + url + " does not use the `https` protocol"});
}

TEST(Download, FailuresNameTheirCause) {
  ReleaseHost host;
  ScopedEnv env(clean_network_env(host));
  const std::string body(256 << 10, 'b');
  struct Case {
    const char* path;
    ts::HttpResponse response;
    std::string error;  // "{url}" stands for the download URL
  };
  const std::vector<Case> cases = {
      {"/not-found", {404, {}, "no such package"}, "`Download request failed with status: 404 Not Found`"},
      {"/gone", {410, {}, {}}, "`Download request failed with status: 410 Gone`"},
      {"/server-error", {503, {}, {}}, "`Download request failed with status: 503 Service Unavailable`"},
      {"/unknown-status", {599, {}, "?"}, "`Download request failed with status: 599 <unknown status code>`"},
      {"/redirect-without-location", {302, {}, {}}, "`Download request failed with status: 302 Found`"},
      {"/cut-off", {200, {{"Content-Type", "application/octet-stream"}}, body, 100000},
       "error reading response body for url ({url})"},
      {"/cut-off-at-once", {200, {}, body, 0}, "error reading response body for url ({url})"},
  };
  for (const auto& c : cases) {
    host.server.route(c.path, [&c](const ts::HttpRequest&) { return c.response; });
    const std::string url = host.url(c.path);
    Progress progress;
    auto result = download(url, progress);
    ASSERT_FALSE(result.ok()) << c.path;
    std::string expected = c.error;
    if (auto at = expected.find("{url}"); at != std::string::npos) expected.replace(at, 5, url);
    EXPECT_EQ(result.error(), expected) << c.path;
    EXPECT_FALSE(progress.finished) << c.path;
    if (c.response.status != 200) {
      EXPECT_TRUE(progress.chunks.empty()) << "an error page is no package: " << c.path;
    }
  }

  const std::string unreachable = "https://127.0.0.1:" + std::to_string(closed_port()) + "/p";
  Progress progress;
  auto refused = download(unreachable, progress);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "error sending request for url (" + unreachable + ")");
}

}  // namespace
