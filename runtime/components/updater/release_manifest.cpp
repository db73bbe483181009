/*
 * Turns a parsed JSON document into a ReleaseManifest and picks platform entries out of it. A
 * manifest arrives either as an object or as a six-element array in the order version, notes,
 * pub_date, platforms, url, signature. read_release_manifest gathers the six values into Fields,
 * treating a JSON null as absent. read_fields then validates each value into a typed one. With a
 * platforms object the manifest keeps one entry per platform; without it, the top-level url and
 * signature form a single flat entry that answers every platform key. Duplicate keys are detected
 * from the repeated-key records kept in JsonDocument.
 */
#include "shell/components/updater/release_manifest.hpp"

#include <algorithm>
#include <array>

namespace shell::updater {
namespace {

// Names a JSON value's type for error messages; the default branch covers any other type the
// library has.
std::string found_kind(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "a boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return "a number";
    case Json::value_t::string: return "a string";
    case Json::value_t::array: return "an array";
    case Json::value_t::object: return "an object";
    default: return "an unreadable value";
  }
}

Err<std::string> invalid_type(std::string_view field, std::string_view expected, const Json& found) {
  return fail("invalid type for `" + std::string(field) + "`: expected " + std::string(expected) + ", found " +
              found_kind(found));
}

// A JSON null stands for an absent optional field.
const Json* field(const Json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

// The manifest's six fields, wherever they came from.
struct Fields {
  const Json* version = nullptr;
  const Json* notes = nullptr;
  const Json* pub_date = nullptr;
  const Json* platforms = nullptr;
  const Json* url = nullptr;
  const Json* signature = nullptr;
  // Holds "platforms" for an object manifest and "3" for an array manifest. Paired with a platform
  // key, it is the lookup key into repeated_entry_fields.
  std::string platforms_at;  // where the platforms object lies, for its entries' repeated keys
};

Result<std::string> read_string(const Json* value, std::string_view name) {
  if (!value->is_string()) return invalid_type(name, "a string", *value);
  return value->get<std::string>();
}

Result<whatwg::Url> read_url(const Json* value) {
  if (!value->is_string()) return invalid_type("url", "a string holding a URL", *value);
  auto url = whatwg::parse(value->get<std::string>());
  if (!url) return fail("invalid value for `url`: " + url.error());
  return std::move(*url);
}

// Any number of leading 'v' characters is dropped before semver parsing, so "v1.2.3" and "vv1.2.3"
// both read as 1.2.3.
Result<semver::Version> read_version(const Json* value) {
  auto text = read_string(value, "version");
  if (!text) return fail(text.error());
  std::string_view rest = *text;
  while (rest.starts_with('v')) rest.remove_prefix(1);
  return semver::parse(rest);
}

Result<PlatformEntry> read_platform_entry(const JsonDocument& doc, const std::string& platforms_at,
                                          const std::string& key, const Json& entry) {
  if (!entry.is_object()) return invalid_type("platforms." + key, "an object", entry);
  // A key repeated inside this platform's entry fails the whole manifest, and the error names that
  // key.
  if (auto repeated = doc.repeated_entry_fields.find({platforms_at, key}); repeated != doc.repeated_entry_fields.end())
    return fail("duplicate field `" + repeated->second + "`");
  const Json* url = field(entry, "url");
  if (!url) return fail("missing field `url`");
  auto parsed_url = read_url(url);
  if (!parsed_url) return fail(parsed_url.error());
  const Json* signature = field(entry, "signature");
  if (!signature) return fail("missing field `signature`");
  auto text = read_string(signature, "signature");
  if (!text) return fail(text.error());
  return PlatformEntry{std::move(*parsed_url), std::move(*text)};
}

// version is required, while notes and pub_date are optional. When platforms is present, url and
// signature are required inside each entry; otherwise they are required at the top level.
Result<ReleaseManifest> read_fields(const JsonDocument& doc, const Fields& f) {
  ReleaseManifest m;
  if (!f.version) return fail("missing field `version`");
  auto version = read_version(f.version);
  if (!version) return fail(version.error());
  m.version = std::move(*version);

  if (f.notes) {
    auto notes = read_string(f.notes, "notes");
    if (!notes) return fail(notes.error());
    m.notes = std::move(*notes);
  }
  if (f.pub_date) {
    auto text = read_string(f.pub_date, "pub_date");
    if (!text) return fail(text.error());
    auto date = parse_rfc3339(*text);
    if (!date) return fail("invalid value for `pub_date`: " + date.error());
    m.pub_date = *date;
  }
  if (f.platforms) {
    if (!f.platforms->is_object()) return invalid_type("platforms", "an object", *f.platforms);
    std::map<std::string, PlatformEntry> entries;
    for (const auto& [key, entry] : f.platforms->items()) {
      auto read = read_platform_entry(doc, f.platforms_at, key, entry);
      if (!read) return fail(read.error());
      entries.emplace(key, std::move(*read));
    }
    m.platforms = std::move(entries);
    // Returns before the flat fields are checked, so top-level url and signature are never read
    // when platforms is set.
    return m;
  }
  if (!f.url) return fail("the `url` field was not set on the updater response");
  auto url = read_url(f.url);
  if (!url) return fail(url.error());
  if (!f.signature) return fail("the `signature` field was not set on the updater response");
  auto signature = read_string(f.signature, "signature");
  if (!signature) return fail(signature.error());
  m.flat = PlatformEntry{std::move(*url), std::move(*signature)};
  return m;
}

// Quotes text with JSON string encoding for describe, which escapes quotes and control characters.
std::string json_quoted(std::string_view text) { return Json(std::string(text)).dump(); }

}  // namespace

Result<ReleaseManifest> read_release_manifest(const JsonDocument& doc) {
  const Json& root = doc.value;
  Fields f;
  if (root.is_object()) {
    // A repeated top-level key fails first. A repeated "name" is reported as version, because it
    // is another spelling of that field.
    if (const auto& key = doc.repeated_field)
      return fail("duplicate field `" + (*key == "name" ? std::string("version") : *key) + "`");
    // "name" is another spelling of "version": both at once are the same field twice.
    if (root.contains("version") && root.contains("name")) return fail("duplicate field `version`");
    f.version = field(root, root.contains("version") ? "version" : "name");
    f.notes = field(root, "notes");
    f.pub_date = field(root, "pub_date");
    f.platforms = field(root, "platforms");
    f.url = field(root, "url");
    f.signature = field(root, "signature");
    f.platforms_at = "platforms";
  } else if (root.is_array()) {
    // Exactly six elements are required; a null element stands for an absent optional field.
    if (root.size() != 6)
      return fail("invalid length " + std::to_string(root.size()) + ", expected an array of six elements");
    auto element = [&root](size_t i) { return root[i].is_null() ? nullptr : &root[i]; };
    // A null version is reported as a type error rather than as a missing field.
    if (root[0].is_null()) return invalid_type("version", "a string", root[0]);
    f.version = element(0);
    f.notes = element(1);
    f.pub_date = element(2);
    f.platforms = element(3);
    f.url = element(4);
    f.signature = element(5);
    f.platforms_at = "3";
  } else {
    return fail("invalid type: " + found_kind(root) + ", expected a release manifest (an object, or an array of six elements)");
  }
  return read_fields(doc, f);
}

// Yields the keys to try, most specific first. For example, target linux, arch x86_64 and a kind
// whose platform_word is W give ["linux-x86_64-W", "linux-x86_64"]. A kind with no word gives only
// the base key.
std::vector<std::string> platform_keys(std::string_view target, std::string_view arch, BundleKind kind) {
  const std::string base = std::string(target) + "-" + std::string(arch);
  if (auto word = platform_word(kind)) return {base + "-" + std::string(*word), base};
  return {base};
}

std::optional<PlatformEntry> platform_entry(const ReleaseManifest& manifest, std::string_view key) {
  // A manifest without platforms answers every key with its flat entry.
  if (!manifest.platforms) return manifest.flat;
  auto it = manifest.platforms->find(std::string(key));
  if (it == manifest.platforms->end()) return std::nullopt;
  return it->second;
}

// Renders a manifest for debug logs. Absent optional fields show as None, and platform entries
// appear in the map's key order.
std::string describe(const ReleaseManifest& m) {
  std::string out = "ReleaseManifest { version: " + m.version.to_string();
  out += ", notes: " + (m.notes ? json_quoted(*m.notes) : std::string("None"));
  out += ", pub_date: " + (m.pub_date ? to_string(*m.pub_date) : std::string("None"));
  if (m.platforms) {
    out += ", platforms: {";
    bool first = true;
    for (const auto& [key, entry] : *m.platforms) {
      out += (first ? " " : ", ") + json_quoted(key) + ": { url: " + json_quoted(entry.url.href()) +
             ", signature: " + json_quoted(entry.signature) + " }";
      first = false;
    }
    out += " }";
  } else if (m.flat) {
    out += ", url: " + json_quoted(m.flat->url.href()) + ", signature: " + json_quoted(m.flat->signature);
  }
  return out + " }";
}

}  // namespace shell::updater
