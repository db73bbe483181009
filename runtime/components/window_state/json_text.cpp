/*
 * Parses JSON text and notes each key given twice: a top-level repeat sets a flag, while a repeat
 * one level down is filed under its parent key; nullopt when the text does not parse.
 */
#include "shell/components/window_state/json_text.hpp"

#include "shell/json_reader.hpp"

namespace shell::window_state {

std::optional<JsonText> read_json_text(std::string_view text) {
  JsonText out;
  auto value = read_json(text, [&out](const RepeatedKey& repeated) {
    if (repeated.path.empty()) out.repeated_label = true;
    if (repeated.path.size() == 1) out.repeated_keys[std::string(repeated.path.front())].insert(std::string(repeated.key));
  });
  if (!value) return std::nullopt;
  out.value = std::move(*value);
  return out;
}

}  // namespace shell::window_state
