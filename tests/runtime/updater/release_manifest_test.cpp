// The release manifest as the release host may write it: both forms, the rules of each field, the
// refused duplicates, the platform keys, and the version test.
#include <gtest/gtest.h>

#include <shell/components/updater/json_document.hpp>
#include <shell/components/updater/release_manifest.hpp>
#include <shell/components/updater/update_check.hpp>

namespace {

using namespace shell::updater;
using shell::json_nesting_limit;

// One manifest text with either the exact reader error or, when accepted, the version and the URL
// chosen for "linux-x86_64".
struct ManifestCase {
  const char* name;
  std::string json;
  std::string error;              // empty: the manifest is accepted
  std::string version = "";       // when accepted: the announced version as text
  std::string entry_url = "";     // when accepted: the URL for "linux-x86_64"
};

// Makes failure messages show only the case's name.
void PrintTo(const ManifestCase& c, std::ostream* out) { *out << c.name; }

// The signature is compared later as this exact text, so the reader must keep the string as given.
const std::string sig = R"("signature": "c2ln")";
const std::string entry = R"({"url": "https://r.example/p.AppImage", )" + sig + "}";

class ManifestRules : public testing::TestWithParam<ManifestCase> {};

TEST_P(ManifestRules, AcceptOrRefuseWithTheReadersMessage) {
  const auto& c = GetParam();
  // Only text that parses as one JSON value reaches read_release_manifest; every row is valid
  // JSON, so a failure here is a fault in the row.
  auto document = parse_json_document(c.json);
  ASSERT_TRUE(document) << "not JSON: " << c.json;
  auto manifest = read_release_manifest(*document);
  if (!c.error.empty()) {
    ASSERT_FALSE(manifest.ok()) << describe(*manifest);
    EXPECT_EQ(manifest.error(), c.error);
    return;
  }
  ASSERT_TRUE(manifest.ok()) << manifest.error();
  EXPECT_EQ(manifest->version.to_string(), c.version);
  // In the flat forms, the top-level url and signature are what platform_entry returns for this
  // key, as flat_object and flat_array show.
  auto chosen = platform_entry(*manifest, "linux-x86_64");
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->url.href(), c.entry_url);
  EXPECT_EQ(chosen->signature, "c2ln");
}

// The array form has six places: version, notes, pub_date, platforms, url and signature, with null
// marking an absent one. Every leading lower-case v is stripped from the version, and "name"
// stands for "version". A repeated listed key is refused, and "name" counts as "version" in that
// check. Repeated unlisted keys pass. Sibling entries may share field names. Once platforms is
// present, the flat url and signature are ignored, whatever their types. Every platform entry is
// checked, not only the one chosen.
INSTANTIATE_TEST_SUITE_P(
    Table, ManifestRules,
    testing::Values(
        // The two forms.
        ManifestCase{"flat_object", R"({"version": "0.1.2", "url": "https://r.example/a", )" + sig + "}", "", "0.1.2",
                     "https://r.example/a"},
        ManifestCase{"object_with_platforms",
                     R"({"version": "0.1.2", "notes": "n", "pub_date": "2024-05-01T12:00:00+02:00", "platforms": {"linux-x86_64": )" +
                         entry + "}}",
                     "", "0.1.2", "https://r.example/p.AppImage"},
        ManifestCase{"flat_array", R"(["0.1.2", null, null, null, "https://r.example/a", "c2ln"])", "", "0.1.2",
                     "https://r.example/a"},
        ManifestCase{"array_with_platforms",
                     R"(["v0.1.2", "notes", "2024-05-01T12:00:00Z", {"linux-x86_64": )" + entry + "}, null, null]", "",
                     "0.1.2", "https://r.example/p.AppImage"},
        ManifestCase{"array_too_short", R"(["0.1.2", null, null, null, "https://r.example/a"])",
                     "invalid length 5, expected an array of six elements"},
        ManifestCase{"array_too_long", R"(["0.1.2", null, null, null, "https://r.example/a", "c2ln", 1])",
                     "invalid length 7, expected an array of six elements"},
        ManifestCase{"array_without_version", R"([null, null, null, null, "https://r.example/a", "c2ln"])",
                     "invalid type for `version`: expected a string, found null"},
        ManifestCase{"neither_object_nor_array", R"("0.1.2")",
                     "invalid type: a string, expected a release manifest (an object, or an array of six elements)"},
        // "version" and its other name.
        ManifestCase{"name_for_version", R"({"name": "0.1.2", "url": "https://r.example/a", )" + sig + "}", "", "0.1.2",
                     "https://r.example/a"},
        ManifestCase{"missing_version", R"({"url": "https://r.example/a", )" + sig + "}", "missing field `version`"},
        ManifestCase{"version_not_a_string", R"({"version": 2, "url": "https://r.example/a", )" + sig + "}",
                     "invalid type for `version`: expected a string, found a number"},
        ManifestCase{"every_leading_v_goes", R"({"version": "vv0.2.0", "url": "https://r.example/a", )" + sig + "}",
                     "", "0.2.0", "https://r.example/a"},
        ManifestCase{"upper_case_v_stays", R"({"version": "V0.2.0", "url": "https://r.example/a", )" + sig + "}",
                     "unexpected character 'V' while parsing major version number"},
        ManifestCase{"version_not_semver", R"({"version": "0.2", "url": "https://r.example/a", )" + sig + "}",
                     "unexpected end of input while parsing minor version number"},
        ManifestCase{"build_metadata_kept", R"({"version": "v0.1.1+7", "url": "https://r.example/a", )" + sig + "}",
                     "", "0.1.1+7", "https://r.example/a"},
        // Duplicates: listed keys only, "name" counting as "version".
        ManifestCase{"duplicate_version",
                     R"({"version": "0.1.2", "version": "0.1.3", "url": "https://r.example/a", )" + sig + "}",
                     "duplicate field `version`"},
        ManifestCase{"name_and_version", R"({"name": "0.1.2", "version": "0.1.2", "url": "https://r.example/a", )" + sig + "}",
                     "duplicate field `version`"},
        ManifestCase{"duplicate_name", R"({"name": "0.1.2", "name": "0.1.2", "url": "https://r.example/a", )" + sig + "}",
                     "duplicate field `version`"},
        ManifestCase{"duplicate_url",
                     R"({"version": "0.1.2", "url": "https://r.example/a", "url": "https://evil.example/", )" + sig + "}",
                     "duplicate field `url`"},
        ManifestCase{"duplicate_platforms",
                     R"({"version": "0.1.2", "platforms": {}, "platforms": {"linux-x86_64": )" + entry + "}}",
                     "duplicate field `platforms`"},
        ManifestCase{"duplicate_unlisted_key",
                     R"({"version": "0.1.2", "extra": 1, "extra": 2, "url": "https://r.example/a", )" + sig + "}", "",
                     "0.1.2", "https://r.example/a"},
        ManifestCase{"duplicate_url_in_entry",
                     R"({"version": "0.1.2", "platforms": {"linux-x86_64": {"url": "https://r.example/a", "url": "https://r.example/b", )" +
                         sig + "}}}",
                     "duplicate field `url`"},
        ManifestCase{"duplicate_signature_in_array_entry",
                     R"(["0.1.2", null, null, {"linux-x86_64": {"url": "https://r.example/a", )" + sig + ", " + sig +
                         "}}, null, null]",
                     "duplicate field `signature`"},
        ManifestCase{"same_key_in_sibling_objects_is_no_duplicate",
                     R"({"version": "0.1.2", "platforms": {"linux-x86_64": )" + entry + R"(, "linux-x86_64-deb": )" + entry + "}}",
                     "", "0.1.2", "https://r.example/p.AppImage"},
        // Optional fields.
        ManifestCase{"notes_not_a_string", R"({"version": "0.1.2", "notes": ["a"], "url": "https://r.example/a", )" + sig + "}",
                     "invalid type for `notes`: expected a string, found an array"},
        ManifestCase{"null_stands_for_absent",
                     R"({"version": "0.1.2", "notes": null, "pub_date": null, "platforms": null, "url": "https://r.example/a", )" +
                         sig + "}",
                     "", "0.1.2", "https://r.example/a"},
        ManifestCase{"pub_date_not_rfc3339",
                     R"({"version": "0.1.2", "pub_date": "2024-05-01 12:00:00", "url": "https://r.example/a", )" + sig + "}",
                     "invalid value for `pub_date`: expected 'T' between the date and the time"},
        ManifestCase{"pub_date_impossible_day",
                     R"({"version": "0.1.2", "pub_date": "2023-02-29T00:00:00Z", "url": "https://r.example/a", )" + sig + "}",
                     "invalid value for `pub_date`: day out of range for the month"},
        ManifestCase{"pub_date_not_a_string", R"({"version": "0.1.2", "pub_date": 1714564800, "url": "https://r.example/a", )" + sig + "}",
                     "invalid type for `pub_date`: expected a string, found a number"},
        // The flat url and signature.
        ManifestCase{"flat_without_url", R"({"version": "0.1.2", )" + sig + "}",
                     "the `url` field was not set on the updater response"},
        ManifestCase{"flat_without_signature", R"({"version": "0.1.2", "url": "https://r.example/a"})",
                     "the `signature` field was not set on the updater response"},
        ManifestCase{"flat_url_not_a_url", R"({"version": "0.1.2", "url": "p.AppImage", )" + sig + "}",
                     "invalid value for `url`: relative URL without a base"},
        ManifestCase{"flat_url_bad_host", R"({"version": "0.1.2", "url": "https://exa mple.com/", )" + sig + "}",
                     "invalid value for `url`: invalid domain character"},
        ManifestCase{"flat_url_not_a_string", R"({"version": "0.1.2", "url": {"href": "https://r.example/a"}, )" + sig + "}",
                     "invalid type for `url`: expected a string holding a URL, found an object"},
        ManifestCase{"flat_signature_not_a_string", R"({"version": "0.1.2", "url": "https://r.example/a", "signature": false})",
                     "invalid type for `signature`: expected a string, found a boolean"},
        ManifestCase{"platforms_make_flat_fields_irrelevant",
                     R"({"version": "0.1.2", "url": 5, "signature": null, "platforms": {"linux-x86_64": )" + entry + "}}",
                     "", "0.1.2", "https://r.example/p.AppImage"},
        // Platform entries.
        ManifestCase{"entry_without_url", R"({"version": "0.1.2", "platforms": {"linux-x86_64": {)" + sig + "}}}",
                     "missing field `url`"},
        ManifestCase{"other_entry_without_signature",
                     R"({"version": "0.1.2", "platforms": {"linux-x86_64": )" + entry +
                         R"(, "windows-x86_64": {"url": "https://r.example/w"}}})",
                     "missing field `signature`"},
        ManifestCase{"entry_not_an_object", R"({"version": "0.1.2", "platforms": {"linux-x86_64": "https://r.example/a"}})",
                     "invalid type for `platforms.linux-x86_64`: expected an object, found a string"},
        ManifestCase{"platforms_not_an_object", R"({"version": "0.1.2", "platforms": [)" + entry + "]}",
                     "invalid type for `platforms`: expected an object, found an array"}),
    [](const testing::TestParamInfo<ManifestCase>& info) { return std::string(info.param.name); });

TEST(JsonDocument, RefusesWhatIsNotOneJsonValueAndNestingPastTheLimit) {
  // Builds depth '[' characters followed by as many ']', an array nested exactly depth levels
  // deep.
  const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // The limit itself is allowed; one level more is refused.
  EXPECT_TRUE(parse_json_document(nested(json_nesting_limit)));
  EXPECT_FALSE(parse_json_document(nested(json_nesting_limit + 1)));
  // Four million unclosed brackets go far past the limit and never close, so they are refused.
  EXPECT_FALSE(parse_json_document(std::string(4'000'000, '[')));
  // The rows cover empty text, non-JSON, an unterminated object, two values in a row, a string
  // byte that is not UTF-8 and a trailing comma.
  for (const char* text : {"", "<html></html>", R"({"version": "0.1.2")", R"({"version": "0.1.2"} {})",
                           "{\"version\": \"\xff\"}", "[1,]"})
    EXPECT_FALSE(parse_json_document(text)) << text;
}

TEST(JsonDocument, LargeDocumentsAreReadTheSameWay) {
  // About 1 MB of empty objects in one array.
  std::string objects = "[{}";
  size_t count = 1;
  // Each object adds three bytes, so the size stays 3 × count. The loop stops at the first count
  // with 3 × count ≥ 1,000,000, which is 333334.
  for (; objects.size() < 1'000'000; ++count) objects += ",{}";
  objects += "]";
  auto document = parse_json_document(objects);
  ASSERT_TRUE(document);
  EXPECT_EQ(document->value.size(), count);
  auto manifest = read_release_manifest(*document);
  ASSERT_FALSE(manifest.ok());
  // A long array is refused with the same length message as a short one, carrying the real count.
  EXPECT_EQ(manifest.error(), "invalid length " + std::to_string(count) + ", expected an array of six elements");

  // About 1 MB of platforms that repeat their keys: the last entry of a key counts, and a
  // repeated field in any entry of a key is refused.
  const auto entry_at = [](size_t i) {
    // The index in the URL shows which of the repeated entries was kept.
    return R"({"url": "https://r.example/)" + std::to_string(i) + R"(", "signature": "c2ln"})";
  };
  std::string platforms;
  size_t entries = 0;
  // Each round adds a linux-x86_64 entry and a key k0 to k999 chosen by i % 1000. The rounds run
  // into the thousands, so every key repeats many times.
  for (; platforms.size() < 1'000'000; ++entries)
    platforms += R"("linux-x86_64": )" + entry_at(entries) + R"(, "k)" + std::to_string(entries % 1000) + R"(": )" +
                 entry_at(entries) + ", ";
  const std::string head = R"({"version": "0.1.2", "platforms": {)";
  // The final "last" entry has no url, and that entry alone makes the whole manifest fail.
  document = parse_json_document(head + platforms + R"("last": {}}})");
  ASSERT_TRUE(document);
  manifest = read_release_manifest(*document);
  ASSERT_FALSE(manifest.ok());
  EXPECT_EQ(manifest.error(), "missing field `url`");

  document = parse_json_document(head + platforms + R"("last": )" + entry_at(0) + "}}");
  ASSERT_TRUE(document);
  manifest = read_release_manifest(*document);
  ASSERT_TRUE(manifest.ok()) << manifest.error();
  // 1002 distinct keys: linux-x86_64, k0 to k999, and last. Repeats replace earlier entries
  // instead of adding new ones.
  EXPECT_EQ(manifest->platforms->size(), 1002u);
  // The last linux-x86_64 written, at index entries - 1, is the one kept.
  EXPECT_EQ(platform_entry(*manifest, "linux-x86_64")->url.href(), "https://r.example/" + std::to_string(entries - 1));

  const std::string repeated_url = R"("k7": {"url": "https://r.example/a", "signature": "c2ln", "url": "https://r.example/b"}, )";
  // The repeated url sits in one k7 entry in the middle. Later valid k7 entries would replace it,
  // yet the manifest is still refused.
  document = parse_json_document(head + platforms + repeated_url + platforms + R"("last": )" + entry_at(0) + "}}");
  ASSERT_TRUE(document);
  manifest = read_release_manifest(*document);
  ASSERT_FALSE(manifest.ok());
  EXPECT_EQ(manifest.error(), "duplicate field `url`");
}

struct KeysCase {
  BundleKind kind;
  // Each key becomes an entry whose URL path is the key itself.
  std::vector<std::string> platforms;  // keys the manifest holds
  std::vector<std::string> expected_keys;
  std::string chosen;  // "" when none fits
};

// The rows show that a known kind gives os-arch-kind first and then os-arch, that Unknown gives
// only os-arch, and that no key matching means no entry.
TEST(PlatformKeys, TheLongerKeyFirstThenTheShorterOne) {
  const std::vector<KeysCase> cases = {
      {BundleKind::AppImage, {"linux-x86_64-appimage", "linux-x86_64"}, {"linux-x86_64-appimage", "linux-x86_64"},
       "linux-x86_64-appimage"},
      {BundleKind::AppImage, {"linux-x86_64"}, {"linux-x86_64-appimage", "linux-x86_64"}, "linux-x86_64"},
      {BundleKind::AppImage, {"linux-x86_64-deb"}, {"linux-x86_64-appimage", "linux-x86_64"}, ""},
      {BundleKind::Deb, {"linux-x86_64-deb", "linux-x86_64"}, {"linux-x86_64-deb", "linux-x86_64"}, "linux-x86_64-deb"},
      {BundleKind::Rpm, {"linux-x86_64-deb"}, {"linux-x86_64-rpm", "linux-x86_64"}, ""},
      {BundleKind::Unknown, {"linux-x86_64-appimage", "linux-x86_64"}, {"linux-x86_64"}, "linux-x86_64"},
      {BundleKind::Unknown, {"linux-x86_64-appimage"}, {"linux-x86_64"}, ""},
  };
  for (const auto& c : cases) {
    ReleaseManifest manifest;
    manifest.platforms.emplace();
    for (const auto& key : c.platforms)
      manifest.platforms->emplace(key, PlatformEntry{*whatwg::parse("https://r.example/" + key), "s"});
    const auto keys = platform_keys("linux", "x86_64", c.kind);
    EXPECT_EQ(keys, c.expected_keys);
    std::string chosen;
    for (const auto& key : keys)
      if (auto found = platform_entry(manifest, key)) {
        chosen = found->url.pathname().substr(1);
        break;
      }
    EXPECT_EQ(chosen, c.chosen) << "kind " << static_cast<int>(c.kind);
  }
}

TEST(VersionTest, OnlyAGreaterVersionIsAnUpdate) {
  const auto running = *semver::parse("0.1.1");
  const std::vector<std::pair<const char*, bool>> cases = {
      {"0.1.2", true},     {"0.2.0", true},        {"1.0.0-alpha", true},  {"0.1.1+1", true},
      {"0.1.2-beta", true}, {"0.1.1", false},      {"0.1.1-beta", false},  {"0.1.1-rc.1", false},
      {"0.1.0", false},    {"0.0.9+99", false},
  };
  for (const auto& [announced, expected] : cases)
    EXPECT_EQ(is_update(*semver::parse(announced), running), expected) << announced;
  // Allowed downgrades offer any other version, never the same one.
  EXPECT_TRUE(is_update(*semver::parse("0.1.0"), running, true));
  EXPECT_FALSE(is_update(*semver::parse("0.1.1"), running, true));
}

}  // namespace
