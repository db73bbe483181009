#pragma once
// The compiled-in access table: which page may call which command, and the permission catalogue
// the grants were resolved from.
#include <shell/access.hpp>

#include <string_view>

#include "manifest/deployment.hpp"

namespace ostrel::manifest {

// Builds the table once at start-up; a grant that cannot be built is a defect and throws std::logic_error.
// The hosted origin is a parameter only so tests can serve the same grants from a local origin.
shell::AccessTable build_access_table(std::string_view hosted_origin = deployment::app_origin);

}  // namespace ostrel::manifest
