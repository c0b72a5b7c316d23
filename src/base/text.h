#pragma once
// Text measures the system's limits are written in: UTF-8 bytes, UTF-16 code
// units and user-perceived characters (grapheme clusters).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vesk {

bool is_valid_utf8(std::string_view s);

// Number of UTF-16 code units the (valid UTF-8) text takes; nullopt when the
// text is not valid UTF-8.
std::optional<std::size_t> utf16_length(std::string_view s);

// Number of grapheme clusters (ICU character break rules).
std::size_t grapheme_count(std::string_view s);

// The text cut to at most `max` grapheme clusters.
std::string grapheme_prefix(std::string_view s, std::size_t max);

// Case-insensitive containment with full Unicode case folding.
bool contains_ignoring_case(std::string_view haystack, std::string_view needle);

// Lower-cases ASCII letters only.
std::string ascii_lower(std::string_view s);

bool starts_with(std::string_view s, std::string_view prefix);
bool ends_with(std::string_view s, std::string_view suffix);

}  // namespace vesk
