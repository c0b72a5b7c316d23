/*
 * Checks base64_encode against fixed pairs of input and expected output, covering every padding
 * length and the alphabet's last two letters.
 */
#include "base/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace vesk {
namespace {

TEST(Base64, StandardAlphabetWithPadding) {
  // One leftover input byte gives two letters plus "==", and two leftover bytes give three letters
  // plus "=".
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
      {"foo", "Zm9v"},  {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xfb\xff\xbf", "+/+/"},  // the last two letters of the alphabet
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(base64_encode(in), want) << in;
  }
}

}  // namespace
}  // namespace vesk
