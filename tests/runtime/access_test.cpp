#include "shell/access.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using shell::AccessTable;
using shell::Grant;
using shell::GrantContext;
using shell::PageOrigin;
using shell::UrlPattern;

whatwg::Url url_of(const std::string& text) {
  auto url = whatwg::parse(text);
  EXPECT_TRUE(url) << text << ": " << url.error();
  return url ? *url : whatwg::Url{};
}

UrlPattern pattern_of(const std::string& text) {
  auto pattern = UrlPattern::compile(text);
  EXPECT_TRUE(pattern) << text << ": " << pattern.error();
  return pattern ? *pattern : *UrlPattern::compile("https://unused.invalid");
}

// A page as the channel sees it: the URL text may fail to parse, leaving a remote page without a URL.
PageOrigin page_at(const std::string& text) {
  auto url = whatwg::parse(text);
  return shell::classify_page(url ? std::optional(*url) : std::nullopt);
}

struct PatternCase {
  std::string pattern, url;
  bool matches;
};

TEST(UrlPattern, MatchesTheUrlsTheStandardWould) {
  const std::vector<PatternCase> cases = {
      // An origin leaves path, query, fragment and user info open, and the default port only.
      {"https://app.example.com", "https://app.example.com", true},
      {"https://app.example.com", "https://app.example.com/deep/path?q=1&r=2#part", true},
      {"https://app.example.com", "https://user:secret@app.example.com/", true},
      {"https://app.example.com", "https://app.example.com:443/", true},
      {"https://app.example.com", "https://APP.Example.COM/", true},
      {"https://app.example.com", "http://app.example.com/", false},
      {"https://app.example.com", "https://app.example.com:8443/", false},
      {"https://app.example.com", "https://www.app.example.com/", false},
      {"https://app.example.com", "https://example.com/", false},
      {"https://app.example.com", "https://app.example.com.evil/", false},
      {"https://app.example.com", "https://app.example.com./", false},
      {"https://app.example.com", "https://evil.example\\@app.example.com/", false},
      {"https://app.example.com", "wss://app.example.com/", false},
      // "/", an empty query and an empty fragment widen like absent ones.
      {"https://app.example.com/", "https://app.example.com/any", true},
      {"https://app.example.com/?#", "https://app.example.com/any?q#f", true},
      {"https://app.example.com/?*#*", "https://app.example.com/any?q#f", true},
      // Written components are literal and compared in canonical form.
      {"https://app.example.com/docs", "https://app.example.com/docs?tab=2#x", true},
      {"https://app.example.com/docs", "https://app.example.com/docs/", false},
      {"https://app.example.com/docs", "https://app.example.com/", false},
      {"https://app.example.com/a/./b", "https://app.example.com/a/b", true},
      {"https://app.example.com/docs?tab=1#top", "https://app.example.com/docs?tab=1#top", true},
      {"https://app.example.com/docs?tab=1#top", "https://app.example.com/docs?tab=2#top", false},
      {"https://app.example.com/docs?tab=1#top", "https://app.example.com/docs?tab=1", false},
      {"https://app.example.com:8443", "https://app.example.com:8443/", true},
      {"https://app.example.com:8443", "https://app.example.com/", false},
      {"https://app.example.com:443", "https://app.example.com/", true},
      {"https://app.example.com:443", "https://app.example.com:8443/", false},
      {"HTTPS://APP.Example.com", "https://app.example.com/", true},
      {"https://bücher.example", "https://xn--bcher-kva.example/", true},
      {"http://localhost:1420", "http://localhost:1420/", true},
      {"http://localhost:1420", "https://localhost:1420/", false},
  };
  for (const auto& c : cases) {
    const UrlPattern pattern = pattern_of(c.pattern);
    EXPECT_EQ(pattern.source(), c.pattern);
    EXPECT_EQ(pattern.matches(url_of(c.url)), c.matches) << c.pattern << " vs " << c.url;
  }
}

TEST(UrlPattern, RefusesTextsItCannotReadExactly) {
  for (const char* text :
       {"", "app.example.com", "https://", "https://:443", "https://host:port", "https://host:99999",
        "https://*.example.com", "https://*", "https://user@host", "https://evil.example\\@host", "https://host/:id",
        "https://host/(a)", "https://host/a*", "https://host/?a?b", "https://host/#a+", " https://host",
        "https://exa mple.com", "https://ex%ample.com", "https://[::1]"}) {
    EXPECT_FALSE(UrlPattern::compile(text)) << text;
  }
}

TEST(ClassifyPage, OnlyTheShellsOwnHostIsLocal) {
  EXPECT_TRUE(page_at("shell://localhost/").local);
  EXPECT_TRUE(page_at("shell://localhost/settings/index.html?x#y").local);
  for (const char* text :
       {"shell://other/", "shell://LOCALHOST/", "http://localhost/", "https://localhost/", "shell:localhost"}) {
    const PageOrigin page = page_at(text);
    EXPECT_FALSE(page.local) << text;
    ASSERT_TRUE(page.url) << text;
    EXPECT_EQ(page.url->href(), url_of(text).href());
  }
  const PageOrigin unparsed = shell::classify_page(std::nullopt);
  EXPECT_FALSE(unparsed.local);
  EXPECT_FALSE(unparsed.url);
}

Grant remote_grant(const std::string& pattern, std::vector<std::string> windows,
                   std::vector<std::string> webviews = {}) {
  return Grant{.context = GrantContext{.local = false, .remote = pattern_of(pattern)},
               .windows = std::move(windows),
               .webviews = std::move(webviews),
               .scope_id = std::nullopt};
}

Grant local_grant(std::vector<std::string> windows, std::vector<std::string> webviews = {}) {
  return Grant{.context = GrantContext{.local = true, .remote = std::nullopt},
               .windows = std::move(windows),
               .webviews = std::move(webviews),
               .scope_id = std::nullopt};
}

bool admitted(const AccessTable& table, const std::string& command, const std::string& window,
              const std::string& webview, const PageOrigin& page) {
  return shell::check_access(table, command, window, webview, page).has_value();
}

TEST(CheckAccess, AdmitsOnlyTheGrantedContextAndCommand) {
  AccessTable table;
  table.allowed["remote_cmd"] = {remote_grant("https://app.example.com", {"main"})};
  table.allowed["local_cmd"] = {local_grant({"main"})};
  const PageOrigin remote = page_at("https://app.example.com/page");
  const PageOrigin local = page_at("shell://localhost/");

  EXPECT_TRUE(admitted(table, "remote_cmd", "main", "main", remote));
  EXPECT_FALSE(admitted(table, "remote_cmd", "main", "main", local));
  EXPECT_FALSE(admitted(table, "remote_cmd", "main", "main", page_at("https://other.example.com/")));
  EXPECT_FALSE(admitted(table, "remote_cmd", "main", "main", page_at("not a url")));
  EXPECT_FALSE(admitted(table, "remote_cmd", "main", "main", shell::classify_page(std::nullopt)));
  EXPECT_TRUE(admitted(table, "local_cmd", "main", "main", local));
  EXPECT_FALSE(admitted(table, "local_cmd", "main", "main", remote));
  // Keys compare whole and byte for byte.
  for (const char* near_miss : {"remote_cm", "remote_cmd ", "Remote_cmd", "remote_cmd|x", ""})
    EXPECT_FALSE(admitted(table, near_miss, "main", "main", remote)) << '"' << near_miss << '"';
}

TEST(CheckAccess, ReturnsEveryAdmittingGrantInTableOrder) {
  AccessTable table;
  table.allowed["cmd"] = {remote_grant("https://app.example.com", {"main"}), local_grant({"main"}),
                          remote_grant("https://app.example.com/docs", {"main"}),
                          remote_grant("https://app.example.com", {"popup-*"}),
                          remote_grant("https://app.example.com", {"*"})};
  const auto grants = shell::check_access(table, "cmd", "main", "main", page_at("https://app.example.com/docs"));
  ASSERT_TRUE(grants);
  const auto& entries = table.allowed.at("cmd");
  EXPECT_EQ(*grants, (std::vector<const Grant*>{&entries[0], &entries[2], &entries[4]}));
}

TEST(CheckAccess, DenialForThePageContextWinsWhateverTheCaller) {
  AccessTable table;
  table.allowed["cmd"] = {remote_grant("https://app.example.com", {"main"}), local_grant({"main"})};
  // The denial names another window; its labels play no part.
  table.denied["cmd"] = {remote_grant("https://app.example.com/admin", {"elsewhere"}, {"nothing"})};

  EXPECT_FALSE(admitted(table, "cmd", "main", "main", page_at("https://app.example.com/admin")));
  EXPECT_TRUE(admitted(table, "cmd", "main", "main", page_at("https://app.example.com/home")));
  EXPECT_TRUE(admitted(table, "cmd", "main", "main", page_at("shell://localhost/")));

  table.denied["cmd"].push_back(local_grant({}));
  EXPECT_FALSE(admitted(table, "cmd", "main", "main", page_at("shell://localhost/")));
  EXPECT_TRUE(admitted(table, "cmd", "main", "main", page_at("https://app.example.com/home")));
}

TEST(CheckAccess, WebviewPatternsAreTriedBeforeWindowPatterns) {
  AccessTable table;
  table.allowed["cmd"] = {local_grant({"main"}, {"side-*"})};
  const PageOrigin local = page_at("shell://localhost/");
  EXPECT_TRUE(admitted(table, "cmd", "other", "side-1", local));  // web view admits, window does not
  EXPECT_TRUE(admitted(table, "cmd", "main", "other", local));    // web view fails, window admits
  EXPECT_FALSE(admitted(table, "cmd", "other", "other", local));

  table.allowed["webview_only"] = {local_grant({}, {"main"})};
  EXPECT_TRUE(admitted(table, "webview_only", "x", "main", local));
  EXPECT_FALSE(admitted(table, "webview_only", "main", "x", local));
}

TEST(CheckAccess, LabelsMatchAsWholeCaseSensitiveGlobs) {
  struct LabelCase {
    std::string glob, label;
    bool matches;
  };
  const std::vector<LabelCase> cases = {
      {"main", "main", true},
      {"main", "Main", false},
      {"main", "main2", false},
      {"main", "mai", false},
      {"main", "", false},
      {"*", "anything-at-all", true},
      {"*", "", true},
      {"popup-*", "popup-0", true},
      {"popup-*", "popup", false},
      {"popup-?", "popup-1", true},
      {"popup-?", "popup-10", false},
      {"win-[ab]", "win-a", true},
      {"win-[ab]", "win-b", true},
      {"win-[ab]", "win-c", false},
      {"win-[!a]", "win-a", false},
      {"a/*", "a/b/c", true},
  };
  const PageOrigin local = page_at("shell://localhost/");
  for (const auto& c : cases) {
    AccessTable by_window;
    by_window.allowed["cmd"] = {local_grant({c.glob})};
    EXPECT_EQ(admitted(by_window, "cmd", c.label, "unrelated", local), c.matches) << c.glob << " window " << c.label;
    AccessTable by_webview;
    by_webview.allowed["cmd"] = {local_grant({}, {c.glob})};
    EXPECT_EQ(admitted(by_webview, "cmd", "unrelated", c.label, local), c.matches) << c.glob << " webview " << c.label;
  }
}

TEST(AccessCheckApplies, ExemptsOnlyTheChannelAndUndeclaredLocalAppCommands) {
  struct AppliesCase {
    std::string command;
    bool local_page;
    bool app_declares;
    bool applies;
  };
  const std::vector<AppliesCase> cases = {
      {"plugin:__SHELL_CHANNEL__|fetch", false, true, false},
      {"plugin:__SHELL_CHANNEL__|fetch", true, true, false},
      {"plugin:__SHELL_CHANNEL__|fetch", true, false, false},
      {"plugin:__SHELL_CHANNEL__|fetch ", true, false, true},
      {"plugin:window|close", true, false, true},
      {"plugin:window|close", false, false, true},
      {"own_command", false, false, true},
      {"own_command", true, true, true},
      {"own_command", true, false, false},
  };
  for (const auto& c : cases) {
    AccessTable table;
    table.app_declares_permissions = c.app_declares;
    const PageOrigin page = c.local_page ? page_at("shell://localhost/") : page_at("https://app.example.com/");
    EXPECT_EQ(shell::access_check_applies(table, c.command, page), c.applies)
        << c.command << " local=" << c.local_page << " declares=" << c.app_declares;
  }
}

}  // namespace
