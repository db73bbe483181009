#include "shell/components/updater/json_document.hpp"

#include <algorithm>
#include <array>

namespace shell::updater {
namespace {

// The keys the manifest reads; "name" is another spelling of "version".
constexpr std::array<std::string_view, 7> listed_keys = {"version",   "name", "notes",    "pub_date",
                                                         "platforms", "url",  "signature"};

bool is_listed(std::string_view key) { return std::find(listed_keys.begin(), listed_keys.end(), key) != listed_keys.end(); }

}  // namespace

std::optional<JsonDocument> parse_json_document(std::string_view text) {
  JsonDocument doc;
  // Each object is noted at most once, so a key however long is copied once per object it names.
  uint64_t noted_object = 0;
  auto note = [&doc, &noted_object](const RepeatedKey& repeat) {
    if (repeat.object == noted_object) return;
    if (repeat.path.empty()) {
      if (!is_listed(repeat.key)) return;
      if (!doc.repeated_field) doc.repeated_field = std::string(repeat.key);
    } else if (repeat.path.size() == 2 && (repeat.path[0] == "platforms" || repeat.path[0] == "3")) {
      if (repeat.key != "url" && repeat.key != "signature") return;
      doc.repeated_entry_fields.try_emplace({std::string(repeat.path[0]), std::string(repeat.path[1])}, repeat.key);
    } else {
      return;
    }
    noted_object = repeat.object;
  };
  auto value = read_json(text, note);
  if (!value) return std::nullopt;
  doc.value = std::move(*value);
  return doc;
}

}  // namespace shell::updater
