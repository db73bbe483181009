#pragma once
// The certificates the update client trusts, and nothing else: those of "SSL_CERT_FILE" and of
// the PEM files in the directories of "SSL_CERT_DIR" when either is set; otherwise the first
// bundle file of the usual list that exists, with the usual directories that exist.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "shell/components/updater/env_lookup.hpp"

namespace shell::updater {

struct TrustSources {
  std::vector<std::filesystem::path> files;
  std::vector<std::filesystem::path> directories;
  friend bool operator==(const TrustSources&, const TrustSources&) = default;
};

// Where the certificates come from. An empty variable counts as unset; empty entries of the
// colon-separated directory list are skipped.
TrustSources trust_sources(const EnvLookup& env = process_env);

// The certificate blocks of a PEM text, each from its BEGIN line to its END line. Blocks whose
// content is not a DER structure are left out, so that one broken file cannot void the others.
std::vector<std::string> pem_certificates(std::string_view text);

// Every certificate of the files and of the regular files in the directories (any name, links
// followed), each once, as one PEM text. Files that cannot be read add nothing.
std::string gather_certificates(const TrustSources& sources);

}  // namespace shell::updater
