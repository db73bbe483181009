/*
 * Finds and gathers the PEM certificates to trust for TLS. trust_sources decides which files and
 * directories to read: SSL_CERT_FILE and SSL_CERT_DIR when either is set, otherwise the first
 * existing well-known bundle file and each existing well-known certificate directory.
 * gather_certificates reads those files first, then each directory's entries in sorted order. Each
 * file goes through pem_certificates, which keeps only certificate blocks whose Base64 body
 * decodes to DER of the expected shape. Every distinct block is appended once to a single PEM
 * string.
 */
#include "shell/components/updater/trust_store.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <unordered_set>
#include <utility>

#include "shell/components/updater/base64.hpp"
#include "shell/read_file.hpp"

namespace shell::updater {
namespace fs = std::filesystem;
namespace {

// The files are tried in this order, and only the first one that exists is used.
constexpr std::array<std::string_view, 8> bundle_files = {
    "/etc/ssl/certs/ca-certificates.crt",  "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",
    "/etc/pki/tls/certs/ca-bundle.crt",    "/etc/ssl/ca-bundle.pem",
    "/etc/pki/tls/cacert.pem",             "/etc/ssl/cert.pem",
    "/opt/etc/ssl/certs/ca-certificates.crt", "/etc/ssl/certs/cacert.pem",
};
constexpr std::array<std::string_view, 3> bundle_directories = {"/etc/ssl/certs", "/etc/pki/tls/certs",
                                                                "/etc/security/certificates"};

// The labels under which a PEM file may hold a trust anchor.
constexpr std::array<std::string_view, 3> certificate_labels = {"CERTIFICATE", "X509 CERTIFICATE",
                                                                "TRUSTED CERTIFICATE"};

// Treats an empty value as unset.
std::optional<std::string> set_value(const EnvLookup& env, std::string_view name) {
  auto value = env(name);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

// A PEM body: Base64 broken into lines; nothing when it is not that.
std::optional<std::string> decode_pem_body(std::string_view text) {
  // Removes spaces, tabs and line breaks so the Base64 decoder sees one unbroken run of
  // characters.
  std::string joined;
  joined.reserve(text.size());
  for (char c : text)
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') joined += c;
  auto decoded = decode_base64(joined);
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

// One DER SEQUENCE that fills `der` exactly, as every certificate is.
bool is_der_sequence(std::string_view der) {
  // Checks for the SEQUENCE tag and that the encoded length plus its header equals the whole
  // input. For example, 30 82 01 0A is the long form with two length octets, giving length 0x010A
  // = 266 and a header of 4, so the input must be exactly 270 bytes.
  if (der.size() < 2 || static_cast<unsigned char>(der[0]) != 0x30) return false;
  const auto first = static_cast<unsigned char>(der[1]);
  size_t length = 0, header = 2;
  if (first < 0x80) {
    length = first;
  } else {
    const size_t octets = first & 0x7f;
    // A long form with zero or more than four length octets is rejected, which also keeps the
    // shifts within the range of size_t.
    if (octets == 0 || octets > 4 || der.size() < 2 + octets) return false;
    for (size_t i = 0; i < octets; ++i) length = (length << 8) | static_cast<unsigned char>(der[2 + i]);
    header += octets;
  }
  return header + length == der.size();
}

// seen holds whole blocks, so a certificate found in several files or directories is added once,
// at its first appearance.
void add_file(const fs::path& path, std::unordered_set<std::string>& seen, std::string& out) {
  // A file that cannot be read, or is no regular file, adds nothing.
  for (auto& block : pem_certificates(read_regular_file(path).value_or("")))
    if (seen.insert(block).second) out += block;
}

}  // namespace

TrustSources trust_sources(const EnvLookup& env) {
  TrustSources sources;
  // A set SSL_CERT_FILE names the only file, even when empty: trusting nothing then fails closed.
  if (auto file = env("SSL_CERT_FILE")) sources.files.emplace_back(*file);
  if (auto dirs = set_value(env, "SSL_CERT_DIR")) {
    size_t start = 0;
    // Splits on ':' and skips empty pieces, so "/a::/b:" gives /a and /b. The loop ends when start
    // passes the end of the string.
    while (start <= dirs->size()) {
      size_t end = dirs->find(':', start);
      if (end == std::string::npos) end = dirs->size();
      if (end > start) sources.directories.emplace_back(dirs->substr(start, end - start));
      start = end + 1;
    }
  }
  // When either variable supplied a source, the system defaults are not consulted at all.
  if (!sources.files.empty() || !sources.directories.empty()) return sources;

  std::error_code ec;
  for (auto file : bundle_files)
    if (fs::exists(file, ec)) {
      sources.files.emplace_back(file);
      break;
    }
  for (auto dir : bundle_directories)
    if (fs::is_directory(dir, ec)) sources.directories.emplace_back(dir);
  return sources;
}

std::vector<std::string> pem_certificates(std::string_view text) {
  std::vector<std::string> blocks;
  constexpr std::string_view begin_marker = "-----BEGIN ", end_marker = "-----END ", dashes = "-----";
  size_t pos = 0;
  // Blocks are scanned in order. A BEGIN whose label has no closing dashes, or whose matching END
  // is missing, stops the scan and drops the rest of the text.
  while ((pos = text.find(begin_marker, pos)) != std::string_view::npos) {
    const size_t label_start = pos + begin_marker.size();
    const size_t label_end = text.find(dashes, label_start);
    if (label_end == std::string_view::npos) break;
    const std::string_view label = text.substr(label_start, label_end - label_start);
    // The END line must repeat the BEGIN label exactly.
    const std::string closing = std::string(end_marker) + std::string(label) + std::string(dashes);
    const size_t body_start = label_end + dashes.size();
    const size_t close = text.find(closing, body_start);
    if (close == std::string_view::npos) break;
    const bool wanted = std::find(certificate_labels.begin(), certificate_labels.end(), label) != certificate_labels.end();
    if (wanted) {
      auto der = decode_pem_body(text.substr(body_start, close - body_start));
      // A trusted certificate carries its trust settings after the certificate itself.
      const bool usable = der && (label == "TRUSTED CERTIFICATE" ? der->size() > 1 && (*der)[0] == 0x30
                                                                 : is_der_sequence(*der));
      // The kept block runs from BEGIN through the END line, followed by a newline so that
      // concatenated blocks stay apart.
      if (usable) blocks.emplace_back(std::string(text.substr(pos, close + closing.size() - pos)) + "\n");
    }
    // Blocks with other labels, or whose body does not decode as a certificate, are skipped but
    // still consumed.
    pos = close + closing.size();
  }
  return blocks;
}

std::string gather_certificates(const TrustSources& sources) {
  std::unordered_set<std::string> seen;
  std::string out;
  std::error_code ec;
  for (const auto& file : sources.files) add_file(file, seen, out);
  for (const auto& dir : sources.directories) {
    std::vector<fs::path> entries;
    // A directory that cannot be listed, or fails partway through, contributes only the entries
    // read before the error.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
    ec.clear();
    // Sorting fixes the order of entries whatever order the directory listing returned.
    std::sort(entries.begin(), entries.end());
    for (const auto& entry : entries) add_file(entry, seen, out);
  }
  return out;
}

}  // namespace shell::updater
