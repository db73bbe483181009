// An existing desktop entry, read and amended for the scheme: what the reader accepts, the writer
// writes so that it reads the same; an amended entry reads again; and amending it once more
// changes nothing.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <ini/ini.hpp>
#include <shell/components/deep_link/desktop_entry.hpp>

#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace dl = shell::deep_link;
  auto entry = ini::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!entry) return 0;

  auto written = ini::write(*entry);
  FUZZ_CHECK(written.ok());
  auto reread = ini::parse(*written);
  FUZZ_CHECK(reread.ok());
  FUZZ_CHECK(*entry == *reread);

  static const std::string exec = dl::exec_value("/opt/Ostrel \"1\"/ostrel-desktop").value();
  static const std::string mime_type = dl::scheme_mime_type("ostrel");
  auto amended = dl::amended_desktop_entry(*entry, exec, mime_type);
  FUZZ_CHECK(amended.ok());
  if (!*amended) return 0;  // nothing to change, or no section to change
  auto once = ini::parse(**amended);
  FUZZ_CHECK(once.ok());
  const ini::Section* group = once->section(dl::desktop_entry_group);
  FUZZ_CHECK(group && group->get("Exec") && *group->get("Exec") == exec);
  auto twice = dl::amended_desktop_entry(*once, exec, mime_type);
  FUZZ_CHECK(twice.ok());
  FUZZ_CHECK(!*twice);
  return 0;
}
