#pragma once
// OSTREL_UPDATE_URL: one URL that replaces the configured update endpoints, read anew each check.
#include <optional>

#include <result.hpp>
#include <whatwg/url.hpp>

namespace ostrel::updates {

// nullopt when the variable is unset or not valid UTF-8: the configured endpoints stay. Otherwise
// the value parsed as a URL, or the URL parser's message ("relative URL without a base" for an
// empty value).
std::optional<Result<whatwg::Url>> endpoint_override();

}  // namespace ostrel::updates
