/*
 * Measures and cuts UTF-8 text in bytes, UTF-16 code units and grapheme clusters. Validation and
 * UTF-16 counting walk the raw bytes. Cluster counting and cutting use a root-locale ICU character
 * break iterator; when that iterator cannot be made, they fall back to a code-point count or the
 * whole text. The case-insensitive search compares case-folded ICU strings.
 */
#include "base/text.h"

#include <unicode/brkiter.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <memory>

namespace vesk {

bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  while (i < n) {
    unsigned char c = p[i];
    if (c < 0x80) { ++i; continue; }
    std::size_t len;
    unsigned min;
    unsigned cp;
    // A continuation byte (10xxxxxx) or a byte of 0xF8 and up in lead position matches none of
    // these patterns and fails.
    if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; min = 0x80; }
    else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; min = 0x800; }
    else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; min = 0x10000; }
    else return false;
    if (i + len > n) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    // Rejects overlong forms, values past U+10FFFF and surrogates: C0 80 decodes to 0, which is
    // below the two-byte minimum 0x80, so it fails.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

std::optional<std::size_t> utf16_length(std::string_view s) {
  if (!is_valid_utf8(s)) return std::nullopt;
  std::size_t units = 0;
  // Input that passed validation lets each lead byte stand for one code point, so "aé😀" gives 1 +
  // 1 + 2 = 4 units.
  for (unsigned char c : s) {
    if ((c & 0xC0) == 0x80) continue;       // continuation byte
    units += (c & 0xF8) == 0xF0 ? 2 : 1;    // 4-byte sequences need a surrogate pair
  }
  return units;
}

namespace {

icu::UnicodeString to_unicode(std::string_view s) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

std::unique_ptr<icu::BreakIterator> character_breaks(const icu::UnicodeString& text) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status)) return nullptr;
  it->setText(text);
  return it;
}

}  // namespace

std::size_t grapheme_count(std::string_view s) {
  auto text = to_unicode(s);
  auto it = character_breaks(text);
  if (!it) return static_cast<std::size_t>(text.countChar32());
  std::size_t count = 0;
  // Each next() returns the end of one cluster, so the count equals the number of clusters; empty
  // text returns DONE at once and counts 0.
  for (int32_t b = it->next(); b != icu::BreakIterator::DONE; b = it->next()) ++count;
  return count;
}

std::string grapheme_prefix(std::string_view s, std::size_t max) {
  auto text = to_unicode(s);
  auto it = character_breaks(text);
  int32_t end = text.length();
  if (it) {
    std::size_t count = 0;
    for (int32_t b = it->next(); b != icu::BreakIterator::DONE; b = it->next()) {
      // Stops at the end of the max-th cluster; text with fewer clusters keeps end at its full
      // length.
      if (++count == max) { end = b; break; }
    }
    // With max 0 the loop never matches, since count is already 1 at its first test, so the cut is
    // forced to empty here.
    if (max == 0) end = 0;
  }
  std::string out;
  text.tempSubString(0, end).toUTF8String(out);
  return out;
}

bool contains_ignoring_case(std::string_view haystack, std::string_view needle) {
  auto h = to_unicode(haystack).foldCase();
  auto n = to_unicode(needle).foldCase();
  return h.indexOf(n) >= 0;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.starts_with(prefix); }
bool ends_with(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }

}  // namespace vesk
