/*
 * Reads and writes the window-state file, a JSON object mapping each window label to an object
 * holding the ten fields of the table below. One table drives both directions: each entry gives a
 * field's name, its kind and a member pointer of the matching type. Parsing is all-or-nothing, so
 * a repeated label, or any missing, repeated, mistyped or out-of-range field, rejects the whole
 * file. Serializing writes every record with its fields in table order.
 */
#include "shell/components/window_state/state_file.hpp"

#include <limits>

#include "shell/components/window_state/json_text.hpp"

namespace shell::window_state {
namespace {

// The record's fields, in the order the file lists them.
enum class Kind { U32, I32, Bool };
struct Field {
  const char* name;
  Kind kind;
  uint32_t StateRecord::*u32 = nullptr;
  int32_t StateRecord::*i32 = nullptr;
  bool StateRecord::*flag = nullptr;
};
// Each entry sets only the member pointer that matches its kind and leaves the others null; this
// order is also the order of output.
const Field fields[] = {
    {"width", Kind::U32, &StateRecord::width},
    {"height", Kind::U32, &StateRecord::height},
    {"x", Kind::I32, nullptr, &StateRecord::x},
    {"y", Kind::I32, nullptr, &StateRecord::y},
    {"prev_x", Kind::I32, nullptr, &StateRecord::prev_x},
    {"prev_y", Kind::I32, nullptr, &StateRecord::prev_y},
    {"maximized", Kind::Bool, nullptr, nullptr, &StateRecord::maximized},
    {"visible", Kind::Bool, nullptr, nullptr, &StateRecord::visible},
    {"decorated", Kind::Bool, nullptr, nullptr, &StateRecord::decorated},
    {"fullscreen", Kind::Bool, nullptr, nullptr, &StateRecord::fullscreen},
};

// Only JSON integers count as numbers here: 5.0 or 1e3 are of the wrong type.
template <class T>
std::optional<T> integer_in_range(const Json& v) {
  // Non-negative values land here and are checked against the maximum only: 4294967295 fits a
  // uint32_t, while 4294967296 fails.
  if (v.is_number_unsigned()) {
    auto n = v.get<uint64_t>();
    if (n > uint64_t(std::numeric_limits<T>::max())) return std::nullopt;
    return T(n);
  }
  // Negative values reach this branch: -1 fails for uint32_t because its minimum is 0, and
  // -2147483649 fails for int32_t.
  if (v.is_number_integer()) {
    auto n = v.get<int64_t>();
    if (n < int64_t(std::numeric_limits<T>::min()) || n > int64_t(std::numeric_limits<T>::max())) return std::nullopt;
    return T(n);
  }
  return std::nullopt;
}

bool read_field(const Field& f, const Json& v, StateRecord& r) {
  switch (f.kind) {
    case Kind::U32:
      // The comma expression stores the value and then returns true.
      if (auto n = integer_in_range<uint32_t>(v)) return r.*f.u32 = *n, true;
      return false;
    case Kind::I32:
      if (auto n = integer_in_range<int32_t>(v)) return r.*f.i32 = *n, true;
      return false;
    case Kind::Bool:
      if (!v.is_boolean()) return false;
      r.*f.flag = v.get<bool>();
      return true;
  }
  // Reached only for a value outside the three kinds.
  return false;
}

std::optional<StateRecord> read_record(const Json& object, const std::set<std::string>& repeated) {
  if (!object.is_object()) return std::nullopt;
  StateRecord r;
  for (const Field& f : fields) {
    auto it = object.find(f.name);
    // A field given twice rejects the record even when its value reads, since which copy find
    // returns is unclear. Keys that are not in the table are ignored.
    if (it == object.end() || repeated.count(f.name) || !read_field(f, *it, r)) return std::nullopt;
  }
  return r;
}

void write_value(std::string& out, const Field& f, const StateRecord& r) {
  switch (f.kind) {
    case Kind::U32:
      out += std::to_string(r.*f.u32);
      break;
    case Kind::I32:
      out += std::to_string(r.*f.i32);
      break;
    case Kind::Bool:
      out += r.*f.flag ? "true" : "false";
      break;
  }
}

}  // namespace

std::optional<StateMap> parse_state_file(std::string_view text) {
  auto doc = read_json_text(text);
  // A label given twice voids the file as a field given twice does: which record is meant is unclear.
  if (!doc || !doc->value.is_object() || doc->repeated_label) return std::nullopt;
  // The shared empty set used for labels that have no repeated keys.
  static const std::set<std::string> none;
  StateMap states;
  for (const auto& [label, object] : doc->value.items()) {
    auto repeated = doc->repeated_keys.find(label);
    auto record = read_record(object, repeated == doc->repeated_keys.end() ? none : repeated->second);
    // One bad record voids the whole map rather than only that window.
    if (!record) return std::nullopt;
    states[label] = *record;
  }
  return states;
}

std::string serialize_state_file(const StateMap& states) {
  // An empty map gives "{}" on one line. Any other map is written with two-space indentation and
  // each field on its own line.
  if (states.empty()) return "{}";
  std::string out = "{";
  bool first_record = true;
  for (const auto& [label, record] : states) {
    out += first_record ? "\n  " : ",\n  ";
    first_record = false;
    // Invalid UTF-8 in a label is replaced by U+FFFD, so the file stays valid JSON, and non-ASCII
    // text is kept as it is rather than escaped.
    out += Json(label).dump(-1, ' ', false, Json::error_handler_t::replace) + ": {";
    bool first_field = true;
    for (const Field& f : fields) {
      out += first_field ? "\n    \"" : ",\n    \"";
      first_field = false;
      out += f.name;
      out += "\": ";
      write_value(out, f, record);
    }
    out += "\n  }";
  }
  out += "\n}";
  return out;
}

}  // namespace shell::window_state
