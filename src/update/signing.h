#pragma once
// The release key: an Ed25519 signature over a bundle's manifest stands for
// the code signature, and the team identifier is derived from the public key,
// so "signed by the same team" means "signed by the key this build trusts".
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "update/manifest.h"

namespace vesk::update {

// The raw 32-byte public key from its Base64 text; nullopt when malformed.
std::optional<std::string> decode_public_key(std::string_view base64);
// The raw 64-byte secret key from its Base64 text; nullopt when malformed.
std::optional<std::string> decode_secret_key(std::string_view base64);

// Ten characters of [A-Z2-7]: the Base32 text of the key's SHA-256, cut to
// the length of a team identifier.
std::string team_identifier(std::string_view public_key);

// Detached Ed25519 signature (64 bytes) of `text`.
std::string sign_text(std::string_view text, std::string_view secret_key);
bool signature_valid(std::string_view text, std::string_view signature, std::string_view public_key);

// Writes the manifest of the bundle at `root` and its signature (Base64 text)
// into the bundle.
Result<void> sign_bundle(const std::filesystem::path& root, std::string_view secret_key);

// The most a manifest and its signature may hold: a manifest line is under
// 200 bytes, so this is room for some 80000 files; the signature is 88
// characters of Base64.
inline constexpr std::size_t kMaxManifestBytes = 16 << 20;
inline constexpr std::size_t kMaxSignatureBytes = 1024;

// The bundle's manifest, when its signature by `public_key` holds.
std::optional<Manifest> signed_manifest(const std::filesystem::path& root, std::string_view public_key);

// true when the bundle at `root` carries a manifest signed with
// `public_key`, the key's team is `team`, and the files on disk are exactly
// the listed ones.
bool bundle_signed_by(const std::filesystem::path& root, std::string_view public_key, std::string_view team);

// The self-check: the team of the bundle at `root` when it verifies against
// the Base64 public key it was built with; nullopt for a build without a key
// or a bundle that fails its check.
std::optional<std::string> developer_team(const std::filesystem::path& root, std::string_view public_key_base64);

}  // namespace vesk::update
