/*
 * Builds desktop-entry text naming this program as handler of a URL scheme's MIME type. exec_value
 * quotes the program path for the Exec key and appends %u so the launcher passes the URL in.
 * new_desktop_entry writes a complete hidden entry; amended_desktop_entry adds the MIME type and
 * corrects Exec in a parsed document, giving text only when something changed.
 */
#include "shell/components/deep_link/desktop_entry.hpp"

#include <vector>

namespace shell::deep_link {
namespace {

// ASCII controls and DEL; bytes from 0x80 up pass, as c is unsigned.
bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }

// Keeps empty pieces: "a;;b;" gives "a", "", "b", ""; an empty input gives one empty piece.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    size_t at = s.find(sep);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

}  // namespace

std::string scheme_mime_type(std::string_view scheme) { return "x-scheme-handler/" + std::string(scheme); }

Result<std::string> exec_value(std::string_view program_path) {
  std::string out = "\"";
  for (char c : program_path) {
    if (is_control(static_cast<unsigned char>(c)))
      return fail("the program path " + std::string(program_path) +
                  " holds a control character, which a desktop entry cannot carry");
    // ", ` and $ get two backslashes, so the value holds one escaped backslash before the
    // character; for a path a$b the value is "a\\$b" %u.
    switch (c) {
      case '"':
      case '`':
      case '$':
        out += "\\\\";  // the quoting's backslash, itself escaped for the string value
        out += c;
        break;
      case '\\':
        // A backslash passes through both layers of escaping, so it becomes four.
        out += "\\\\\\\\";
        break;
      case '%':
        out += "%%";  // a lone '%' would start a field code
        break;
      default:
        out += c;
    }
  }
  // %u asks the launcher to put the URL after the quoted path.
  out += "\" %u";
  return out;
}

std::string new_desktop_entry(std::string_view name, std::string_view exec, std::string_view mime_type) {
  std::string text = "[Desktop Entry]\nType=Application\nName=";
  text += name;
  text += "\nExec=";
  text += exec;
  text += "\nTerminal=false\nMimeType=";
  text += mime_type;
  text += "\nNoDisplay=true\n";
  return text;
}

Result<std::optional<std::string>> amended_desktop_entry(ini::Document entry, const std::string& exec,
                                                         const std::string& mime_type) {
  ini::Section* group = entry.section(desktop_entry_group);
  // No [Desktop Entry] group: nothing to amend and nothing is written.
  if (!group) return std::optional<std::string>();

  bool changed = false;
  const std::string* mime_types = group->get("MimeType");
  auto items = split(mime_types ? std::string_view(*mime_types) : std::string_view(), ';');
  bool listed = false;
  // Checked against every item, empty pieces included.
  for (auto item : items) listed = listed || item == mime_type;
  if (!listed) {
    // The new type goes first and empty items are dropped: "text/html;;" becomes
    // "x-scheme-handler/app;text/html;".
    std::string value = mime_type + ";";
    for (auto item : items) {
      if (item.empty()) continue;
      value += item;
      value += ';';
    }
    group->set("MimeType", std::move(value));
    changed = true;
  }

  const std::string* present_exec = group->get("Exec");
  if (!present_exec || *present_exec != exec) {
    group->set("Exec", exec);
    changed = true;
  }

  // Nothing changed gives no text, so the caller leaves the file alone.
  if (!changed) return std::optional<std::string>();
  auto text = ini::write(entry);
  if (!text) return Err{text.error()};
  return std::optional<std::string>(std::move(text).value());
}

}  // namespace shell::deep_link
