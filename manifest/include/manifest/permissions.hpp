#pragma once
// The compiled-in access table: which page may call which command, and the permission catalogue
// the grants were resolved from.
#include <shell/access.hpp>

namespace ostrel::manifest {

// Builds the table once at start-up; a grant that cannot be built is a defect and throws std::logic_error.
shell::AccessTable build_access_table();

}  // namespace ostrel::manifest
