/*
 * Checks the text helpers: UTF-16 length, grapheme counts and prefixes, Unicode case-insensitive
 * search and UTF-8 validation. It also checks URL parsing with percent-decoding. Invalid input
 * gives an empty optional instead of a count or string.
 */
#include "base/text.h"
#include "base/url.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

TEST(Text, Utf16CountsSurrogatePairs) {
  EXPECT_EQ(utf16_length("abc"), 3u);
  EXPECT_EQ(utf16_length("\xE6\x97\xA5"), 1u);          // one BMP character
  EXPECT_EQ(utf16_length("\xF0\x9F\x98\x80"), 2u);      // emoji: a surrogate pair
  EXPECT_EQ(utf16_length("\xC3\x28"), std::nullopt);    // broken sequence
}

TEST(Text, GraphemesCountWhatAPersonSees) {
  EXPECT_EQ(grapheme_count("e\xCC\x81"), 1u);  // e + combining acute
  EXPECT_EQ(grapheme_count("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"), 1u);  // family ZWJ
  EXPECT_EQ(grapheme_count("ab"), 2u);
  // A prefix of two graphemes keeps the combining mark with its base letter, then adds x.
  EXPECT_EQ(grapheme_prefix("e\xCC\x81xyz", 2), "e\xCC\x81x");
}

TEST(Text, CaseInsensitiveSearchFoldsUnicode) {
  EXPECT_TRUE(contains_ignoring_case("Visual Studio Code", "studio"));
  EXPECT_TRUE(contains_ignoring_case("STRASSE", "stra\xC3\x9F" "e"));
  EXPECT_FALSE(contains_ignoring_case("Files", "firefox"));
}

TEST(Text, Utf8Validation) {
  EXPECT_TRUE(is_valid_utf8("plain \xE2\x82\xAC"));
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));  // encoded surrogate
  EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));      // overlong slash
}

TEST(Url, SplitsParts) {
  auto u = parse_url("vesk://app/a%20b/c.js?x=1#/settings");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme, "vesk");
  EXPECT_EQ(u->host, "app");
  EXPECT_EQ(u->path, "/a%20b/c.js");
  EXPECT_EQ(u->query, "x=1");
  EXPECT_EQ(u->fragment, "/settings");
  // Without "//" there is no authority, so host is absent rather than empty.
  EXPECT_EQ(parse_url("mailto:a@b.c")->host, std::nullopt);
  // The user info and port are removed, and the host keeps its case.
  EXPECT_EQ(parse_url("https://user@Example.com:8080/")->host, "Example.com");
  EXPECT_FALSE(parse_url("no scheme"));
  EXPECT_EQ(percent_decode("a%2Fb%2e"), "a/b.");
  EXPECT_FALSE(percent_decode("%zz"));
  // An encoded NUL is refused, as well as a malformed escape.
  EXPECT_FALSE(percent_decode("a%00"));
}

}  // namespace
}  // namespace vesk
