#include "shell/components/window_state/json_text.hpp"

#include "shell/components/updater/json_document.hpp"

namespace shell::window_state {

std::optional<JsonText> read_json_text(std::string_view text) {
  auto doc = updater::parse_json_document(text);
  if (!doc) return std::nullopt;
  JsonText out{.value = std::move(doc->value), .repeated_keys = {}};
  for (const auto& dup : doc->duplicates)
    if (dup.path.size() == 1) out.repeated_keys[dup.path.front()].insert(dup.key);
  return out;
}

}  // namespace shell::window_state
