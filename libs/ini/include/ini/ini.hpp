#pragma once
// INI-style text as desktop entries and MIME association lists use it: "[section]" headers and
// "key=value" lines, with no quoting and no escapes. Sections and keys keep the order in which
// they were read or added.
#include <string>
#include <string_view>
#include <vector>

#include <result.hpp>

namespace ini {

struct Entry {
  std::string key;
  std::string value;

  bool operator==(const Entry&) const = default;
};

struct Section {
  std::string name;
  std::vector<Entry> entries;

  // nullptr when the key is absent.
  const std::string* get(std::string_view key) const;
  // Replaces the value where the key stands, or appends the key.
  void set(std::string_view key, std::string value);

  bool operator==(const Section&) const = default;
};

struct Document {
  std::vector<Entry> preamble;  // keys before the first section header
  std::vector<Section> sections;

  Section* section(std::string_view name);
  const Section* section(std::string_view name) const;

  bool operator==(const Document&) const = default;
};

// Blank lines and comment lines (first non-blank character '#' or ';') are skipped; blanks around
// section names, keys and values are dropped; a line may end in CR LF. A repeated section continues
// the first one, and a repeated key replaces the earlier value where it stands. Any other line
// fails the whole text, with its line number. Takes time linear in the length of the text.
Result<Document> parse(std::string_view text);

// One line per header and per key ("key=value"), each ended by a line feed (by a carriage return
// and a line feed where the value itself ends in a carriage return), with a blank line before every
// section header but the first line of the text. Fails for what could not be read back as
// written: a line feed in any name, key or value, an empty key, a key holding '=' or starting with
// '#', ';' or '['.
Result<std::string> write(const Document& document);

}  // namespace ini
