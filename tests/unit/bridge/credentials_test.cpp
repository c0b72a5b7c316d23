#include "bridge/credentials.h"

#include <gtest/gtest.h>

#include <map>

#include "base/manual_loop.h"
#include "support/fake_web_view.h"

namespace vesk::bridge {
namespace {

using platform::SecretStore;
using testing::FakeWebView;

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
    return items.erase({s, a}) ? Status::Ok : Status::NotFound;
  }
  std::map<std::pair<std::string, std::string>, std::string> items;
  bool broken = false;
};

struct Answer {
  int calls = 0;
  std::optional<Json> value;
  std::optional<std::string> error;
};

class CredentialsTest : public ::testing::Test {
 protected:
  Credentials make(std::optional<std::string> profile = std::nullopt) {
    return Credentials(
        loop, store, std::move(profile), [](std::string_view s) { return "L:" + std::string(s); },
        [this] { return WebViews{&workspace, &settings, nullptr}; },
        [this](std::function<void()> work) { pending.push_back(std::move(work)); });
  }
  Answer call(Credentials& c, Request r, platform::WebView* from) {
    auto answer = std::make_shared<Answer>();
    c.handle(r, from, Reply([answer, this](std::optional<Json> v, std::optional<std::string> e) {
      ++answer->calls;
      answer->value = v;
      answer->error = e;
      order.push_back("reply");
    }));
    // Background work, then its hand-off to the main loop.
    for (auto& work : pending) work();
    pending.clear();
    loop.run_until_idle();
    return *answer;
  }
  ManualLoop loop;
  std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>();
  FakeWebView workspace, settings;
  std::vector<std::function<void()>> pending;
  std::vector<std::string> order;
};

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
  EXPECT_EQ(call(c, {{"operation", "read"}}, &workspace).value, Json(""));
  EXPECT_EQ(call(c, {{"operation", "write"}, {"value", "token \xE2\x9C\x93"}}, &workspace).value, Json(true));
  EXPECT_EQ(call(c, {{"operation", "read"}}, &workspace).value, Json("token \xE2\x9C\x93"));
  EXPECT_EQ(call(c, {{"operation", "read"}, {"namespace", "background"}}, &workspace).value, Json(""));
  EXPECT_EQ(call(c, {{"operation", "write"}, {"value", ""}}, &workspace).value, Json(true));
  EXPECT_TRUE(store->items.empty());
  // Deleting an empty slot still succeeds.
  EXPECT_EQ(call(c, {{"operation", "write"}, {"value", ""}}, &workspace).value, Json(true));
}

TEST_F(CredentialsTest, InvalidRequestsChangeNothing) {
  auto c = make();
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
  exact += std::string(kMaxCredentialBytes - exact.size(), 'a');
  ASSERT_EQ(exact.size(), kMaxCredentialBytes);
  EXPECT_EQ(call(c, {{"operation", "write"}, {"value", exact}}, &workspace).value, Json(true));
  EXPECT_EQ(call(c, {{"operation", "write"}, {"value", exact + "b"}}, &workspace).error, "Invalid credential operation");
  EXPECT_EQ(call(c, {{"operation", "read"}}, &workspace).value, Json(exact));
}

TEST_F(CredentialsTest, StoreFailuresAreLocalizedErrorsNeverSuccess) {
  auto c = make();
  store->broken = true;
  EXPECT_EQ(call(c, {{"operation", "read"}}, &workspace).error, "L:Cannot restore secure credentials");
  EXPECT_EQ(call(c, {{"operation", "write"}, {"value", "x"}}, &workspace).error, "L:Cannot save secure credentials");
  EXPECT_EQ(call(c, {{"operation", "write"}, {"value", ""}}, &workspace).error, "L:Cannot save secure credentials");
  EXPECT_TRUE(settings.scripts.empty());
  store->broken = false;
  store->items[{"app.vesk.desktop.direct-kt.v1", "active"}] = "\xFF\xFE";
  EXPECT_EQ(call(c, {{"operation", "read"}}, &workspace).error, "L:Cannot restore secure credentials");
}

TEST_F(CredentialsTest, WritesNotifyTheOtherViewsAfterTheReply) {
  auto c = make();
  call(c, {{"operation", "write"}, {"value", "a"}}, &settings);
  EXPECT_EQ(workspace.scripts, std::vector<std::string>{"window.dispatchEvent(new Event('vesk-credentials-changed'))"});
  EXPECT_TRUE(settings.scripts.empty());
  call(c, {{"operation", "read"}}, &settings);
  EXPECT_EQ(workspace.scripts.size(), 1u);
}

TEST_F(CredentialsTest, ProfilesNeverShareASlot) {
  auto plain = make();
  auto work = make("work");
  call(work, {{"operation", "write"}, {"value", "work-token"}}, &workspace);
  EXPECT_EQ(call(plain, {{"operation", "read"}}, &workspace).value, Json(""));
  EXPECT_EQ(call(work, {{"operation", "read"}}, &workspace).value, Json("work-token"));
  EXPECT_TRUE(store->items.contains({"app.vesk.desktop.direct-kt.v1.profile.work", "active"}));
}

}  // namespace
}  // namespace vesk::bridge
