#pragma once
// The deployment's hosts, in one place: the hosted application, the link-click script's in-app
// hosts, the access table's remote origin and the update endpoint all read them from here.
#include <array>
#include <string_view>

namespace ostrel::deployment {

// Origin of the hosted application: https, the application host, no port, no path.
inline constexpr std::string_view app_origin = "https://app.ostrel.com";
inline constexpr std::string_view app_host = "app.ostrel.com";
// Links to these hosts and their subdomains stay in the app; the maker's domain first, then sign-in.
inline constexpr std::array<std::string_view, 2> in_app_hosts = {"ostrel.com", "accounts.ostrel-id.com"};
inline constexpr std::string_view update_endpoint = "https://releases.ostrel.com/latest.json";
// The Base64 text of the minisign public key that update packages must be signed with.
inline constexpr std::string_view update_pubkey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNjU1OTZDNUM4OEYwNDAzRgpSV1EvUVBDSVhHeFpaWTBXNGM5bnRkalduaGhO"
    "QmZuYm80MWdua29leGFSWS9IdHppZUJNMDliMwo=";

}  // namespace ostrel::deployment
