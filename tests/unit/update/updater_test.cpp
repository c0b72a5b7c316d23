/*
 * Drives the updater through an UpdaterHarness whose loop, HTTP client and unpacker let each test
 * choose the time, the answers and the archive contents. The tests cover when checks run, how the
 * feed is validated, falling back from the primary feed to the mirror, timeouts, the automatic and
 * installable switches, how a download is verified and staged, redirect rules and the download
 * pace limit. The usual order is supported(), then start() or check(), then answering a fetch or
 * serving a download and calling settle() before reading phase() and state().
 */
#include <gtest/gtest.h>

#include "unit/update/harness.h"
#include "update/sha256.h"

using namespace vesk;
using namespace vesk::testing;
using update::sha256_hex;
namespace fs = std::filesystem;

namespace {

// 64 lowercase hex characters, the length of a SHA-256 hex digest, for tests where the digest is
// never compared with a download.
const std::string kAnyDigest(64, 'a');

}  // namespace

// Without supported(), neither start() nor a manual check may fetch or leave a timer, even seven
// hours later, past the six-hour period.
TEST(UpdaterTest, AnUnsupportedBuildNeverChecks) {
  UpdaterHarness h;
  h.updater->start();
  h.updater->check(true);
  h.loop.advance(std::chrono::hours(7));
  EXPECT_TRUE(h.http.fetches.empty());
  EXPECT_FALSE(h.loop.has_pending_timers());
  EXPECT_EQ(
      h.updater->state(),
      (Json{{"supported", false}, {"phase", "idle"}, {"automatic", true}, {"installable", true}, {"progress", 0.0}}));
}

TEST(UpdaterTest, FirstCheckAfterThirtySecondsThenEverySixHours) {
  UpdaterHarness h;
  h.supported();
  h.updater->start();
  h.loop.advance(std::chrono::seconds(29));
  EXPECT_EQ(h.http.fetches.size(), 0u);
  // At exactly 30 s the first fetch goes to the primary feed with a 15 s timeout.
  h.loop.advance(std::chrono::seconds(1));
  ASSERT_EQ(h.http.fetches.size(), 1u);
  EXPECT_EQ(h.http.fetches[0].url, "https://vesk.test/download/macos.json");
  EXPECT_EQ(h.http.fetches[0].timeout, std::chrono::seconds(15));
  h.http.answer(200, feed(5, kAnyDigest, 10));
  h.settle();
  EXPECT_EQ(h.phase(), "current");
  // The periodic timer counts from start(), not from the first check.
  h.loop.advance(std::chrono::seconds(21600 - 31));
  EXPECT_EQ(h.http.fetches.size(), 1u);
  // Time is now 29 + 1 + 21569 = 21599 s; one more second reaches 21600 s, six hours after
  // start().
  h.loop.advance(std::chrono::seconds(1));
  EXPECT_EQ(h.http.fetches.size(), 2u);
}

TEST(UpdaterTest, EqualBuildIsCurrentWithoutVersionAndCheckedAtInMilliseconds) {
  UpdaterHarness h;
  h.supported();
  h.updater->check(true);
  // check() switches the phase to checking at once, before any answer.
  EXPECT_EQ(h.phase(), "checking");
  h.http.answer(200, feed(5, kAnyDigest, 10));
  h.settle();
  Json s = h.updater->state();
  EXPECT_EQ(s["phase"], "current");
  EXPECT_FALSE(s.contains("version"));
  EXPECT_FALSE(s.contains("build"));
  // checkedAt is compared with 1.5e12, a number on the scale of epoch milliseconds.
  EXPECT_EQ(s["checkedAt"], 1.5e12);
  EXPECT_FALSE(s.contains("failure"));
}

// Each broken primary answer must cause exactly one more fetch, to the mirror: build 0, a
// non-https URL, a host that only looks like the update domain, size 0 or 1073741824 (2^30), an
// uppercase digest, or a body that is not JSON.
TEST(UpdaterTest, EveryBrokenRuleFallsThroughToTheMirror) {
  const std::vector<std::pair<const char*, std::string>> broken = {
      {"build 0", feed(0, kAnyDigest, 10)},
      {"http scheme", feed(9, kAnyDigest, 10, "http://dl.vesk.test/v")},
      {"look-alike host", feed(9, kAnyDigest, 10, "https://dlvesk.test/v")},
      {"size 0", feed(9, kAnyDigest, 0)},
      {"size 1073741824", feed(9, kAnyDigest, 1073741824)},
      {"uppercase digest", feed(9, std::string(64, 'A'), 10)},
      {"not JSON", "<html>"},
  };
  for (const auto& [name, body] : broken) {
    UpdaterHarness h;
    h.supported();
    // With installable off, a good mirror answer stops at available instead of starting a
    // download.
    h.installable = false;
    h.updater->check(true);
    h.http.answer(200, body);
    h.settle();
    ASSERT_EQ(h.http.fetches.size(), 2u) << name;
    EXPECT_EQ(h.http.fetches[1].url, "https://mirror.vesk.test/download/macos.json") << name;
    h.http.answer(200, feed(9, kAnyDigest, 10));
    h.settle();
    EXPECT_EQ(h.phase(), "available") << name;
    EXPECT_EQ(h.updater->state()["build"], 9) << name;
  }
}

TEST(UpdaterTest, AStatusOtherThan200OrATransportErrorFallsThrough) {
  UpdaterHarness h;
  h.supported();
  h.installable = false;
  h.updater->check(true);
  h.http.answer(404, feed(9, kAnyDigest, 10));
  h.settle();
  ASSERT_EQ(h.http.fetches.size(), 2u);
  // The mirror then fails at the transport level; once both sources have failed, a user check ends
  // in failed with the code "check".
  h.http.fetches.back().done(fail("connection refused"));
  h.settle();
  EXPECT_EQ(h.phase(), "failed");
  EXPECT_EQ(h.updater->state()["failure"], "check");
}

TEST(UpdaterTest, APrimaryTimingOutAfterFifteenSecondsGivesWayToTheMirror) {
  UpdaterHarness h;
  h.supported();
  h.installable = false;
  h.updater->check(false);
  // This is an automatic check; at 14999 ms only the primary is out, and at 15000 ms it is
  // cancelled and the mirror is asked.
  h.loop.advance(std::chrono::milliseconds(14999));
  EXPECT_EQ(h.http.fetches.size(), 1u);
  h.loop.advance(std::chrono::milliseconds(1));
  ASSERT_EQ(h.http.fetches.size(), 2u);
  EXPECT_TRUE(*h.http.fetches[0].cancelled);
  h.http.answer(200, feed(9, kAnyDigest, 10));
  h.settle();
  EXPECT_EQ(h.phase(), "available");
}

TEST(UpdaterTest, AnAutomaticCheckThatFindsNothingRestoresTheEarlierPhaseWithoutFailure) {
  UpdaterHarness h;
  h.supported();
  h.updater->check(true);
  h.http.answer(500, "");
  h.settle();
  h.http.answer(500, "");
  h.settle();
  ASSERT_EQ(h.phase(), "failed");
  // After a failed user check, an automatic check that fails on both sources leaves the phase as
  // it was but removes the failure field.
  h.updater->check(false);
  h.http.answer(500, "");
  h.settle();
  h.http.answer(500, "");
  h.settle();
  EXPECT_EQ(h.phase(), "failed");
  EXPECT_FALSE(h.updater->state().contains("failure"));
}

TEST(UpdaterTest, ABuildThatIsNotAPlainIntegerCountsAsZero) {
  // "1.2" is not a plain integer and counts as build 0, so feed build 1 is newer.
  UpdaterHarness h("1.2");
  h.supported();
  h.installable = false;
  h.updater->check(true);
  h.http.answer(200, feed(1, kAnyDigest, 10));
  h.settle();
  EXPECT_EQ(h.phase(), "available");
}

TEST(UpdaterTest, NotInstallableAnnouncesButNeverDownloads) {
  UpdaterHarness h;
  h.supported();
  h.installable = false;
  h.updater->check(false);
  h.http.answer(200, feed(9, kAnyDigest, 10));
  h.settle();
  EXPECT_EQ(h.phase(), "available");
  // download(true) does nothing while the build is not installable.
  h.updater->download(true);
  EXPECT_TRUE(h.http.downloads.empty());
  EXPECT_EQ(h.updater->state()["installable"], false);
}

TEST(UpdaterTest, AutomaticOffWaitsForTheUserAndSwitchingItOnDownloads) {
  UpdaterHarness h;
  h.supported();
  h.settings.set("updates.automatic", false);
  h.updater->check(false);
  h.http.answer(200, feed(9, kAnyDigest, 10));
  h.settle();
  EXPECT_EQ(h.phase(), "available");
  EXPECT_TRUE(h.http.downloads.empty());
  // Switching automatic on both stores the setting and starts the waiting download at once.
  h.updater->set_automatic(true);
  EXPECT_EQ(h.phase(), "downloading");
  EXPECT_TRUE(h.settings.get_bool("updates.automatic"));
}

namespace {

// A check that finds build 9 whose archive is `body`; the download then
// starts on its own.
void find_release(UpdaterHarness& h, const std::string& body, bool user_initiated, std::int64_t size = -1) {
  h.supported();
  h.updater->check(user_initiated);
  // A negative size means the body's own length, so both the feed's size and its digest match
  // body.
  h.http.answer(200, feed(9, sha256_hex(body), size < 0 ? static_cast<std::int64_t>(body.size()) : size));
  h.settle();
  // The download has to begin straight after the check, with no further call.
  ASSERT_EQ(h.phase(), "downloading");
  ASSERT_EQ(h.http.downloads.size(), 1u);
}

bool staging_empty(const UpdaterHarness& h) {
  std::error_code ec;
  // Staging counts as empty when the root is missing or has no entries; the error_code overloads
  // keep a missing root from throwing.
  return !fs::exists(h.config.staging_root, ec) || fs::is_empty(h.config.staging_root, ec);
}

}  // namespace

TEST(UpdaterTest, AVerifiedDownloadIsStagedUnderTheBundlesNameWithOnePercentSteps) {
  UpdaterHarness h;
  h.config.bundle_name = "Vesk Beta";
  // The updater is rebuilt so that the one under test is constructed with the changed bundle_name;
  // installable is fixed to true and the clock to 0.
  h.updater =
      std::make_unique<update::Updater>(update::UpdaterServices{h.loop, h.executor, h.settings, h.http, h.unpacker,
                                                                [] { return true; }, [] { return 0.0; }},
                                        h.config);
  std::vector<double> progress;
  h.updater->on_change = [&] { progress.push_back(h.updater->state()["progress"]); };
  // The padding keeps the body far longer than 100 bytes, so every percent from 1 to 100 is
  // crossed.
  const std::string body = h.archive_for("9") + std::string(1000, 'x');
  find_release(h, body, true);
  EXPECT_EQ(h.http.downloads[0].url, "https://dl.vesk.test/vesk.tar.zst");
  h.http.serve(200, body, 1);
  h.settle();
  EXPECT_EQ(h.phase(), "ready");
  EXPECT_TRUE(h.updater->has_staged_update());
  EXPECT_EQ(*h.updater->staged(), h.config.staging_root / "Vesk Beta");
  EXPECT_TRUE(fs::exists(h.config.staging_root / "Vesk Beta" / "bin/vesk"));
  EXPECT_FALSE(fs::exists(h.config.staging_root / update::kArchiveName));
  // 0 at the start, then one change per percent, then ready.
  std::vector<double> steps;
  for (double p : progress) {
    if (steps.empty() || steps.back() != p) steps.push_back(p);
  }
  EXPECT_EQ(steps.size(), 101u);
  // 104 changes but only 101 distinct steps means checking, available and downloading all carry 0
  // and ready repeats the last percent.
  EXPECT_EQ(progress.size(), 1u /*checking*/ + 1 /*available*/ + 1 /*downloading*/ + 100 + 1 /*ready*/);
  // A check never discards a staged update.
  h.updater->check(true);
  EXPECT_EQ(h.phase(), "ready");
  // No new fetch was issued.
  EXPECT_EQ(h.http.fetches.size(), 1u);
}

TEST(UpdaterTest, DownloadFailuresEndInTheirCodesWithNothingStaged) {
  struct Case {
    const char* name;
    std::function<void(FakeHttp&, const std::string& body)> serve;
    const char* failure;
  };
  // A non-200 status, a length off by one byte in either direction and a wrong digest all end in
  // verify; only a transport error ends in download.
  const std::vector<Case> cases = {
      {"status 404", [](FakeHttp& http, const std::string& body) { http.serve(404, body); }, "verify"},
      {"one byte longer", [](FakeHttp& http, const std::string& body) { http.serve(200, body + "x"); }, "verify"},
      {"one byte shorter",
       [](FakeHttp& http, const std::string& body) { http.serve(200, body.substr(0, body.size() - 1)); }, "verify"},
      {"wrong digest", [](FakeHttp& http, const std::string& body) { http.serve(200, std::string(body.size(), 'z')); },
       "verify"},
      {"transport error",
       [](FakeHttp& http, const std::string& body) {
         auto& h = http.downloads.back().handlers;
         h.on_status(200);
         h.on_data(body.substr(0, 3));
         h.on_end(fail("connection reset"));
       },
       "download"},
  };
  for (const auto& c : cases) {
    // A user-started download ends in failed with its code; an automatic one falls back to
    // available with no failure field.
    for (bool user : {true, false}) {
      UpdaterHarness h;
      const std::string body = h.archive_for("9");
      find_release(h, body, user);
      c.serve(h.http, body);
      h.settle();
      if (user) {
        EXPECT_EQ(h.phase(), "failed") << c.name;
        EXPECT_EQ(h.updater->state()["failure"], c.failure) << c.name;
      } else {
        EXPECT_EQ(h.phase(), "available") << c.name;
        EXPECT_FALSE(h.updater->state().contains("failure")) << c.name;
      }
      EXPECT_FALSE(h.updater->has_staged_update()) << c.name;
      EXPECT_TRUE(staging_empty(h)) << c.name;
      // Every failure is caught before anything is unpacked.
      EXPECT_EQ(h.unpacker.calls, 0) << c.name;
      // The release is kept so that the person can try again.
      EXPECT_EQ(h.updater->state()["build"], 9) << c.name;
    }
  }
}

// on_data accepts exactly the declared size and returns false for the next chunk; the end that
// follows is reported as verify.
TEST(UpdaterTest, AnEndlessBodyIsCutTheMomentItPassesTheSize) {
  UpdaterHarness h;
  const std::string body = h.archive_for("9");
  find_release(h, body, true);
  auto& handlers = h.http.downloads[0].handlers;
  ASSERT_TRUE(handlers.on_status(200));
  EXPECT_TRUE(handlers.on_data(body));
  EXPECT_FALSE(handlers.on_data("more"));
  handlers.on_end({});
  h.settle();
  EXPECT_EQ(h.updater->state()["failure"], "verify");
  EXPECT_TRUE(staging_empty(h));
}

TEST(UpdaterTest, StagedCopiesThatAreNotThisAppsNextBuildAreDiscarded) {
  struct Case {
    const char* name;
    std::function<fs::path(UpdaterHarness&)> bundle;
  };
  // Build 4 is older than 9, "9.0" is not the plain integer 9, and the others change the
  // identifier, the signing key, or a file after signing.
  const std::vector<Case> cases = {
      {"older build in the archive",
       [](UpdaterHarness& h) { return make_signed_bundle(h.release_dir.path() / "x", h.keys, "4"); }},
      {"build 9.0", [](UpdaterHarness& h) { return make_signed_bundle(h.release_dir.path() / "x", h.keys, "9.0"); }},
      {"another identifier",
       [](UpdaterHarness& h) { return make_signed_bundle(h.release_dir.path() / "x", h.keys, "9", "org.other"); }},
      {"another key",
       [](UpdaterHarness& h) {
         Keys other;
         return make_signed_bundle(h.release_dir.path() / "x", other, "9");
       }},
      {"file changed after signing",
       [](UpdaterHarness& h) {
         auto root = make_signed_bundle(h.release_dir.path() / "x", h.keys, "9");
         write_file(root / "bin/vesk", "evil");
         return root;
       }},
      {"file added after signing",
       [](UpdaterHarness& h) {
         auto root = make_signed_bundle(h.release_dir.path() / "x", h.keys, "9");
         write_file(root / "bin/extra", "evil");
         return root;
       }},
      {"file removed after signing",
       [](UpdaterHarness& h) {
         auto root = make_signed_bundle(h.release_dir.path() / "x", h.keys, "9");
         fs::remove(root / "bin/vesk");
         return root;
       }},
  };
  for (const auto& c : cases) {
    UpdaterHarness h;
    const std::string body = "archive";
    // The unpacker is pointed at this bundle, so the downloaded bytes pass the digest check and
    // only the bundle's own checks can reject it.
    h.unpacker.source = c.bundle(h);
    find_release(h, body, true);
    h.http.serve(200, body);
    h.settle();
    // The archive is unpacked exactly once, then rejected with verify and the staging folder
    // emptied.
    EXPECT_EQ(h.unpacker.calls, 1) << c.name;
    EXPECT_EQ(h.phase(), "failed") << c.name;
    EXPECT_EQ(h.updater->state()["failure"], "verify") << c.name;
    EXPECT_TRUE(staging_empty(h)) << c.name;
  }
}

TEST(UpdaterTest, ACheckDuringADownloadChangesNothing) {
  UpdaterHarness h;
  const std::string body = h.archive_for("9");
  find_release(h, body, true);
  const Json before = h.updater->state();
  h.updater->check(true);
  // Neither the state nor the fetch count changes.
  EXPECT_EQ(h.updater->state(), before);
  EXPECT_EQ(h.http.fetches.size(), 1u);
}

TEST(UpdaterTest, StagingReplacesWhatAnEarlierRunLeft) {
  UpdaterHarness h;
  // A stale folder under the bundle name and a half-written archive are left at the staging root
  // before the run.
  write_file(h.config.staging_root / "Vesk" / "stale", "left over");
  write_file(h.config.staging_root / update::kArchiveName, "half");
  const std::string body = h.archive_for("9");
  find_release(h, body, true);
  h.http.serve(200, body);
  h.settle();
  EXPECT_EQ(h.phase(), "ready");
  EXPECT_FALSE(fs::exists(h.config.staging_root / "Vesk" / "stale"));
}

TEST(UpdaterTest, RedirectsOnlyToTheUpdateDomain) {
  UpdaterHarness h;
  const std::string body = h.archive_for("9");
  find_release(h, body, true);
  // The feed fetch and the download must both accept an https subdomain of the update domain and
  // refuse another host or plain http.
  for (auto* rule : {&h.http.fetches[0].redirects, &h.http.downloads[0].redirects}) {
    EXPECT_TRUE((*rule)("https://cdn.vesk.test/a"));
    EXPECT_FALSE((*rule)("https://evil.test/a"));
    EXPECT_FALSE((*rule)("http://cdn.vesk.test/a"));
  }
}

TEST(UpdaterTest, AShorterFeedLimitIsTheOneWaitedFor) {
  UpdaterHarness h;
  h.config.feed_timeout = std::chrono::seconds(2);
  // Rebuilt so that the 2 s feed_timeout is the one in use.
  h.updater = std::make_unique<update::Updater>(
      update::UpdaterServices{h.loop, h.executor, h.settings, h.http, h.unpacker, [&h] { return h.installable; },
                              [&h] { return h.now_ms; }},
      h.config);
  h.supported();
  h.installable = false;
  h.updater->check(true);
  ASSERT_EQ(h.http.fetches.size(), 1u);
  EXPECT_EQ(h.http.fetches[0].timeout, std::chrono::seconds(2));
  // One nanosecond short of 2 s there is still no fallback; the mirror then gets the same 2 s
  // limit.
  h.loop.advance(std::chrono::seconds(2) - std::chrono::nanoseconds(1));
  EXPECT_EQ(h.http.fetches.size(), 1u);
  h.loop.advance(std::chrono::nanoseconds(1));
  ASSERT_EQ(h.http.fetches.size(), 2u);
  EXPECT_EQ(h.http.fetches[1].url, "https://mirror.vesk.test/download/macos.json");
  EXPECT_EQ(h.http.fetches[1].timeout, std::chrono::seconds(2));
}

TEST(UpdaterTest, AnAnswerAfterTheDeadlineCountsOnlyOnce) {
  UpdaterHarness h;
  h.supported();
  h.installable = false;
  h.updater->check(true);
  h.loop.advance(std::chrono::seconds(15));
  ASSERT_EQ(h.http.fetches.size(), 2u);
  // The primary's late answer, before its request was dropped.
  h.http.fetches[0].done(platform::HttpResponse{200, feed(9, kAnyDigest, 10)});
  h.settle();
  // The late primary answer starts no further fetch and does not end the check; only the mirror's
  // build 8 counts.
  EXPECT_EQ(h.http.fetches.size(), 2u);
  EXPECT_EQ(h.phase(), "checking");
  h.http.answer(200, feed(8, kAnyDigest, 10));
  h.settle();
  EXPECT_EQ(h.updater->state()["build"], 8);
}

// A server that trickles the archive (a byte every 20 seconds stays under any
// idle limit) fails the download by its pace: after a first minute for the
// connection, the bytes must keep up with 16 KiB/s on average.
TEST(UpdaterTest, ADownloadThatFallsBehindItsPaceFailsAsADownload) {
  for (bool user : {true, false}) {
    UpdaterHarness h;
    const std::string body = h.archive_for("9") + std::string(2 << 20, 'x');
    find_release(h, body, user);
    auto& handlers = h.http.downloads[0].handlers;
    ASSERT_TRUE(handlers.on_status(200));
    std::size_t sent = 0;
    // Single bytes arrive at 20, 40, 60, 80 and 100 s, and the phase stays downloading after each.
    for (int second = 20; second < 120; second += 20) {
      h.loop.advance(std::chrono::seconds(20));
      ASSERT_TRUE(handlers.on_data(body.substr(sent++, 1))) << second;
      h.settle();
      ASSERT_EQ(h.phase(), "downloading") << second;
    }
    // At 120 s the five bytes are far below 60 s × 16 KiB = 983040 bytes, so the download is
    // cancelled.
    h.loop.advance(std::chrono::seconds(20));
    h.settle();
    EXPECT_TRUE(*h.http.downloads[0].cancelled) << user;
    EXPECT_EQ(h.phase(), user ? "failed" : "available") << user;
    EXPECT_EQ(h.updater->state().value("failure", ""), user ? "download" : "") << user;
    EXPECT_TRUE(staging_empty(h)) << user;
    EXPECT_EQ(h.unpacker.calls, 0) << user;
    // The updater is free again: a manual check goes out.
    h.updater->check(true);
    EXPECT_EQ(h.phase(), "checking") << user;
    // Two fetches: the original check and this new one.
    EXPECT_EQ(h.http.fetches.size(), 2u) << user;
  }
}

TEST(UpdaterTest, TheDownloadPaceIsAnAverageOverEveryWindowAfterTheFirst) {
  // By the second check (120 s) 60 s at 16 KiB/s must have arrived; the test
  // gives it exactly that, or one byte less, just before.
  struct Case {
    const char* name;
    std::size_t by_120s;
    const char* phase_after;
  };
  // 60 s at 16 KiB/s is 983040 bytes.
  const std::size_t needed = 60 * 16 * 1024;
  const std::vector<Case> cases = {
      {"exactly at the pace", needed, "downloading"},
      {"one byte behind", needed - 1, "failed"},
  };
  for (const auto& c : cases) {
    UpdaterHarness h;
    const std::string body = h.archive_for("9") + std::string(needed + 1000, 'x');
    find_release(h, body, true);
    auto& handlers = h.http.downloads[0].handlers;
    ASSERT_TRUE(handlers.on_status(200));
    // Nothing at all in the first minute is no failure.
    h.loop.advance(std::chrono::seconds(60));
    h.settle();
    ASSERT_EQ(h.phase(), "downloading") << c.name;
    // At 119 s, c.by_120s bytes arrive one second before the check at 120 s.
    h.loop.advance(std::chrono::seconds(59));
    ASSERT_TRUE(handlers.on_data(body.substr(0, c.by_120s))) << c.name;
    h.loop.advance(std::chrono::seconds(1));
    h.settle();
    // Exactly 983040 bytes keeps the download going, and 983039 fails it as download.
    EXPECT_EQ(h.phase(), c.phase_after) << c.name;
    if (std::string(c.phase_after) == "failed") {
      EXPECT_EQ(h.updater->state()["failure"], "download") << c.name;
      continue;
    }
    // A download that keeps its pace ends normally, and a late timer does
    // not touch what was staged.
    ASSERT_TRUE(handlers.on_data(body.substr(c.by_120s))) << c.name;
    handlers.on_end({});
    h.settle();
    EXPECT_EQ(h.phase(), "ready") << c.name;
    h.loop.advance(std::chrono::minutes(10));
    h.settle();
    EXPECT_EQ(h.phase(), "ready") << c.name;
    EXPECT_TRUE(h.updater->has_staged_update()) << c.name;
  }
}
