#pragma once
// A release announced by the feed, and the feed's rules.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::update {

struct Release {
  std::string version;
  std::int64_t build = 0;
  std::string url;
  std::int64_t size = 0;
  std::string sha256;

  bool operator==(const Release&) const = default;
};

inline constexpr std::int64_t kMaxReleaseSize = 1073741823;

// true for an absolute "https" address whose host is `domain` or ends with
// "." and `domain`. Addresses carrying user information or backslashes are
// refused: parsers disagree on where their host is.
bool on_update_domain(std::string_view url, std::string_view domain);

// The release in a feed document; nullopt when any rule is broken.
std::optional<Release> parse_release(std::string_view body, std::string_view domain);

// A build number text: an optional sign, then decimal digits only, no
// overflow; anything else is 0.
std::int64_t parse_build_number(std::string_view text);

}  // namespace vesk::update
