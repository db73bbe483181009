// A command request as the custom scheme hands it over. The input is the URL path on its first
// line, then "Name: value" header lines up to an empty line, then the body.
#include <strings.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <utf8/utf8.hpp>

#include "request_parsing.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto take_line = [&input]() {
    const size_t lf = input.find('\n');
    std::string_view line = input.substr(0, lf);
    input.remove_prefix(lf == std::string_view::npos ? input.size() : lf + 1);
    return line;
  };
  const std::string path(take_line());
  std::vector<std::pair<std::string, std::string>> headers;
  while (!input.empty()) {
    std::string_view line = take_line();
    if (line.empty()) break;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    if (value.starts_with(' ')) value.remove_prefix(1);
    headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  auto head = shell::parse_request_head(path, [&headers](const char* name) -> const char* {
    for (const auto& [k, v] : headers)
      if (strcasecmp(k.c_str(), name) == 0) return v.c_str();
    return nullptr;
  });
  const std::span<const uint8_t> body(reinterpret_cast<const uint8_t*>(input.data()), input.size());
  if (head) (void)shell::parse_request_body(head->content_type, body);
  (void)shell::parse_request_body("application/json", body);
  (void)shell::parse_u32(path);
  (void)shell::media_type_essence(path);
  (void)utf8::lossy(input);
  return 0;
}
