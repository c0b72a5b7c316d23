#include "update/staging.h"

#include <algorithm>

#include "base/json.h"
#include "update/bundle_file.h"
#include "update/manifest.h"
#include "update/signing.h"

namespace fs = std::filesystem;

namespace vesk::update {

namespace {

std::optional<Json> read_info(const fs::path& bundle) {
  auto text = read_bundle_file(bundle, "share/vesk/info.json", 1 << 20);
  if (!text) return std::nullopt;
  auto info = parse_json(*text);
  if (!info || !info->is_object()) return std::nullopt;
  return info;
}

std::optional<std::string> string_at(const Json& info, const char* key) {
  auto it = info.find(key);
  if (it == info.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

platform::UnpackLimits unpack_limits(std::uint64_t archive_size) {
  // A bundle compresses about three to one; 32 to 1 with a 256 MiB floor
  // leaves room for any real release and stops a bomb early.
  constexpr std::uint64_t kFloor = 256ull << 20;
  return {.max_bytes = std::max(kFloor, archive_size * 32), .max_entries = 100000};
}

Result<fs::path> stage_release(const StagePlan& plan, platform::ArchiveUnpacker& unpacker) {
  const fs::path copy = plan.root / plan.name;
  std::error_code ec;
  const std::uint64_t archive_size = fs::file_size(plan.archive, ec);
  if (ec) return fail("the download is gone");
  auto unpacked = unpacker.unpack(plan.archive, copy, unpack_limits(archive_size));
  fs::remove(plan.archive, ec);

  auto reject = [&](std::string why) -> Result<fs::path> {
    std::error_code ignored;
    fs::remove_all(copy, ignored);
    return fail(std::move(why));
  };
  if (!unpacked) return reject("unpack: " + unpacked.error().message);

  // The signature first: until it holds and every file is as signed, nothing
  // in the copy is read, not even its information keys.
  if (plan.team.empty() || team_identifier(plan.public_key) != plan.team) return reject("no team");
  auto manifest = signed_manifest(copy, plan.public_key);
  if (!manifest) return reject("not signed by the team");
  if (!tree_matches(copy, *manifest)) return reject("files differ from the signed list");

  auto info = read_info(copy);
  if (!info) return reject("no readable info.json");
  if (string_at(*info, "CFBundleIdentifier") != plan.identifier) return reject("another application");
  if (string_at(*info, "CFBundleVersion") != std::to_string(plan.build)) return reject("another build");
  return copy;
}

}  // namespace vesk::update
