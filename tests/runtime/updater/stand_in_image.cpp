// Stands in for an application image: appends one line to the file that STAND_IN_RECORD names,
// "ran" and its arguments, so a test can see that an installed image runs.
#include <cstdlib>
#include <fstream>

int main(int argc, char** argv) {
  const char* record = std::getenv("STAND_IN_RECORD");
  if (!record) return 2;
  std::ofstream out(record, std::ios::app);
  out << "ran";
  for (int i = 1; i < argc; ++i) out << ' ' << argv[i];
  out << '\n';
  return out ? 0 : 1;
}
