// Global hot keys against the private X server: key presses that XTest
// sends from another client reach the handler, a combination another client
// holds is refused, the locks do not block a shortcut, and one long hold is
// one press and one release.
// gtest first: Xlib's macros (None) would break its headers.
#include <gtest/gtest.h>
// clang-format off
#include <gdk/gdkx.h>
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
// clang-format on

#include <utility>
#include <vector>

#include "linux/x11/hot_keys.h"
#include "linux/x11/ptr.h"
#include "support/turn_until.h"

namespace vesk::linux_ui {
namespace {

using testing::turn_until;
using Event = std::pair<std::uint32_t, bool>;

// Option+Space itself is the window manager's (openbox opens its window
// menu on it), so the tests use combinations that are free.
class HotKeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    other.reset(XOpenDisplay(nullptr));
    ASSERT_TRUE(other) << "needs the X server of scripts/session.sh";
    keys.set_handler([this](std::uint32_t id, bool pressed) { events.emplace_back(id, pressed); });
    // Another application in front, holding the keyboard focus.
    Display* d = other.get();
    front = XCreateSimpleWindow(d, DefaultRootWindow(d), 10, 10, 200, 100, 0, 0, 0);
    XSelectInput(d, front, KeyPressMask | KeyReleaseMask);
    XMapRaised(d, front);
    XSync(d, False);
    turn_until([] { return false; }, 1);  // let the window manager map it
    XSetInputFocus(d, front, RevertToParent, CurrentTime);
    XSync(d, False);
  }
  void TearDown() override {
    if (other) {
      XDestroyWindow(other.get(), front);
      XSync(other.get(), False);
    }
  }

  // Presses or releases the key of `sym` through XTest from the other client.
  void key(KeySym sym, bool down) {
    XTestFakeKeyEvent(other.get(), XKeysymToKeycode(other.get(), sym), down ? True : False, CurrentTime);
    XSync(other.get(), False);
  }
  void tap(std::initializer_list<KeySym> modifiers, KeySym sym) {
    for (KeySym m : modifiers) key(m, true);
    key(sym, true);
    key(sym, false);
    for (KeySym m : modifiers) key(m, false);
  }
  // The server repeats a held key after 100 ms, every 20 ms.
  void fast_auto_repeat() {
    Display* d = other.get();
    XAutoRepeatOn(d);
    XKeyboardControl control;
    control.auto_repeat_mode = AutoRepeatModeOn;
    XChangeKeyboardControl(d, KBAutoRepeatMode, &control);
    XkbSetAutoRepeatRate(d, XkbUseCoreKbd, 100, 20);
    XSync(d, False);
  }
  // Holds Control+D well past the repeat delay, so the server repeats the
  // key many times.
  void hold_control_d() {
    key(XK_Control_L, true);
    key(XK_d, true);
    turn_until([] { return false; }, 2);
    key(XK_d, false);
    key(XK_Control_L, false);
  }
  bool wait_for_events(std::size_t n) {
    return turn_until([&] { return events.size() >= n; }, 10);
  }

  DisplayPtr other;
  Window front = 0;
  X11HotKeys keys;
  std::vector<Event> events;
};

TEST_F(HotKeysTest, KeyPositionsAreFoundByTheirPhysicalKey) {
  Display* d = other.get();
  EXPECT_EQ(keys.x_keycode(0), XKeysymToKeycode(d, XK_a));
  EXPECT_EQ(keys.x_keycode(49), XKeysymToKeycode(d, XK_space));
  EXPECT_EQ(keys.x_keycode(36), XKeysymToKeycode(d, XK_Return));
  EXPECT_EQ(keys.x_keycode(122), XKeysymToKeycode(d, XK_F1));
  EXPECT_EQ(keys.x_keycode(126), XKeysymToKeycode(d, XK_Up));
  EXPECT_EQ(keys.x_keycode(52), std::nullopt);
  EXPECT_EQ(keys.x_keycode(200), std::nullopt);
}

TEST_F(HotKeysTest, APressFromAnotherClientReachesTheHandlerWhileAnotherWindowHasTheFocus) {
  ASSERT_TRUE(keys.add(1, 49, 2048 | 4096));  // Control+Option+Space
  ASSERT_TRUE(keys.add(3, 0, 256 | 4096));    // Command+Control+A
  tap({XK_Control_L, XK_Alt_L}, XK_space);
  ASSERT_TRUE(wait_for_events(2));
  tap({XK_Control_L, XK_Super_L}, XK_a);
  ASSERT_TRUE(wait_for_events(4));
  EXPECT_EQ(events, (std::vector<Event>{{1, true}, {1, false}, {3, true}, {3, false}}));

  // Space alone, or with other modifiers, is not the shortcut.
  events.clear();
  tap({}, XK_space);
  tap({XK_Control_L}, XK_space);
  tap({XK_Control_L, XK_Alt_L, XK_Shift_L}, XK_space);
  turn_until([] { return false; }, 1);
  EXPECT_TRUE(events.empty());
}

TEST_F(HotKeysTest, CapsLockAndNumLockDoNotBlockAShortcut) {
  ASSERT_TRUE(keys.add(1, 49, 2048 | 4096));
  tap({}, XK_Caps_Lock);
  tap({}, XK_Num_Lock);
  tap({XK_Control_L, XK_Alt_L}, XK_space);
  const bool arrived = wait_for_events(2);
  tap({}, XK_Caps_Lock);
  tap({}, XK_Num_Lock);
  ASSERT_TRUE(arrived);
  EXPECT_EQ(events, (std::vector<Event>{{1, true}, {1, false}}));
}

TEST_F(HotKeysTest, ACombinationAnotherClientHoldsIsRefusedAndLeavesNothingRegistered) {
  Display* d = other.get();
  const KeyCode k = XKeysymToKeycode(d, XK_k);
  XGrabKey(d, k, ControlMask | ShiftMask, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync);
  XSync(d, False);
  EXPECT_FALSE(keys.add(2, 40, 4096 | 512));  // Control+Shift+K
  // The refused id holds nothing; a free combination still registers.
  EXPECT_TRUE(keys.add(2, 40, 4096));
  XUngrabKey(d, k, ControlMask | ShiftMask, DefaultRootWindow(d));
  XSync(d, False);
}

TEST_F(HotKeysTest, RemovedCombinationsAreFreeForOthers) {
  ASSERT_TRUE(keys.add(1, 49, 2048 | 4096));
  keys.remove(1);
  Display* d = other.get();
  XSync(d, False);
  int (*previous)(Display*, XErrorEvent*) = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  // Another client can take it now.
  XGrabKey(d, XKeysymToKeycode(d, XK_space), Mod1Mask | ControlMask, DefaultRootWindow(d), False, GrabModeAsync,
           GrabModeAsync);
  XSync(d, False);
  XSetErrorHandler(previous);
  EXPECT_FALSE(keys.add(1, 49, 2048 | 4096));
  XUngrabKey(d, XKeysymToKeycode(d, XK_space), Mod1Mask | ControlMask, DefaultRootWindow(d));
  XSync(d, False);
}

TEST_F(HotKeysTest, ALongHoldIsOnePressAndOneRelease) {
  fast_auto_repeat();
  ASSERT_TRUE(keys.add(2, 2, 4096));  // Control+D, held
  hold_control_d();
  ASSERT_TRUE(wait_for_events(2));
  turn_until([] { return false; }, 1);
  EXPECT_EQ(events, (std::vector<Event>{{2, true}, {2, false}}));
}

// Servers without detectable auto-repeat send a held key's repeats as
// release and press pairs. This server has it; turned off for GDK's own
// connection, it sends the pairs as such a server does.
TEST_F(HotKeysTest, WithoutDetectableAutoRepeatALongHoldIsStillOnePressAndOneRelease) {
  fast_auto_repeat();
  Display* gdk = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  XkbSetDetectableAutoRepeat(gdk, False, nullptr);
  // The pairs do arrive: a grab that trusts the server reports many presses.
  ASSERT_TRUE(keys.add(2, 2, 4096));
  hold_control_d();
  turn_until([] { return false; }, 1);
  const std::size_t trusting = events.size();
  keys.remove(2);
  events.clear();

  X11HotKeys by_times(X11HotKeys::RepeatDetection::by_event_times);
  by_times.set_handler([this](std::uint32_t id, bool pressed) { events.emplace_back(id, pressed); });
  ASSERT_TRUE(by_times.add(2, 2, 4096));
  hold_control_d();
  const bool released = wait_for_events(2);
  turn_until([] { return false; }, 1);
  XkbSetDetectableAutoRepeat(gdk, True, nullptr);
  EXPECT_GT(trusting, 10u);
  ASSERT_TRUE(released);
  EXPECT_EQ(events, (std::vector<Event>{{2, true}, {2, false}}));

  // Quick taps stay taps: a person's are tens of milliseconds apart.
  events.clear();
  tap({XK_Control_L}, XK_d);
  g_usleep(30 * 1000);
  tap({XK_Control_L}, XK_d);
  ASSERT_TRUE(wait_for_events(4));
  EXPECT_EQ(events, (std::vector<Event>{{2, true}, {2, false}, {2, true}, {2, false}}));
}

}  // namespace
}  // namespace vesk::linux_ui
