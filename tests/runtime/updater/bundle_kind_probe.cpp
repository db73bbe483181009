// Prints the package kind this executable reads from its own marker; the bundle-kind test patches
// copies of it the way the packaging step does.
#include <cstdio>
#include <string>

#include <shell/components/updater/bundle_kind.hpp>

int main() {
  std::printf("%s\n", std::string(shell::updater::placeholder_word(shell::updater::current_bundle_kind())).c_str());
}
