/*
 * Validates a feed's release document field by field, against fixed limits and the update domain,
 * and parses build-number text without overflow. parse_release uses integral so that counts may
 * arrive as integers or as integral floats, and on_update_domain to check the download address.
 */
#include "update/release.h"

#include <charconv>
#include <cmath>
#include <regex>

#include "base/json.h"
#include "base/text.h"
#include "base/url.h"

namespace vesk::update {

namespace {

// An integral JSON number (5 or 5.0) that fits a signed 64-bit integer.
std::optional<std::int64_t> integral(const Json& value) {
  if (value.is_number_integer()) {
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
      return std::nullopt;
    return value.get<std::int64_t>();
  }
  if (value.is_number_float()) {
    const double d = value.get<double>();
    // The ±9.2e18 bound stays inside the int64 range, so the cast below is defined. For example,
    // 5.0 gives 5, while 5.5 and 1e19 give nullopt.
    if (!std::isfinite(d) || std::trunc(d) != d || d < -9.2e18 || d > 9.2e18) return std::nullopt;
    return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

}  // namespace

bool on_update_domain(std::string_view text, std::string_view domain) {
  if (domain.empty() || text.find_first_of("@\\") != std::string_view::npos) return false;
  auto url = parse_url(text);
  if (!url || url->scheme != "https" || !url->host || url->host->empty()) return false;
  const std::string& host = *url->host;
  if (host == domain) return true;
  // A suffix match needs a dot just before the domain. With domain "example.org", "dl.example.org"
  // passes and "badexample.org" fails; the size test also refuses ".example.org", whose label
  // before the dot is empty.
  return host.size() > domain.size() + 1 && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

std::optional<Release> parse_release(std::string_view body, std::string_view domain) {
  auto doc = parse_json(body);
  if (!doc || !doc->is_object()) return std::nullopt;
  Release r;

  auto version = doc->find("version");
  if (version == doc->end() || !version->is_string()) return std::nullopt;
  r.version = version->get<std::string>();
  // Length is counted in graphemes, not bytes, so a version made of combined characters is held to
  // the same 32.
  if (grapheme_count(r.version) > 32) return std::nullopt;

  auto build = doc->find("build");
  if (build == doc->end()) return std::nullopt;
  auto build_value = integral(*build);
  if (!build_value || *build_value < 1) return std::nullopt;
  r.build = *build_value;

  auto url = doc->find("url");
  if (url == doc->end() || !url->is_string()) return std::nullopt;
  r.url = url->get<std::string>();
  if (!on_update_domain(r.url, domain)) return std::nullopt;

  auto size = doc->find("size");
  if (size == doc->end()) return std::nullopt;
  auto size_value = integral(*size);
  // A size of zero, one above kMaxReleaseSize or a fractional one makes the whole release
  // unusable.
  if (!size_value || *size_value < 1 || *size_value > kMaxReleaseSize) return std::nullopt;
  r.size = *size_value;

  static const std::regex kDigest("^[0-9a-f]{64}$");
  auto digest = doc->find("sha256");
  if (digest == doc->end() || !digest->is_string()) return std::nullopt;
  r.sha256 = digest->get<std::string>();
  if (!std::regex_match(r.sha256, kDigest)) return std::nullopt;
  return r;
}

std::int64_t parse_build_number(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
  }
  std::uint64_t magnitude = 0;
  // Only digits remain here, so from_chars can fail only by exceeding uint64, which gives 0.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  // A negative number may reach one past INT64_MAX. For example, "-9223372036854775808" returns
  // INT64_MIN directly, since negating that magnitude as an int64 would overflow.
  const std::uint64_t limit = static_cast<std::uint64_t>(INT64_MAX) + (negative ? 1 : 0);
  if (magnitude > limit) return 0;
  if (!negative) return static_cast<std::int64_t>(magnitude);
  return magnitude == limit ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
}

}  // namespace vesk::update
