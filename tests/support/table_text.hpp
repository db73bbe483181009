#pragma once
// A text in a table of test cases that may be tens of megabytes. GoogleTest copies a table's values
// several times as it registers the tests, in every test process and whenever ctest lists them, so
// a large text is given as a function that makes it, called only by the test that uses it.
#include <string>
#include <utility>

namespace testsupport {

class TableText {
 public:
  TableText(std::string text) : text_(std::move(text)) {}  // NOLINT: literals convert implicitly
  TableText(const char* text) : text_(text) {}              // NOLINT
  TableText(std::string (*make)()) : make_(make) {}          // NOLINT
  std::string str() const { return make_ != nullptr ? make_() : text_; }

 private:
  std::string text_;
  std::string (*make_)() = nullptr;
};

}  // namespace testsupport
