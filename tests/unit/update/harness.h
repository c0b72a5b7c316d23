/*
 * Runs an Updater against fakes: FakeHttp records each fetch and download and lets the test answer
 * or serve it by hand, and FakeUnpacker copies a prepared signed bundle instead of reading the
 * archive. UpdaterHarness wires these with a ManualLoop, an Executor, real settings and fresh
 * keys. The updater reads its clock and installability through lambdas over harness fields, so a
 * test can change them after construction. settle() alternates the executor and the loop so work
 * handed between them runs out.
 */
#pragma once
// The updater on fakes: an HTTP client the test answers by hand, an unpacker
// that copies a prepared bundle, the manual loop and a real executor.
#include <sodium.h>

#include <chrono>
#include <thread>

#include "base/base64.h"
#include "base/executor.h"
#include "base/manual_loop.h"
#include "bridge/settings.h"
#include "platform/archive_unpacker.h"
#include "platform/http_client.h"
#include "unit/update/temp_dir.h"
#include "update/sha256.h"
#include "update/signing.h"
#include "update/updater.h"

namespace vesk::testing {

namespace fs = std::filesystem;

// Sets the shared flag when destroyed, so a test can see that the updater dropped the transfer it
// was handed.
class FakeTransfer : public platform::Transfer {
 public:
  explicit FakeTransfer(std::shared_ptr<bool> cancelled) : cancelled_(std::move(cancelled)) {}
  ~FakeTransfer() override { *cancelled_ = true; }

 private:
  std::shared_ptr<bool> cancelled_;
};

class FakeHttp : public platform::HttpClient {
 public:
  struct Fetch {
    std::string url;
    Duration timeout{};
    platform::RedirectRule redirects;
    std::function<void(Result<platform::HttpResponse>)> done;
    std::shared_ptr<bool> cancelled = std::make_shared<bool>(false);
  };
  struct Download {
    std::string url;
    platform::RedirectRule redirects;
    platform::DownloadHandlers handlers;
    std::shared_ptr<bool> cancelled = std::make_shared<bool>(false);
  };

  std::unique_ptr<platform::Transfer> fetch(const std::string& url, Duration timeout, std::size_t,
                                            platform::RedirectRule redirects,
                                            std::function<void(Result<platform::HttpResponse>)> done) override {
    fetches.push_back({url, timeout, std::move(redirects), std::move(done)});
    // back() is read after the push so the returned transfer shares the flag of this very entry.
    return std::make_unique<FakeTransfer>(fetches.back().cancelled);
  }
  std::unique_ptr<platform::Transfer> download(const std::string& url, platform::RedirectRule redirects,
                                               platform::DownloadHandlers handlers) override {
    downloads.push_back({url, std::move(redirects), std::move(handlers)});
    return std::make_unique<FakeTransfer>(downloads.back().cancelled);
  }

  // Answers the latest fetch with `status` and `body`.
  void answer(int status, std::string body) { fetches.back().done(platform::HttpResponse{status, std::move(body)}); }

  // Serves `body` to the latest download in chunks of `chunk` bytes, the
  // way a transfer does: the status, data until refused, then the end.
  void serve(int status, std::string_view body, std::size_t chunk = 4096) {
    // Follows the order a real transfer keeps: a refused status or refused chunk ends at once
    // through on_end, and on_end is called once on every path.
    auto& h = downloads.back().handlers;
    if (!h.on_status(status)) return h.on_end({});
    for (std::size_t at = 0; at < body.size(); at += chunk) {
      if (!h.on_data(body.substr(at, chunk))) return h.on_end({});
    }
    h.on_end({});
  }

  std::vector<Fetch> fetches;
  std::vector<Download> downloads;
};

class FakeUnpacker : public platform::ArchiveUnpacker {
 public:
  // The archive file is never read; each call copies source into destination, keeping links as
  // links, and records the limits so a test can check them.
  Result<void> unpack(const fs::path& archive, const fs::path& destination, platform::UnpackLimits limits) override {
    ++calls;
    last_limits = limits;
    // With no source prepared the unpack fails, which lets a test reach the updater's failure
    // path.
    if (!source) return fail("no archive");
    fs::copy(*source, destination, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    return {};
  }
  std::optional<fs::path> source;
  platform::UnpackLimits last_limits;
  int calls = 0;
};

struct Keys {
  std::string pk, sk;
  Keys() : pk(crypto_sign_PUBLICKEYBYTES, '\0'), sk(crypto_sign_SECRETKEYBYTES, '\0') {
    // Keys can't be made before sodium_init succeeds, so a failure aborts the test binary rather
    // than leaving zeroed keys.
    if (sodium_init() < 0) std::abort();
    crypto_sign_keypair(reinterpret_cast<unsigned char*>(pk.data()), reinterpret_cast<unsigned char*>(sk.data()));
  }
};

// A signed bundle of `build` under `dir`/Vesk.
inline fs::path make_signed_bundle(const fs::path& dir, const Keys& keys, const std::string& build,
                                   const std::string& identifier = "app.vesk.desktop") {
  const fs::path root = dir / "Vesk";
  write_file(root / "bin/vesk", "program " + build);
  write_file(root / "share/vesk/info.json",
             R"({"CFBundleIdentifier":")" + identifier + R"(","CFBundleVersion":")" + build + R"("})");
  // A signing failure aborts, since every caller counts on a bundle that passes the signature
  // check.
  if (!update::sign_bundle(root, keys.sk)) std::abort();
  return root;
}

inline std::string feed(std::int64_t build, const std::string& body_digest, std::int64_t size,
                        const std::string& url = "https://dl.vesk.test/vesk.tar.zst") {
  // The digest and size given here must match the bytes later served, or the download is not
  // completed.
  return Json{{"version", "2.0"}, {"build", build}, {"url", url}, {"size", size}, {"sha256", body_digest}}.dump();
}

struct UpdaterHarness {
  // Members are built in declared order, so loop exists before executor takes it, and updater,
  // declared last, is destroyed first while the fakes it refers to still live.
  explicit UpdaterHarness(std::string current = "5") : settings(), executor(loop, 1) {
    config.feeds = {"https://vesk.test/download/macos.json", "https://mirror.vesk.test/download/macos.json"};
    config.domain = "vesk.test";
    config.public_key = keys.pk;
    config.identifier = "app.vesk.desktop";
    // The current build goes through the same parser as feed text, so "5" becomes 5.
    config.current = update::parse_build_number(current);
    config.bundle_name = "Vesk";
    config.staging_root = cache.path() / "app.vesk.desktop" / "Update";
    updater = std::make_unique<update::Updater>(
        update::UpdaterServices{loop, executor, settings, http, unpacker, [this] { return installable; },
                                [this] { return now_ms; }},
        config);
    updater->on_change = [this] { ++changes; };
  }

  void supported() { updater->set_team(update::team_identifier(keys.pk)); }

  // Runs the loop and the executor until neither has work left.
  void settle() {
    // Fifty rounds, because a task on the executor may post to the loop and back, and one pass of
    // each can leave the other with new work.
    for (int i = 0; i < 50; ++i) {
      executor.wait_idle();
      loop.run_until_idle();
    }
  }

  // The release archive the feed will announce: a signed bundle of `build`.
  std::string archive_for(const std::string& build) {
    // The feed's digest and size should be computed from the returned text; the unpacker then
    // yields a signed bundle of build whatever those bytes are.
    unpacker.source = make_signed_bundle(release_dir.path() / build, keys, build);
    return "archive bytes of build " + build;
  }

  std::string phase() const { return updater->state()["phase"]; }

  TempDir cache, release_dir;
  Keys keys;
  ManualLoop loop;
  bridge::Settings settings;
  Executor executor;
  FakeHttp http;
  FakeUnpacker unpacker;
  update::UpdaterConfig config;
  bool installable = true;
  double now_ms = 1.5e12;
  int changes = 0;
  std::unique_ptr<update::Updater> updater;
};

}  // namespace vesk::testing
