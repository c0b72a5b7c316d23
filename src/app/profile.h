#pragma once
// The optional profile named on the command line. It separates site data and
// credentials; settings are shared by every profile.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vesk::app {

// The value after the first "--vesk-profile", if it is 1 to 32 characters of
// a-z, 0-9 and "-". Later occurrences are ignored, even when the first value
// is invalid. A value starting with "--" is the next option, not a name:
// "--vesk-profile --automation" has no profile (and still runs automated).
std::optional<std::string> parse_profile(std::span<const std::string> args);

// First 16 bytes of SHA-256("vesk-profile:" + name): the site-data identity.
std::array<std::uint8_t, 16> profile_identifier(std::string_view name);

// The identifier as 32 lower-case hex digits (the profile's data folder name).
std::string profile_folder_name(std::string_view name);

}  // namespace vesk::app
