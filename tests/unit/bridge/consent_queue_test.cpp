/*
 * Checks ConsentQueue, which puts consent questions to a prompt one at a time and in order,
 * answering from the ConsentStore where it can. The fixture wires a ManualLoop, a store, a fake
 * prompt and the queue together. ask() records each answer and writes it to the store as a real
 * caller would, which is how a later repeat of the same kind finds it. Answers arrive on loop
 * turns rather than inside ask(), and a queue destroyed before the answer delivers nothing.
 */
#include "bridge/consent_queue.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "base/manual_loop.h"
#include "support/fake_consent_prompt.h"

namespace vesk::bridge {
namespace {

using platform::ConsentKind;

struct ConsentQueueTest : ::testing::Test {
  ManualLoop loop;
  ConsentStore store;
  testing::FakeConsentPrompt prompt{loop};
  // Members are built in declaration order, so the queue is created after the loop, store and
  // prompt it takes.
  ConsentQueue queue{loop, store, prompt};

  // Asks as the connectors and dictation do: the answer is kept, then the
  // request goes on.
  void ask(ConsentKind kind, std::optional<bool>& heard) {
    queue.ask(kind, [this, kind, &heard](bool allowed) {
      EXPECT_FALSE(heard.has_value()) << "answered twice";
      heard = allowed;
      // Writing the store here is what lets a queued repeat of the same kind be answered without
      // asking again.
      store.set(consent_name(kind), allowed);
    });
  }
};

TEST_F(ConsentQueueTest, OneQuestionAtATimeInOrderAndARepeatTakesTheAnswerGiven) {
  struct Case {
    ConsentKind kind;
    std::optional<bool> person;  // nullopt: not asked, the earlier answer holds
    bool heard;
  };
  const Case cases[] = {
      {ConsentKind::events, false, false},        {ConsentKind::microphone, true, true},
      {ConsentKind::events, std::nullopt, false}, {ConsentKind::reminders, true, true},
      {ConsentKind::location, false, false},      {ConsentKind::microphone, std::nullopt, true},
  };
  std::vector<std::optional<bool>> heard(std::size(cases));
  // All six requests are queued before any answer, so each repeat waits behind the first question
  // of its kind.
  for (std::size_t i = 0; i < std::size(cases); ++i) ask(cases[i].kind, heard[i]);

  std::vector<ConsentKind> asked;
  while (!prompt.questions.empty()) {
    ASSERT_EQ(prompt.questions.size(), 1u) << "two questions on screen at once";
    asked.push_back(prompt.questions.front().kind);
    bool answer = false;
    // The answer comes from the case of that kind that has one. Repeats carry nullopt and are
    // never chosen.
    for (const auto& c : cases)
      if (c.kind == asked.back() && c.person) answer = *c.person;
    prompt.answer(answer);
    // The next question appears only after a loop turn.
    loop.run_until_idle();
  }
  EXPECT_EQ(asked, (std::vector<ConsentKind>{ConsentKind::events, ConsentKind::microphone, ConsentKind::reminders,
                                             ConsentKind::location}));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    ASSERT_TRUE(heard[i].has_value()) << "request " << i << " never answered";
    EXPECT_EQ(*heard[i], cases[i].heard) << "request " << i;
    EXPECT_EQ(store.state(consent_name(cases[i].kind)), cases[i].heard ? "allowed" : "denied") << i;
  }
  EXPECT_EQ(queue.pending(), 0u);
}

TEST_F(ConsentQueueTest, AQuestionAnsweredElsewhereWhileItWaitsIsNotAsked) {
  std::optional<bool> calendar, location;
  ask(ConsentKind::events, calendar);
  ask(ConsentKind::location, location);
  ASSERT_EQ(prompt.questions.size(), 1u);
  // The person allows location in the privacy window meanwhile.
  store.set("location", true);
  prompt.answer(true);
  loop.run_until_idle();
  EXPECT_TRUE(prompt.questions.empty());
  EXPECT_EQ(calendar, true);
  EXPECT_EQ(location, true);
}

TEST_F(ConsentQueueTest, AnAnswerAlreadyKnownIsStillGivenLater) {
  store.set("speech", false);
  std::optional<bool> speech;
  ask(ConsentKind::speech, speech);
  // The stored denial is known at once but is still delivered on a later loop turn.
  EXPECT_FALSE(speech.has_value()) << "answered inside ask()";
  EXPECT_TRUE(prompt.questions.empty());
  loop.run_until_idle();
  EXPECT_EQ(speech, false);
}

TEST(ConsentQueue, AnAnswerAfterTheQueueIsGoneIsDropped) {
  ManualLoop loop;
  ConsentStore store;
  testing::FakeConsentPrompt prompt{loop};
  int calls = 0;
  {
    ConsentQueue queue{loop, store, prompt};
    queue.ask(ConsentKind::events, [&](bool) { ++calls; });
    queue.ask(ConsentKind::reminders, [&](bool) { ++calls; });
  }
  ASSERT_EQ(prompt.questions.size(), 1u);
  prompt.answer(true);
  loop.run_until_idle();
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(prompt.questions.size(), 0u);
}

}  // namespace
}  // namespace vesk::bridge
