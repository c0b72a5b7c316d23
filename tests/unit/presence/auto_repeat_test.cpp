/*
 * Tests a filter that removes the release-and-press pairs a display server sends while a key is
 * held, so a hold reaches the session as one press and one release. drop() sees each event
 * together with the event queued right behind it. It drops a release whose successor is a press of
 * the same key at the same time, and remembers that press so the next call drops it too. The
 * parameterised table feeds whole queues through passed(), and the last test checks how long that
 * memory lasts.
 */
#include "presence/auto_repeat.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace vesk::presence {

// gtest finds this overload by argument lookup, so failing comparisons print events as edge,
// keycode and time.
void PrintTo(const KeyEvent& e, std::ostream* out) {
  *out << (e.edge == KeyEdge::press ? "press " : "release ") << e.keycode << " @" << e.time;
}

namespace {

// Two distinct keycodes; only their difference matters to the cases.
constexpr unsigned kD = 40;
constexpr unsigned kK = 45;

// The time must match exactly between a release and the following press for the pair to count as
// repeat.
KeyEvent press(unsigned key, std::uint32_t time) { return {KeyEdge::press, key, time}; }
KeyEvent release(unsigned key, std::uint32_t time) { return {KeyEdge::release, key, time}; }

// What passes the filter when `queue` arrives as it stands, each event seen
// with the one behind it.
std::vector<KeyEvent> passed(const std::vector<KeyEvent>& queue) {
  // One filter serves the whole queue, since a drop decision carries over to the next event.
  AutoRepeatFilter filter;
  std::vector<KeyEvent> out;
  for (std::size_t i = 0; i < queue.size(); ++i) {
    std::optional<KeyEvent> next;
    // The last event sees no successor, as with an empty queue behind it.
    if (i + 1 < queue.size()) next = queue[i + 1];
    if (!filter.drop(queue[i], next)) out.push_back(queue[i]);
  }
  return out;
}

struct Case {
  std::string name;
  std::vector<KeyEvent> queue;
  std::vector<KeyEvent> expected;
};

// Prints only the name so a failing parameter is identified without dumping its queues.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class AutoRepeatTest : public ::testing::TestWithParam<Case> {};

// Whole sequences are compared, so an extra or missing event anywhere fails.
TEST_P(AutoRepeatTest, OnlyRealPressesAndReleasesPass) { EXPECT_EQ(passed(GetParam().queue), GetParam().expected); }

// In the long hold, each release at 600, 633 and 666 has a same-key press at the same time behind
// it, so both events of each pair vanish and only the press at 100 and the release at 900 remain.
// A one-millisecond gap, a different key, or a release followed by nothing or by another release
// is left alone. The lambda names each instance, so names must be valid identifiers.
INSTANTIATE_TEST_SUITE_P(Sequences, AutoRepeatTest,
                         ::testing::Values(Case{"ALongHoldIsOnePressAndOneRelease",
                                                {press(kD, 100), release(kD, 600), press(kD, 600), release(kD, 633),
                                                 press(kD, 633), release(kD, 666), press(kD, 666), release(kD, 900)},
                                                {press(kD, 100), release(kD, 900)}},
                                           Case{"QuickTapsAllPass",
                                                {press(kD, 100), release(kD, 150), press(kD, 300), release(kD, 350),
                                                 press(kD, 400), release(kD, 420)},
                                                {press(kD, 100), release(kD, 150), press(kD, 300), release(kD, 350),
                                                 press(kD, 400), release(kD, 420)}},
                                           Case{"AReleaseAndAPressOneMillisecondApartAreARealTap",
                                                {press(kD, 100), release(kD, 200), press(kD, 201), release(kD, 300)},
                                                {press(kD, 100), release(kD, 200), press(kD, 201), release(kD, 300)}},
                                           Case{"AnotherKeyTappedDuringAHoldPassesAndTheHoldStaysOne",
                                                {press(kD, 100), release(kD, 600), press(kD, 600), press(kK, 610),
                                                 release(kK, 620), release(kD, 633), press(kD, 633), release(kD, 700)},
                                                {press(kD, 100), press(kK, 610), release(kK, 620), release(kD, 700)}},
                                           Case{"TwoKeysHeldTogetherRepeatOnlyTheLastOne",
                                                // The server repeats only the key pressed last.
                                                {press(kD, 100), press(kK, 150), release(kK, 650), press(kK, 650),
                                                 release(kK, 683), press(kK, 683), release(kD, 700), release(kK, 710)},
                                                {press(kD, 100), press(kK, 150), release(kD, 700), release(kK, 710)}},
                                           Case{"AReleaseAndAnotherKeysPressAtTheSameTimePass",
                                                {press(kD, 100), release(kD, 200), press(kK, 200), release(kK, 300)},
                                                {press(kD, 100), release(kD, 200), press(kK, 200), release(kK, 300)}},
                                           Case{"AReleaseWithNothingQueuedBehindItPasses",
                                                {press(kD, 100), release(kD, 200)},
                                                {press(kD, 100), release(kD, 200)}},
                                           Case{"TwoReleasesAtTheSameTimePass",
                                                {release(kD, 200), release(kD, 200)},
                                                {release(kD, 200), release(kD, 200)}}),
                         [](const ::testing::TestParamInfo<Case>& p) { return p.param.name; });

TEST(AutoRepeatFilterTest, OnlyThePressRightBehindADroppedReleaseIsDropped) {
  AutoRepeatFilter filter;
  // A release at 600 with a same-key press at 600 behind it is taken for repeat and arms the drop
  // of that press.
  EXPECT_TRUE(filter.drop(release(kD, 600), press(kD, 600)));
  // Something else came first: the remembered press no longer counts.
  EXPECT_FALSE(filter.drop(press(kK, 600), std::nullopt));
  // The filter skips the remembered press only if it is the very next event passed to drop(), so
  // here it is kept.
  EXPECT_FALSE(filter.drop(press(kD, 600), std::nullopt));
}

}  // namespace
}  // namespace vesk::presence
