// The password dialog's output as the privileged install reads it: the password is valid UTF-8
// without white space at either end and within one line (sudo takes its first line as the
// password, and more lines would reach the installer's input); an honest one-line password comes
// through as typed; and nothing of it is logged.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <shell/components/updater/privileged_install.hpp>
#include <shell/components/updater/secret_text.hpp>
#include <shell/components/updater/white_space.hpp>
#include <shell/log.hpp>
#include <utf8/utf8.hpp>

#include "fuzz_check.hpp"

namespace {

using namespace shell::updater;

std::string logged;  // every record's text

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool logging = [] {
    shell::log::set_sink([](shell::log::Level, std::string_view, std::string_view text) { logged.append(text); });
    return true;
  }();
  (void)logging;
  const std::string_view output(reinterpret_cast<const char*>(data), size);

  SecretText password;
  append_dialog_password(output, password);
  const std::string_view text = password.view();
  FUZZ_CHECK(utf8::is_valid(text));
  FUZZ_CHECK(trim_white_space(text) == text);
  FUZZ_CHECK(text.find_first_of("\r\n") == std::string_view::npos);
  // Nothing but the output's first non-blank line, after the replacement of invalid sequences.
  FUZZ_CHECK(utf8::lossy(output).find(text) != std::string::npos);
  FUZZ_CHECK(text.empty() || logged.find(text) == std::string::npos);

  // What a dialog prints for a typed password: the password and a line feed.
  if (utf8::is_valid(output) && output.find_first_of("\r\n") == std::string_view::npos &&
      trim_white_space(output) == output) {
    SecretText typed;
    append_dialog_password(std::string(output) + "\n", typed);
    FUZZ_CHECK(typed.view() == output);
  }

  // Appending keeps what the text held.
  SecretText more("held");
  append_dialog_password(output, more);
  FUZZ_CHECK(more.view() == "held" + std::string(text));
  return 0;
}
