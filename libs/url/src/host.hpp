#pragma once
// The host parser, returning the host already serialised.
#include <string>
#include <string_view>

#include "result.hpp"

namespace whatwg::detail {

// `is_opaque` is true for URLs that are not special: their hosts are
// percent-encoded text rather than domains.
Result<std::string> parse_host(std::string_view input, bool is_opaque);

}  // namespace whatwg::detail
