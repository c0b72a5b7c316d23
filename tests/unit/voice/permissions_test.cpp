/*
 * Tests consent_permissions, which asks through a consent prompt and keeps the answers in a
 * ConsentStore. Answers reach Permissions through the ManualLoop, so each answer is followed by
 * run_until_idle before the next question can appear. A request asks only what has no stored
 * answer and calls done once at the end.
 */
#include "voice/permissions.h"

#include <gtest/gtest.h>

#include "base/manual_loop.h"
#include "support/fake_consent_prompt.h"

namespace vesk::voice {
namespace {

using platform::ConsentKind;

struct PermissionsTest : ::testing::Test {
  ManualLoop loop;
  bridge::ConsentStore consent;
  testing::FakeConsentPrompt prompt{loop};
  // Built from consent and prompt, which are declared above it and so already exist.
  Permissions permissions = consent_permissions(consent, prompt);
  int done = 0;

  void request() {
    permissions.request([this] { ++done; });
  }
};

TEST_F(PermissionsTest, AsksForTheMicrophoneThenSpeechAndKeepsBothAnswers) {
  request();
  ASSERT_EQ(prompt.questions.size(), 1u);
  EXPECT_EQ(prompt.questions[0].kind, ConsentKind::microphone);

  prompt.answer(true);
  loop.run_until_idle();
  // The second question only after the first answer.
  ASSERT_EQ(prompt.questions.size(), 1u);
  EXPECT_EQ(prompt.questions[0].kind, ConsentKind::speech);
  EXPECT_EQ(done, 0);

  prompt.answer(false);
  loop.run_until_idle();
  EXPECT_EQ(done, 1);
  EXPECT_EQ(permissions.microphone(), "allowed");
  // A denied answer still completes the request and is kept as "denied".
  EXPECT_EQ(permissions.speech(), "denied");
  EXPECT_EQ(consent.state("microphone"), "allowed");
}

// A stored denial counts as an answer, so a denied microphone is not asked again. With both
// answers stored, done runs without any question.
TEST_F(PermissionsTest, AsksOnlyWhatHasNoAnswerYet) {
  struct Case {
    const char* microphone;  // nullptr: not asked
    const char* speech;
    std::vector<ConsentKind> asked;
  };
  const Case cases[] = {
      {"allowed", "denied", {}},
      {"denied", nullptr, {ConsentKind::speech}},
      {nullptr, "allowed", {ConsentKind::microphone}},
  };
  for (const auto& c : cases) {
    bridge::ConsentStore store;
    testing::FakeConsentPrompt questions{loop};
    if (c.microphone) store.set("microphone", std::string(c.microphone) == "allowed");
    if (c.speech) store.set("speech", std::string(c.speech) == "allowed");
    auto p = consent_permissions(store, questions);
    int finished = 0;
    p.request([&] { ++finished; });
    std::vector<ConsentKind> asked;
    // Answers yes to each question until none is left, recording the kinds in the order they were
    // asked.
    while (!questions.questions.empty()) {
      asked.push_back(questions.questions.front().kind);
      questions.answer(true);
      loop.run_until_idle();
    }
    EXPECT_EQ(asked, c.asked);
    EXPECT_EQ(finished, 1) << "done runs exactly once";
  }
}

}  // namespace
}  // namespace vesk::voice
