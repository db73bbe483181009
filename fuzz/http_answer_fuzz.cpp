// Whole HTTP answers, as bytes a local server sends, through the update client: first the update
// check against that server, then the download of the update it found (or of a package at that
// server when it found none). The input holds the answers to successive connections, separated
// by a line "#next". Everything runs in a network namespace of its own, since an answer may
// redirect anywhere.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <shell/components/updater/download.hpp>
#include <shell/components/updater/update_check.hpp>

#include "fuzz_check.hpp"
#include "private_network.hpp"
#include "support/raw_http_server.hpp"

using namespace shell::updater;

namespace {

// The namespace is private, so a fixed port is free, and seeds can name it in their URLs.
constexpr std::uint16_t server_port = 8080;
constexpr std::string_view answer_separator = "\n#next\n";

testsupport::RawHttpServer* server = nullptr;

std::vector<std::string> answers_of(std::string_view input) {
  std::vector<std::string> answers;
  for (;;) {
    const size_t end = input.find(answer_separator);
    answers.emplace_back(input.substr(0, end));
    if (end == std::string_view::npos) return answers;
    input.remove_prefix(end + answer_separator.size());
  }
}

Updater updater_of(const whatwg::Url& endpoint) {
  Updater u;
  u.settings.endpoints = {endpoint};
  u.current_version = *semver::parse("0.1.1");
  u.target = "linux";
  u.arch = "x86_64";
  u.kind = BundleKind::AppImage;
  u.install_target = "/nonexistent/ostrel.AppImage";
  return u;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!fuzzing::enter_private_network()) {
    std::perror("http_answer: no private network namespace; refusing to follow answers anywhere");
    std::abort();
  }
  // Plain http only, no proxy from the environment, and no certificate bundle read per request.
  setenv("SSL_CERT_FILE", "/dev/null", 1);
  for (const char* name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy",
                           "NO_PROXY", "no_proxy", "SSL_CERT_DIR"})
    unsetenv(name);
  server = new testsupport::RawHttpServer(server_port);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  server->answer_with(answers_of(std::string_view(reinterpret_cast<const char*>(data), size)));
  const std::string base = server->url("");
  const Updater updater = updater_of(*whatwg::parse(base + "/latest.json"));

  auto checked = check(updater);
  Update update;
  if (checked && *checked) {
    FUZZ_CHECK(is_update((*checked)->version, updater.current_version));
    update = std::move(**checked);
  } else {
    update = Update{.version = *semver::parse("0.1.2"),
                    .current_version = updater.current_version,
                    .download_url = *whatwg::parse(base + "/package"),
                    .settings = updater.settings,
                    .install_target = updater.install_target,
                    .kind = updater.kind};
  }

  std::size_t received = 0;
  bool finished = false;
  auto package = download_package(
      update, [&received](std::size_t chunk, std::optional<uint64_t>) { received += chunk; },
      [&finished] { finished = true; });
  FUZZ_CHECK(package.ok() == finished);
  if (package) FUZZ_CHECK(received == package->size());
  return 0;
}
