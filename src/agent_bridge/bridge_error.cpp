/*
 * Packs a failure's code and text into the one JSON object callers receive.
 */
#include "agent_bridge/bridge_error.hpp"

namespace ostrel {

shell::Json bridge_error(const std::string& message, const std::string& code) {
  return shell::Json{{"code", code}, {"message", message}};
}

}  // namespace ostrel
