#pragma once

#include "support/temp_dir.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace testsupport {

// Standard Base64 with its "=" fill.
std::string base64_encode(std::string_view bytes);
// Its inverse, for well-formed text only.
std::string base64_decode(const std::string& text);

// A throwaway minisign key pair, made with the minisign command (no password), and signatures
// made with it. Its public key in the form the updater's "pubkey" setting takes is the Base64 of
// the public-key file, 152 characters like every minisign key, so it can stand in for the shipped
// key text in a copy of the program.
class MinisignKey {
public:
    MinisignKey();

    std::string public_key_file_text() const;
    std::string public_key_base64() const { return base64_encode(public_key_file_text()); }

    // The signature file that minisign writes for `file`: prehashed ("ED"), or legacy ("Ed").
    std::string sign_file(const std::filesystem::path& file, const std::string& trusted_comment, bool legacy = false) const;
    // The same, Base64-encoded: the form of a release manifest's "signature".
    std::string signature_base64(const std::filesystem::path& file, const std::string& trusted_comment,
                                 bool legacy = false) const {
        return base64_encode(sign_file(file, trusted_comment, legacy));
    }

private:
    TempDir dir_{"ostrel-minisign"};
};

}  // namespace testsupport
