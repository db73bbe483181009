#pragma once
// Text that holds a secret, such as a password: its memory is wiped when it is dropped, and when
// it grows the old buffer is wiped before it is freed.
#include <string>
#include <string_view>

namespace shell::updater {

class SecretText {
 public:
  SecretText() = default;
  explicit SecretText(std::string_view text) { append(text); }
  ~SecretText() { wipe(); }
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;

  void append(std::string_view text);
  std::string_view view() const { return text_; }
  bool empty() const { return text_.empty(); }
  // Overwrites the whole buffer with zeros and empties the text.
  void wipe();

 private:
  std::string text_;
};

}  // namespace shell::updater
