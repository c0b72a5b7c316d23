/*
 * Checks parse_release, which turns a feed's JSON text into a Release only when every field keeps
 * its rule and the URL's host is the given domain or lies under it, and parse_build_number, which
 * maps text to a build number with 0 for anything it refuses. Each rule case starts from one good
 * document and changes or drops a single key, so a failure points at that key's rule.
 */
#include <gtest/gtest.h>

#include "base/json.h"
#include "update/release.h"

using namespace vesk;
using namespace vesk::update;

namespace {

// Sixty-four lowercase hex characters, the only digest shape the rules accept.
const std::string kDigest(64, 'a');

Json good() {
  return {
      {"version", "2.0"}, {"build", 7}, {"url", "https://dl.vesk.test/v.tar.zst"}, {"size", 100}, {"sha256", kDigest}};
}

}  // namespace

TEST(FeedTest, AcceptsAGoodDocumentAndIgnoresOtherKeys) {
  Json doc = good();
  // An array under an unknown key must not spoil an otherwise good release.
  doc["notes"] = {1, 2};
  auto r = parse_release(doc.dump(), "vesk.test");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, (Release{"2.0", 7, "https://dl.vesk.test/v.tar.zst", 100, kDigest}));
}

TEST(FeedTest, RuleTable) {
  struct Case {
    const char* name;
    const char* key;
    Json value;  // null removes the key
    bool valid;
  };
  // The size bounds are tight: 1073741823 (2^30 − 1) passes and 2^30 fails; a build must be a
  // whole number of at least 1, so 7.0 passes while 7.5, 0 and -3 fail.
  const std::vector<Case> cases = {
      {"build 0", "build", 0, false},
      {"build 1", "build", 1, true},
      {"build -3", "build", -3, false},
      {"build as text", "build", "7", false},
      {"build 7.0", "build", 7.0, true},
      {"build 7.5", "build", 7.5, false},
      {"http scheme", "url", "http://dl.vesk.test/v", false},
      {"HTTPS uppercase scheme", "url", "HTTPS://dl.vesk.test/v", false},
      {"look-alike host", "url", "https://evilvesk.test/v", false},
      {"other domain", "url", "https://vesk.test.evil.com/v", false},
      {"the domain itself", "url", "https://vesk.test/v", true},
      {"deep subdomain with port", "url", "https://a.b.vesk.test:8443/v", true},
      {"user information", "url", "https://vesk.test@evil.com/v", false},
      {"backslash", "url", "https://evil.com\\@dl.vesk.test/v", false},
      {"relative", "url", "/download/v", false},
      {"no host", "url", "https:///v", false},
      {"size 0", "size", 0, false},
      {"size 1", "size", 1, true},
      {"size 1073741823", "size", 1073741823, true},
      {"size 1073741824", "size", 1073741824, false},
      {"uppercase digest", "sha256", std::string(64, 'A'), false},
      {"short digest", "sha256", std::string(63, 'a'), false},
      {"digest with newline", "sha256", std::string(64, 'a') + "\n", false},
      {"version 32", "version", std::string(32, 'v'), true},
      {"version 33", "version", std::string(33, 'v'), false},
      {"empty version", "version", "", true},
      {"version number", "version", 2, false},
      {"no version", "version", nullptr, false},
      {"no build", "build", nullptr, false},
      {"no url", "url", nullptr, false},
      {"no size", "size", nullptr, false},
      {"no sha256", "sha256", nullptr, false},
  };
  for (const auto& c : cases) {
    Json doc = good();
    // A null value here means the key is dropped from the document, not set to JSON null.
    if (c.value.is_null()) {
      doc.erase(c.key);
    } else {
      doc[c.key] = c.value;
    }
    EXPECT_EQ(parse_release(doc.dump(), "vesk.test").has_value(), c.valid) << c.name;
  }
}

TEST(FeedTest, NotAnObjectOrNotJsonIsNoRelease) {
  for (const char* body : {"", "[]", "null", "{\"build\":", "\"text\""}) {
    EXPECT_FALSE(parse_release(body, "vesk.test").has_value()) << body;
  }
}

TEST(BuildNumberTest, Table) {
  // Only an optional sign followed by decimal digits counts; a decimal point, empty text, a lone
  // or doubled sign, a leading space and anything past the int64 range give 0, while both int64
  // ends parse exactly.
  const std::vector<std::pair<std::string, std::int64_t>> cases = {
      {"412", 412},
      {"+7", 7},
      {"-2", -2},
      {"1.2", 0},
      {"412.0", 0},
      {"", 0},
      {"+", 0},
      {"+-5", 0},
      {" 5", 0},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", 0},
      {"-9223372036854775808", INT64_MIN},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_build_number(text), want) << text;
}
