#include "ini/ini.hpp"

#include <algorithm>

namespace ini {
namespace {

std::string_view trim(std::string_view s) {
  constexpr std::string_view blanks = " \t";
  size_t first = s.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

template <class Entries>
auto find_entry(Entries& entries, std::string_view key) {
  return std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.key == key; });
}

void set_entry(std::vector<Entry>& entries, std::string_view key, std::string value) {
  if (auto it = find_entry(entries, key); it != entries.end())
    it->value = std::move(value);
  else
    entries.push_back(Entry{std::string(key), std::move(value)});
}

bool has_line_break(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

Result<void> check_entry(const Entry& e) {
  if (e.key.empty()) return fail("an empty key");
  // A key that would read back as something else: a comment, a header, or a shorter key.
  if (has_line_break(e.key) || e.key.find('=') != std::string::npos ||
      std::string_view("#;[").find(e.key.front()) != std::string_view::npos)
    return fail("the key \"" + e.key + "\" cannot be written");
  if (has_line_break(e.value)) return fail("the value of \"" + e.key + "\" holds a line break");
  return {};
}

}  // namespace

const std::string* Section::get(std::string_view key) const {
  auto it = find_entry(entries, key);
  return it == entries.end() ? nullptr : &it->value;
}

void Section::set(std::string_view key, std::string value) { set_entry(entries, key, std::move(value)); }

Section* Document::section(std::string_view name) {
  auto it = std::find_if(sections.begin(), sections.end(), [&](const Section& s) { return s.name == name; });
  return it == sections.end() ? nullptr : &*it;
}

const Section* Document::section(std::string_view name) const {
  return const_cast<Document*>(this)->section(name);
}

Result<Document> parse(std::string_view text) {
  Document doc;
  std::vector<Entry>* current = &doc.preamble;
  size_t number = 0;
  while (!text.empty()) {
    ++number;
    size_t end = text.find('\n');
    std::string_view raw = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (raw.ends_with('\r')) raw.remove_suffix(1);
    std::string_view line = trim(raw);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;

    if (line.front() == '[') {
      if (line.back() != ']') return fail("line " + std::to_string(number) + ": unterminated section header");
      std::string name(trim(line.substr(1, line.size() - 2)));
      Section* section = doc.section(name);
      if (!section) section = &doc.sections.emplace_back(Section{std::move(name), {}});
      current = &section->entries;
      continue;
    }

    size_t eq = line.find('=');
    if (eq == std::string_view::npos)
      return fail("line " + std::to_string(number) + ": neither a section header nor a key");
    std::string_view key = trim(line.substr(0, eq));
    if (key.empty()) return fail("line " + std::to_string(number) + ": a value without a key");
    set_entry(*current, key, std::string(trim(line.substr(eq + 1))));
  }
  return doc;
}

Result<std::string> write(const Document& document) {
  std::string out;
  auto put_entries = [&out](const std::vector<Entry>& entries) -> Result<void> {
    for (const auto& e : entries) {
      if (auto ok = check_entry(e); !ok) return ok;
      out += e.key;
      out += '=';
      out += e.value;
      out += '\n';
    }
    return {};
  };
  if (auto ok = put_entries(document.preamble); !ok) return Err{ok.error()};
  for (const auto& section : document.sections) {
    if (has_line_break(section.name))
      return fail("the section name \"" + section.name + "\" cannot be written");
    if (!out.empty()) out += '\n';
    out += '[';
    out += section.name;
    out += "]\n";
    if (auto ok = put_entries(section.entries); !ok) return Err{ok.error()};
  }
  return out;
}

}  // namespace ini
