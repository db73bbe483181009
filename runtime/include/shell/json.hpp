#pragma once
#include <nlohmann/json.hpp>

namespace shell {
// The default object keeps its keys in sorted byte order, which the wire formats rely on.
using Json = nlohmann::json;
}  // namespace shell
