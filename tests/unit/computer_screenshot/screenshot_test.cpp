/*
 * Checks the screenshot tool through the harness. The cases cover how the sent image size and the
 * points-per-pixel mapping follow the display's point size, failures before and during capture,
 * and the fifteen-second limit. They also cover blocked windows painted over and noted, the
 * pointer drawn in, and the exact JSON text of the result. Each test builds a fresh Harness, sets
 * up the fake screen and apps, runs screenshot and inspects both the Output and the shared
 * ToolState. A failed capture leaves shot_size and points_per_pixel as the last good shot set
 * them, while an encoding failure still records the new size.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "harness.h"

namespace vesk::computer {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

constexpr const char* kNotFinished =
    "The screen capture did not finish. macOS may be asking the person to confirm screen access; ask them to "
    "answer that prompt, then try again.";
constexpr const char* kNote = "Apps the person blocked are hidden from this screenshot.";

// One display shape, together with the image size and mapping the tool must produce for it.
struct ScaleCase {
  const char* name;
  double points_width, points_height;
  int pixel_width, pixel_height;  // what the display really has
  int want_width, want_height;
  // Display points per sent pixel, as the tool must store it in ToolState.points_per_pixel.
  double want_points_per_pixel;
};

class ScaleRule : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(ScaleRule, ImageSizeAndMappingFollowThePointSize) {
  const ScaleCase& c = GetParam();
  Harness h;
  // The display's point size, not its pixel count, sets the image size; the fill colour from show
  // is checked at the centre.
  h.show(c.points_width, c.points_height, c.pixel_width, c.pixel_height);

  Output out = h.take();

  ASSERT_TRUE(out.ok) << out.text;
  auto json = Json::parse(out.text);
  EXPECT_EQ(json["width"], c.want_width);
  EXPECT_EQ(json["height"], c.want_height);
  // The tool records the sent size in the shared state as well as in the JSON.
  EXPECT_EQ(h.state.shot_size.width, c.want_width);
  EXPECT_EQ(h.state.shot_size.height, c.want_height);
  EXPECT_DOUBLE_EQ(h.state.points_per_pixel, c.want_points_per_pixel);
  auto image = decode_image(out);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, c.want_width);
  EXPECT_EQ(image->height, c.want_height);
  EXPECT_THAT(image->at(c.want_width / 2, c.want_height / 2), NearRgb(0x20, 0x40, 0x60));
}

// The cases show the rule. Width is capped at 1366 and height is scaled to match, truncated but
// never below one row; displays no wider than 1366 keep their point size even with denser pixels.
// E.g. 1512 x 982 gives 982 x 1366 / 1512 = 887.2, so 887, at 1512 / 1366 points per pixel.
INSTANTIATE_TEST_SUITE_P(
    Displays, ScaleRule,
    ::testing::Values(
        ScaleCase{"LaptopScaledDown", 1512, 982, 3024, 1964, 1366, 887, 1512.0 / 1366},
        ScaleCase{"NarrowDenseDisplayKeepsPoints", 1280, 800, 2560, 1600, 1280, 800, 1.0},
        ScaleCase{"NarrowDisplay", 1280, 800, 1280, 800, 1280, 800, 1.0},
        ScaleCase{"ExactlyMaxWidth", 1366, 768, 1366, 768, 1366, 768, 1.0},
        ScaleCase{"FullHd", 1920, 1080, 1920, 1080, 1366, 768, 1920.0 / 1366},
        // 2117 x (1366 / 2117) is a hair under 1366 in double precision.
        ScaleCase{"TruncatedOneShort", 2117, 1000, 2117, 1000, 1365, 645, 2117.0 / 1365},
        ScaleCase{"FlatStripKeepsOneRow", 4000, 2, 4000, 2, 1366, 1, 4000.0 / 1366}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(Screenshot, FailsBeforeCapturingWhenTheScreenCannotBeAsked) {
  struct Case {
    const char* why;
    bool allowed;
    std::optional<platform::Displays> displays;
    const char* message;
  };
  // Each case fails before any capture is requested: no permission, no display list, or an empty
  // list.
  const Case cases[] = {
      {"not allowed", false, platform::Displays{{{1, 800, 600}}, 1},
       "Screen Recording is off for Vesk, so it cannot see this Mac's screen."},
      {"no answer", true, std::nullopt, "The screen could not be captured."},
      {"no display", true, platform::Displays{{}, 0}, "No display is available."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Harness h;
    h.show(800, 600, 800, 600);
    h.screen.allowed = c.allowed;
    h.screen.shown = c.displays;

    // An action extra is passed, yet the failure text carries only error and ok.
    Output out = h.take(Json{{"action", "click"}});

    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.text, failure_text(c.message));
    EXPECT_FALSE(out.image);
    EXPECT_TRUE(h.screen.requests.empty());
    EXPECT_EQ(h.state.shot_size.width, 0);
  }
}

TEST(Screenshot, CapturesTheMainDisplayOrElseTheFirst) {
  Harness h;
  h.show(800, 600, 800, 600);
  // Main id 6 is the 2000-point display, capped to 1366 wide. When main names no listed display,
  // the first one, 1000 points wide, is used instead.
  h.screen.shown = platform::Displays{{{5, 1000, 500}, {6, 2000, 1000}}, 6};
  EXPECT_EQ(Json::parse(h.take().text)["width"], 1366);
  h.screen.shown->main = 99;  // the main display is not among those listed
  EXPECT_EQ(Json::parse(h.take().text)["width"], 1000);
  ASSERT_EQ(h.screen.requests.size(), 2u);
  EXPECT_EQ(h.screen.requests[0].id, 6u);
  EXPECT_EQ(h.screen.requests[1].id, 5u);
}

TEST(Screenshot, ACaptureThatNeverEndsFailsAfterFifteenSeconds) {
  Harness h;
  h.show(1512, 982, 1512, 982);
  // An earlier good shot on 1512 x 982 sets shot_size and the mapping, so the timeout can be shown
  // to leave them unchanged.
  ASSERT_TRUE(h.take().ok);  // an earlier shot sets the mapping
  h.screen.auto_answer.reset();
  h.screen.shown = platform::Displays{{{7, 1280, 800}}, 7};

  auto task = screenshot(h.ctx, Json::object());
  // Still pending at 14999ms and done at exactly 15000ms.
  h.loop.advance(14999ms);
  EXPECT_FALSE(task.done());
  h.loop.advance(1ms);
  ASSERT_TRUE(task.done());

  EXPECT_FALSE(task.result().ok);
  EXPECT_EQ(task.result().text, failure_text(kNotFinished));
  EXPECT_FALSE(task.result().image);
  EXPECT_EQ(h.state.shot_size.width, 1366);
  EXPECT_EQ(h.state.shot_size.height, 887);
  EXPECT_DOUBLE_EQ(h.state.points_per_pixel, 1512.0 / 1366);

  // The picture arriving afterwards changes nothing.
  platform::Capture late;
  late.pixels = testing::solid_pixels(1280, 800, 0);
  h.screen.answer(std::move(late));
  h.loop.run_until_idle();
  EXPECT_EQ(h.state.shot_size.width, 1366);
  EXPECT_DOUBLE_EQ(h.state.points_per_pixel, 1512.0 / 1366);
}

TEST(Screenshot, AFailedCaptureLeavesTheMappingAlone) {
  Harness h;
  h.show(1920, 1080, 1920, 1080);
  ASSERT_TRUE(h.take().ok);
  h.screen.auto_answer.reset();
  h.screen.shown = platform::Displays{{{7, 1280, 800}}, 7};

  auto task = screenshot(h.ctx, Json::object());
  // A nullopt answer means the capture ended without a picture, and it fails with the same text as
  // a timeout.
  h.screen.answer(std::nullopt);
  h.loop.run_until_idle();

  ASSERT_TRUE(task.done());
  EXPECT_EQ(task.result().text, failure_text(kNotFinished));
  EXPECT_EQ(h.state.shot_size.width, 1366);
  EXPECT_EQ(h.state.shot_size.height, 768);
  EXPECT_DOUBLE_EQ(h.state.points_per_pixel, 1920.0 / 1366);
  // The time limit went with the answer.
  EXPECT_FALSE(h.loop.has_pending_timers());
}

TEST(Screenshot, AnEncodingFailureStillKeepsTheNewMapping) {
  Harness h;
  // JPEG cannot hold a side longer than 65500 pixels.
  h.show(1, 70000, 1, 70000);

  Output out = h.take();

  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.text, failure_text("The screenshot could not be encoded."));
  EXPECT_FALSE(out.image);
  // The size is recorded even though encoding failed, unlike after a capture failure.
  EXPECT_EQ(h.state.shot_size.width, 1);
  EXPECT_EQ(h.state.shot_size.height, 70000);
}

TEST(Screenshot, BlockedWindowsArePaintedOverAndNoted) {
  Harness h;
  h.ctx.settings.blocked = {"secret.desktop"};
  // 2732 x 1536 pixels shown as 2732 x 1536 points: halved exactly, then
  // scaled to 1366 x 768.
  h.screen.shown = platform::Displays{{{7, 2732, 1536}}, 7};
  platform::Capture c;
  c.pixels = testing::solid_pixels(2732, 1536, 0xff0000);
  testing::fill_rect(c.pixels, 400, 200, 800, 600, 0x0000ff);  // the blocked window
  // The capture reports the blocked window's rectangle in capture pixels and the app that was
  // hidden. The tool paints over the rectangle and, because hidden_apps is not empty, adds the
  // note.
  c.hidden = {{400, 200, 800, 600}};
  c.hidden_apps = {"secret.desktop"};
  h.screen.auto_answer = std::move(c);

  Output out = h.take();

  ASSERT_TRUE(out.ok) << out.text;
  EXPECT_EQ(Json::parse(out.text)["note"], kNote);
  ASSERT_EQ(h.screen.requests.size(), 1u);
  // The blocked set travels with the capture request to the screen.
  EXPECT_EQ(h.screen.requests[0].blocked, h.ctx.settings.blocked);
  auto image = decode_image(out);
  ASSERT_TRUE(image);
  // The window covered 200..600 x 100..400 of the sent picture.
  for (auto [x, y] : {std::pair{210, 110}, {400, 250}, {590, 390}}) {
    // Inside the window the picture is grey rather than the blue drawn there.
    EXPECT_THAT(image->at(x, y), NearRgb(0x80, 0x80, 0x80)) << x << "," << y;
  }
  // Points just outside each edge of the window, and one far away, keep the red background.
  for (auto [x, y] : {std::pair{190, 250}, {610, 250}, {400, 90}, {400, 410}, {1300, 700}}) {
    EXPECT_THAT(image->at(x, y), NearRgb(0xff, 0, 0)) << x << "," << y;
  }
}

TEST(Screenshot, NoNoteWhenNoBlockedAppIsOnScreen) {
  Harness h;
  h.show(800, 600, 800, 600);
  h.ctx.settings.blocked = {"secret.desktop"};

  auto json = Json::parse(h.take().text);

  EXPECT_FALSE(json.contains("note"));
}

TEST(Screenshot, ThePointerIsDrawnIn) {
  Harness h;
  h.show(400, 300, 400, 300, 0x000000);
  // A 16 x 16 opaque white pointer at 100,50, with one transparent pixel in its corner.
  platform::PointerImage pointer{100, 50, 16, 16, std::vector<std::uint32_t>(16 * 16, 0xffffffff)};
  pointer.argb[0] = 0;  // transparent corner
  h.screen.auto_answer->pointer = pointer;

  auto image = decode_image(h.take());

  ASSERT_TRUE(image);
  // 108,58 lies inside the pointer, while x 90 and x 120 lie left and right of its 100..115 span.
  EXPECT_THAT(image->at(108, 58), NearRgb(0xff, 0xff, 0xff));
  EXPECT_THAT(image->at(90, 58), NearRgb(0, 0, 0));
  EXPECT_THAT(image->at(120, 58), NearRgb(0, 0, 0));
}

TEST(Screenshot, ResultTextCarriesExtrasAndSortedKeys) {
  struct Case {
    const char* why;
    std::optional<platform::RunningApp> front;
    std::set<std::string> blocked;
    bool hidden;
    std::string want;
  };
  const platform::RunningApp editor{31, "org.example.Editor.desktop", "Text Editor", {}};
  // Keys come out sorted. frontmost_app is empty when there is no front app or when it is blocked,
  // and a slash in a name is written as "\/".
  const Case cases[] = {
      {"plain", editor, {}, false,
       R"({"action":"click","frontmost_app":"Text Editor","height":800,"ok":true,"width":1280})"},
      {"hidden app", editor, {"secret.desktop"}, true,
       R"({"action":"click","frontmost_app":"Text Editor","height":800,"note":")" + std::string(kNote) +
           R"(","ok":true,"width":1280})"},
      {"blocked frontmost", editor, {"org.example.Editor.desktop"}, false,
       R"({"action":"click","frontmost_app":"","height":800,"ok":true,"width":1280})"},
      {"no frontmost", std::nullopt, {}, false,
       R"({"action":"click","frontmost_app":"","height":800,"ok":true,"width":1280})"},
      {"slash escaped", platform::RunningApp{8, "acdc.desktop", "AC/DC", {}}, {}, false,
       R"({"action":"click","frontmost_app":"AC\/DC","height":800,"ok":true,"width":1280})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Harness h;
    h.show(1280, 800, 1280, 800);
    if (c.hidden) h.screen.auto_answer->hidden_apps = {"secret.desktop"};
    h.apps.front = c.front;
    h.ctx.settings.blocked = c.blocked;

    // The tool's own keys win over extras of the same name.
    Output out = h.take(Json{{"action", "click"}, {"ok", false}, {"width", 1}});

    EXPECT_TRUE(out.ok);
    EXPECT_EQ(out.text, c.want);
  }
}

TEST(Screenshot, ImageIsBase64OfAJpegWithoutLineBreaks) {
  Harness h;
  h.show(1920, 1080, 1920, 1080);

  Output out = h.take();

  ASSERT_TRUE(out.image);
  // Only base64 alphabet characters appear, so there are no line breaks or other whitespace.
  EXPECT_EQ(out.image->find_first_not_of(
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
            std::string::npos);
  auto bytes = from_base64(*out.image);
  ASSERT_TRUE(bytes);
  ASSERT_GT(bytes->size(), 4u);
  // The decoded bytes begin with the JPEG start-of-image marker and end with its end-of-image
  // marker.
  EXPECT_THAT(std::vector<int>(bytes->begin(), bytes->begin() + 2), ElementsAre(0xff, 0xd8));
  EXPECT_THAT(std::vector<int>(bytes->end() - 2, bytes->end()), ElementsAre(0xff, 0xd9));
}

}  // namespace
}  // namespace vesk::computer
