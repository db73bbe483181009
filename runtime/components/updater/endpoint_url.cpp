/*
 * Fills {{current_version}}, {{target}}, {{arch}} and {{bundle_type}} in an endpoint URL and
 * parses the result again as a URL.
 */
#include "shell/components/updater/endpoint_url.hpp"

#include "shell/replace_all.hpp"

namespace shell::updater {

std::string encode_version(std::string_view version) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : version) {
    const auto byte = static_cast<unsigned char>(c);
    // Control bytes, bytes from 0x7f up and '+' become %XX. For example, "1.0.0+b1" becomes
    // "1.0.0%2Bb1".
    if (byte < 0x20 || byte >= 0x7f || c == '+') {
      out += '%';
      out += hex[byte >> 4];
      out += hex[byte & 0xf];
    } else {
      out += c;
    }
  }
  return out;
}

Result<whatwg::Url> fill_placeholders(const whatwg::Url& endpoint, const PlaceholderValues& values) {
  const std::string version = encode_version(values.current_version);
  std::string text = endpoint.href();
  // The braces can appear percent-encoded in href, so the encoded spellings are replaced first and
  // the raw ones after. Only the version value is encoded.
  replace_all(text, "%7B%7Bcurrent_version%7D%7D", version);
  replace_all(text, "%7B%7Btarget%7D%7D", values.target);
  replace_all(text, "%7B%7Barch%7D%7D", values.arch);
  replace_all(text, "%7B%7Bbundle_type%7D%7D", values.bundle_type);
  replace_all(text, "{{current_version}}", version);
  replace_all(text, "{{target}}", values.target);
  replace_all(text, "{{arch}}", values.arch);
  replace_all(text, "{{bundle_type}}", values.bundle_type);
  return whatwg::parse(text);
}

}  // namespace shell::updater
