#include "bridge/credentials_install.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "support/fake_host.h"

namespace vesk::bridge {
namespace {

class RecordingStore : public platform::SecretStore {
 public:
  ReadResult read(const std::string& s, const std::string& a) override {
    std::lock_guard lock(mutex);
    auto it = items.find({s, a});
    if (it == items.end()) return {Status::NotFound, {}};
    return {Status::Ok, it->second};
  }
  Status write(const std::string& s, const std::string& a, const std::string& d) override {
    std::lock_guard lock(mutex);
    items[{s, a}] = d;
    return Status::Ok;
  }
  Status remove(const std::string& s, const std::string& a) override {
    std::lock_guard lock(mutex);
    return items.erase({s, a}) ? Status::Ok : Status::NotFound;
  }
  std::mutex mutex;
  std::map<std::pair<std::string, std::string>, std::string> items;
};

// Turns the manual loop until the handler answered; the store's calls run on
// worker threads, so their hand-off may take a moment of real time.
void settle(testing::FakeHost& host, const testing::FakeHost::Answer& answer) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (answer.calls == 0 && std::chrono::steady_clock::now() < give_up) {
    host.loop_.run_until_idle();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

TEST(CredentialsInstall, AnswersUnderTheHostsProfileAndTellsTheOtherViews) {
  testing::FakeHost host;
  host.profile_ = "work";
  auto store = std::make_shared<RecordingStore>();
  auto installed = install_credentials(host, store);

  auto wrote = host.post("veskCredentials", Json{{"operation", "write"}, {"value", "token"}}, &host.settings_view);
  settle(host, *wrote);
  EXPECT_EQ(wrote->value, Json(true));
  EXPECT_EQ(store->items.at({"app.vesk.desktop.direct-kt.v1.profile.work", "active"}), "token");
  // The page that wrote learns from its reply; the workspace from an event.
  EXPECT_TRUE(host.settings_view.scripts.empty());
  ASSERT_EQ(host.workspace.scripts.size(), 1u);
  EXPECT_NE(host.workspace.scripts[0].find("vesk-credentials-changed"), std::string::npos);

  auto bad = host.post("veskCredentials", Json{{"operation", "read"}, {"namespace", "other"}}, &host.workspace);
  settle(host, *bad);
  EXPECT_EQ(bad->error, "Invalid credential namespace");
}

TEST(CredentialsInstall, NothingAnswersOnceUninstalled) {
  testing::FakeHost host;
  auto installed = install_credentials(host, std::make_shared<RecordingStore>());
  installed.reset();
  auto answer = host.post("veskCredentials", Json{{"operation", "read"}}, &host.workspace);
  host.loop_.run_until_idle();
  // The reply is answered exactly once, never left hanging: empty, as a
  // request is answered whose answerer is gone.
  EXPECT_EQ(answer->calls, 1);
  EXPECT_FALSE(answer->value.has_value());
  EXPECT_FALSE(answer->error.has_value());
}

}  // namespace
}  // namespace vesk::bridge
