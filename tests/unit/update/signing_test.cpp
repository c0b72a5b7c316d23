#include <gtest/gtest.h>
#include <sodium.h>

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

struct KeyPair {
  std::string pk, sk;
  KeyPair() : pk(crypto_sign_PUBLICKEYBYTES, '\0'), sk(crypto_sign_SECRETKEYBYTES, '\0') {
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(reinterpret_cast<unsigned char*>(pk.data()), reinterpret_cast<unsigned char*>(sk.data()));
  }
  std::string pk64() const { return base64_encode(pk); }
};

void make_bundle(const fs::path& root) {
  write_file(root / "bin/vesk", "#!/bin/sh\necho vesk\n");
  fs::permissions(root / "bin/vesk", fs::perms(0755), fs::perm_options::replace);
  write_file(root / "share/vesk/info.json", R"({"CFBundleVersion":"7"})");
  write_file(root / "share/vesk/web/index.html", "<html></html>");
  fs::create_directories(root / "share/vesk/empty");
  fs::create_symlink("web/index.html", root / "share/vesk/start.html");
}

class SignedBundle : public ::testing::Test {
 protected:
  void SetUp() override {
    make_bundle(root());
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
  Sha256 h;
  h.add("a");
  h.add("bc");
  EXPECT_EQ(h.finish_hex(), sha256_hex("abc"));
}

TEST(TeamIdentifierTest, TenCharactersFromTheKeyAndDifferentPerKey) {
  KeyPair a, b;
  const std::string team = team_identifier(a.pk);
  EXPECT_TRUE(std::regex_match(team, std::regex("^[A-Z0-9]{10}$"))) << team;
  EXPECT_EQ(team, team_identifier(a.pk));
  EXPECT_NE(team, team_identifier(b.pk));
}

TEST(ManifestTest, TextRoundTripsAndListsKindsModesAndTargets) {
  TempDir dir;
  make_bundle(dir.path());
  auto manifest = scan_bundle(dir.path());
  ASSERT_TRUE(manifest.has_value());
  auto parsed = parse_manifest(manifest_text(*manifest));
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(*parsed, *manifest);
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
  for (const std::string& files : std::vector<std::string>{
           R"([{"path":"../x","type":"file","mode":420,"size":1,"sha256":")" + good_digest + R"("}])",
           R"([{"path":"/etc/x","type":"file","mode":420,"size":1,"sha256":")" + good_digest + R"("}])",
           R"([{"path":"a//b","type":"dir","mode":493}])",
           R"([{"path":"a","type":"file","mode":420,"size":1,"sha256":")" + std::string(64, 'A') + R"("}])",
           R"([{"path":"a","type":"fifo","mode":420}])",
           R"([{"path":"a","type":"dir","mode":4096000}])",
           R"([{"path":"a","type":"dir","mode":493},{"path":"a","type":"dir","mode":493}])",
           R"([{"path":"share/vesk/manifest.sig","type":"dir","mode":493}])",
       }) {
    EXPECT_FALSE(parse_manifest(R"({"files":)" + files + "}").has_value()) << files;
  }
  EXPECT_TRUE(parse_manifest(R"({"files":[]})").has_value());
}

TEST(SafeRelativePathTest, Table) {
  for (const char* ok : {"a", "a/b", "a.b/..c"}) EXPECT_TRUE(safe_relative_path(ok)) << ok;
  for (const char* bad : {"", "/a", "..", "a/../b", "a/./b", "a/", "./a"}) EXPECT_FALSE(safe_relative_path(bad)) << bad;
}

TEST_F(SignedBundle, SelfCheckGivesTheKeysTeam) {
  EXPECT_EQ(developer_team(root(), key.pk64()), team_identifier(key.pk));
  EXPECT_TRUE(bundle_signed_by(root(), key.pk, team_identifier(key.pk)));
}

TEST_F(SignedBundle, NoKeyOrAnotherKeyIsUnsupported) {
  KeyPair other;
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
         ASSERT_TRUE(sign_bundle(r, other.sk).has_value());
       }},
  };
  for (const auto& c : cases) {
    TempDir copy;
    fs::copy(root(), copy.path() / "Vesk", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    ASSERT_EQ(developer_team(copy.path() / "Vesk", key.pk64()), team_identifier(key.pk)) << c.name;
    c.tamper(copy.path() / "Vesk");
    EXPECT_FALSE(developer_team(copy.path() / "Vesk", key.pk64()).has_value()) << c.name;
  }
}
