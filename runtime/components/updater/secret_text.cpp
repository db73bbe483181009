#include "shell/components/updater/secret_text.hpp"

#include <algorithm>
#include <cstring>

namespace shell::updater {

void SecretText::append(std::string_view text) {
  if (text_.size() + text.size() > text_.capacity()) {
    std::string grown;
    grown.reserve(std::max<size_t>(2 * text_.capacity(), text_.size() + text.size()));
    grown.assign(text_);
    wipe();
    text_.swap(grown);
  }
  text_.append(text);
}

void SecretText::wipe() {
  // The whole capacity: text removed earlier may still lie past the end.
  text_.resize(text_.capacity());
  explicit_bzero(text_.data(), text_.size());
  text_.clear();
}

}  // namespace shell::updater
