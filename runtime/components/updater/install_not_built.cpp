#include "shell/components/updater/install.hpp"

namespace shell::updater {

// Not built yet: nothing is downloaded and nothing on disk changes, so every check that finds an
// update ends here with this error.
Result<void> download_and_install(const Update&, const DownloadProgress&, const std::function<void()>&) {
  return fail("installing updates is not built yet");
}

}  // namespace shell::updater
