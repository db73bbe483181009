#include "shell/components/updater/http_client.hpp"

#include <curl/curl.h>

#include <strings.h>

#include <climits>
#include <mutex>
#include <new>

#include "shell/components/updater/proxy_env.hpp"
#include "shell/components/updater/trust_store.hpp"
#include "shell/components/updater/log_target.hpp"
#include "shell/log.hpp"

namespace shell::updater {
namespace {

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

void init_tls_library_once() {
  static std::once_flag once;
  std::call_once(once, [] { (void)curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool is_followed_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// What one transfer has seen so far. curl reports every response of a redirect chain; only the
// last one counts.
struct Transfer {
  HttpResponse response;
  long status = 0;
  Headers headers;
  bool final_headers = false;
  bool at_status_line = true;  // the next line curl reports opens a response
  const ChunkCallback* on_chunk = nullptr;
};

// The status code of a status line: the three digits after the version ("HTTP/1.1 200 OK"); 0 when
// the line holds no such code, so that no answer of the host can make a number out of range.
long status_code(std::string_view line) {
  constexpr size_t status_digits = 3;
  const size_t space = line.find(' ');
  if (space == std::string_view::npos) return 0;
  const std::string_view rest = line.substr(space + 1);
  long code = 0;
  size_t i = 0;
  for (; i < rest.size() && rest[i] >= '0' && rest[i] <= '9'; ++i) {
    if (i == status_digits) return 0;
    code = code * 10 + (rest[i] - '0');
  }
  return i == status_digits ? code : 0;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  // As for curl, a line that begins with a carriage return or a line feed ends the header block,
  // whatever follows on it.
  const bool block_end = !line.empty() && (line.front() == '\r' || line.front() == '\n');
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  try {
    if (t.at_status_line && !block_end) {
      t.at_status_line = false;
      t.headers.clear();
      t.status = status_code(line);
    } else if (block_end) {
      t.at_status_line = true;
      bool has_location = false;
      for (const auto& [name, value] : t.headers) has_location |= equals_ignoring_case(name, "location");
      // 1xx answers and redirects that curl follows are not the final response.
      if (t.status >= 200 && !(is_followed_redirect(t.status) && has_location)) {
        t.final_headers = true;
        t.response.status = t.status;
        t.response.headers = t.headers;
      }
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      t.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
  } catch (const std::bad_alloc&) {
    return 0;  // ends the transfer with an error
  }
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  try {
    t.response.body.append(data, n);
    if (t.on_chunk && *t.on_chunk) (*t.on_chunk)(n, t.response.status, t.response.headers);
  } catch (...) {
    return 0;  // ends the transfer with an error
  }
  return n;
}

// Every option that is the same for each request of a client.
bool configure(CURL* h, const HttpClientOptions& options, const std::string& certificates) {
  bool ok = true;
  auto set = [&ok](CURLcode code) { ok = ok && code == CURLE_OK; };
  set(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L));
  set(curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)));
  set(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https"));
  set(curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"));
  set(curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L));
  set(curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L));
  set(curl_easy_setopt(h, CURLOPT_USERAGENT, options.user_agent.c_str()));
  if (options.timeout) {
    set(curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout->count())));
  } else {
    // curl has no way to switch its connection limit off; the largest it takes is weeks.
    set(curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(INT_MAX)));
  }

  // Exactly the gathered certificates: no file or directory that curl would pick by itself.
  curl_blob blob{const_cast<char*>(certificates.data()), certificates.size(), CURL_BLOB_COPY};
  set(curl_easy_setopt(h, CURLOPT_CAINFO, nullptr));
  set(curl_easy_setopt(h, CURLOPT_CAPATH, nullptr));
  set(curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob));
  set(curl_easy_setopt(h, CURLOPT_PROXY_CAINFO, nullptr));
  set(curl_easy_setopt(h, CURLOPT_PROXY_CAPATH, nullptr));
  set(curl_easy_setopt(h, CURLOPT_PROXY_CAINFO_BLOB, &blob));
  const long verify_peer = options.accept_invalid_certificates ? 0L : 1L;
  const long verify_host = options.accept_invalid_hostnames ? 0L : 2L;
  set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, verify_peer));
  set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, verify_host));
  set(curl_easy_setopt(h, CURLOPT_PROXY_SSL_VERIFYPEER, verify_peer));
  set(curl_easy_setopt(h, CURLOPT_PROXY_SSL_VERIFYHOST, verify_host));

  // A proxy's answer to a tunnel request is no response of the server's.
  set(curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L));
  set(curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header));
  set(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body));
  return ok;
}

std::string sending_error(const whatwg::Url& url) { return "error sending request for url (" + url.href() + ")"; }

}  // namespace

HttpClientOptions client_options(const UpdaterSettings& s) {
  return HttpClientOptions{.timeout = s.timeout,
                           .proxy = s.proxy,
                           .disable_proxies = s.switches.disable_proxies,
                           .accept_invalid_certificates = s.switches.accept_invalid_certificates,
                           .accept_invalid_hostnames = s.switches.accept_invalid_hostnames};
}

Headers with_accept(Headers extra, std::string_view accept) {
  bool has_accept = false;
  for (const auto& [name, value] : extra) has_accept |= name.size() == 6 && strncasecmp(name.c_str(), "accept", 6) == 0;
  if (!has_accept) extra.emplace_back("Accept", std::string(accept));
  return extra;
}

std::optional<std::string_view> reason_phrase(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return std::nullopt;
  }
}

std::string body_error(const whatwg::Url& url) { return "error reading response body for url (" + url.href() + ")"; }

// Each request gets a handle of its own: curl keeps state of a handle's last response between
// requests (libcurl 7.88 reads a freed header when the next response begins with a folded line).
struct HttpClient::Impl {
  HttpClientOptions options;
  EnvLookup env;
  std::string certificates;

  CurlHandle fresh_handle() const {
    CurlHandle handle(curl_easy_init());
    if (handle && !configure(handle.get(), options, certificates)) handle.reset();
    return handle;
  }
};

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

Result<HttpClient> make_http_client(HttpClientOptions options, EnvLookup env) {
  init_tls_library_once();
  std::string certificates = gather_certificates(trust_sources(env));
  auto impl = std::make_unique<HttpClient::Impl>(
      HttpClient::Impl{std::move(options), std::move(env), std::move(certificates)});
  // A client whose handles curl cannot set up is no client.
  if (!impl->fresh_handle()) return fail("builder error");
  if (impl->options.disable_proxies)
    log::debug(log_target, "disabling proxy");
  else if (impl->options.proxy)
    log::debug(log_target, "using proxy " + impl->options.proxy->href());
  return HttpClient(std::move(impl));
}

Result<HttpResponse> HttpClient::get(const whatwg::Url& url, const Headers& headers,
                                     const ChunkCallback& on_chunk) const {
  const HttpClientOptions& options = impl_->options;

  HeaderList list;
  for (const auto& [name, value] : headers) {
    const std::string field = value.empty() ? name + ";" : name + ": " + value;  // ";" sends an empty value
    curl_slist* grown = curl_slist_append(list.get(), field.c_str());
    if (!grown) return fail(sending_error(url));
    (void)list.release();
    list.reset(grown);
  }

  // The proxy follows the scheme of the URL, and the environment as it is now.
  std::string proxy, no_proxy;
  if (options.proxy) {
    proxy = options.proxy->href();
  } else if (!options.disable_proxies) {
    ProxyChoice choice = proxy_from_env(url.scheme, impl_->env);
    proxy = choice.proxy.value_or("");
    no_proxy = choice.no_proxy;
  }

  Transfer transfer;
  transfer.on_chunk = &on_chunk;
  const std::string href = url.href();
  const CurlHandle handle = impl_->fresh_handle();  // declared last: cleaned up before what it points to
  if (!handle) return fail(sending_error(url));
  CURL* h = handle.get();
  bool ok = curl_easy_setopt(h, CURLOPT_URL, href.c_str()) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_HTTPGET, 1L) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get()) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str()) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_NOPROXY, no_proxy.c_str()) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer) == CURLE_OK;
  if (!ok) return fail(sending_error(url));

  const CURLcode code = curl_easy_perform(h);
  if (code == CURLE_OK) {
    if (!transfer.final_headers) {
      // The last response was one that is normally not final (1xx, or a redirect curl did not
      // follow). Without a three-digit status it is no response at all; older curl lets it pass.
      if (transfer.status == 0) return fail(sending_error(url));
      transfer.response.status = transfer.status;
      transfer.response.headers = std::move(transfer.headers);
    }
    return std::move(transfer.response);
  }
  if (!transfer.final_headers) return fail(sending_error(url));
  transfer.response.body_complete = false;
  return std::move(transfer.response);
}

}  // namespace shell::updater
