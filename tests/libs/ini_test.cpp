/*
 * Tests the ini library on table cases. parse must keep sections and keys in the order read, fold
 * repeated sections and keys into their first place, and report errors with line numbers. write
 * must reproduce what parse read and refuse any document that would read back differently. flatten
 * turns a Document into one string per header or entry, with the preamble first, so whole
 * documents compare as vectors. The carriage-return case parses, writes and parses again, so
 * reader and writer are checked against each other.
 */
#include "ini/ini.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Each section as "[name]" followed by its "key=value" lines, for comparing whole documents.
std::vector<std::string> flatten(const ini::Document& doc) {
  // Preamble entries have no header, so in expected lists they are the key=value lines before the
  // first "[name]".
  std::vector<std::string> out;
  for (const auto& e : doc.preamble) out.push_back(e.key + "=" + e.value);
  for (const auto& s : doc.sections) {
    out.push_back("[" + s.name + "]");
    for (const auto& e : s.entries) out.push_back(e.key + "=" + e.value);
  }
  return out;
}

TEST(Ini, ReadsSectionsAndKeysInOrderWithoutEscapes) {
  struct Case {
    std::string name;
    std::string text;
    std::vector<std::string> expected;
  };
  // In the Exec case the C++ escapes yield two backslashes and a quote in both text and expected
  // value, showing the reader processes no escapes. The repeated-key case puts "a=3" before "b=2"
  // because the new value stays where "a" first stood.
  const std::vector<Case> cases = {
      {"empty", "", {}},
      {"desktop entry",
       "[Desktop Entry]\nType=Application\nName=Ostrel\nExec=\"/opt/o\\\\\"x\" %u\nMimeType=a;b;\n",
       {"[Desktop Entry]", "Type=Application", "Name=Ostrel", "Exec=\"/opt/o\\\\\"x\" %u", "MimeType=a;b;"}},
      {"keys keep their order, not sorted", "[s]\nz=1\na=2\nm=3\n", {"[s]", "z=1", "a=2", "m=3"}},
      {"sections keep their order", "[b]\nk=1\n[a]\nk=2\n", {"[b]", "k=1", "[a]", "k=2"}},
      {"blanks around names, keys and values", "  [ s ]  \n\t key \t=\t value with  inner  blanks \t\n",
       {"[s]", "key=value with  inner  blanks"}},
      {"CR LF lines and no final line feed", "[s]\r\na=1\r\nb=2", {"[s]", "a=1", "b=2"}},
      {"comments and blank lines", "# c\n\n[s]\n  ; c\n\na=1\n#b=2\n", {"[s]", "a=1"}},
      {"a value may hold '=', quotes, backslashes and ';'", "[s]\nk=a=b \"c\" \\n\\\\ ;d\n",
       {"[s]", "k=a=b \"c\" \\n\\\\ ;d"}},
      {"empty value", "[s]\nk=\n", {"[s]", "k="}},
      {"keys before any section", "top=1\n[s]\nk=2\n", {"top=1", "[s]", "k=2"}},
      {"localised keys", "[s]\nName[de]=Ostrel DE\n", {"[s]", "Name[de]=Ostrel DE"}},
      {"a repeated key replaces the value where it stands", "[s]\na=1\nb=2\na=3\n", {"[s]", "a=3", "b=2"}},
      {"a repeated section continues the first", "[a]\nx=1\n[b]\ny=2\n[a]\nz=3\n", {"[a]", "x=1", "z=3", "[b]", "y=2"}},
      {"empty section name", "[]\nk=v\n", {"[]", "k=v"}},
      {"brackets inside a section name", "[a]b]\n", {"[a]b]"}},
  };
  for (const auto& c : cases) {
    auto doc = ini::parse(c.text);
    // ASSERT stops at the first case that fails to parse and names it, rather than comparing a
    // missing document.
    ASSERT_TRUE(doc.ok()) << c.name << ": " << doc.error();
    EXPECT_EQ(flatten(*doc), c.expected) << c.name;
  }
}

TEST(Ini, RefusesLinesThatAreNeitherHeaderNorKey) {
  struct Case {
    std::string text;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"[s]\njust words\n", "line 2: neither a section header nor a key"},
      {"[Desktop Entry\nk=v\n", "line 1: unterminated section header"},
      {"[s]\n\n = value\n", "line 3: a value without a key"},
      {"k=v\r\n[s]\r\nx\r\n", "line 3: neither a section header nor a key"},
  };
  for (const auto& c : cases) {
    auto doc = ini::parse(c.text);
    ASSERT_FALSE(doc.ok()) << c.text;
    EXPECT_EQ(doc.error(), c.error) << c.text;
  }
}

TEST(Ini, SetReplacesInPlaceOrAppends) {
  auto doc = ini::parse("[Desktop Entry]\nType=Application\nExec=old\nName=Ostrel\n");
  ASSERT_TRUE(doc.ok());
  ini::Section* s = doc->section("Desktop Entry");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(doc->section("desktop entry"), nullptr);  // names compare exactly
  // An existing key keeps its place. A new key goes to the end of its section, which is why
  // MimeType is last in the written text.
  s->set("Exec", "new");
  s->set("MimeType", "x-scheme-handler/ostrel;");
  ASSERT_NE(s->get("Exec"), nullptr);
  EXPECT_EQ(*s->get("Exec"), "new");
  EXPECT_EQ(s->get("Icon"), nullptr);
  // write returns a result that can fail, so ok() is checked before the text is compared.
  auto text = ini::write(*doc);
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(*text, "[Desktop Entry]\nType=Application\nExec=new\nName=Ostrel\nMimeType=x-scheme-handler/ostrel;\n");
}

TEST(Ini, WritesWhatItReadsBack) {
  // The writer puts one blank line before each later section, so this text, with exactly one blank
  // line before each header after the first block, reads back unchanged.
  const std::string text = "top=1\n\n[Desktop Entry]\nName=Ostrel\nExec=\"/a b\" %u\nEmpty=\n\n[Desktop Action x]\nName[de]=y\n";
  auto doc = ini::parse(text);
  ASSERT_TRUE(doc.ok()) << doc.error();
  auto written = ini::write(*doc);
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_EQ(*written, text);

  // Comments and blank runs are not part of the document.
  auto tidied = ini::write(ini::parse("# comment\n[a]\n\n\nk = v \n[b]\n").value());
  ASSERT_TRUE(tidied.ok());
  // The comment is dropped, blanks around key and value are trimmed, and the three blank lines
  // shrink to the single blank line before "[b]".
  EXPECT_EQ(*tidied, "[a]\nk=v\n\n[b]\n");
}

// The reader splits lines at line feeds and drops one carriage return at a line's end; any other
// carriage return is text, and the writer keeps it so.
TEST(Ini, CarriageReturnsWithinLinesAreWrittenAsTheyWereRead) {
  struct Case {
    std::string name;
    std::string text;
    std::vector<std::string> expected;
  };
  // Only one carriage return before a line feed is dropped: "Name=a\r\r\n" keeps one. A carriage
  // return is not trimmed as a blank around keys, names or the preamble's first key.
  const std::vector<Case> cases = {
      {"inside a value", "[s]\nName=a\rb\nExec=x\n", {"[s]", "Name=a\rb", "Exec=x"}},
      {"inside a value on a CR LF line", "[s]\r\nName=a\rb\r\n", {"[s]", "Name=a\rb"}},
      {"ending a value", "[s]\nName=a\r\r\n", {"[s]", "Name=a\r"}},
      {"a value of one", "[s]\nName=\r\r\n", {"[s]", "Name=\r"}},
      {"in a key", "[s]\nN\rame=v\nKey\r=w\n", {"[s]", "N\rame=v", "Key\r=w"}},
      {"in a section name", "[a\rb\r]\nk=v\n", {"[a\rb\r]", "k=v"}},
      {"before the preamble's key", "\rk=v\n", {"\rk=v"}},
  };
  // The first parse, and the parse of what write produced, must both flatten to the same list.
  for (const auto& c : cases) {
    auto doc = ini::parse(c.text);
    ASSERT_TRUE(doc.ok()) << c.name << ": " << doc.error();
    EXPECT_EQ(flatten(*doc), c.expected) << c.name;
    auto written = ini::write(*doc);
    ASSERT_TRUE(written.ok()) << c.name << ": " << written.error();
    auto again = ini::parse(*written);
    ASSERT_TRUE(again.ok()) << c.name << ": " << again.error();
    EXPECT_EQ(flatten(*again), c.expected) << c.name;
  }
}

// Many sections and keys, each section met twice and each key set twice: the first place of each
// stays, and the last value of each wins.
TEST(Ini, RepeatsKeepTheirFirstPlaceInALargeText) {
  // Key index (k*7+s)%200 reaches every key once per section, since 7 and 200 share no factor.
  // Both rounds use the same order, so round 1's "1/k" replaces round 0's "0/k" in place. The
  // final "[section 7]" block then replaces key3 with "last" and appends new=1.
  constexpr int sections = 300, keys = 200;
  std::string text = "top=0\n";
  std::vector<std::string> expected = {"top=0"};
  for (int round = 0; round < 2; ++round)
    for (int s = 0; s < sections; ++s) {
      text += "[section " + std::to_string(s) + "]\n";
      for (int k = 0; k < keys; ++k)
        text += "key" + std::to_string((k * 7 + s) % keys) + "=" + std::to_string(round) + "/" + std::to_string(k) + "\n";
    }
  text += "[section 7]\nkey3=last\nnew=1\n";
  for (int s = 0; s < sections; ++s) {
    expected.push_back("[section " + std::to_string(s) + "]");
    for (int k = 0; k < keys; ++k) {
      const int key = (k * 7 + s) % keys;
      // The expected order is round 0's order. Each value is round 1's, except key3 of section 7.
      expected.push_back("key" + std::to_string(key) + "=" + (s == 7 && key == 3 ? "last" : "1/" + std::to_string(k)));
    }
    if (s == 7) expected.push_back("new=1");
  }
  auto doc = ini::parse(text);
  ASSERT_TRUE(doc.ok()) << doc.error();
  EXPECT_EQ(flatten(*doc), expected);
  // 601 section headers in the text fold into 300 sections.
  EXPECT_EQ(doc->sections.size(), size_t(sections));
}

TEST(Ini, RefusesToWriteWhatWouldReadBackDifferently) {
  struct Case {
    std::string name;
    ini::Document doc;
  };
  // Builds a document with no preamble and one section "s" holding a single entry. This bypasses
  // parse, so write is handed text that parse could never produce.
  auto one = [](std::string key, std::string value) {
    return ini::Document{{}, {ini::Section{"s", {ini::Entry{std::move(key), std::move(value)}}}}};
  };
  const std::vector<Case> cases = {
      {"line feed in a value", one("Exec", "x\nMimeType=evil")},
      {"empty key", one("", "v")},
      {"'=' in a key", one("a=b", "v")},
      {"key read as a comment", one("#k", "v")},
      {"key read as a comment (;)", one(";k", "v")},
      {"key read as a header", one("[k]", "v")},
      {"line feed in a key", one("a\nb", "v")},
      {"line feed in a section name", ini::Document{{}, {ini::Section{"a\nb", {}}}}},
      {"line feed in a preamble value", ini::Document{{ini::Entry{"k", "a\nb"}}, {}}},
  };
  // Each case would read back as other keys, as a comment or header, or not at all, so write must
  // return an error.
  for (const auto& c : cases) EXPECT_FALSE(ini::write(c.doc).ok()) << c.name;
}

}  // namespace
