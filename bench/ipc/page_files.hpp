#pragma once
// The benchmark page, compiled into the program so it runs from anywhere.
#include <string_view>
#include <vector>

namespace bench {

struct PageFile {
  std::string_view path;  // as requested, e.g. "/measure.js"
  std::string_view body;
};

const std::vector<PageFile>& page_files();

}  // namespace bench
