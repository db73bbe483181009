#include "support/minisign.hpp"

#include "support/command.hpp"
#include "support/files.hpp"

#include <glib.h>

namespace testsupport {

std::string base64_encode(std::string_view bytes) {
    gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    std::string out(encoded);
    g_free(encoded);
    return out;
}

std::string base64_decode(const std::string& text) {
    gsize size = 0;
    guchar* decoded = g_base64_decode(text.c_str(), &size);
    std::string out(reinterpret_cast<const char*>(decoded), size);
    g_free(decoded);
    return out;
}

MinisignKey::MinisignKey() {
    // minisign writes the key id in the public key's comment without leading zeros, so a key whose
    // id begins with zero digits makes a shorter file, whose Base64 text may then be shorter than the
    // shipped key text it must replace in place: a key without all 16 digits is made again.
    constexpr size_t full_comment_size = std::string_view("untrusted comment: minisign public key ").size() + 16;
    do {
        run_checked({"minisign", "-G", "-f", "-W", "-p", (dir_.path() / "key.pub").string(), "-s",
                     (dir_.path() / "key.sec").string()});
    } while (public_key_file_text().find('\n') != full_comment_size);
}

std::string MinisignKey::public_key_file_text() const { return read_file(dir_.path() / "key.pub"); }

std::string MinisignKey::sign_file(const std::filesystem::path& file, const std::string& trusted_comment, bool legacy) const {
    const std::string signature = (dir_.path() / "last.minisig").string();
    std::vector<std::string> argv = {"minisign", "-S", "-s", (dir_.path() / "key.sec").string(), "-m", file.string(),
                                     "-x", signature, "-t", trusted_comment};
    if (legacy) argv.push_back("-l");
    run_checked(argv);
    return read_file(signature);
}

}  // namespace testsupport
