#pragma once
// A small generic-syntax URL splitter (scheme://authority/path?query#fragment).
// It does not normalise: callers compare the parts exactly as written.
#include <optional>
#include <string>
#include <string_view>

namespace vesk {

struct Url {
  std::string scheme;
  std::optional<std::string> host;  // absent when there is no authority
  std::string path;                 // still percent-encoded
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

std::optional<Url> parse_url(std::string_view text);

// Decodes %XX escapes; nullopt on a malformed escape or a decoded NUL.
std::optional<std::string> percent_decode(std::string_view s);

}  // namespace vesk
