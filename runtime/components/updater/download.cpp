/*
 * Downloads an update package with the updater's HTTP client and returns the body only when the
 * final status is 2xx and the body arrived in full. A URL that is not https only logs a warning.
 * Progress goes to on_chunk together with the Content-Length taken from the response headers.
 * on_download_finished runs only after both checks pass.
 */
#include "shell/components/updater/download.hpp"

#include <strings.h>

#include <limits>

#include "shell/components/updater/http_client.hpp"
#include "shell/components/updater/log_target.hpp"
#include "shell/log.hpp"

namespace shell::updater {
namespace {

std::optional<uint64_t> content_length(const Headers& headers) {
  for (const auto& [name, value] : headers)
    if (strcasecmp(name.c_str(), "content-length") == 0) return parse_content_length(value);
  return std::nullopt;
}

std::string status_text(long status) {
  return std::to_string(status) + " " + std::string(reason_phrase(status).value_or("<unknown status code>"));
}

bool is_success(long status) { return status >= 200 && status <= 299; }

}  // namespace

// Accepts decimal digits with one optional leading '+'. For example, "+1234" gives 1234, while "",
// "+" and "12a" give nullopt. A value above the uint64_t maximum also gives nullopt, because the
// check runs before each multiply so n never wraps.
std::optional<uint64_t> parse_content_length(std::string_view value) {
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  uint64_t n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (n > (std::numeric_limits<uint64_t>::max() - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

Result<std::string> download_package(const Update& update, const DownloadProgress& on_chunk,
                                     const std::function<void()>& on_download_finished) {
  const whatwg::Url& url = update.download_url;
  if (url.scheme != "https")
    log::warn(log_target, "the update download URL " + url.href() + " does not use the `https` protocol");

  auto client = make_http_client(client_options(update.settings));
  if (!client) return Err{client.error()};
  // Progress belongs to the package only, not to the body of an error answer.
  const ChunkCallback progress = [&on_chunk](std::size_t size, long status, const Headers& headers) {
    if (on_chunk && is_success(status)) on_chunk(size, content_length(headers));
  };
  auto response = client->get(url, with_accept(update.settings.headers, "application/octet-stream"), progress);
  if (!response) return Err{response.error()};
  if (!is_success(response->status))
    return fail("`Download request failed with status: " + status_text(response->status) + "`");
  // A 2xx response whose transfer broke off midway is an error here, not a truncated package.
  if (!response->body_complete) return fail(body_error(url));
  if (on_download_finished) on_download_finished();
  return std::move(response->body);
}

}  // namespace shell::updater
