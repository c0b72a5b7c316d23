// "mac_action": pointer and keyboard actions in the pixel space of the last
// screenshot, each followed by a fresh screenshot once the screen has settled.
#include <unicode/unistr.h>

#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>

#include "base/text.h"
#include "computer/keys.h"
#include "computer/tools.h"
#include "platform/apps.h"
#include "platform/input.h"
#include "platform/screen.h"

namespace vesk::computer {

namespace {

using namespace std::chrono_literals;
using platform::MouseButton;
using platform::Press;
using platform::ScreenPoint;

constexpr Duration kSettleDelay = 600ms;
constexpr int kDragSteps = 12;
constexpr Duration kDragStepPause = 16ms;
constexpr std::size_t kTypingChunk = 16;  // UTF-16 code units
constexpr Duration kTypingChunkPause = 8ms;
constexpr long kScrollLimit = 50;
constexpr std::size_t kTextLimit = 2000;  // user-perceived characters

constexpr std::string_view kAccessibilityOff = "Accessibility is off for Vesk, so it cannot control this Mac.";
constexpr std::string_view kFrontmostBlocked =
    "The app in front is blocked for the assistant. Ask the person to switch apps.";
constexpr std::string_view kChooseAction = "Choose an action.";
constexpr std::string_view kNeedPoint = "Take a screenshot first, then give x and y inside it.";
constexpr std::string_view kBadScroll = "Scroll by 1 to 50 lines; positive scrolls down.";
constexpr std::string_view kBadText = "Give 1 to 2000 characters to type.";
constexpr std::string_view kNoTypingTarget = "No app is in front to type into.";
constexpr std::string_view kBadKeys = "Give a key such as return, or a combination such as cmd+c.";

// A field read as a number: any JSON number, and true or false as 1 or 0.
std::optional<double> number(const Json& input, const char* field) {
  const auto it = input.find(field);
  if (it == input.end()) return std::nullopt;
  if (it->is_number()) return it->get<double>();
  if (it->is_boolean()) return it->get<bool>() ? 1.0 : 0.0;
  return std::nullopt;
}

const std::string* string_field(const Json& input, const char* field) {
  const auto it = input.find(field);
  if (it == input.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

// Pixels of the last screenshot to points of its display, and those to the
// desktop's device pixels where input lands; none before the first
// screenshot or outside it (both edges belong to it). The points are what
// the screenshot was sized by; the placement puts them on the desktop, so a
// scaled desktop or a main display that is not at the desktop's corner sends
// the pointer where the image showed it.
std::optional<ScreenPoint> point(const ToolContext& ctx, const Json& input, const char* x_field,
                                 const char* y_field) {
  if ((ctx.state.shot_size.width == 0 && ctx.state.shot_size.height == 0) || input.empty()) return std::nullopt;
  const auto x = number(input, x_field);
  const auto y = number(input, y_field);
  if (!x || !y) return std::nullopt;
  const ShotSize& shot = ctx.state.shot_size;
  if (!(*x >= 0 && *x <= shot.width && *y >= 0 && *y <= shot.height)) return std::nullopt;
  const DisplayPlacement& at = ctx.state.placement;
  return ScreenPoint{at.x + *x * ctx.state.points_per_pixel * at.pixels_per_point,
                     at.y + *y * ctx.state.points_per_pixel * at.pixels_per_point};
}

// The scroll amount as a whole number of lines (fraction dropped), or none
// when it is missing, zero or beyond the limit.
std::optional<int> scroll_amount(const Json& input) {
  const auto value = number(input, "amount");
  if (!value || !std::isfinite(*value)) return std::nullopt;
  const double lines = std::trunc(*value);
  if (lines == 0 || std::fabs(lines) > kScrollLimit) return std::nullopt;
  return static_cast<int>(lines);
}

std::u16string utf16(const std::string& text) {
  const auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  return std::u16string(unicode.getBuffer(), static_cast<std::size_t>(unicode.length()));
}

struct Pointer {
  MouseButton button;
  int clicks;  // 0: only move there
};

std::optional<Pointer> pointer_action(std::string_view name) {
  if (name == "move") return Pointer{MouseButton::left, 0};
  if (name == "click") return Pointer{MouseButton::left, 1};
  if (name == "double_click") return Pointer{MouseButton::left, 2};
  if (name == "right_click") return Pointer{MouseButton::right, 1};
  return std::nullopt;
}

// Posts the events of one action. Returns the failure message when the input
// does not describe a valid action; nothing has been posted then.
Task<std::optional<std::string>> perform(const ToolContext& ctx, const Json& input, const std::string& name) {
  platform::Input& events = ctx.state.input;

  if (const auto pointer = pointer_action(name)) {
    const auto at = point(ctx, input, "x", "y");
    if (!at) co_return std::string(kNeedPoint);
    events.move(*at);
    for (int click = 1; click <= pointer->clicks; ++click) {
      events.button(pointer->button, Press::down, *at, click);
      events.button(pointer->button, Press::up, *at, click);
    }
    co_return std::nullopt;
  }

  if (name == "drag") {
    const auto start = point(ctx, input, "x", "y");
    const auto end = point(ctx, input, "to_x", "to_y");
    if (!start || !end) co_return std::string(kNeedPoint);
    events.button(MouseButton::left, Press::down, *start, 1);
    for (int step = 1; step <= kDragSteps; ++step) {
      const ScreenPoint at = step == kDragSteps
                                 ? *end
                                 : ScreenPoint{start->x + (end->x - start->x) * step / kDragSteps,
                                               start->y + (end->y - start->y) * step / kDragSteps};
      events.drag(at, MouseButton::left);
      co_await sleep_for(ctx.state.loop, kDragStepPause);
    }
    events.button(MouseButton::left, Press::up, *end, 1);
    co_return std::nullopt;
  }

  if (name == "scroll") {
    const auto amount = scroll_amount(input);
    if (!amount) co_return std::string(kBadScroll);
    if (const auto at = point(ctx, input, "x", "y")) events.move(*at);
    // A positive amount scrolls down, which is a negative wheel delta.
    events.scroll(-*amount, 0);
    co_return std::nullopt;
  }

  if (name == "type") {
    const std::string* text = string_field(input, "text");
    if (!text || text->empty() || grapheme_count(*text) > kTextLimit) co_return std::string(kBadText);
    if (!ctx.state.apps.frontmost()) co_return std::string(kNoTypingTarget);
    // Chunks may end inside a surrogate pair; the input side joins it again.
    const std::u16string units = utf16(*text);
    for (std::size_t at = 0; at < units.size(); at += kTypingChunk) {
      std::u16string_view rest = std::u16string_view(units).substr(at, kTypingChunk);
      while (!rest.empty()) {
        const auto progress = events.type(rest);
        rest.remove_prefix(std::min(progress.typed, rest.size()));
        // An input side that stops without naming a wait would stop again.
        if (rest.empty() || progress.wait.count() <= 0) break;
        co_await sleep_for(ctx.state.loop, progress.wait);
      }
      co_await sleep_for(ctx.state.loop, kTypingChunkPause);
    }
    co_return std::nullopt;
  }

  if (name == "key") {
    const std::string* keys = string_field(input, "keys");
    const auto parsed = keys ? combo(*keys) : std::nullopt;
    if (!parsed) co_return std::string(kBadKeys);
    events.key(parsed->code, parsed->flags, Press::down);
    events.key(parsed->code, parsed->flags, Press::up);
    if (parsed->flags != 0) events.set_modifiers(0);
    co_return std::nullopt;
  }

  co_return "Unknown action " + name + ".";
}

}  // namespace

Task<Output> act(const ToolContext& ctx, Json input) {
  if (!ctx.state.input.allowed()) co_return failure(kAccessibilityOff);
  if (ctx.state.return_focus) co_await ctx.state.return_focus(ctx.settings);

  if (const auto front = ctx.state.apps.frontmost();
      front && !front->id.empty() && ctx.settings.blocked.contains(front->id))
    co_return failure(kFrontmostBlocked);

  if (!input.is_object() || input.empty()) co_return failure(kChooseAction);
  const std::string* action = string_field(input, "action");
  if (!action) co_return failure(kChooseAction);
  const std::string name = *action;

  if (auto failed = co_await perform(ctx, input, name)) co_return failure(*failed);
  ctx.state.input.flush();

  co_await sleep_for(ctx.state.loop, kSettleDelay);
  ctx.state.input.settle();

  Json extra = Json::object();
  extra["action"] = name;
  if (ctx.state.screen.capture_allowed()) co_return co_await screenshot(ctx, std::move(extra));
  co_return success(std::move(extra));
}

}  // namespace vesk::computer
