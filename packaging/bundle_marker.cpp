// Reads or overwrites the package-kind marker inside an executable file, in place.
//   bundle_marker FILE         prints the three-letter code
//   bundle_marker FILE CODE    writes CODE (DEB, RPM, APP, ...) over it
// The marker's prefix must occur in the file exactly once.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

namespace {

// Spelled in two pieces so that this tool's own file does not hold the prefix.
const std::string prefix = std::string("__SHELL_BUNDLE_") + "TYPE_IS__";
constexpr std::size_t code_length = 3;

int usage() {
  std::cerr << "usage: bundle_marker FILE [CODE]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) return usage();
  const std::string path = argv[1];
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cerr << "bundle_marker: cannot read " << path << "\n";
    return 1;
  }
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  const std::size_t at = bytes.find(prefix);
  if (at == std::string::npos || bytes.find(prefix, at + 1) != std::string::npos ||
      bytes.size() - at < prefix.size() + code_length) {
    std::cerr << "bundle_marker: " << path << " must hold the marker exactly once\n";
    return 1;
  }
  const std::size_t code_at = at + prefix.size();
  if (argc == 2) {
    std::cout << bytes.substr(code_at, code_length) << "\n";
    return 0;
  }
  const std::string code = argv[2];
  if (code.size() != code_length) return usage();
  std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
  out.seekp(static_cast<std::streamoff>(code_at));
  out.write(code.data(), static_cast<std::streamsize>(code.size()));
  out.close();
  if (!out) {
    std::cerr << "bundle_marker: cannot write " << path << "\n";
    return 1;
  }
  return 0;
}
