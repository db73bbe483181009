// Stands in for the program a restart starts: writes its arguments (without its own name), each
// followed by a NUL byte, to the file RESTART_RECORD names, and exits.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  const char* record = std::getenv("RESTART_RECORD");
  if (!record) return 2;
  const std::string partial = std::string(record) + ".partial";
  {
    std::ofstream out(partial, std::ios::binary);
    for (int i = 1; i < argc; ++i) out << argv[i] << '\0';
  }
  // Appears whole or not at all.
  return std::rename(partial.c_str(), record) == 0 ? 0 : 3;
}
