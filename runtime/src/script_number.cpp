/*
 * Formats doubles with std::to_chars, which ignores the locale and writes the shortest
 * round-tripping text; non-finite values get their script names.
 */
#include "script_number.hpp"

#include <charconv>
#include <cmath>

namespace shell {

std::string script_number(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-Infinity" : "Infinity";
  char text[32];
  auto [end, error] = std::to_chars(text, text + sizeof text, value);
  if (error != std::errc()) return "NaN";  // cannot happen: 32 characters hold any double
  return std::string(text, end);
}

}  // namespace shell
