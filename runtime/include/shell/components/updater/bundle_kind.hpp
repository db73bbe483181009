#pragma once
// Which kind of package this executable was installed from. The packaging step overwrites the
// last three characters of a marker text inside the executable file; the kind is read from it.
#include <cstddef>
#include <optional>
#include <string_view>

namespace shell::updater {

enum class BundleKind { Deb, Rpm, AppImage, Msi, Nsis, Unknown };

// The marker's length: a fixed prefix of 24 characters followed by a three-letter code.
inline constexpr std::size_t bundle_marker_length = 27;

// The kind named by a marker text; Unknown for any other code and any other length.
BundleKind bundle_kind_from_marker(std::string_view marker);

// The kind of this executable, read from its marker at run time.
BundleKind current_bundle_kind();

// The word for the endpoint placeholder {{bundle_type}}: "unknown" when the kind is not known.
std::string_view placeholder_word(BundleKind kind);
// The word in the longer platform key; none when the kind is not known.
std::optional<std::string_view> platform_word(BundleKind kind);

}  // namespace shell::updater
