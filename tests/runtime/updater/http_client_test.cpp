// The update client's HTTP: which certificates it trusts, which proxies it takes from the
// environment, what it sends, and its messages.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <shell/components/updater/http_client.hpp>
#include <shell/components/updater/proxy_env.hpp>
#include <shell/components/updater/trust_store.hpp>

#include "support/raw_http_server.hpp"
#include "support/temp_dir.hpp"
#include "update_test_support.hpp"

namespace {

using namespace shell::updater;
using namespace updatetest;
namespace fs = std::filesystem;

EnvLookup table(std::map<std::string, std::string> values) {
  return [values](std::string_view name) -> std::optional<std::string> {
    auto it = values.find(std::string(name));
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

// A proxy that answers one request, a tunnel request, with a refusal, keeping what it was asked.
class TunnelRefuser {
 public:
  TunnelRefuser() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 1);
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
      int connection = accept(listener_, nullptr, nullptr);
      if (connection < 0) return;
      char buffer[4096];
      std::string text;
      while (text.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = read(connection, buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
      }
      {
        std::lock_guard lock(mutex_);  // kept before the answer, which the client waits for
        request_ = text;
      }
      const std::string refusal = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n";
      (void)!write(connection, refusal.data(), refusal.size());
      close(connection);
    });
  }
  ~TunnelRefuser() {
    shutdown(listener_, SHUT_RDWR);
    thread_.join();
    close(listener_);
  }
  int port() const { return port_; }
  std::string request() {
    std::lock_guard lock(mutex_);
    return request_;
  }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::string request_;
};

void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

TEST(TrustSources, TheVariablesReplaceTheUsualPlaces) {
  EXPECT_EQ(trust_sources(table({{"SSL_CERT_FILE", "/a/ca.pem"}})), (TrustSources{{"/a/ca.pem"}, {}}));
  EXPECT_EQ(trust_sources(table({{"SSL_CERT_DIR", "::/d1::/d2:"}})), (TrustSources{{}, {"/d1", "/d2"}}));
  EXPECT_EQ(trust_sources(table({{"SSL_CERT_FILE", "/a/ca.pem"}, {"SSL_CERT_DIR", "/d1"}})),
            (TrustSources{{"/a/ca.pem"}, {"/d1"}}));
  // An empty SSL_CERT_FILE is still set: it names a file with no certificates, so nothing is trusted.
  EXPECT_EQ(trust_sources(table({{"SSL_CERT_FILE", ""}})), (TrustSources{{""}, {}}));
  // Neither set, or a directory list without directories: the first bundle that exists and the
  // directories that exist.
  for (auto env : {table({}), table({{"SSL_CERT_DIR", "::"}})}) {
    auto sources = trust_sources(env);
    ASSERT_EQ(sources.files.size(), 1u);
    EXPECT_EQ(sources.files[0], "/etc/ssl/certs/ca-certificates.crt");
    EXPECT_EQ(sources.directories, std::vector<fs::path>{"/etc/ssl/certs"});
  }
}

TEST(TrustSources, GathersEachCertificateOnceAndSkipsBrokenBlocks) {
  ReleaseHost host;
  ts::TestCa other({"localhost"});
  ts::TempDir dir("trust");
  const std::string broken = "-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydGlmaWNhdGU=\n-----END CERTIFICATE-----\n";
  write(dir.path() / "mixed.pem", "comment\n" + broken + host.ca.ca_certificate_pem() + "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
  write(dir.path() / "again.crt", host.ca.ca_certificate_pem() + other.ca_certificate_pem());
  fs::create_symlink("again.crt", dir.path() / "0a1b2c3d.0");
  fs::create_directory(dir.path() / "sub");
  write(dir.path() / "sub" / "ignored.pem", other.server_certificate_pem());

  const std::string gathered = gather_certificates({{dir.path() / "mixed.pem"}, {dir.path()}});
  EXPECT_EQ(pem_certificates(gathered).size(), 2u);
  EXPECT_NE(gathered.find(host.ca.ca_certificate_pem()), std::string::npos);
  EXPECT_NE(gathered.find(other.ca_certificate_pem()), std::string::npos);
  EXPECT_EQ(gathered.find("bm90IGEgY2VydGlmaWNhdGU="), std::string::npos);
  EXPECT_EQ(gathered.find("PRIVATE KEY"), std::string::npos);
  EXPECT_EQ(gather_certificates({{dir.path() / "missing.pem"}, {dir.path() / "missing"}}), "");
}

TEST(TrustSources, FilesThatCannotBeReadAddNothing) {
  ReleaseHost host;
  ts::TempDir dir("trust");
  write(dir.path() / "ca.pem", host.ca.ca_certificate_pem());
  ASSERT_EQ(::mkfifo((dir.path() / "fifo.pem").c_str(), 0600), 0);
  fs::create_directory(dir.path() / "directory.pem");
  // "/proc/self/mem" is a regular file whose read fails; the FIFO has no writer and would block.
  const std::vector<fs::path> unreadable = {"/proc/self/mem", dir.path() / "fifo.pem", dir.path() / "directory.pem",
                                            "/dev/zero"};
  for (const auto& file : unreadable) {
    EXPECT_EQ(gather_certificates({{file}, {}}), "") << file;
    EXPECT_EQ(gather_certificates({{file, dir.path() / "ca.pem"}, {}}), gather_certificates({{dir.path() / "ca.pem"}, {}}))
        << file;
  }
  fs::create_symlink("/proc/self/mem", dir.path() / "mem.pem");
  EXPECT_EQ(gather_certificates({{}, {dir.path()}}), gather_certificates({{dir.path() / "ca.pem"}, {}}));
  EXPECT_EQ(pem_certificates(gather_certificates({{}, {dir.path()}})).size(), 1u);
}

// GET through a fresh client made under the given environment.
Result<HttpResponse> fetch(const std::string& url, std::map<std::string, std::optional<std::string>> env,
                           const Headers& headers = {{"Accept", "application/json"}}) {
  ScopedEnv scoped(std::move(env));
  auto client = make_http_client({});
  if (!client) return fail(client.error());
  return client->get(*whatwg::parse(url), headers);
}

TEST(HttpClient, TrustsExactlyTheNamedCertificates) {
  ReleaseHost host;
  host.serve("/latest.json", 200, "{}");
  ts::TestCa other({"localhost"}, {"127.0.0.1"});
  ts::TempDir dir("trust");
  const fs::path empty = dir.path() / "empty.pem", other_ca = dir.path() / "other.pem";
  write(empty, "");
  write(other_ca, other.ca_certificate_pem());
  const fs::path with_ca = dir.path() / "with-ca", without_ca = dir.path() / "without-ca";
  fs::create_directories(with_ca);
  fs::create_directories(without_ca);
  write(with_ca / "release host authority.crt", host.ca.ca_certificate_pem());  // no hash name
  write(without_ca / "other.pem", other.ca_certificate_pem());

  struct Case {
    const char* name;
    std::optional<std::string> file, dirs;
    bool trusted;
  };
  const std::string ca = host.ca.ca_certificate_path().string();
  const std::vector<Case> cases = {
      {"the CA's file", ca, std::nullopt, true},
      {"another CA's file", other_ca.string(), std::nullopt, false},
      {"an empty file", empty.string(), std::nullopt, false},
      {"an empty SSL_CERT_FILE", "", std::nullopt, false},
      {"a file that does not exist", (dir.path() / "none.pem").string(), std::nullopt, false},
      {"a directory file with no hash name", std::nullopt, with_ca.string(), true},
      {"a directory list with empty entries", std::nullopt, ":" + without_ca.string() + "::" + with_ca.string() + ":", true},
      {"a directory without the CA", std::nullopt, without_ca.string(), false},
      {"another CA's file and the CA's directory", other_ca.string(), with_ca.string(), true},
      {"the system's certificates only", std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    auto env = clean_network_env(host);
    env["SSL_CERT_FILE"] = c.file;
    env["SSL_CERT_DIR"] = c.dirs;
    // Curl's own variable must change nothing either.
    env["CURL_CA_BUNDLE"] = ca;
    auto response = fetch(host.url("/latest.json"), env);
    if (c.trusted) {
      ASSERT_TRUE(response.ok()) << c.name << ": " << response.error();
      EXPECT_EQ(response->status, 200) << c.name;
    } else {
      ASSERT_FALSE(response.ok()) << c.name;
      EXPECT_EQ(response.error(), "error sending request for url (" + host.url("/latest.json") + ")") << c.name;
    }
  }
}

TEST(HttpClient, SendsItsHeadersFollowsRedirectsAndReadsTheWholeBody) {
  ReleaseHost host;
  const std::string big(3 << 20, 'x');
  host.serve("/big", 200, big);
  host.server.route("/moved", [&host](const ts::HttpRequest&) {
    return ts::HttpResponse{302, {{"Location", host.url("/big")}}, {}};
  });
  host.server.route("/loop", [](const ts::HttpRequest&) { return ts::HttpResponse{301, {{"Location", "/loop"}}, {}}; });
  auto env = clean_network_env(host);

  auto response = fetch(host.url("/moved?x=1"), env, {{"Accept", "application/json"}, {"X-Extra", "1"}});
  ASSERT_TRUE(response.ok()) << response.error();
  EXPECT_EQ(response->status, 200);
  EXPECT_TRUE(response->body_complete);
  EXPECT_EQ(response->body.size(), big.size());
  auto sent = host.requests_for("/moved");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "GET");
  EXPECT_EQ(sent[0].query, "x=1");
  EXPECT_EQ(sent[0].header("Accept"), "application/json");
  EXPECT_EQ(sent[0].header("X-Extra"), "1");
  EXPECT_EQ(sent[0].header("User-Agent"), "shell-updater/1.0.0");
  EXPECT_EQ(host.requests_for("/big").size(), 1u);

  auto looping = fetch(host.url("/loop"), env);
  ASSERT_FALSE(looping.ok());
  EXPECT_EQ(looping.error(), "error sending request for url (" + host.url("/loop") + ")");

  const std::string unreachable = "https://127.0.0.1:" + std::to_string(closed_port()) + "/latest.json";
  auto refused = fetch(unreachable, env);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "error sending request for url (" + unreachable + ")");
}

TEST(ProxyEnv, EitherCaseUpperFirstAndAllProxyLast) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string scheme;
    ProxyChoice expected;
  };
  const std::vector<Case> cases = {
      {{}, "https", {std::nullopt, ""}},
      {{{"HTTPS_PROXY", "http://up:1"}, {"https_proxy", "http://low:1"}}, "https", {"http://up:1", ""}},
      {{{"https_proxy", "http://low:1"}}, "https", {"http://low:1", ""}},
      {{{"HTTP_PROXY", "http://plain:1"}}, "https", {std::nullopt, ""}},
      {{{"HTTP_PROXY", "http://plain:1"}}, "http", {"http://plain:1", ""}},
      {{{"http_proxy", "http://plain:1"}}, "http", {"http://plain:1", ""}},
      {{{"ALL_PROXY", "socks5://all:1"}, {"HTTPS_PROXY", "http://up:1"}}, "https", {"http://up:1", ""}},
      {{{"all_proxy", "socks5://all:1"}}, "http", {"socks5://all:1", ""}},
      {{{"HTTPS_PROXY", ""}, {"https_proxy", "http://low:1"}}, "https", {"http://low:1", ""}},
      {{{"HTTPS_PROXY", "http://up:1"}, {"no_proxy", "localhost,.internal"}}, "https", {"http://up:1", "localhost,.internal"}},
      {{{"NO_PROXY", "a"}, {"no_proxy", "b"}}, "https", {std::nullopt, "a"}},
  };
  for (const auto& c : cases) EXPECT_EQ(proxy_from_env(c.scheme, table(c.env)), c.expected) << c.scheme;
}

TEST(HttpClient, GoesThroughTheEnvironmentsProxies) {
  ReleaseHost host;
  host.serve("/latest.json", 200, "{}");
  // A plain HTTP server stands in for the proxy: it logs what it is asked for.
  ts::FixtureServer proxy;
  proxy.route("/", [](const ts::HttpRequest&) { return ts::HttpResponse{200, {}, "proxied"}; });
  ts::FixtureServer plain;
  plain.route("/", [](const ts::HttpRequest&) { return ts::HttpResponse{200, {}, "direct"}; });
  auto env = clean_network_env(host);

  // Upper-case HTTP_PROXY carries a plain http request, which the proxy answers itself.
  env["HTTP_PROXY"] = proxy.base_url();
  auto via_proxy = fetch("http://releases.example.invalid/latest.json", env);
  ASSERT_TRUE(via_proxy.ok()) << via_proxy.error();
  EXPECT_EQ(via_proxy->body, "proxied");
  ASSERT_FALSE(proxy.requests().empty());
  EXPECT_EQ(proxy.requests().back().header("Host"), "releases.example.invalid");

  // NO_PROXY names hosts reached directly.
  env["NO_PROXY"] = "127.0.0.1";
  auto direct = fetch(plain.base_url() + "/x", env);
  ASSERT_TRUE(direct.ok()) << direct.error();
  EXPECT_EQ(direct->body, "direct");

  // An https request asks HTTPS_PROXY for a tunnel; this one refuses it.
  TunnelRefuser refuser;
  env["NO_PROXY"] = std::nullopt;
  env["HTTPS_PROXY"] = "http://127.0.0.1:" + std::to_string(refuser.port());
  auto tunnelled = fetch(host.url("/latest.json"), env);
  ASSERT_FALSE(tunnelled.ok());
  EXPECT_EQ(tunnelled.error(), "error sending request for url (" + host.url("/latest.json") + ")");
  EXPECT_TRUE(host.requests_for("/latest.json").empty());
  EXPECT_TRUE(refuser.request().starts_with("CONNECT 127.0.0.1:" + std::to_string(host.server.port()) + " HTTP/1.1\r\n"))
      << refuser.request();
}

// Answers that break the rules, sent verbatim by the host.
class MalformedAnswer : public testing::Test {
 protected:
  ts::RawHttpServer server;
  ScopedEnv scoped{clean_network_env()};
  Result<HttpClient> client = make_http_client({});
  whatwg::Url url = *whatwg::parse(server.url("/latest.json"));
};

// A status of other than three digits (more than any number holds, say) is no status: no
// response arrived.
TEST_F(MalformedAnswer, AStatusOfOtherThanThreeDigitsIsNoResponse) {
  ASSERT_TRUE(client.ok()) << client.error();
  const std::string sending_error = "error sending request for url (" + url.href() + ")";
  for (const std::string status_line : {"HTTP/2 99999999999999999999", "HTTP/1.1 99999999999999999999 OK",
                                        "HTTP/1.1 2000 OK", "HTTP/1.1 20 OK"}) {
    server.answer_with({status_line + "\r\nContent-Length: 2\r\n\r\n{}"});
    auto response = client->get(url, {});
    ASSERT_FALSE(response.ok()) << status_line << ": status " << response->status;
    EXPECT_EQ(response.error(), sending_error) << status_line;
  }
}

// A line that begins with a carriage return ends the header block, as curl takes it; what
// follows that line is body.
TEST_F(MalformedAnswer, ALineBeginningWithACarriageReturnEndsTheHeaders) {
  ASSERT_TRUE(client.ok()) << client.error();
  const std::string cr_led = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\rX-After: 1\r\n";
  std::vector<std::pair<std::size_t, long>> chunks;
  const ChunkCallback record = [&chunks](std::size_t size, long status, const Headers&) {
    chunks.emplace_back(size, status);
  };
  server.answer_with({cr_led + "0123456789"});
  auto whole = client->get(url, {}, record);
  ASSERT_TRUE(whole.ok()) << whole.error();
  EXPECT_EQ(whole->status, 200);
  EXPECT_EQ(whole->body, "0123456789");
  EXPECT_EQ(whole->headers, (Headers{{"Content-Length", "10"}}));
  ASSERT_FALSE(chunks.empty());
  for (const auto& [size, status] : chunks) EXPECT_EQ(status, 200) << "a chunk of " << size;

  // Broken off after the header block: a response whose body is incomplete, not a sending error.
  server.answer_with({cr_led + "01234"});
  auto cut = client->get(url, {});
  ASSERT_TRUE(cut.ok()) << cut.error();
  EXPECT_EQ(cut->status, 200);
  EXPECT_FALSE(cut->body_complete);
}

// A client serves request after request, each as if it were its first: nothing of one response
// reaches the next. A folded line first in a response has no header before it to continue, and
// is refused as on a new client (libcurl 7.88 reused a handle's last header, already freed).
TEST(HttpClient, EachRequestOfAClientStartsAfresh) {
  ts::RawHttpServer server;
  ScopedEnv scoped(clean_network_env());
  auto client = make_http_client({});
  ASSERT_TRUE(client.ok()) << client.error();
  const auto url = *whatwg::parse(server.url("/latest.json"));
  server.answer_with({"HTTP/1.1 200 OK\r\nX-First: one\r\nContent-Length: 5\r\n\r\nfirst",
                      "HTTP/1.1 200 OK\r\n folded: x\r\nContent-Length: 6\r\n\r\nsecond",
                      "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nthird"});
  auto first = client->get(url, {});
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first->body, "first");
  auto second = client->get(url, {});
  ASSERT_FALSE(second.ok()) << second->status;
  EXPECT_EQ(second.error(), "error sending request for url (" + url.href() + ")");
  auto third = client->get(url, {});
  ASSERT_TRUE(third.ok()) << third.error();
  EXPECT_EQ(third->status, 200);
  EXPECT_EQ(third->body, "third");
  EXPECT_EQ(third->headers, (Headers{{"Content-Length", "5"}}));
  EXPECT_EQ(server.connections(), 3u);
}

}  // namespace
