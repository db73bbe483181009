// The trust store over file contents: up to three files of the input, read as SSL_CERT_FILE and as
// the files of an SSL_CERT_DIR that also holds a named pipe and a subdirectory, which must not be
// read. What is gathered is each certificate block once, each a block that one of the files
// holds, and it reads back as exactly those blocks.
#include <sys/stat.h>
#include <unistd.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <shell/components/updater/trust_store.hpp>

#include "fuzz_check.hpp"

namespace {

namespace fs = std::filesystem;
using namespace shell::updater;

constexpr std::string_view certificate_labels[] = {"CERTIFICATE", "X509 CERTIFICATE", "TRUSTED CERTIFICATE"};

// A directory of its own for the process, removed at exit.
const fs::path& store_dir() {
  static const fs::path dir = [] {
    std::string name = (fs::temp_directory_path() / "trust_store_fuzz_XXXXXX").string();
    FUZZ_CHECK(mkdtemp(name.data()) != nullptr);
    const fs::path d = name;
    fs::create_directory(d / "certs");
    fs::create_directory(d / "certs" / "subdir");
    FUZZ_CHECK(mkfifo((d / "certs" / "pipe.pem").c_str(), 0600) == 0);
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(store_dir(), ignored);
    });
    return d;
  }();
  return dir;
}

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  FUZZ_CHECK(out.good());
}

// A block as gathered: one BEGIN line of a certificate label, its END line, then a line feed.
void check_block_form(const std::string& block) {
  bool labelled = false;
  for (auto label : certificate_labels) {
    const std::string begin = "-----BEGIN " + std::string(label) + "-----";
    const std::string end = "-----END " + std::string(label) + "-----\n";
    labelled = labelled || (block.starts_with(begin) && block.ends_with(end) && block.size() >= begin.size() + end.size());
  }
  FUZZ_CHECK(labelled);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path& dir = store_dir();
  FuzzedDataProvider input(data, size);
  std::vector<std::string> contents;
  const int files = input.ConsumeIntegralInRange(1, 3);
  for (int i = 0; i < files; ++i)
    contents.push_back(i + 1 == files ? input.ConsumeRemainingBytesAsString() : input.ConsumeRandomLengthString(size));

  // The first file stands for SSL_CERT_FILE, outside the directory; the rest lie in it.
  std::set<std::string> present;
  for (size_t i = 0; i < contents.size(); ++i) {
    write_file(i == 0 ? dir / "bundle.pem" : dir / "certs" / ("file" + std::to_string(i)), contents[i]);
    for (auto& block : pem_certificates(contents[i])) {
      check_block_form(block);
      FUZZ_CHECK(contents[i].find(block.substr(0, block.size() - 1)) != std::string::npos);
      present.insert(block);
    }
  }

  const TrustSources sources{.files = {dir / "bundle.pem", dir / "certs" / "pipe.pem"}, .directories = {dir / "certs"}};
  const std::string gathered = gather_certificates(sources);
  const auto blocks = pem_certificates(gathered);
  std::string joined;
  for (const auto& block : blocks) joined += block;
  FUZZ_CHECK(joined == gathered);
  FUZZ_CHECK(std::set<std::string>(blocks.begin(), blocks.end()) == present);
  FUZZ_CHECK(present.size() == blocks.size());

  for (size_t i = 1; i < contents.size(); ++i) fs::remove(dir / "certs" / ("file" + std::to_string(i)));
  return 0;
}
