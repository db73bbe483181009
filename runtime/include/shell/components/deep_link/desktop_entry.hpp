#pragma once
// The desktop entry that names this program as the handler of its URL schemes: its Exec value,
// the text of a new entry and the amendment of an existing one.
#include <optional>
#include <string>
#include <string_view>

#include <ini/ini.hpp>
#include <result.hpp>

namespace shell::deep_link {

inline constexpr std::string_view desktop_entry_group = "Desktop Entry";

// "x-scheme-handler/<scheme>".
std::string scheme_mime_type(std::string_view scheme);

// The program path between double quotes, then " %u". Inside the quotes '"', '`', '$' and '\' are
// escaped as the Desktop Entry rules ask (a backslash for the quoting, doubled for the string
// value) and '%' is doubled, so the desktop starts exactly that path; an ordinary path stands
// as it is. A path holding a control character (a line break among them) fails.
Result<std::string> exec_value(std::string_view program_path);

// The seven lines of a new entry.
std::string new_desktop_entry(std::string_view name, std::string_view exec, std::string_view mime_type);

// The text to write for an existing entry, or nothing when it stays as it is: without the group
// "Desktop Entry" it is left alone; otherwise the MIME type is put first in its "MimeType" list
// when missing there, and "Exec" is set to `exec` when it differs.
Result<std::optional<std::string>> amended_desktop_entry(ini::Document entry, const std::string& exec,
                                                         const std::string& mime_type);

}  // namespace shell::deep_link
