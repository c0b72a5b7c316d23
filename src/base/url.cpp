/*
 * Splits a URL into its parts without decoding or normalising them. parse_url takes the scheme up
 * to the first colon. It then cuts the fragment at the first '#' and the query at the first '?'
 * before it, and reduces an authority after "//" to its host, leaving the rest as the path.
 * percent_decode undoes %XX escapes in one part.
 */
#include "base/url.h"

#include <cctype>

namespace vesk {

std::optional<Url> parse_url(std::string_view text) {
  Url url;
  auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  auto scheme = text.substr(0, colon);
  if (!std::isalpha(static_cast<unsigned char>(scheme[0]))) return std::nullopt;
  for (char c : scheme) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  // Any space, control byte or DEL anywhere in the text rejects all of it.
  for (unsigned char c : text) {
    if (c <= 0x20 || c == 0x7F) return std::nullopt;
  }
  url.scheme = std::string(scheme);
  auto rest = text.substr(colon + 1);

  // The fragment is cut first, so a '?' after '#' stays in the fragment.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    url.query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    auto slash = rest.find('/');
    auto authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
    // Userinfo is dropped up to the last '@'. A bracketed host keeps its brackets; an unbracketed
    // one loses its port, so "u@h:8080" gives host "h".
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
    if (!authority.empty() && authority.front() == '[') {
      auto close = authority.find(']');
      if (close == std::string_view::npos) return std::nullopt;
      url.host = std::string(authority.substr(0, close + 1));
    } else {
      url.host = std::string(authority.substr(0, authority.find(':')));
    }
  }
  url.path = std::string(rest);
  return url;
}

std::optional<std::string> percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    if (i + 2 >= s.size() || !std::isxdigit(static_cast<unsigned char>(s[i + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      return std::nullopt;
    }
    char c = static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
    // A decoded NUL fails, as "%00" does; other bytes, 0x80 and up included, are kept without a
    // UTF-8 check.
    if (c == '\0') return std::nullopt;
    out.push_back(c);
    i += 2;
  }
  return out;
}

}  // namespace vesk
