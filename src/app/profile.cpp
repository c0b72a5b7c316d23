/*
 * Reads the profile name from the command line and derives from it a 16-byte identifier and its
 * hex folder name. The same name always gives the same identifier, so a profile's data is found
 * again on every run.
 */
#include "app/profile.h"

#include <sodium.h>

#include <algorithm>

namespace vesk::app {

std::optional<std::string> parse_profile(std::span<const std::string> args) {
  // std::find stops at the first "--vesk-profile"; later ones are never looked at.
  auto it = std::find(args.begin(), args.end(), "--vesk-profile");
  if (it == args.end() || std::next(it) == args.end()) return std::nullopt;
  const std::string& value = *std::next(it);
  // An empty value, one over 32 characters or one starting with "--" gives no profile. Uppercase
  // letters and "_" fail the loop below.
  if (value.empty() || value.size() > 32 || value.starts_with("--")) return std::nullopt;
  for (char c : value) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return std::nullopt;
  }
  return value;
}

std::array<std::uint8_t, 16> profile_identifier(std::string_view name) {
  // The name is hashed with a fixed prefix, so the identifier differs from a plain SHA-256 of the
  // name.
  std::string input = "vesk-profile:" + std::string(name);
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(input.data()), input.size());
  std::array<std::uint8_t, 16> id{};
  // Keeps the first 16 of the digest's 32 bytes.
  std::copy_n(digest, id.size(), id.begin());
  return id;
}

std::string profile_folder_name(std::string_view name) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (auto byte : profile_identifier(name)) {
    // The high nibble comes first: byte 0x3a gives "3a". Sixteen bytes give 32 characters.
    out.push_back(kHex[byte >> 4]);
    out.push_back(kHex[byte & 0xF]);
  }
  return out;
}

}  // namespace vesk::app
