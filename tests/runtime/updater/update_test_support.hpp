#pragma once
// What the update tests share: a local HTTPS release host with a throwaway CA, the log records
// the code writes, and environment variables set for one test.
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <shell/log.hpp>

#include "support/fixture_server.hpp"
#include "support/test_ca.hpp"

namespace updatetest {

namespace ts = testsupport;

// An HTTPS server on 127.0.0.1 whose certificate a throwaway CA signed.
struct ReleaseHost {
  ts::TestCa ca{{"localhost"}, {"127.0.0.1"}};
  ts::FixtureServer server{ts::FixtureServerOptions{.tls = ca.server_tls_files()}};

  std::string url(const std::string& path) const { return server.base_url() + path; }

  // Serves `body` as JSON (or with `status`) at exactly `path`.
  void serve(const std::string& path, unsigned status, std::string body = {}) {
    server.route(path, [path, status, body](const ts::HttpRequest& request) {
      if (request.path != path) return ts::HttpResponse{404, {}, "not here"};
      return ts::HttpResponse{status, {{"Content-Type", "application/json"}}, body};
    });
  }

  std::vector<ts::LoggedRequest> requests_for(const std::string& path) const {
    std::vector<ts::LoggedRequest> found;
    for (auto& r : server.requests())
      if (r.path == path) found.push_back(r);
    return found;
  }
};

// A port on 127.0.0.1 on which nothing listens.
inline int closed_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

struct Record {
  shell::log::Level level;
  std::string target;
  std::string text;
  bool operator==(const Record&) const = default;
};

// Collects every log record written while it exists.
class LogCapture {
 public:
  LogCapture() {
    shell::log::set_sink([this](shell::log::Level level, std::string_view target, std::string_view text) {
      std::lock_guard lock(mutex_);
      records_.push_back(Record{level, std::string(target), std::string(text)});
    });
  }
  ~LogCapture() { shell::log::set_sink(nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<Record> records() const {
    std::lock_guard lock(mutex_);
    return records_;
  }
  // The records of one target at one level, texts only.
  std::vector<std::string> texts(std::string_view target, shell::log::Level level) const {
    std::vector<std::string> out;
    for (const auto& r : records())
      if (r.target == target && r.level == level) out.push_back(r.text);
    return out;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    records_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Record> records_;
};

// Sets (or, with nullopt, unsets) variables for the lifetime of the guard.
class ScopedEnv {
 public:
  ScopedEnv(std::map<std::string, std::optional<std::string>> values) {
    for (auto& [name, value] : values) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
      apply(name, value);
    }
  }
  ~ScopedEnv() {
    for (auto& [name, value] : saved_) apply(name, value);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  static void apply(const std::string& name, const std::optional<std::string>& value) {
    if (value)
      setenv(name.c_str(), value->c_str(), 1);
    else
      unsetenv(name.c_str());
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

// No proxy from the test machine's environment and no endpoint override; the usual certificates.
inline std::map<std::string, std::optional<std::string>> clean_network_env() {
  std::map<std::string, std::optional<std::string>> env;
  for (const char* name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy",
                           "NO_PROXY", "no_proxy", "OSTREL_UPDATE_URL"})
    env[name] = std::nullopt;
  return env;
}

// The same, with trust in exactly the host's CA.
inline std::map<std::string, std::optional<std::string>> clean_network_env(const ReleaseHost& host) {
  auto env = clean_network_env();
  env["SSL_CERT_FILE"] = host.ca.ca_certificate_path().string();
  env["SSL_CERT_DIR"] = std::nullopt;
  return env;
}

}  // namespace updatetest
