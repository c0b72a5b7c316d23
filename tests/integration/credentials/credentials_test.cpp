// Credential requests against the session's real Secret Service
// (gnome-keyring in scripts/session.sh), many of them in flight at once.
#include <gtest/gtest.h>
#include <glib.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/turn_until.h"
#include "base/executor.h"
#include "bridge/credentials.h"
#include "linux/glib_loop.h"
#include "linux/libsecret_store.h"

namespace vesk::linux_ui {
namespace {

using testing::turn_until;
// The keyring answers a burst of requests one by one; give it time.
constexpr unsigned kKeyringPatience = 120;

class KeyringCredentials : public ::testing::Test {
 protected:
  // Every answer, in the order the requests were made.
  struct Answer {
    bool given = false;
    std::optional<Json> value;
    std::optional<std::string> error;
  };

  void SetUp() override {
    // A profile of our own keeps these items apart from anything else.
    credentials = std::make_unique<bridge::Credentials>(
        executor, std::make_shared<LibsecretStore>(), "integration-test",
        [](std::string_view s) { return std::string(s); }, [] { return bridge::WebViews{}; });
  }
  void TearDown() override {
    send({{"operation", "write"}, {"value", ""}});
    send({{"operation", "write"}, {"value", ""}, {"namespace", "background"}});
    turn_until([this] { return all_answered(); }, kKeyringPatience);
  }

  std::size_t send(bridge::Request request) {
    requests.push_back(request);
    answers.push_back(std::make_shared<Answer>());
    auto answer = answers.back();
    credentials->handle(request, nullptr,
                        bridge::Reply([answer](std::optional<Json> v, std::optional<std::string> e) {
                          answer->given = true;
                          answer->value = std::move(v);
                          answer->error = std::move(e);
                        }));
    return answers.size() - 1;
  }
  bool all_answered() const {
    for (const auto& a : answers)
      if (!a->given) return false;
    return true;
  }

  GlibLoop loop;
  Executor executor{loop, 2};
  std::unique_ptr<bridge::Credentials> credentials;
  std::vector<bridge::Request> requests;
  std::vector<std::shared_ptr<Answer>> answers;
};

TEST_F(KeyringCredentials, MixedRequestsInFlightTogetherAllSucceedInTheirOrder) {
  // Writes, deletes and reads of both slots, all posted before any answer:
  // the keyring works, so none of them may be reported as a failure.
  for (int round = 0; round < 12; ++round) {
    for (const char* name_space : {"", "background"}) {
      bridge::Request ns;
      if (*name_space) ns["namespace"] = name_space;
      auto with = [&ns](bridge::Request r) {
        r.insert(ns.begin(), ns.end());
        return r;
      };
      send(with({{"operation", "write"}, {"value", "v" + std::to_string(round)}}));
      send(with({{"operation", "read"}}));
      send(with({{"operation", "write"}, {"value", ""}}));
      send(with({{"operation", "read"}}));
      send(with({{"operation", "write"}, {"value", "w" + std::to_string(round)}}));
    }
  }
  ASSERT_TRUE(turn_until([this] { return all_answered(); }, kKeyringPatience));
  int failures = 0;
  for (std::size_t i = 0; i < answers.size(); ++i) {
    const auto& a = *answers[i];
    if (a.error) {
      ++failures;
      ADD_FAILURE() << "request " << i << " (" << requests[i].at("operation") << ") failed: " << *a.error;
      continue;
    }
    // Each read follows a write of the same slot, and sees just that write.
    if (requests[i].at("operation") == "read") EXPECT_EQ(a.value, Json(requests[i - 1].at("value"))) << i;
    else EXPECT_EQ(a.value, Json(true)) << i;
  }
  EXPECT_EQ(failures, 0);

  const auto plain = send({{"operation", "read"}});
  const auto background = send({{"operation", "read"}, {"namespace", "background"}});
  ASSERT_TRUE(turn_until([this] { return all_answered(); }, kKeyringPatience));
  EXPECT_EQ(answers[plain]->value, Json("w11"));
  EXPECT_EQ(answers[background]->value, Json("w11"));
}

}  // namespace
}  // namespace vesk::linux_ui

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
    std::fprintf(stderr, "integration_credentials needs a session bus with a Secret Service (scripts/session.sh)\n");
    return 1;
  }
  return RUN_ALL_TESTS();
}
