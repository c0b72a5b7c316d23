/*
 * Signs and verifies bundles with libsodium's detached signatures over the manifest text.
 * sign_bundle scans the tree and writes the manifest and its Base64 signature into it.
 * signed_manifest reads both back and checks the signature before parsing, and bundle_signed_by
 * then requires the tree to match. developer_team ties a Base64 public key to a short team name
 * derived from the key's hash, and returns that name only when the whole check passes.
 */
#include "update/signing.h"

#include <sodium.h>

#include <fstream>

#include "base/base64.h"
#include "update/bundle_file.h"
#include "update/sha256.h"

namespace fs = std::filesystem;

namespace vesk::update {

namespace {

std::optional<std::string> decode_base64(std::string_view text, std::size_t want) {
  if (sodium_init() < 0) return std::nullopt;
  std::string out(want + 3, '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  // The decoded length must equal want exactly, and end must reach the end of the text, so
  // trailing characters are refused.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size() || len != want)
    return std::nullopt;
  out.resize(len);
  return out;
}

}  // namespace

std::optional<std::string> decode_public_key(std::string_view base64) {
  return decode_base64(base64, crypto_sign_PUBLICKEYBYTES);
}

std::optional<std::string> decode_secret_key(std::string_view base64) {
  return decode_base64(base64, crypto_sign_SECRETKEYBYTES);
}

std::string team_identifier(std::string_view public_key) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  Sha256 h;
  h.add(public_key);
  const std::string digest = h.finish();
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (unsigned char byte : digest) {
    buffer = (buffer << 8) | byte;
    bits += 8;
    // Base32 over the key's SHA-256, capped at 10 characters (50 bits). These are taken from the
    // first 7 digest bytes, and the loop stops there.
    while (bits >= 5 && out.size() < 10) {
      out.push_back(kAlphabet[(buffer >> (bits - 5)) & 31]);
      bits -= 5;
    }
    if (out.size() == 10) break;
  }
  return out;
}

std::string sign_text(std::string_view text, std::string_view secret_key) {
  // An empty string signals a failed library start or a key of the wrong size.
  if (sodium_init() < 0 || secret_key.size() != crypto_sign_SECRETKEYBYTES) return {};
  std::string sig(crypto_sign_BYTES, '\0');
  crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                       reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                       reinterpret_cast<const unsigned char*>(secret_key.data()));
  return sig;
}

bool signature_valid(std::string_view text, std::string_view signature, std::string_view public_key) {
  // libsodium reads fixed-length signature and key buffers, so the sizes are checked first.
  if (sodium_init() < 0 || signature.size() != crypto_sign_BYTES || public_key.size() != crypto_sign_PUBLICKEYBYTES)
    return false;
  return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                     reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                                     reinterpret_cast<const unsigned char*>(public_key.data())) == 0;
}

Result<void> sign_bundle(const fs::path& root, std::string_view secret_key) {
  if (secret_key.size() != crypto_sign_SECRETKEYBYTES) return fail("not an Ed25519 secret key");
  auto manifest = scan_bundle(root);
  if (!manifest) return std::unexpected(manifest.error());
  const std::string text = manifest_text(*manifest);
  const std::string sig = base64_encode(sign_text(text, secret_key));
  std::error_code ec;
  // The manifest's folder may not exist yet in a fresh tree. A failure here shows up as a failed
  // write below.
  fs::create_directories((root / kManifestPath).parent_path(), ec);
  std::ofstream m(root / kManifestPath, std::ios::binary | std::ios::trunc);
  m << text;
  std::ofstream s(root / kSignaturePath, std::ios::binary | std::ios::trunc);
  s << sig;
  // Closing both streams before testing them catches errors that only surface when buffered bytes
  // are flushed.
  m.close();
  s.close();
  if (!m || !s) return fail("cannot write the manifest into " + root.string());
  return {};
}

std::optional<Manifest> signed_manifest(const fs::path& root, std::string_view public_key) {
  // Nothing in the bundle is trusted before this signature holds: both files
  // are read as regular files, without following links, and only up to their
  // limits.
  auto text = read_bundle_file(root, kManifestPath, kMaxManifestBytes);
  if (!text) return std::nullopt;
  auto sig_text = read_bundle_file(root, kSignaturePath, kMaxSignatureBytes);
  if (!sig_text) return std::nullopt;
  auto sig = decode_base64(*sig_text, crypto_sign_BYTES);
  // The signature covers the raw bytes, so it is checked before the text is parsed.
  if (!sig || !signature_valid(*text, *sig, public_key)) return std::nullopt;
  return parse_manifest(*text);
}

bool bundle_signed_by(const fs::path& root, std::string_view public_key, std::string_view team) {
  // The team name must be the one derived from this very key; a valid signature by another key is
  // not enough.
  if (public_key.size() != crypto_sign_PUBLICKEYBYTES || team_identifier(public_key) != team) return false;
  auto manifest = signed_manifest(root, public_key);
  return manifest && tree_matches(root, *manifest);
}

std::optional<std::string> developer_team(const fs::path& root, std::string_view public_key_base64) {
  auto key = decode_public_key(public_key_base64);
  if (!key || root.empty()) return std::nullopt;
  const std::string team = team_identifier(*key);
  if (!bundle_signed_by(root, *key, team)) return std::nullopt;
  return team;
}

}  // namespace vesk::update
