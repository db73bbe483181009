#include "updates/updates.hpp"

namespace ostrel::updates {

void start(shell::App&) {}

}  // namespace ostrel::updates
