/*
 * Reads a page's script message, JSON text, into a ScriptMessage. "cmd", "callback", "error" and
 * the invoke key are required and checked in that order, so the first bad field names the error.
 * "payload" must be present but may be any JSON value and becomes the body. "options" may add
 * string headers and the customProtocolIpcBlocked flag; null counts as absent for it and for both
 * of these members.
 */
#include "script_message.hpp"

#include "shell/json_reader.hpp"

namespace shell {
namespace {

// Only unsigned JSON integers up to 4294967295 pass: 4294967296, -1 or 1.5 each fail as "expected
// u32".
Result<uint32_t> u32_field(const Json& j, const char* name) {
  auto it = j.find(name);
  if (it == j.end()) return fail(std::string("missing field `") + name + "`");
  if (!it->is_number_unsigned() || it->get<uint64_t>() > 0xffffffffull)
    return fail(std::string("invalid type for `") + name + "`: expected u32");
  return uint32_t(it->get<uint64_t>());
}

Result<std::string> string_field(const Json& j, const char* name) {
  auto it = j.find(name);
  if (it == j.end()) return fail(std::string("missing field `") + name + "`");
  if (!it->is_string()) return fail(std::string("invalid type for `") + name + "`: expected a string");
  return it->get<std::string>();
}

}  // namespace

Result<ScriptMessage> parse_script_message(std::string_view text) {
  auto read = read_json(text);
  if (!read) return fail(read.error());
  Json& j = *read;
  if (!j.is_object()) return fail("invalid type: expected an object");
  ScriptMessage m;
  auto cmd = string_field(j, "cmd");
  if (!cmd) return Err{cmd.error()};
  auto callback = u32_field(j, "callback");
  if (!callback) return Err{callback.error()};
  auto error = u32_field(j, "error");
  if (!error) return Err{error.error()};
  auto key = string_field(j, "__SHELL_INVOKE_KEY__");
  if (!key) return Err{key.error()};
  m.request.command = std::move(*cmd);
  m.request.callback = *callback;
  m.request.error = *error;
  m.request.invoke_key = std::move(*key);
  auto payload = j.find("payload");
  if (payload == j.end()) return fail("missing field `payload`");
  // Any value is kept as it is, a JSON null included.
  m.request.body = std::move(*payload);
  auto options = j.find("options");
  if (options != j.end() && !options->is_null()) {
    if (!options->is_object()) return fail("invalid type for `options`: expected an object");
    if (auto h = options->find("headers"); h != options->end() && !h->is_null()) {
      if (!h->is_object()) return fail("invalid type for `headers`: expected a map");
      for (auto& [k, v] : h->items()) {
        // The first value that is not a string fails the whole message, discarding headers already
        // collected.
        if (!v.is_string()) return fail("invalid type for header `" + k + "`: expected a string");
        m.request.headers.emplace_back(k, v.get<std::string>());
      }
    }
    if (auto b = options->find("customProtocolIpcBlocked"); b != options->end() && !b->is_null()) {
      if (!b->is_boolean()) return fail("invalid type for `customProtocolIpcBlocked`: expected a boolean");
      m.custom_protocol_blocked = b->get<bool>();
    }
  }
  return m;
}

}  // namespace shell
