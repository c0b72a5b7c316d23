/*
 * Checks page-supplied ids and language tags against fixed ASCII-only shapes, character by
 * character.
 */
#include "voice/patterns.h"

#include <algorithm>
#include <cstddef>

namespace vesk::voice {

namespace {

bool ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool ascii_alnum(char c) { return ascii_letter(c) || (c >= '0' && c <= '9'); }

}  // namespace

bool is_utterance_id(std::string_view s) {
  return !s.empty() && s.size() <= 200 &&
         std::ranges::all_of(s, [](char c) { return ascii_alnum(c) || c == '_' || c == '-'; });
}

// A 2-3 letter primary tag, then up to three subtags of 2-8 alphanumerics each after "-":
// "zh-Hant-TW" passes, "en-" fails on its empty subtag and "en_US" fails because "_" is not "-".
bool is_language_identifier(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && ascii_letter(s[i])) ++i;
  if (i < 2 || i > 3) return false;
  int subtags = 0;
  while (i < s.size()) {
    if (s[i] != '-' || ++subtags > 3) return false;
    const std::size_t start = ++i;
    while (i < s.size() && ascii_alnum(s[i])) ++i;
    const std::size_t length = i - start;
    if (length < 2 || length > 8) return false;
  }
  return true;
}

}  // namespace vesk::voice
