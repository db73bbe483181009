/*
 * Reads OSTREL_UPDATE_URL on every call, so a changed environment applies at the next check.
 */
#include "updates/endpoint_override.hpp"

#include <cstdlib>
#include <string_view>

#include <utf8/utf8.hpp>

namespace ostrel::updates {

std::optional<Result<whatwg::Url>> endpoint_override() {
  const char* value = std::getenv("OSTREL_UPDATE_URL");
  if (!value || !utf8::is_valid(value)) return std::nullopt;
  return whatwg::parse(value);
}

}  // namespace ostrel::updates
