#pragma once
// The update component's HTTP/1.1 client (libcurl): GET with whole bodies, redirects followed,
// no time limit unless one is given, the environment's proxies, and TLS that trusts exactly the
// certificates of the trust rule (trust_store.hpp). Error texts name the URL:
// "error sending request for url (…)" when no response arrived; "builder error" when the client
// cannot be made.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <result.hpp>
#include <whatwg/url.hpp>

#include "shell/components/updater/env_lookup.hpp"
#include "shell/components/updater/settings.hpp"

namespace shell::updater {

// The product token the update component sends as its user agent.
inline constexpr const char* user_agent = "shell-updater/1.0.0";

struct HttpClientOptions {
  std::string user_agent = updater::user_agent;
  std::optional<std::chrono::milliseconds> timeout{};  // none: no limit
  std::optional<whatwg::Url> proxy{};                  // set: every request goes through it
  bool disable_proxies = false;                        // the environment's proxies are ignored
  bool accept_invalid_certificates = false;
  bool accept_invalid_hostnames = false;
};

struct HttpResponse {
  long status = 0;
  Headers headers{};          // of the final response, names as sent
  std::string body{};
  bool body_complete = true;  // false: the transfer broke off after the final response's headers
};

// Called with the size of each piece of the body as it arrives, and the status and header fields
// of the response it belongs to.
using ChunkCallback = std::function<void(std::size_t size, long status, const Headers& headers)>;

// One client; one request at a time, each on a curl handle of its own.
class HttpClient {
 public:
  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  ~HttpClient();

  // Sends GET to `url` with these header fields and reads the whole body. An error means that no
  // response arrived (connection, TLS, too many redirects); the status is the caller's business.
  Result<HttpResponse> get(const whatwg::Url& url, const Headers& headers, const ChunkCallback& on_chunk = {}) const;

 private:
  struct Impl;
  explicit HttpClient(std::unique_ptr<Impl> impl);
  friend Result<HttpClient> make_http_client(HttpClientOptions options, EnvLookup env);
  std::unique_ptr<Impl> impl_;
};

// The client that the settings ask for: their time limit, proxy and switches.
HttpClientOptions client_options(const UpdaterSettings& settings);

// The header fields of a request: the extra ones, then Accept with `accept` unless they hold one.
Headers with_accept(Headers extra, std::string_view accept);

// The reason phrase of a registered status code ("Not Found" for 404); nullopt for others.
std::optional<std::string_view> reason_phrase(long status);

// The client's message when the body of a response broke off.
std::string body_error(const whatwg::Url& url);

// Gathers the trusted certificates as the environment names them now. Before the first client of
// the process, the TLS library's process-wide set-up runs (a failure of it is ignored).
Result<HttpClient> make_http_client(HttpClientOptions options, EnvLookup env = process_env);

}  // namespace shell::updater
