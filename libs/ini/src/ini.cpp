#include "ini/ini.hpp"

#include <algorithm>
#include <optional>
#include <unordered_map>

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

// The reader splits lines at line feeds only and drops one carriage return at the end of each, so a
// carriage return anywhere else reads back as it was.
bool has_line_break(std::string_view s) { return s.find('\n') != std::string_view::npos; }

Result<void> check_entry(const Entry& e) {
  if (e.key.empty()) return fail("an empty key");
  // A key that would read back as something else: a comment, a header, or a shorter key.
  if (has_line_break(e.key) || e.key.find('=') != std::string::npos ||
      std::string_view("#;[").find(e.key.front()) != std::string_view::npos)
    return fail("the key \"" + e.key + "\" cannot be written");
  if (has_line_break(e.value)) return fail("the value of \"" + e.key + "\" holds a line break");
  return {};
}

// Where each key of a list of entries stands, while a text is read; the keys are views into the text.
using KeyPlaces = std::unordered_map<std::string_view, size_t>;

// A repeated key replaces the earlier value where it stands.
void set_read_entry(std::vector<Entry>& entries, KeyPlaces& places, std::string_view key, std::string_view value) {
  auto [at, added] = places.try_emplace(key, entries.size());
  if (added)
    entries.push_back(Entry{std::string(key), std::string(value)});
  else
    entries[at->second].value = std::string(value);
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
  // Looked up by hash while reading, so that a text of many keys or sections reads in linear time.
  KeyPlaces preamble_keys;
  std::unordered_map<std::string_view, size_t> section_places;  // name (a view into the text) to place
  std::vector<KeyPlaces> section_keys;                          // beside doc.sections
  std::optional<size_t> current;                                // the section being read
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
      std::string_view name = trim(line.substr(1, line.size() - 2));
      auto [at, added] = section_places.try_emplace(name, doc.sections.size());
      if (added) {
        doc.sections.push_back(Section{std::string(name), {}});
        section_keys.emplace_back();
      }
      current = at->second;
      continue;
    }

    size_t eq = line.find('=');
    if (eq == std::string_view::npos)
      return fail("line " + std::to_string(number) + ": neither a section header nor a key");
    std::string_view key = trim(line.substr(0, eq));
    if (key.empty()) return fail("line " + std::to_string(number) + ": a value without a key");
    std::string_view value = trim(line.substr(eq + 1));
    if (current)
      set_read_entry(doc.sections[*current].entries, section_keys[*current], key, value);
    else
      set_read_entry(doc.preamble, preamble_keys, key, value);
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
      // The reader drops one carriage return at the end of a line: a value ending in one gets another.
      if (e.value.ends_with('\r')) out += '\r';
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
