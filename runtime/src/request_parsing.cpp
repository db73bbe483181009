/*
 * Parses an invoke request from its path and headers: command name, body media type, invoke key,
 * Origin URL, and callback and error ids. parse_request_head refuses a type with no body reader
 * before any body is read. parse_request_body then turns the bytes into raw bytes or JSON by that
 * type.
 */
#include "request_parsing.hpp"

#include <utf8/utf8.hpp>
#include <whatwg/url.hpp>

#include "shell/ascii_case.hpp"
#include "transport_internals.hpp"

namespace shell {

// Only tab and visible ASCII including space pass. Any byte of 0x80 or above, and any other
// control byte, fails.
bool is_header_text(std::string_view value) {
  for (unsigned char c : value)
    if (!(c == '\t' || (c >= 0x20 && c <= 0x7e))) return false;
  return true;
}

std::optional<uint32_t> parse_u32(std::string_view text) {
  // One leading plus sign is accepted. "+" alone, empty text and "-5" all give nullopt.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // Leading zeros add no digits to the value, so any number of them is fine.
    v = v * 10 + uint64_t(c - '0');
    // Checked after every digit, so the uint64_t cannot overflow. For example, 4294967296 fails on
    // its last digit: 429496729*10+6 exceeds 0xffffffff.
    if (v > 0xffffffffull) return std::nullopt;
  }
  return uint32_t(v);
}

namespace {
bool is_token_char(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  // OR-ing 0x20 folds upper case onto lower case, so both letter ranges pass.
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(char(c)) != std::string_view::npos;
}
bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (!is_token_char(c)) return false;
  return true;
}
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}
}  // namespace

// Returns the lowercased type/subtype after checking the whole value's syntax, parameters
// included. For example, " Text/HTML ; charset=utf-8" gives "text/html". Every malformed part
// fails with the same message.
Result<std::string> media_type_essence(std::string_view value) {
  const std::string unknown = "unknown content type";
  std::string_view v = trim(value);
  size_t semi = v.find(';');
  std::string_view essence = trim(v.substr(0, semi));
  size_t slash = essence.find('/');
  if (slash == std::string_view::npos || !is_token(essence.substr(0, slash)) || !is_token(essence.substr(slash + 1)))
    return fail(unknown);
  // Parameters must each be name=value, the value a token or a quoted string.
  while (semi != std::string_view::npos) {
    // Each pass leaves v as the text after the last separator, and semi is always an offset into
    // that v.
    v = v.substr(semi + 1);
    std::string_view rest = trim(v);
    if (rest.empty()) break;
    size_t eq = rest.find('=');
    if (eq == std::string_view::npos || !is_token(trim(rest.substr(0, eq)))) return fail(unknown);
    std::string_view val = rest.substr(eq + 1);
    if (!val.empty() && val.front() == '"') {
      size_t i = 1;
      for (; i < val.size(); ++i) {
        // A backslash escapes the next character, so an escaped quote does not close the string.
        if (val[i] == '\\') {
          ++i;
          continue;
        }
        if (val[i] == '"') break;
      }
      if (i >= val.size()) return fail(unknown);
      std::string_view after = trim(val.substr(i + 1));
      if (!after.empty() && after.front() != ';') return fail(unknown);
      // Counts from v's start to just past the closing quote, so a semicolon inside quotes is
      // skipped. For v = ' a="x;y"', the string starts at offset 3 and closes at its index 4, so
      // consumed is 8, the end of v.
      size_t consumed = size_t(val.data() - v.data()) + i + 1;
      semi = v.find(';', consumed);
    } else {
      semi = val.find(';');
      // An unquoted value runs to the next semicolon and must be a non-empty token, so "a=" fails.
      std::string_view token = trim(val.substr(0, semi));
      if (!is_token(token)) return fail(unknown);
      // Shifted from an offset in val to one in v for the next pass.
      if (semi != std::string_view::npos) semi += size_t(val.data() - v.data());
    }
  }
  return ascii_lowercase(essence);
}

std::string decode_command_name(std::string_view path) {
  // The rest is percent-decoded and passed through utf8::lossy, so this step never fails.
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return utf8::lossy(whatwg::percent_decode(path));
}

}  // namespace shell

namespace shell {
namespace {

Result<std::string> text_header(const std::function<const char*(const char*)>& header, const char* name,
                                const char* missing, const char* not_text) {
  const char* v = header(name);
  if (!v) return fail(missing);
  if (!is_header_text(v)) return fail(not_text);
  return std::string(v);
}

Result<uint32_t> id_header(const std::function<const char*(const char*)>& header, const char* name, const char* missing,
                           const char* not_text, const char* not_number) {
  auto text = text_header(header, name, missing, not_text);
  if (!text) return Err{text.error()};
  auto n = parse_u32(*text);
  if (!n) return fail(not_number);
  return *n;
}

}  // namespace

Result<RequestHead> parse_request_head(std::string_view path, const std::function<const char*(const char*)>& header) {
  RequestHead head;
  head.command = decode_command_name(path);

  const char* type = header("content-type");
  // A request with no Content-Type is taken as application/octet-stream.
  auto essence = type ? media_type_essence(type) : Result<std::string>(std::string("application/octet-stream"));
  if (!essence) return Err{essence.error()};
  head.content_type = *essence;

  auto key = text_header(header, "Shell-Invoke-Key", "missing Shell-Invoke-Key header",
                         "Shell invoke key header value must be a string");
  if (!key) return Err{key.error()};
  head.invoke_key = *key;

  auto origin = text_header(header, "Origin", "missing Origin header", "Origin header value must be a string");
  if (!origin) return Err{origin.error()};
  // A page sends the same Origin with every call: parse it once.
  thread_local std::string last_origin_text;
  thread_local std::optional<whatwg::Url> last_origin;
  if (!last_origin || *origin != last_origin_text) {
    auto origin_url = whatwg::parse(*origin);
    if (!origin_url) return fail("Origin header is not a valid URL");
    last_origin = std::move(*origin_url);
    last_origin_text = *origin;
  }
  head.origin = *last_origin;

  auto callback = id_header(header, "Shell-Callback", "missing Shell-Callback header",
                            "Shell callback header value must be a string",
                            "Shell callback header value must be a numeric string");
  if (!callback) return Err{callback.error()};
  head.callback = *callback;

  auto error = id_header(header, "Shell-Error", "missing Shell-Error header", "Shell error header value must be a string",
                         "Shell error header value must be a numeric string");
  if (!error) return Err{error.error()};
  head.error = *error;

  // The body's media type needs only the header: a request no body reader takes is refused here,
  // before the key test and before any body is read.
  if (!is_readable_body_type(head.content_type)) return fail(not_implemented_message(head.content_type));
  return head;
}

// Compared with the already lowercased essence, so parameters and letter case play no part.
bool is_readable_body_type(std::string_view content_type) {
  return content_type == "application/octet-stream" || content_type == "application/json";
}

std::string not_implemented_message(std::string_view content_type) {
  return "content type " + std::string(content_type) + " is not implemented";
}

Result<InvokeBody> parse_request_body(std::string_view content_type, std::span<const uint8_t> bytes) {
  if (content_type == "application/octet-stream") return InvokeBody(Bytes(bytes.begin(), bytes.end()));
  if (content_type == "application/json") {
    // An empty JSON body counts as an empty object rather than a parse error.
    if (bytes.empty()) return InvokeBody(Json::object());
    auto value = read_json(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (!value) return fail(value.error());
    return InvokeBody(std::move(*value));
  }
  // Any other type fails here with the same message parse_request_head gives.
  return fail(not_implemented_message(content_type));
}

}  // namespace shell
