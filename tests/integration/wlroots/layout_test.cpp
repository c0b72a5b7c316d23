// The wlroots route's own reading of what sway and xkbcommon give it, on
// fixed inputs: the window tree's order and visibility, the cut-outs of
// blocked apps on scaled outputs, and the typing keymaps.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "linux/wlroots/keymap.h"
#include "linux/wlroots/screen.h"
#include "linux/wlroots/windows.h"

namespace vesk::linux_ui {
namespace {

using platform::PixelRect;

// Two outputs: on the first a visible workspace with two tiled windows (the
// second focused), one floating and one Xwayland window; a hidden workspace
// with one window; the scratchpad with one; on the second a fullscreen one.
constexpr const char* kTree = R"({
  "type": "root", "nodes": [
    {"type": "output", "name": "__i3", "nodes": [
      {"type": "workspace", "name": "__i3_scratch", "visible": false, "rect": {"x":0,"y":0,"width":0,"height":0},
       "nodes": [], "floating_nodes": [
        {"type": "floating_con", "pid": 70, "app_id": "scratch", "name": "Scratch", "visible": false,
         "rect": {"x": 10, "y": 10, "width": 50, "height": 50}}]}]},
    {"type": "output", "name": "DP-1", "rect": {"x":0,"y":0,"width":1280,"height":720}, "nodes": [
      {"type": "workspace", "name": "1", "visible": true, "rect": {"x":0,"y":0,"width":1280,"height":720},
       "nodes": [
        {"type": "con", "layout": "splith", "rect": {"x":0,"y":0,"width":1280,"height":720}, "nodes": [
          {"type": "con", "pid": 10, "app_id": "left", "name": "Left", "visible": true,
           "rect": {"x": 0, "y": 20, "width": 640, "height": 700},
           "deco_rect": {"x": 0, "y": 0, "width": 640, "height": 20}},
          {"type": "con", "pid": 11, "app_id": "right", "name": "Right", "focused": true, "visible": true,
           "rect": {"x": 640, "y": 0, "width": 640, "height": 720}}]}],
       "floating_nodes": [
        {"type": "floating_con", "pid": 12, "app_id": null, "name": "Xterm", "visible": true,
         "window_properties": {"class": "XTerm", "instance": "xterm"},
         "rect": {"x": 100, "y": 100, "width": 300, "height": 200}},
        {"type": "floating_con", "pid": 13, "app_id": "dialog", "name": "Dialog", "visible": true,
         "rect": {"x": 200, "y": 150, "width": 300, "height": 200}}]},
      {"type": "workspace", "name": "2", "visible": false, "rect": {"x":0,"y":0,"width":1280,"height":720},
       "nodes": [{"type": "con", "pid": 20, "app_id": "away", "name": "Away", "visible": false,
                  "rect": {"x": 0, "y": 0, "width": 1280, "height": 720}}]}]},
    {"type": "output", "name": "DP-2", "rect": {"x":1280,"y":0,"width":800,"height":600}, "nodes": [
      {"type": "workspace", "name": "3", "visible": true, "rect": {"x":1280,"y":0,"width":800,"height":600},
       "nodes": [{"type": "con", "pid": 30, "app_id": "video", "name": "Video", "fullscreen_mode": 1,
                  "visible": true, "rect": {"x": 1280, "y": 0, "width": 800, "height": 600}}]}]}]})";

TEST(SwayTree, WindowsComeFrontToBackWithTheHiddenOnesLast) {
  const auto windows = windows_from_sway_tree(kTree);
  std::vector<std::string> order;
  for (const auto& w : windows) order.push_back(w.app_id);
  // Fullscreen, then floating newest first, then the focused tiled window,
  // then the other tiled one; hidden ones (other workspace, scratchpad) last.
  EXPECT_THAT(order, ::testing::ElementsAre("video", "dialog", "XTerm", "right", "left", "scratch", "away"));
  ASSERT_EQ(windows.size(), 7u);
  EXPECT_TRUE(windows[3].focused);
  EXPECT_EQ(windows[2].instance, "xterm");
  EXPECT_EQ(windows[2].pid, 12);
  EXPECT_FALSE(windows[5].visible);
  EXPECT_FALSE(windows[6].visible);
  // The title bar belongs to its window.
  ASSERT_TRUE(windows[4].rect);
  EXPECT_EQ(windows[4].rect->y, 0);
  EXPECT_EQ(windows[4].rect->height, 720);
}

TEST(SwayTree, BrokenRepliesGiveNoWindows) {
  for (const char* reply : {"", "{", "[]", "null", R"({"nodes": 5})", R"({"nodes": [{"nodes": "x"}]})"})
    EXPECT_TRUE(windows_from_sway_tree(reply).empty()) << reply;
}

WlrWindow window(const std::string& app_id, PixelRect rect, bool visible = true) {
  WlrWindow w;
  w.app_id = app_id;
  w.rect = rect;
  w.visible = visible;
  return w;
}

// Installed entries come from the session's own applications folder (see
// wlroots_test.cpp's main): VeskBlockedPattern is blocked, VeskPattern not.
TEST(BlockedAreas, CoverTheBlockedWindowLessWhatIsAboveItRoundedOutwardsOnScaledOutputs) {
  const std::set<std::string> blocked = {"vesk-test-blocked.desktop"};
  const std::vector<WlrWindow> front_to_back = {
      window("VeskPattern", {150, 100, 100, 100}),         // above part of the blocked one
      window("VeskBlockedPattern", {101, 101, 99, 51}),    // odd edges
      window("VeskBlockedPattern", {0, 0, 50, 50}, false),  // hidden: not on screen
  };
  const struct {
    WlrOutputArea output;
    std::vector<PixelRect> want;
  } cases[] = {
      // Scale 1 at the origin.
      {{0, 0, 1280, 720, 1280, 720}, {{101, 101, 49, 51}}},
      // Scale 1.5: 101 * 1.5 = 151.5 rounds down, 150 * 1.5 = 225 stays.
      {{0, 0, 1280, 720, 1920, 1080}, {{151, 151, 74, 77}}},
      // An output that starts right of the window's left edge.
      {{120, 0, 1280, 720, 1280, 720}, {{0, 101, 30, 51}}},
      // An output the window is not on.
      {{1280, 0, 800, 600, 800, 600}, {}},
  };
  for (const auto& c : cases) {
    std::set<std::string> apps;
    const auto areas = blocked_areas({front_to_back}, c.output, blocked, apps);
    ASSERT_EQ(areas.size(), c.want.size()) << c.output.x << " " << c.output.pixel_width;
    for (std::size_t i = 0; i < areas.size(); ++i) {
      EXPECT_EQ(areas[i].x, c.want[i].x);
      EXPECT_EQ(areas[i].y, c.want[i].y);
      EXPECT_EQ(areas[i].width, c.want[i].width);
      EXPECT_EQ(areas[i].height, c.want[i].height);
    }
    EXPECT_THAT(apps, ::testing::ElementsAre("vesk-test-blocked.desktop"));
  }
}

TEST(BlockedAreas, EitherListingShowingTheWindowHidesItsPlace) {
  const std::set<std::string> blocked = {"vesk-test-blocked.desktop"};
  std::set<std::string> apps;
  const auto areas = blocked_areas({{window("VeskBlockedPattern", {0, 0, 10, 10})},
                                    {window("VeskBlockedPattern", {20, 0, 10, 10})}},
                                   {0, 0, 100, 100, 100, 100}, blocked, apps);
  long area = 0;
  for (const auto& r : areas) area += long(r.width) * r.height;
  EXPECT_EQ(area, 200);
}

TEST(TypingKeymap, CompilesWithAnyCharactersAndKeepsTheirKeysAcrossChanges) {
  TypingKeymap keymap;
  EXPECT_GT(keymap.capacity(), 150u);
  const std::uint32_t euro = xkb_utf32_to_keysym(U'€'), smile = xkb_utf32_to_keysym(U'😀'),
                      han = xkb_utf32_to_keysym(U'你');
  ASSERT_TRUE(keymap.set_extras({euro, smile, xkb_utf32_to_keysym(U'a')}));
  const auto euro_key = keymap.key_for(euro);
  ASSERT_TRUE(euro_key);
  EXPECT_EQ(keymap.key_for(xkb_utf32_to_keysym(U'a')), 30u);  // the base key, not an extra
  const std::string text = keymap.text();
  ASSERT_FALSE(text.empty());
  EXPECT_TRUE(is_typing_keymap(text));

  // The compiled keymap types each extra on its key, with no modifier.
  const std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> context(xkb_context_new(XKB_CONTEXT_NO_FLAGS),
                                                                          xkb_context_unref);
  const std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)> compiled(
      xkb_keymap_new_from_string(context.get(), text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS),
      xkb_keymap_unref);
  ASSERT_TRUE(compiled);
  const std::unique_ptr<xkb_state, decltype(&xkb_state_unref)> state(xkb_state_new(compiled.get()), xkb_state_unref);
  EXPECT_EQ(xkb_state_key_get_utf32(state.get(), *keymap.key_for(smile) + 8), U'😀');
  EXPECT_EQ(xkb_state_key_get_utf32(state.get(), *euro_key + 8), U'€');
  // Shift, Control and Alt are where the typing code presses them.
  EXPECT_EQ(xkb_keymap_mod_get_index(compiled.get(), XKB_MOD_NAME_SHIFT), 0u);
  EXPECT_EQ(xkb_keymap_mod_get_index(compiled.get(), XKB_MOD_NAME_CTRL), 2u);
  EXPECT_EQ(xkb_keymap_mod_get_index(compiled.get(), XKB_MOD_NAME_ALT), 3u);
  xkb_state_update_key(state.get(), TypingKeymap::kControl + 8, XKB_KEY_DOWN);
  EXPECT_EQ(xkb_state_serialize_mods(state.get(), XKB_STATE_MODS_DEPRESSED), TypingKeymap::kControlMask);

  // A later set keeps the codes of those it keeps.
  ASSERT_TRUE(keymap.set_extras({han, euro}));
  EXPECT_EQ(keymap.key_for(euro), euro_key);
  EXPECT_FALSE(keymap.key_for(smile));

  // More than fit is refused and changes nothing.
  std::vector<std::uint32_t> many;
  for (char32_t c = 0x4E00; many.size() <= keymap.capacity(); ++c) many.push_back(xkb_utf32_to_keysym(c));
  EXPECT_FALSE(keymap.set_extras(many));
  EXPECT_EQ(keymap.key_for(euro), euro_key);
}

}  // namespace
}  // namespace vesk::linux_ui
