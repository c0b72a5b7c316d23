/*
 * Tests the signing chain: Sha256 and team_identifier, the manifest scan_bundle builds from a
 * bundle folder and parse_manifest reads back, the path and link-target rules, and the checks
 * developer_team, bundle_signed_by and signed_manifest make against a key. SignedBundle signs a
 * small bundle in SetUp; the tamper tests copy it, prove the copy still verifies, then change one
 * thing and expect the check to fail.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <regex>

#include "base/base64.h"
#include "unit/update/temp_dir.h"
#include "update/manifest.h"
#include "update/sha256.h"
#include "update/signing.h"

namespace fs = std::filesystem;
using namespace vesk;
using namespace vesk::update;
using vesk::testing::TempDir;
using vesk::testing::write_file;

namespace {

// Each pair is freshly generated, so two KeyPair objects hold different keys; pk64 gives the
// base64 text the self-check takes.
struct KeyPair {
  std::string pk, sk;
  KeyPair() : pk(crypto_sign_PUBLICKEYBYTES, '\0'), sk(crypto_sign_SECRETKEYBYTES, '\0') {
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(reinterpret_cast<unsigned char*>(pk.data()), reinterpret_cast<unsigned char*>(sk.data()));
  }
  std::string pk64() const { return base64_encode(pk); }
};

// One of each kind the manifest records: an executable with mode 0755, plain files, an empty
// folder and a relative link that stays inside the bundle.
void make_bundle(const fs::path& root) {
  write_file(root / "bin/vesk", "#!/bin/sh\necho vesk\n");
  fs::permissions(root / "bin/vesk", fs::perms(0755), fs::perm_options::replace);
  write_file(root / "share/vesk/info.json", R"({"CFBundleVersion":"7"})");
  write_file(root / "share/vesk/web/index.html", "<html></html>");
  fs::create_directories(root / "share/vesk/empty");
  // The target is relative to share/vesk, so the link lands on share/vesk/web/index.html.
  fs::create_symlink("web/index.html", root / "share/vesk/start.html");
}

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class SignedBundle : public ::testing::Test {
 protected:
  void SetUp() override {
    make_bundle(root());
    // Signing leaves the manifest and its signature at kManifestPath and kSignaturePath, which
    // later tests read, replace or remove.
    ASSERT_TRUE(sign_bundle(root(), key.sk).has_value());
  }
  fs::path root() const { return dir.path() / "Vesk"; }
  TempDir dir;
  KeyPair key;
};

}  // namespace

TEST(Sha256Test, KnownDigests) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Adding "a" then "bc" must give the digest of "abc" in one piece, so state carries across add
  // calls.
  Sha256 h;
  h.add("a");
  h.add("bc");
  EXPECT_EQ(h.finish_hex(), sha256_hex("abc"));
}

TEST(TeamIdentifierTest, TenCharactersFromTheKeyAndDifferentPerKey) {
  KeyPair a, b;
  const std::string team = team_identifier(a.pk);
  // Ten characters from A–Z and 0–9, the same each time for one key and different for another.
  EXPECT_TRUE(std::regex_match(team, std::regex("^[A-Z0-9]{10}$"))) << team;
  EXPECT_EQ(team, team_identifier(a.pk));
  EXPECT_NE(team, team_identifier(b.pk));
}

TEST(ManifestTest, TextRoundTripsAndListsKindsModesAndTargets) {
  TempDir dir;
  make_bundle(dir.path());
  auto manifest = scan_bundle(dir.path());
  ASSERT_TRUE(manifest.has_value());
  // Writing the manifest as text and parsing it back must give an equal entry list.
  auto parsed = parse_manifest(manifest_text(*manifest));
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(*parsed, *manifest);
  // Returns a default entry for a missing path, so a missing entry fails the comparisons below
  // instead of crashing.
  auto find = [&](const std::string& p) {
    for (const auto& e : *manifest)
      if (e.path == p) return e;
    return ManifestEntry{};
  };
  EXPECT_EQ(find("bin/vesk").mode, 0755u);
  EXPECT_EQ(find("bin/vesk").sha256, sha256_hex("#!/bin/sh\necho vesk\n"));
  EXPECT_EQ(find("share/vesk/start.html").kind, EntryKind::Link);
  EXPECT_EQ(find("share/vesk/start.html").target, "web/index.html");
  EXPECT_EQ(find("share/vesk/empty").kind, EntryKind::Directory);
}

TEST(ManifestTest, RefusesUnsafeOrMalformedEntries) {
  const std::string good_digest(64, 'a');
  // Modes are decimal in JSON, so 420 is 0644 and 493 is 0755. Each document breaks one rule: a
  // path climbing out, an absolute path, an empty component, an uppercase digest, an unknown type,
  // an out-of-range mode, a duplicate path, an entry at the signature's own path, a special mode
  // bit, or a link target that climbs out or is absolute.
  for (const std::string& files : std::vector<std::string>{
           R"([{"path":"../x","type":"file","mode":420,"size":1,"sha256":")" + good_digest + R"("}])",
           R"([{"path":"/etc/x","type":"file","mode":420,"size":1,"sha256":")" + good_digest + R"("}])",
           R"([{"path":"a//b","type":"dir","mode":493}])",
           R"([{"path":"a","type":"file","mode":420,"size":1,"sha256":")" + std::string(64, 'A') + R"("}])",
           R"([{"path":"a","type":"fifo","mode":420}])",
           R"([{"path":"a","type":"dir","mode":4096000}])",
           R"([{"path":"a","type":"dir","mode":493},{"path":"a","type":"dir","mode":493}])",
           R"([{"path":"share/vesk/manifest.sig","type":"dir","mode":493}])",
           // Set-user-id, set-group-id and sticky bits (04755, 02755, 01777).
           R"([{"path":"a","type":"file","mode":2541,"size":1,"sha256":")" + good_digest + R"("}])",
           R"([{"path":"a","type":"file","mode":1517,"size":1,"sha256":")" + good_digest + R"("}])",
           R"([{"path":"a","type":"dir","mode":1023}])",
           R"([{"path":"a","type":"link","mode":0,"target":"../b"}])",
           R"([{"path":"a/b","type":"link","mode":0,"target":"c/../../d"}])",
           R"([{"path":"a","type":"link","mode":0,"target":"/etc/passwd"}])",
       }) {
    EXPECT_FALSE(parse_manifest(R"({"files":)" + files + "}").has_value()) << files;
  }
  // An empty file list still parses.
  EXPECT_TRUE(parse_manifest(R"({"files":[]})").has_value());
}

TEST(SafeLinkTargetTest, Table) {
  // Targets may hold "." components and dots inside names, but any ".." component fails, even one
  // like "a/../b" that would stay inside.
  for (const char* ok : {"a", "web/index.html", "./a", "a..b/..c", "a/./b"}) EXPECT_TRUE(safe_link_target(ok)) << ok;
  for (const char* bad : {"", "/a", "..", "../a", "a/..", "a/../b", "u/share/../../..", "/"})
    EXPECT_FALSE(safe_link_target(bad)) << bad;
}

TEST(SignBundleTest, RefusesWhatNoBundleMayCarry) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> add;
  };
  // The last case links share/vesk/up to ../vesk/info.json, which resolves inside the bundle, yet
  // the ".." alone gets it refused.
  const std::vector<Case> cases = {
      {"set-user-id file",
       [](const fs::path& r) { fs::permissions(r / "bin/vesk", fs::perms(04755), fs::perm_options::replace); }},
      {"set-group-id file",
       [](const fs::path& r) { fs::permissions(r / "bin/vesk", fs::perms(02755), fs::perm_options::replace); }},
      {"sticky folder",
       [](const fs::path& r) { fs::permissions(r / "share/vesk/empty", fs::perms(01777), fs::perm_options::replace); }},
      {"link up and back in", [](const fs::path& r) { fs::create_symlink("../vesk/info.json", r / "share/vesk/up"); }},
  };
  for (const auto& c : cases) {
    TempDir dir;
    make_bundle(dir.path());
    // The bundle scans cleanly before the change, so the refusals below come from the change
    // alone.
    ASSERT_TRUE(scan_bundle(dir.path()).has_value()) << c.name;
    c.add(dir.path());
    KeyPair key;
    EXPECT_FALSE(scan_bundle(dir.path()).has_value()) << c.name;
    EXPECT_FALSE(sign_bundle(dir.path(), key.sk).has_value()) << c.name;
  }
}

TEST(SafeRelativePathTest, Table) {
  for (const char* ok : {"a", "a/b", "a.b/..c"}) EXPECT_TRUE(safe_relative_path(ok)) << ok;
  // Stricter than link targets: "." components, a leading "./" and a trailing slash all fail here.
  for (const char* bad : {"", "/a", "..", "a/../b", "a/./b", "a/", "./a"}) EXPECT_FALSE(safe_relative_path(bad)) << bad;
}

TEST_F(SignedBundle, SelfCheckGivesTheKeysTeam) {
  // developer_team takes the base64 key text and returns that key's team when the signed manifest
  // matches the bundle.
  EXPECT_EQ(developer_team(root(), key.pk64()), team_identifier(key.pk));
  EXPECT_TRUE(bundle_signed_by(root(), key.pk, team_identifier(key.pk)));
}

TEST_F(SignedBundle, NoKeyOrAnotherKeyIsUnsupported) {
  KeyPair other;
  // An empty key, text that isn't base64 and another key's text all give no team.
  EXPECT_FALSE(developer_team(root(), "").has_value());
  EXPECT_FALSE(developer_team(root(), "not base64!").has_value());
  EXPECT_FALSE(developer_team(root(), other.pk64()).has_value());
  // The right key but another team name.
  EXPECT_FALSE(bundle_signed_by(root(), key.pk, team_identifier(other.pk)));
}

TEST_F(SignedBundle, AnyChangeAfterSigningFailsTheCheck) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> tamper;
  };
  // The same-size case only changes the case of one tag, so only the file digest can catch it.
  const std::vector<Case> cases = {
      {"changed file", [](const fs::path& r) { write_file(r / "share/vesk/web/index.html", "<html>!</html>"); }},
      {"same size, other bytes",
       [](const fs::path& r) { write_file(r / "share/vesk/web/index.html", "<HTML></html>"); }},
      {"added file", [](const fs::path& r) { write_file(r / "share/vesk/web/extra.js", "x"); }},
      {"added folder", [](const fs::path& r) { fs::create_directories(r / "lib"); }},
      {"removed file", [](const fs::path& r) { fs::remove(r / "share/vesk/web/index.html"); }},
      {"removed folder", [](const fs::path& r) { fs::remove(r / "share/vesk/empty"); }},
      {"mode changed",
       [](const fs::path& r) { fs::permissions(r / "bin/vesk", fs::perms(0777), fs::perm_options::replace); }},
      {"link retargeted",
       [](const fs::path& r) {
         fs::remove(r / "share/vesk/start.html");
         fs::create_symlink("/etc/passwd", r / "share/vesk/start.html");
       }},
      {"file became link",
       [](const fs::path& r) {
         fs::remove(r / "bin/vesk");
         fs::create_symlink("/bin/sh", r / "bin/vesk");
       }},
      {"manifest edited", [](const fs::path& r) { write_file(r / kManifestPath, R"({"files":[]})"); }},
      {"signature removed", [](const fs::path& r) { fs::remove(r / kSignaturePath); }},
      {"re-signed with another key",
       [](const fs::path& r) {
         KeyPair other;
         // A valid signature from another key must still fail against the original key.
         ASSERT_TRUE(sign_bundle(r, other.sk).has_value());
       }},
  };
  for (const auto& c : cases) {
    TempDir copy;
    // copy_symlinks keeps start.html a link in the copy, so the copy still matches the manifest.
    fs::copy(root(), copy.path() / "Vesk", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    // The untouched copy must verify first, so each failure below comes from its tamper step.
    ASSERT_EQ(developer_team(copy.path() / "Vesk", key.pk64()), team_identifier(key.pk)) << c.name;
    c.tamper(copy.path() / "Vesk");
    EXPECT_FALSE(developer_team(copy.path() / "Vesk", key.pk64()).has_value()) << c.name;
  }
}

// Before its signature holds, nothing in a bundle is followed or read
// without bound: the manifest and its signature must be regular files under
// real folders, within their size limits.
TEST_F(SignedBundle, TheManifestIsReadOnlyAsABoundedRegularFile) {
  ASSERT_TRUE(signed_manifest(root(), key.pk).has_value());
  // Moves the real file outside the bundle and leaves an absolute link to it, so the content still
  // verifies and only the link itself can be refused.
  auto move_away = [](const fs::path& r, const char* rel, const fs::path& to) {
    fs::create_directories(to.parent_path());
    fs::rename(r / rel, to);
    fs::create_symlink(to, r / rel);
  };
  struct Case {
    const char* name;
    std::function<void(const fs::path& bundle, const fs::path& outside)> tamper;
  };
  const std::vector<Case> cases = {
      {"manifest is a link to a good copy",
       [&](const fs::path& r, const fs::path& o) { move_away(r, kManifestPath, o / "manifest.json"); }},
      {"signature is a link to a good copy",
       [&](const fs::path& r, const fs::path& o) { move_away(r, kSignaturePath, o / "manifest.sig"); }},
      {"its folder is a link to a good copy",
       [](const fs::path& r, const fs::path& o) {
         fs::rename(r / "share/vesk", o / "vesk");
         fs::create_symlink(o / "vesk", r / "share/vesk");
       }},
      {"manifest is a folder",
       [](const fs::path& r, const fs::path&) {
         fs::remove(r / kManifestPath);
         fs::create_directories(r / kManifestPath);
       }},
      {"manifest is a FIFO",
       [](const fs::path& r, const fs::path&) {
         fs::remove(r / kManifestPath);
         ASSERT_EQ(::mkfifo((r / kManifestPath).c_str(), 0644), 0);
       }},
      {"manifest is a link to /dev/zero",
       [](const fs::path& r, const fs::path&) {
         fs::remove(r / kManifestPath);
         // /dev/zero never ends, so a read without a bound would never return.
         fs::create_symlink("/dev/zero", r / kManifestPath);
       }},
      {"manifest one byte over its limit, signed",
       [this](const fs::path& r, const fs::path&) {
         const std::string text = read_text(r / kManifestPath);
         // Spaces bring the text to kMaxManifestBytes + 1 bytes and a fresh signature covers it,
         // so only the size limit refuses it.
         std::string padded = text + std::string(kMaxManifestBytes + 1 - text.size(), ' ');
         write_file(r / kManifestPath, padded);
         write_file(r / kSignaturePath, base64_encode(sign_text(padded, key.sk)));
       }},
  };
  for (const auto& c : cases) {
    TempDir copy, outside;
    const fs::path r = copy.path() / "Vesk";
    fs::copy(root(), r, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    c.tamper(r, outside.path());
    EXPECT_FALSE(signed_manifest(r, key.pk).has_value()) << c.name;
  }
  // At the limit itself the signed manifest still counts.
  TempDir copy;
  const fs::path r = copy.path() / "Vesk";
  fs::copy(root(), r, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  const std::string text = read_text(r / kManifestPath);
  // Exactly kMaxManifestBytes bytes, signed, still passes, so the limit is inclusive.
  const std::string padded = text + std::string(kMaxManifestBytes - text.size(), ' ');
  write_file(r / kManifestPath, padded);
  write_file(r / kSignaturePath, base64_encode(sign_text(padded, key.sk)));
  EXPECT_TRUE(signed_manifest(r, key.pk).has_value());
}
