#include "updates/restart_prompt.hpp"

namespace ostrel::updates {

// Not built yet: returns as a declined prompt would. Nothing reaches it while installing updates
// is not built either.
void ask_restart(shell::App&, const std::string&) {}

}  // namespace ostrel::updates
