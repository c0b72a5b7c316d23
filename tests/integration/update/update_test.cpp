// Self-update against HTTPS servers of the test's own. The process runs in a
// private mount namespace whose /etc/hosts names the update domain and whose
// system trust store holds only a certificate authority made for this run:
// the app's code sees them exactly as it would see real ones.
#include <gtest/gtest.h>
#include <signal.h>
#include <sodium.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>

#include "base/base64.h"
#include "base/executor.h"
#include "bridge/settings.h"
#include "integration/update/release_archive.h"
#include "linux/archive_unpacker.h"
#include "linux/glib_loop.h"
#include "linux/soup_http_client.h"
#include "support/turn_until.h"
#include "test_paths.h"
#include "update/install.h"
#include "update/install_script.h"
#include "update/sha256.h"
#include "update/signing.h"
#include "update/updater.h"

namespace fs = std::filesystem;
using namespace vesk;
using namespace vesk::testing;

namespace {

const char* kNamespaceFlag = "VESK_UPDATE_TEST_DIR";

fs::path work_dir() { return std::getenv(kNamespaceFlag); }

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Keys {
  std::string pk, sk;
  Keys() : pk(crypto_sign_PUBLICKEYBYTES, '\0'), sk(crypto_sign_SECRETKEYBYTES, '\0') {
    if (sodium_init() < 0) std::abort();
    crypto_sign_keypair(reinterpret_cast<unsigned char*>(pk.data()), reinterpret_cast<unsigned char*>(sk.data()));
  }
};

// One server process; `root` "-hang" makes one that never answers.
struct Server {
  pid_t pid = -1;
  int port = 0;
  fs::path root;

  // `cert` names the key pair in the work folder: "server" is signed by the
  // test's authority, "rogue" only by itself.
  void start(const fs::path& www, const std::string& cert_name = "server") {
    root = www;
    fs::create_directories(root);
    int out[2];
    if (::pipe(out) != 0) std::abort();
    pid = ::fork();
    if (pid == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      const std::string script = std::string(VESK_SOURCE_DIR) + "/tests/integration/update/server.py";
      const std::string cert = (work_dir() / (cert_name + ".crt")).string();
      const std::string key = (work_dir() / (cert_name + ".key")).string();
      ::execlp("python3", "python3", script.c_str(), root.c_str(), cert.c_str(), key.c_str(), nullptr);
      ::_exit(127);
    }
    ::close(out[1]);
    std::string line;
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    ::close(out[0]);
    port = std::atoi(line.c_str());
  }
  void stop() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
  std::string url(const std::string& host, const std::string& path) const {
    return "https://" + host + ":" + std::to_string(port) + path;
  }
};

Server primary, mirror, hanging, rogue;
Keys keys;

class UpdateFlow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    primary.start(work_dir() / "primary");
    mirror.start(work_dir() / "mirror");
    hanging.start(work_dir() / "hang");
    rogue.start(work_dir() / "rogue", "rogue");
  }
  static void TearDownTestSuite() {
    primary.stop();
    mirror.stop();
    hanging.stop();
    rogue.stop();
  }

  void SetUp() override {
    ASSERT_GT(primary.port, 0);
    static int run = 0;
    dir_ = work_dir() / ("case" + std::to_string(++run));
    fs::remove(primary.root / "download/macos.json");
    fs::remove(mirror.root / "download/macos.json");
    running_ = make_bundle(dir_ / "apps", "5", keys);
    running_manifest_ = update::scan_bundle(running_).value();
    config_.feeds = {primary.url("vesk.test", "/download/macos.json"),
                     mirror.url("mirror.vesk.test", "/download/macos.json")};
    config_.domain = "vesk.test";
    config_.public_key = keys.pk;
    config_.identifier = "app.vesk.desktop";
    config_.current = 5;
    config_.bundle_name = "Vesk";
    config_.staging_root = dir_ / "cache/app.vesk.desktop/Update";
  }

  void TearDown() override {
    // The running bundle is never touched, whatever happened.
    EXPECT_TRUE(update::tree_matches(running_, running_manifest_));
    updater_.reset();
  }

  static fs::path make_bundle(const fs::path& parent, const std::string& build, const Keys& k,
                              const std::string& name = "Vesk") {
    const fs::path root = parent / name;
    write(root / "bin/vesk", "#!/bin/sh\necho build " + build + "\n");
    fs::permissions(root / "bin/vesk", fs::perms(0755), fs::perm_options::replace);
    write(root / "share/vesk/info.json",
          R"({"CFBundleIdentifier":"app.vesk.desktop","CFBundleVersion":")" + build + R"("})");
    write(root / "share/vesk/web/index.html", "<p>" + build + "</p>");
    fs::create_symlink("web/index.html", root / "share/vesk/start.html");
    if (!update::sign_bundle(root, k.sk)) std::abort();
    return root;
  }

  // Publishes `entries` as an archive under `name` on the primary server and
  // a feed announcing it (digest and size as given, or the true ones).
  std::string publish(const std::string& name, const std::vector<RawEntry>& entries, std::int64_t build = 9) {
    const fs::path file = primary.root / "r" / name;
    fs::create_directories(file.parent_path());
    EXPECT_TRUE(write_archive(file, entries));
    return file.string();
  }

  void announce(std::int64_t build, const std::string& url, std::int64_t size, const std::string& digest,
                Server& on = primary) {
    write(on.root / "download/macos.json",
          Json{{"version", "9.0"}, {"build", build}, {"url", url}, {"size", size}, {"sha256", digest}}.dump());
  }

  void announce_file(const std::string& file, const std::string& url, std::int64_t size_delta = 0) {
    announce(9, url, static_cast<std::int64_t>(fs::file_size(file)) + size_delta, *update::sha256_file_hex(file));
  }

  std::string url_of(const std::string& name, const std::string& host = "dl.vesk.test") {
    return primary.url(host, "/r/" + name);
  }

  update::Updater& updater() {
    if (!updater_) {
      updater_ =
          std::make_unique<update::Updater>(update::UpdaterServices{loop_, executor_, settings_, http_, unpacker_,
                                                                    [] { return true; }, [] { return 1.0; }},
                                            config_);
      updater_->set_team(update::team_identifier(keys.pk));
    }
    return *updater_;
  }

  // A user-initiated check, waited out to its end.
  std::string check_and_wait(unsigned seconds = 60) {
    auto& u = updater();
    u.check(true);
    EXPECT_TRUE(turn_until(
        [&] {
          auto p = u.phase();
          return p != update::Phase::Checking && p != update::Phase::Downloading;
        },
        seconds));
    return u.state().value("failure", std::string(update::phase_name(u.phase())));
  }

  bool nothing_staged() {
    std::error_code ec;
    return !updater().has_staged_update() &&
           (!fs::exists(config_.staging_root, ec) || fs::is_empty(config_.staging_root, ec));
  }

  fs::path dir_, running_;
  update::Manifest running_manifest_;
  update::UpdaterConfig config_;
  linux_ui::GlibLoop loop_;
  Executor executor_{loop_, 1};
  bridge::Settings settings_;
  linux_ui::SoupHttpClient http_;
  linux_ui::LibarchiveUnpacker unpacker_;
  std::unique_ptr<update::Updater> updater_;
};

TEST_F(UpdateFlow, AWholeUpdateStagesAProvenCopy) {
  const auto file = publish("ok.tar.zst", bundle_entries(make_bundle(dir_ / "release", "9", keys)));
  announce_file(file, url_of("ok.tar.zst"));
  EXPECT_EQ(check_and_wait(), "ready");
  const fs::path staged = config_.staging_root / "Vesk";
  EXPECT_EQ(*updater().staged(), staged);
  EXPECT_EQ(read(staged / "bin/vesk"), "#!/bin/sh\necho build 9\n");
  EXPECT_TRUE(update::bundle_signed_by(staged, keys.pk, update::team_identifier(keys.pk)));
  EXPECT_FALSE(fs::exists(config_.staging_root / update::kArchiveName));
}

TEST_F(UpdateFlow, ABundleUnderAnotherNameStagesUnderThatName) {
  config_.bundle_name = "Vesk Beta";
  const auto file = publish("ok.tar.zst", bundle_entries(make_bundle(dir_ / "release", "9", keys)));
  announce_file(file, url_of("ok.tar.zst"));
  EXPECT_EQ(check_and_wait(), "ready");
  EXPECT_EQ(*updater().staged(), config_.staging_root / "Vesk Beta");
  EXPECT_TRUE(fs::exists(config_.staging_root / "Vesk Beta/bin/vesk"));
}

TEST_F(UpdateFlow, ABrokenPrimaryFeedFallsThroughToTheMirror) {
  const auto file = publish("ok.tar.zst", bundle_entries(make_bundle(dir_ / "release", "9", keys)));
  const std::string digest = *update::sha256_file_hex(file);
  const auto size = static_cast<std::int64_t>(fs::file_size(file));
  struct Case {
    const char* name;
    std::int64_t build;
    std::string url;
    std::int64_t size;
    std::string digest;
  };
  const std::vector<Case> broken = {
      {"build 0", 0, url_of("ok.tar.zst"), size, digest},
      {"http scheme", 9, "http://dl.vesk.test/r/ok.tar.zst", size, digest},
      {"look-alike host", 9, url_of("ok.tar.zst", "evilvesk.test"), size, digest},
      {"size 0", 9, url_of("ok.tar.zst"), 0, digest},
      {"size 1073741824", 9, url_of("ok.tar.zst"), 1073741824, digest},
      {"uppercase digest", 9, url_of("ok.tar.zst"), size, std::string(64, 'A')},
  };
  announce(9, url_of("ok.tar.zst"), size, digest, mirror);
  for (const auto& c : broken) {
    updater_.reset();
    announce(c.build, c.url, c.size, c.digest, primary);
    updater().check(false);
    // Automatic with no download: stop at "available".
    settings_.set("updates.automatic", false);
    ASSERT_TRUE(turn_until([&] { return updater().phase() != update::Phase::Checking; }));
    EXPECT_EQ(updater().phase(), update::Phase::Available) << c.name;
    EXPECT_EQ(updater().state()["build"], 9) << c.name;
  }
}

TEST_F(UpdateFlow, APrimaryThatNeverAnswersGivesWayToTheMirrorAtItsTimeLimit) {
  // The limit is shortened here from 15 seconds; the primary is still waited
  // out, not refused.
  config_.feed_timeout = std::chrono::seconds(3);
  config_.feeds[0] = hanging.url("vesk.test", "/hang");
  settings_.set("updates.automatic", false);
  announce(9, url_of("ok.tar.zst"), 10, std::string(64, 'a'), mirror);
  const auto started = std::chrono::steady_clock::now();
  updater().check(false);
  ASSERT_TRUE(turn_until([&] { return updater().phase() != update::Phase::Checking; }, 40));
  EXPECT_GE(std::chrono::steady_clock::now() - started, config_.feed_timeout) << "the mirror was asked too early";
  EXPECT_EQ(updater().phase(), update::Phase::Available);
  EXPECT_EQ(updater().state()["build"], 9);
}

TEST_F(UpdateFlow, AServerWhoseCertificateTheSystemDoesNotTrustIsNeverBelieved) {
  // The same names, a certificate of its own: its feed is passed over for the
  // mirror's, and a download from it fails.
  const auto file = publish("ok.tar.zst", bundle_entries(make_bundle(dir_ / "release", "9", keys)));
  fs::create_directories(rogue.root / "r");
  fs::copy_file(file, rogue.root / "r/ok.tar.zst", fs::copy_options::overwrite_existing);
  config_.feeds[0] = rogue.url("vesk.test", "/download/macos.json");
  announce_file(file, rogue.url("dl.vesk.test", "/r/ok.tar.zst"));
  fs::create_directories(rogue.root / "download");
  fs::copy_file(primary.root / "download/macos.json", rogue.root / "download/macos.json",
                fs::copy_options::overwrite_existing);
  announce(7, url_of("ok.tar.zst"), 10, std::string(64, 'a'), mirror);
  settings_.set("updates.automatic", false);
  updater().check(false);
  ASSERT_TRUE(turn_until([&] { return updater().phase() != update::Phase::Checking; }, 40));
  EXPECT_EQ(updater().phase(), update::Phase::Available);
  EXPECT_EQ(updater().state()["build"], 7);

  updater_.reset();
  settings_.set("updates.automatic", true);
  config_.feeds[0] = primary.url("vesk.test", "/download/macos.json");
  EXPECT_EQ(check_and_wait(), "download");
  EXPECT_TRUE(nothing_staged());
}

TEST_F(UpdateFlow, RollbackIsNeverDownloaded) {
  for (std::int64_t build : {5, 4}) {
    updater_.reset();
    const auto file =
        publish("old.tar.zst",
                bundle_entries(make_bundle(dir_ / ("old" + std::to_string(build)), std::to_string(build), keys)));
    announce(build, url_of("old.tar.zst"), static_cast<std::int64_t>(fs::file_size(file)),
             *update::sha256_file_hex(file));
    EXPECT_EQ(check_and_wait(), "current");
    EXPECT_TRUE(nothing_staged());
  }
}

TEST_F(UpdateFlow, DownloadsThatAreNotTheAnnouncedFileAreRefused) {
  const auto file = publish("ok.tar.zst", bundle_entries(make_bundle(dir_ / "release", "9", keys)));
  const auto size = static_cast<std::int64_t>(fs::file_size(file));
  struct Case {
    const char* name;
    std::string url;
    std::int64_t size;
    std::string digest;
  };
  const std::vector<Case> cases = {
      {"wrong digest", url_of("ok.tar.zst"), size, std::string(64, 'b')},
      {"one byte longer than announced", url_of("ok.tar.zst"), size - 1, *update::sha256_file_hex(file)},
      {"one byte shorter than announced", url_of("ok.tar.zst"), size + 1, *update::sha256_file_hex(file)},
      {"endless body", primary.url("dl.vesk.test", "/endless"), 100000, std::string(64, 'c')},
      {"missing file", url_of("none.tar.zst"), size, *update::sha256_file_hex(file)},
  };
  for (const auto& c : cases) {
    updater_.reset();
    announce(9, c.url, c.size, c.digest);
    EXPECT_EQ(check_and_wait(), "verify") << c.name;
    EXPECT_TRUE(nothing_staged()) << c.name;
  }
}

TEST_F(UpdateFlow, RedirectsStayOnTheUpdateDomain) {
  const auto file = publish("ok.tar.zst", bundle_entries(make_bundle(dir_ / "release", "9", keys)));
  announce_file(file, primary.url("dl.vesk.test", "/redirect/evil.test/r/ok.tar.zst"));
  EXPECT_EQ(check_and_wait(), "download");
  EXPECT_TRUE(nothing_staged());
  updater_.reset();
  announce_file(file, primary.url("dl.vesk.test", "/redirect/cdn.vesk.test/r/ok.tar.zst"));
  EXPECT_EQ(check_and_wait(), "ready");
}

// The staging folder's disk fills up: while the archive arrives, or while it
// is unpacked. Either way the update fails as a staging failure and leaves
// no half-written file or copy. The disk is a small tmpfs mounted over the
// cache folder in this test's private mount namespace.
TEST_F(UpdateFlow, AFullDiskFailsTheUpdateAndLeavesNothingHalfWritten) {
  const fs::path release = make_bundle(dir_ / "release", "9", keys);
  std::string blob(1 << 20, '\0');
  randombytes_buf(blob.data(), blob.size());  // incompressible: the archive is as large as the copy
  write(release / "share/vesk/blob", blob);
  ASSERT_TRUE(update::sign_bundle(release, keys.sk));
  const auto file = publish("big.tar.zst", bundle_entries(release));
  const auto archive = fs::file_size(file);
  struct Case {
    const char* name;
    std::uintmax_t disk;
  };
  const std::vector<Case> cases = {
      {"full while downloading", archive / 2},
      {"full while unpacking", archive + archive / 2},
  };
  const fs::path cache = config_.staging_root.parent_path();
  for (const auto& c : cases) {
    updater_.reset();
    fs::create_directories(cache);
    const std::string mount =
        "mount -t tmpfs -o size=" + std::to_string(c.disk) + " vesk-full '" + cache.string() + "'";
    ASSERT_EQ(std::system(mount.c_str()), 0) << c.name;
    announce_file(file, url_of("big.tar.zst"));
    EXPECT_EQ(check_and_wait(), "verify") << c.name;
    EXPECT_TRUE(nothing_staged()) << c.name;
    std::error_code ec;
    EXPECT_TRUE(fs::is_empty(cache, ec)) << c.name << ": something was left in the staging folder";
    EXPECT_EQ(std::system(("umount '" + cache.string() + "'").c_str()), 0) << c.name;
  }
  // With room again, the same release stages.
  updater_.reset();
  EXPECT_EQ(check_and_wait(), "ready");
}

TEST_F(UpdateFlow, ArchivesThatAreNotTheTeamsReleaseAreRefused) {
  Keys other;
  auto signed_then = [&](const char* name, std::function<void(const fs::path&)> change) {
    const fs::path root = make_bundle(dir_ / name, "9", keys);
    change(root);
    return bundle_entries(root);
  };
  auto with = [&](std::vector<RawEntry> base, RawEntry extra) {
    base.push_back(std::move(extra));
    return base;
  };
  const auto good = bundle_entries(make_bundle(dir_ / "good", "9", keys));
  // Signed with the release key, the signed list itself carrying `mode`.
  auto signed_with_mode = [&](const char* name, const std::string& rel, unsigned mode) {
    const fs::path root = make_bundle(dir_ / name, "9", keys);
    auto entries = bundle_entries(root);
    auto manifest = update::scan_bundle(root).value();
    for (auto& e : manifest)
      if (e.path == rel) e.mode = mode;
    const std::string text = update::manifest_text(manifest);
    for (auto& e : entries) {
      if (e.path == rel) e.mode = mode;
      if (e.path == update::kManifestPath) e.content = text;
      if (e.path == update::kSignaturePath) e.content = base64_encode(update::sign_text(text, keys.sk));
    }
    return entries;
  };
  // share/vesk/u leads to the copy's root, and the manifest through u again
  // and again, then up to / and /dev/zero: each link on its own seems to
  // stay inside.
  auto manifest_to_dev_zero = [&] {
    std::string target = "u/";
    for (int i = 0; i < 5; ++i) target += "share/vesk/u/";
    for (int i = 0; i < 16; ++i) target += "../";
    target += "dev/zero";
    std::vector<RawEntry> e = {{"share/vesk/u", 'l', "../.."}, {update::kManifestPath, 'l', target}};
    for (const auto& g : good)
      if (g.path != update::kManifestPath) e.push_back(g);
    return e;
  };
  struct Case {
    const char* name;
    std::vector<RawEntry> entries;
  };
  const std::vector<Case> cases = {
      {"signed by another key", bundle_entries(make_bundle(dir_ / "other", "9", other))},
      {"a file changed after signing",
       signed_then("changed", [](const fs::path& r) { write(r / "bin/vesk", "#!/bin/sh\necho evil\n"); })},
      {"a file added after signing", signed_then("added", [](const fs::path& r) { write(r / "bin/extra", "evil"); })},
      {"a file removed after signing",
       signed_then("removed", [](const fs::path& r) { fs::remove(r / "share/vesk/web/index.html"); })},
      {"a ../ path", with(good, {"../escaped", 'f', "evil"})},
      {"a ../ path inside", with(good, {"share/../../escaped", 'f', "evil"})},
      {"an absolute path", with(good, {(dir_ / "absolute").string(), 'f', "evil"})},
      {"a link out of the copy", with(good, {"share/vesk/out", 'l', "../../../outside"})},
      {"an absolute link", with(good, {"share/vesk/out", 'l', "/etc/passwd"})},
      {"a hard link", with(good, {"share/vesk/hard", 'h', "/etc/passwd"})},
      {"a device", with(good, {"share/vesk/tty", 'c', ""})},
      {"a decompression bomb", with(good, {"share/vesk/bomb", 'f', "", 0644, 300ull << 20})},
      {"a file through a link",
       [&] {
         auto e = good;
         e.push_back({"share/vesk/up", 'l', ".."});
         e.push_back({"share/vesk/up/up/escaped", 'f', "evil"});
         return e;
       }()},
      {"a set-user-id program, signed", signed_with_mode("setuid", "bin/vesk", 04755)},
      {"a set-group-id program, signed", signed_with_mode("setgid", "bin/vesk", 02755)},
      {"a sticky folder, signed", signed_with_mode("sticky", "share/vesk/web", 01755)},
      {"a manifest through links to /dev/zero", manifest_to_dev_zero()},
      {"a link up and back into its own folder", with(good, {"share/vesk/again", 'l', "../vesk/info.json"})},
  };
  for (const auto& c : cases) {
    updater_.reset();
    const auto file = publish("bad.tar.zst", c.entries);
    announce_file(file, url_of("bad.tar.zst"));
    EXPECT_EQ(check_and_wait(), "verify") << c.name;
    EXPECT_TRUE(nothing_staged()) << c.name;
    EXPECT_FALSE(fs::exists(dir_ / "escaped")) << c.name;
    EXPECT_FALSE(fs::exists(dir_ / "absolute")) << c.name;
    EXPECT_FALSE(fs::exists(config_.staging_root.parent_path() / "escaped")) << c.name;
  }
}

TEST_F(UpdateFlow, ABodyThatEndsBeforeItsAnnouncedLengthFailsAsADownload) {
  // The server announces the whole file and closes the connection half way:
  // the transfer broke, the file was not wrong.
  const auto file = publish("ok.tar.zst", bundle_entries(make_bundle(dir_ / "release", "9", keys)));
  announce_file(file, primary.url("dl.vesk.test", "/short/r/ok.tar.zst"));
  EXPECT_EQ(check_and_wait(), "download");
  EXPECT_TRUE(nothing_staged());
  // The same file sent whole stages.
  updater_.reset();
  announce_file(file, url_of("ok.tar.zst"));
  EXPECT_EQ(check_and_wait(), "ready");
}

TEST_F(UpdateFlow, AServerThatTricklesTheArchiveFailsItAsADownload) {
  // A byte every 20 seconds keeps the connection under any idle limit; the
  // pace (shortened here from a minute and 16 KiB/s) ends it.
  config_.pace = {.window = std::chrono::seconds(1), .min_rate = 1024};
  const auto file = publish("ok.tar.zst", bundle_entries(make_bundle(dir_ / "release", "9", keys)));
  announce_file(file, primary.url("dl.vesk.test", "/slow/r/ok.tar.zst"));
  EXPECT_EQ(check_and_wait(15), "download");
  EXPECT_TRUE(nothing_staged());
  // Free again for the person's next check.
  updater().check(true);
  EXPECT_EQ(updater().phase(), update::Phase::Checking);
}

namespace {

// Every entry under `root` with its kind, mode and bytes (by their SHA-256)
// or link target.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const auto st = it->symlink_status();
    std::string what = std::to_string(static_cast<unsigned>(st.permissions())) + " ";
    if (fs::is_symlink(st)) what += "link " + fs::read_symlink(it->path()).string();
    else if (fs::is_directory(st)) what += "dir";
    else what += "file " + update::sha256_hex(read(it->path()));
    out[it->path().lexically_relative(root).string()] = what;
  }
  return out;
}

// Runs the swap of `bundle` for `staged` as the app starts it on quit, for a
// process that has already ended; the script's exit status.
int run_install_script(const fs::path& bundle, const fs::path& staged) {
  pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  auto argv = update::install_command(gone, bundle.string(), staged.string(), false);
  pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Fills the file system of `dir` up to its last byte.
void fill(const fs::path& dir) {
  std::ofstream out(dir / "filler", std::ios::binary);
  const std::string block(4096, 'f');
  while (out.write(block.data(), block.size())) {}
  out.close();
  std::ofstream last(dir / "filler2", std::ios::binary);
  while (last.put('f')) {}
}

}  // namespace

// The bundle lives on a small file system of its own (a tmpfs in this test's
// mount namespace). Swapped from a copy on another file system, the new
// bundle would be copied in, and a full disk would leave a truncated bundle
// with the old one nested inside; the swap refuses that and leaves the old
// bundle exactly as it was. Staged beside the bundle, the swap is two renames,
// which need no room even on a disk that is full to the last byte.
TEST_F(UpdateFlow, TheSwapOnQuitNeverLeavesAHalfCopiedBundle) {
  auto with_blob = [&](const fs::path& parent, const std::string& build, std::size_t blob_size) {
    const fs::path root = make_bundle(parent, build, keys);
    std::string blob(blob_size, '\0');
    randombytes_buf(blob.data(), blob.size());
    write(root / "share/vesk/blob", blob);
    EXPECT_TRUE(update::sign_bundle(root, keys.sk));
    return root;
  };
  const fs::path disk = dir_ / "disk";
  fs::create_directories(disk);
  auto mount_disk = [&](std::uintmax_t size) {
    return std::system(
        ("mount -t tmpfs -o size=" + std::to_string(size) + " vesk-apps '" + disk.string() + "'").c_str());
  };

  // Staged on another file system; the new bundle is larger than the disk.
  {
    ASSERT_EQ(mount_disk(400 << 10), 0);
    const fs::path bundle = with_blob(disk, "5", 200 << 10);
    const fs::path staged = with_blob(dir_ / "elsewhere", "9", 500 << 10);
    const auto old_files = snapshot(bundle);
    const auto new_files = snapshot(staged);
    EXPECT_EQ(run_install_script(bundle, staged), 1);
    EXPECT_EQ(snapshot(bundle), old_files) << "the old bundle changed";
    EXPECT_EQ(snapshot(staged), new_files);
    EXPECT_FALSE(fs::exists(staged.string() + ".old"));
    EXPECT_EQ(std::system(("umount '" + disk.string() + "'").c_str()), 0);
  }
  // Staged beside the bundle, with the disk then full.
  {
    ASSERT_EQ(mount_disk(1 << 20), 0);
    const fs::path bundle = with_blob(disk, "5", 200 << 10);
    const fs::path staged = with_blob(update::staging_root_beside(bundle), "9", 500 << 10);
    const auto new_files = snapshot(staged);
    fill(disk);
    EXPECT_EQ(::access((disk / "filler2").c_str(), F_OK), 0);
    EXPECT_EQ(run_install_script(bundle, staged), 0);
    EXPECT_EQ(snapshot(bundle), new_files) << "the new bundle is not the staged one";
    EXPECT_FALSE(fs::exists(staged));
    EXPECT_FALSE(fs::exists(staged.string() + ".old"));
    EXPECT_EQ(std::system(("umount '" + disk.string() + "'").c_str()), 0);
  }
}

// Makes the certificate authority, the server certificate and the hosts
// file, then runs this program again inside a private mount namespace that
// sees them as the system's.
int enter_namespace(int argc, char** argv) {
  char tmpl[] = "/tmp/vesk-update-it-XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  write(dir / "ext.cnf",
        "subjectAltName=DNS:vesk.test,DNS:*.vesk.test,DNS:evil.test,DNS:evilvesk.test\n"
        "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
  write(dir / "hosts",
        "127.0.0.1 localhost vesk.test mirror.vesk.test dl.vesk.test cdn.vesk.test evil.test evilvesk.test\n");
  const std::string d = dir.string();
  const std::string make =
      "cd '" + d +
      "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.crt -days 2 "
      "-subj '/CN=Vesk Update Test CA' 2>/dev/null && openssl req -newkey rsa:2048 -nodes -keyout server.key "
      "-out server.csr -subj '/CN=vesk.test' 2>/dev/null && openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key "
      "-CAcreateserial -out server.crt -days 2 -extfile ext.cnf 2>/dev/null && openssl req -x509 -newkey rsa:2048 "
      "-nodes -keyout rogue.key -out rogue.crt -days 2 -subj '/CN=vesk.test' -addext "
      "'subjectAltName=DNS:vesk.test,DNS:*.vesk.test' 2>/dev/null";
  if (std::system(make.c_str()) != 0) {
    std::fprintf(stderr, "cannot make the test certificates\n");
    return 1;
  }
  ::setenv(kNamespaceFlag, d.c_str(), 1);
  std::vector<std::string> args = {"unshare",
                                   ::geteuid() == 0 ? "-m" : "-rm",
                                   "--propagation",
                                   "private",
                                   "/bin/sh",
                                   "-c",
                                   "mount --bind \"$1\" /etc/hosts && mount --bind \"$2\" "
                                   "/etc/ssl/certs/ca-certificates.crt && shift 2 && exec \"$@\"",
                                   "sh",
                                   d + "/hosts",
                                   d + "/ca.crt",
                                   fs::read_symlink("/proc/self/exe").string()};
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  std::vector<char*> raw;
  for (auto& a : args) raw.push_back(a.data());
  raw.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::execvp("unshare", raw.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  fs::remove_all(dir);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv(kNamespaceFlag)) return enter_namespace(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
