// INI text: whatever reads is written back, and so that it reads the same again.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <ini/ini.hpp>

#include "fuzz_check.hpp"

namespace {

bool same_entries(const std::vector<ini::Entry>& a, const std::vector<ini::Entry>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].key != b[i].key || a[i].value != b[i].value) return false;
  return true;
}

bool same_document(const ini::Document& a, const ini::Document& b) {
  if (!same_entries(a.preamble, b.preamble) || a.sections.size() != b.sections.size()) return false;
  for (size_t i = 0; i < a.sections.size(); ++i)
    if (a.sections[i].name != b.sections[i].name || !same_entries(a.sections[i].entries, b.sections[i].entries))
      return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto document = ini::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!document) return 0;
  auto written = ini::write(*document);
  FUZZ_CHECK(written.ok());  // whatever the reader accepts, the writer can write
  auto again = ini::parse(*written);
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(same_document(*document, *again));
  return 0;
}
