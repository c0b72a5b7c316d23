/*
 * Drives Credentials through its handle entry point with an in-memory or a gated SecretStore, an
 * Executor for background work and a ManualLoop, checking service naming per namespace and
 * profile, the read/write/delete round trip, request validation, the byte limit, localized store
 * errors, change events to the other web views and per-slot ordering. Each call posts a request,
 * waits for the executor to go idle, then drains the loop so that a reply delivered there has
 * already run when the Answer is inspected. Store contents are checked directly through the fake
 * stores' public maps.
 */
#include "bridge/credentials.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "base/manual_loop.h"
#include "support/fake_web_view.h"

namespace vesk::bridge {
namespace {

using platform::SecretStore;
using testing::FakeWebView;

// Keeps secrets in a map keyed by the (service, account) pair. Setting broken makes every
// operation report Failed without touching the map, so store failures can be switched on and off
// in the middle of a test.
class MemoryStore : public SecretStore {
 public:
  ReadResult read(const std::string& s, const std::string& a) override {
    if (broken) return {Status::Failed, {}};
    auto it = items.find({s, a});
    if (it == items.end()) return {Status::NotFound, {}};
    return {Status::Ok, it->second};
  }
  Status write(const std::string& s, const std::string& a, const std::string& d) override {
    if (broken) return Status::Failed;
    items[{s, a}] = d;
    return Status::Ok;
  }
  Status remove(const std::string& s, const std::string& a) override {
    if (broken) return Status::Failed;
    // erase returns the number of entries removed, so removing an absent key yields NotFound
    // rather than Ok.
    return items.erase({s, a}) ? Status::Ok : Status::NotFound;
  }
  std::map<std::pair<std::string, std::string>, std::string> items;
  bool broken = false;
};

// Records what a reply delivered; calls counts invocations so a test can check that exactly one
// answer arrived.
struct Answer {
  int calls = 0;
  std::optional<Json> value;
  std::optional<std::string> error;
};

class CredentialsTest : public ::testing::Test {
 protected:
  // Binds to the fixture's executor and, unless another store is passed, the shared MemoryStore.
  // The localizer prefixes 'L:', so tests can tell localized texts from fixed ones. The view
  // getter exposes workspace, settings and an absent third view.
  Credentials make(std::optional<std::string> profile = std::nullopt,
                   std::shared_ptr<SecretStore> with = nullptr) {
    return Credentials(
        executor, with ? with : store, std::move(profile), [](std::string_view s) { return "L:" + std::string(s); },
        [this] { return WebViews{&workspace, &settings, nullptr}; });
  }
  Answer call(Credentials& c, Request r, platform::WebView* from) {
    // Held by shared_ptr because the reply can run after handle returns, on the loop; the lambda's
    // copy keeps the Answer alive until then.
    auto answer = std::make_shared<Answer>();
    c.handle(r, from, Reply([answer, this](std::optional<Json> v, std::optional<std::string> e) {
      ++answer->calls;
      answer->value = v;
      answer->error = e;
      order.push_back("reply");
    }));
    // Background work, then its hand-off to the main loop.
    executor.wait_idle();
    loop.run_until_idle();
    return *answer;
  }
  // Declared before executor, which is built from it, so the loop is constructed first and
  // destroyed after the executor.
  ManualLoop loop;
  std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>();
  Executor executor{loop, 2};
  FakeWebView workspace, settings;
  std::vector<std::string> order;
};

// No namespace maps to the direct-kt service, a lowercase namespace gets its own service, and a
// profile appends '.profile.<name>'. A capitalised or empty namespace yields nullopt.
TEST(CredentialService, NamesPerNamespaceAndProfile) {
  EXPECT_EQ(credential_service(std::nullopt, std::nullopt), "app.vesk.desktop.direct-kt.v1");
  EXPECT_EQ(credential_service("background", std::nullopt), "app.vesk.desktop.background.v1");
  EXPECT_EQ(credential_service("background", "work"), "app.vesk.desktop.background.v1.profile.work");
  EXPECT_EQ(credential_service(std::nullopt, "work"), "app.vesk.desktop.direct-kt.v1.profile.work");
  EXPECT_EQ(credential_service("Background", std::nullopt), std::nullopt);
  EXPECT_EQ(credential_service("", std::nullopt), std::nullopt);
}

TEST_F(CredentialsTest, ReadWriteDeleteRoundTrip) {
  auto c = make();
  // An empty slot reads as the empty string, not as an error.
  EXPECT_EQ(call(c, {{"operation", "read"}}, &workspace).value, Json(""));
  // The value is stored and returned byte for byte, including multibyte UTF-8.
  EXPECT_EQ(call(c, {{"operation", "write"}, {"value", "token \xE2\x9C\x93"}}, &workspace).value, Json(true));
  EXPECT_EQ(call(c, {{"operation", "read"}}, &workspace).value, Json("token \xE2\x9C\x93"));
  // The background namespace is a separate service, so it does not see the value just written.
  EXPECT_EQ(call(c, {{"operation", "read"}, {"namespace", "background"}}, &workspace).value, Json(""));
  // Writing an empty value deletes the slot, which is why the store map ends up empty.
  EXPECT_EQ(call(c, {{"operation", "write"}, {"value", ""}}, &workspace).value, Json(true));
  EXPECT_TRUE(store->items.empty());
  // Deleting an empty slot still succeeds.
  EXPECT_EQ(call(c, {{"operation", "write"}, {"value", ""}}, &workspace).value, Json(true));
}

TEST_F(CredentialsTest, InvalidRequestsChangeNothing) {
  auto c = make();
  // This seeded slot shows that rejected requests leave existing data untouched.
  store->items[{"app.vesk.desktop.direct-kt.v1", "active"}] = "kept";
  struct Case {
    Request request;
    const char* error;
  } cases[] = {
      {{{"operation", "read"}, {"namespace", "Background"}}, "Invalid credential namespace"},
      {{{"operation", "write"}, {"value", "x"}, {"namespace", "other"}}, "Invalid credential namespace"},
      {{}, "Invalid credential operation"},
      {{{"operation", "delete"}}, "Invalid credential operation"},
      {{{"operation", "write"}}, "Invalid credential operation"},
      {{{"operation", "write"}, {"value", std::string(kMaxCredentialBytes + 1, 'x')}}, "Invalid credential operation"},
  };
  // Each bad request must get exactly one reply with the fixed, unlocalized text (no 'L:' prefix),
  // and must reach neither the store nor any view.
  for (const auto& k : cases) {
    auto a = call(c, k.request, &workspace);
    EXPECT_EQ(a.calls, 1);
    EXPECT_EQ(a.error, k.error);
  }
  EXPECT_EQ(store->items.size(), 1u);
  EXPECT_EQ((store->items[{"app.vesk.desktop.direct-kt.v1", "active"}]), "kept");
  EXPECT_TRUE(workspace.scripts.empty());
  EXPECT_TRUE(settings.scripts.empty());
}

TEST_F(CredentialsTest, LimitIsCountedInUtf8Bytes) {
  auto c = make();
  std::string exact;
  while (exact.size() + 3 <= kMaxCredentialBytes) exact += "\xE6\x97\xA5";  // 3 bytes each
  // Pads with ASCII to exactly kMaxCredentialBytes bytes. If the limit were 10, the loop adds
  // three 3-byte characters (9 bytes), stops because 9+3 > 10, and one 'a' makes 10.
  exact += std::string(kMaxCredentialBytes - exact.size(), 'a');
  ASSERT_EQ(exact.size(), kMaxCredentialBytes);
  // A value of exactly the limit is accepted and one more byte is rejected, so the limit counts
  // bytes, not characters.
  EXPECT_EQ(call(c, {{"operation", "write"}, {"value", exact}}, &workspace).value, Json(true));
  EXPECT_EQ(call(c, {{"operation", "write"}, {"value", exact + "b"}}, &workspace).error, "Invalid credential operation");
  // The rejected write left the earlier value in place.
  EXPECT_EQ(call(c, {{"operation", "read"}}, &workspace).value, Json(exact));
}

TEST_F(CredentialsTest, StoreFailuresAreLocalizedErrorsNeverSuccess) {
  auto c = make();
  // With every store call failing, each failure must come back as localized text (the 'L:' prefix)
  // and never as a success value.
  store->broken = true;
  EXPECT_EQ(call(c, {{"operation", "read"}}, &workspace).error, "L:Cannot restore secure credentials");
  EXPECT_EQ(call(c, {{"operation", "write"}, {"value", "x"}}, &workspace).error, "L:Cannot save secure credentials");
  // A delete, written as an empty value, reports the save message when it fails.
  EXPECT_EQ(call(c, {{"operation", "write"}, {"value", ""}}, &workspace).error, "L:Cannot save secure credentials");
  // A failed write broadcasts nothing to the other views.
  EXPECT_TRUE(settings.scripts.empty());
  store->broken = false;
  // Stored bytes that the read cannot return as a reply string also produce the restore error
  // rather than a value.
  store->items[{"app.vesk.desktop.direct-kt.v1", "active"}] = "\xFF\xFE";
  EXPECT_EQ(call(c, {{"operation", "read"}}, &workspace).error, "L:Cannot restore secure credentials");
}

TEST_F(CredentialsTest, WritesNotifyTheOtherViewsAfterTheReply) {
  auto c = make();
  // A write sent from settings notifies only the other view; the sender's own page gets no event.
  call(c, {{"operation", "write"}, {"value", "a"}}, &settings);
  EXPECT_EQ(workspace.scripts, std::vector<std::string>{"window.dispatchEvent(new Event('vesk-credentials-changed'))"});
  EXPECT_TRUE(settings.scripts.empty());
  // Reads never broadcast, so workspace still holds a single script.
  call(c, {{"operation", "read"}}, &settings);
  EXPECT_EQ(workspace.scripts.size(), 1u);
}

TEST_F(CredentialsTest, ProfilesNeverShareASlot) {
  auto plain = make();
  auto work = make("work");
  call(work, {{"operation", "write"}, {"value", "work-token"}}, &workspace);
  EXPECT_EQ(call(plain, {{"operation", "read"}}, &workspace).value, Json(""));
  EXPECT_EQ(call(work, {{"operation", "read"}}, &workspace).value, Json("work-token"));
  // The profile suffix lands in the stored service name, which is why the unprofiled instance read
  // an empty slot.
  EXPECT_TRUE(store->items.contains({"app.vesk.desktop.direct-kt.v1.profile.work", "active"}));
}

// A store whose write to one service waits until the test lets it go, and
// that notes every call that starts while another on the same service runs.
class GatedStore : public SecretStore {
 public:
  // Items are keyed by service alone and the account is ignored, so each namespace is one slot
  // here.
  ReadResult read(const std::string& s, const std::string& a) override {
    enter(s, "read");
    ReadResult r;
    {
      std::lock_guard lock(m);
      auto it = items.find(s);
      r = it == items.end() ? ReadResult{Status::NotFound, {}} : ReadResult{Status::Ok, it->second};
    }
    leave(s);
    return r;
  }
  Status write(const std::string& s, const std::string& a, const std::string& d) override {
    enter(s, "write " + d);
    // Only writes to the gated service block. They set write_waiting so the test knows the write
    // has reached the store, then wait until release.
    if (s == gated) {
      std::unique_lock lock(m);
      write_waiting = true;
      cv.notify_all();
      cv.wait(lock, [this] { return released; });
    }
    {
      std::lock_guard lock(m);
      items[s] = d;
    }
    leave(s);
    return Status::Ok;
  }
  Status remove(const std::string& s, const std::string& a) override {
    enter(s, "remove");
    Status st;
    {
      std::lock_guard lock(m);
      st = items.erase(s) ? Status::Ok : Status::NotFound;
    }
    leave(s);
    return st;
  }
  // Blocks the test thread until a gated write is inside the store.
  void wait_for_write() {
    std::unique_lock lock(m);
    cv.wait(lock, [this] { return write_waiting; });
  }
  void release() {
    std::lock_guard lock(m);
    released = true;
    cv.notify_all();
  }
  std::vector<std::string> calls() {
    std::lock_guard lock(m);
    return log;
  }

  std::string gated;
  std::vector<std::string> overlaps;
  std::map<std::string, std::string> items;

 private:
  // Logs the call. If the service already has a call in progress, busy.insert fails and the call
  // is recorded in overlaps.
  void enter(const std::string& s, const std::string& what) {
    std::lock_guard lock(m);
    log.push_back(s + ": " + what);
    if (!busy.insert(s).second) overlaps.push_back(s + ": " + what);
  }
  void leave(const std::string& s) {
    std::lock_guard lock(m);
    busy.erase(s);
  }
  std::mutex m;
  std::condition_variable cv;
  bool write_waiting = false;
  bool released = false;
  std::set<std::string> busy;
  std::vector<std::string> log;
};

// Requests for one slot must reach the store one after another and in posting order, while a
// request for another slot may pass them.
TEST_F(CredentialsTest, OneSlotsRequestsReachTheStoreOneAtATimeInOrder) {
  auto gated = std::make_shared<GatedStore>();
  gated->gated = "app.vesk.desktop.direct-kt.v1";
  auto c = make(std::nullopt, gated);
  std::vector<std::string> answers;
  auto post = [&](Request r) {
    c.handle(r, &workspace, Reply([&answers](std::optional<Json> v, std::optional<std::string> e) {
               answers.push_back(e ? "error " + *e : v->dump());
             }));
  };
  // This write holds its slot inside the store until release.
  post({{"operation", "write"}, {"value", "kept"}});
  gated->wait_for_write();
  // A delete and a read of the same slot while the write is held, and a read
  // of the other slot, which passes them.
  post({{"operation", "write"}, {"value", ""}});
  post({{"operation", "read"}});
  post({{"operation", "read"}, {"namespace", "background"}});
  // Spins the loop until the first reply arrives; while the write is held, only the background
  // read can answer.
  while (answers.empty()) {
    loop.run_until_idle();
    std::this_thread::yield();
  }
  // Only that read has answered, with an empty string dumped as JSON.
  EXPECT_EQ(answers, std::vector<std::string>{"\"\""});
  // The store has seen just the held write and the other slot's read; the queued delete and read
  // have not started.
  EXPECT_EQ(gated->calls().size(), 2u) << "the held slot took another request";
  gated->release();
  executor.wait_idle();
  loop.run_until_idle();
  EXPECT_EQ(gated->overlaps, std::vector<std::string>{});
  // After release, the delete and then the read follow the write in posting order.
  EXPECT_EQ(gated->calls(), (std::vector<std::string>{"app.vesk.desktop.direct-kt.v1: write kept",
                                                      "app.vesk.desktop.background.v1: read",
                                                      "app.vesk.desktop.direct-kt.v1: remove",
                                                      "app.vesk.desktop.direct-kt.v1: read"}));
  // Replies come in completion order: the background read, the write, the delete, then a read that
  // finds the slot emptied.
  EXPECT_EQ(answers, (std::vector<std::string>{"\"\"", "true", "true", "\"\""}));
}

}  // namespace
}  // namespace vesk::bridge
