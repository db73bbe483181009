#pragma once
// The request URL of an endpoint: its placeholders {{current_version}}, {{target}}, {{arch}} and
// {{bundle_type}} filled in, whether they arrive percent-encoded (in a path) or as written (in a
// query), and the result parsed again.
#include <string>
#include <string_view>

#include <result.hpp>
#include <whatwg/url.hpp>

namespace shell::updater {

struct PlaceholderValues {
  std::string current_version;  // as text, not yet encoded
  std::string target;
  std::string arch;
  std::string bundle_type;
};

// Control characters, '+' and every byte outside ASCII become "%XX" with upper-case digits.
std::string encode_version(std::string_view version);

// The error is the URL parser's message when the filled-in text is no URL.
Result<whatwg::Url> fill_placeholders(const whatwg::Url& endpoint, const PlaceholderValues& values);

}  // namespace shell::updater
