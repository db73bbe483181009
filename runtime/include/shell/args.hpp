#pragma once
// Decoding a command's named arguments: keys looked up exactly, null read as absent for optional
// arguments, strict JSON types with no coercion, and the error texts pages see.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <result.hpp>

#include "shell/invoke.hpp"

namespace shell::args {

// "invalid args `{key}` for command `{command}`: {reason}"
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);

// Conversion of one JSON value; the error is the reason after the colon.
template <class T>
Result<T> convert(const Json& value);
template <>
Result<std::string> convert<std::string>(const Json& value);
template <>
Result<bool> convert<bool>(const Json& value);
template <>
Result<uint32_t> convert<uint32_t>(const Json& value);
template <>
Result<Json> convert<Json>(const Json& value);
template <>
Result<uint64_t> convert<uint64_t>(const Json& value);

class Reader {
 public:
  Reader(const InvokeBody& body, std::string command) : body_(body), command_(std::move(command)) {}

  // A required argument. The error is the complete invalid-args message.
  template <class T>
  Result<T> required(std::string_view key) const {
    auto v = lookup(key);
    if (!v) return Err{v.error()};
    if (!*v) return fail(invalid_args(key, command_, "command " + command_ + " missing required key " + std::string(key)));
    auto c = convert<T>(**v);
    if (!c) return fail(invalid_args(key, command_, c.error()));
    return std::move(c).value();
  }

  // An optional argument: absent when missing or null.
  template <class T>
  Result<std::optional<T>> optional(std::string_view key) const {
    auto v = lookup(key);
    if (!v) return Err{v.error()};
    if (!*v || (*v)->is_null()) return std::optional<T>();
    auto c = convert<T>(**v);
    if (!c) return fail(invalid_args(key, command_, c.error()));
    return std::optional<T>(std::move(c).value());
  }

 private:
  // nullptr when the key is missing; an error for a bytes payload.
  Result<const Json*> lookup(std::string_view key) const;

  const InvokeBody& body_;
  std::string command_;
};

}  // namespace shell::args
