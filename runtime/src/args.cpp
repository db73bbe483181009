/*
 * Converts JSON command arguments into typed values. Errors name what was found and what was
 * expected, and invalid_args adds the key and the command. Each convert specialisation checks the
 * JSON kind, and the u32 one also checks the range. Reader::lookup finds a key in the request
 * body: a bytes body is an error for every key, while a non-object body or an absent key gives a
 * null pointer, leaving the caller to decide whether the key was required.
 */
#include "shell/args.hpp"

namespace shell::args {

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

namespace {

// How a value is named in a type message: its kind and, for scalars, the value itself.
std::string describe(const Json& v) {
  // Scalars carry their value, so a found 3.5 reads as "floating point `3.5`" and a found text as
  // "string" followed by its quoted form.
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer: return "integer `" + v.dump() + "`";
    case Json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case Json::value_t::number_float: return "floating point `" + v.dump() + "`";
    // Compact output with non-ASCII kept. Invalid UTF-8 is replaced rather than thrown, so
    // building this message cannot itself fail.
    case Json::value_t::string: return "string " + v.dump(-1, ' ', false, Json::error_handler_t::replace);
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

std::string invalid_type(const Json& v, std::string_view expected) {
  return "invalid type: " + describe(v) + ", expected " + std::string(expected);
}

}  // namespace

template <>
Result<std::string> convert<std::string>(const Json& v) {
  if (!v.is_string()) return fail(invalid_type(v, "a string"));
  return v.get<std::string>();
}

template <>
Result<bool> convert<bool>(const Json& v) {
  if (!v.is_boolean()) return fail(invalid_type(v, "a boolean"));
  return v.get<bool>();
}

template <>
Result<uint32_t> convert<uint32_t>(const Json& v) {
  // Parsed non-negative numbers are stored as unsigned. 4294967295 passes, while 4294967296 is
  // above the limit and gives "invalid value" instead of a type error.
  if (v.is_number_unsigned()) {
    if (v.get<uint64_t>() > 0xffffffffull) return fail("invalid value: integer `" + v.dump() + "`, expected u32");
    return uint32_t(v.get<uint64_t>());
  }
  // Reached only by integers stored as signed, such as -1 from parsed text. They get "invalid
  // value", while 1.5 or a string falls through to "invalid type".
  if (v.is_number_integer()) return fail("invalid value: integer `" + v.dump() + "`, expected u32");
  return fail(invalid_type(v, "u32"));
}

template <>
Result<uint64_t> convert<uint64_t>(const Json& v) {
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  // A signed integer is reported as a value outside u64, as for u32 above.
  if (v.is_number_integer()) return fail("invalid value: integer `" + v.dump() + "`, expected u64");
  return fail(invalid_type(v, "u64"));
}

template <>
Result<Json> convert<Json>(const Json& v) {
  // Any JSON passes unchanged, so an optional<Json> argument accepts null, numbers or objects
  // alike.
  return v;
}

Result<const Json*> Reader::lookup(std::string_view key) const {
  if (std::holds_alternative<Bytes>(body_))
    return fail(invalid_args(key, command_,
                             "command " + command_ + " expected a value for key " + std::string(key) +
                                 " but the IPC call used a bytes payload"));
  const Json& j = std::get<Json>(body_);
  // A body that is not an object has no keys, so every lookup reports the key as absent rather
  // than failing.
  if (!j.is_object()) return static_cast<const Json*>(nullptr);
  auto it = j.find(std::string(key));
  if (it == j.end()) return static_cast<const Json*>(nullptr);
  return &*it;
}

}  // namespace shell::args
