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
// The assistant never operates the app's own windows: its settings, privacy
// window, consent questions and chat would let it widen what it may do.
constexpr std::string_view kOwnWindowAt =
    "That place shows a window of Vesk itself, and the assistant may not operate Vesk. Ask the person to do it.";
constexpr std::string_view kOwnWindowInFront =
    "A window of Vesk itself has the keyboard, and the assistant may not operate Vesk. Ask the person to switch to "
    "the app to use.";
constexpr std::string_view kStoppedBefore = "The person stopped the assistant before this action; nothing was done.";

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

// Whether the window at `at`, or the one with the keyboard, is the app's own.
bool own_window_at(const ToolContext& ctx, ScreenPoint at) {
  platform::Apps& apps = ctx.state.apps;
  const int owner = apps.window_owner_at(at.x, at.y);
  return owner != 0 && owner == apps.own_pid();
}

bool own_window_in_front(const ToolContext& ctx) {
  platform::Apps& apps = ctx.state.apps;
  const auto front = apps.frontmost();
  return front && front->pid != 0 && front->pid == apps.own_pid();
}

// How many characters (as the text limit counts them) the first units of a
// text make; a surrogate pair cut in two counts once its second half is out.
std::size_t characters_in(std::u16string_view units) {
  if (!units.empty() && units.back() >= 0xD800 && units.back() <= 0xDBFF) units.remove_suffix(1);
  std::string text;
  icu::UnicodeString(false, units.data(), static_cast<int32_t>(units.size())).toUTF8String(text);
  return grapheme_count(text);
}

// What posting an action came to: a failure message or none, and whether
// any event went out (then they are flushed, and given time to arrive).
struct Performed {
  std::optional<std::string> failure;
  bool posted = true;
};

Performed refused(std::string_view message) { return {std::string(message), false}; }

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

// Posts the events of one action. Input that does not describe a valid
// action, or whose events would reach the app's own windows, is refused
// with nothing posted. A stopped run ends between steps, with its buttons
// and keys up, and says how far it got.
Task<Performed> perform(const ToolContext& ctx, const Json& input, const std::string& name) {
  platform::Input& events = ctx.state.input;
  RunStop& stop = *ctx.stop;
  EventLoop& loop = ctx.state.loop;

  if (const auto pointer = pointer_action(name)) {
    const auto at = point(ctx, input, "x", "y");
    if (!at) co_return refused(kNeedPoint);
    if (own_window_at(ctx, *at)) co_return refused(kOwnWindowAt);
    events.move(*at);
    for (int click = 1; click <= pointer->clicks; ++click) {
      events.button(pointer->button, Press::down, *at, click);
      events.button(pointer->button, Press::up, *at, click);
    }
    co_return Performed{};
  }

  if (name == "drag") {
    const auto start = point(ctx, input, "x", "y");
    const auto end = point(ctx, input, "to_x", "to_y");
    if (!start || !end) co_return refused(kNeedPoint);
    // What is picked up and where it is dropped both count.
    if (own_window_at(ctx, *start) || own_window_at(ctx, *end)) co_return refused(kOwnWindowAt);
    events.button(MouseButton::left, Press::down, *start, 1);
    ScreenPoint at = *start;
    for (int step = 1; step <= kDragSteps; ++step) {
      at = step == kDragSteps ? *end
                              : ScreenPoint{start->x + (end->x - start->x) * step / kDragSteps,
                                            start->y + (end->y - start->y) * step / kDragSteps};
      events.drag(at, MouseButton::left);
      if (!co_await stop.pause(loop, kDragStepPause)) {
        events.button(MouseButton::left, Press::up, at, 1);
        co_return Performed{"The person stopped the assistant during the drag, after " + std::to_string(step) + " of " +
                            std::to_string(kDragSteps) + " steps; the button was released there."};
      }
    }
    events.button(MouseButton::left, Press::up, *end, 1);
    co_return Performed{};
  }

  if (name == "scroll") {
    const auto amount = scroll_amount(input);
    if (!amount) co_return refused(kBadScroll);
    const auto at = point(ctx, input, "x", "y");
    // Without a place the wheel turns wherever the pointer is.
    if (const auto where = at ? at : events.pointer(); where && own_window_at(ctx, *where)) {
      co_return refused(kOwnWindowAt);
    }
    if (at) events.move(*at);
    // A positive amount scrolls down, which is a negative wheel delta.
    events.scroll(-*amount, 0);
    co_return Performed{};
  }

  if (name == "type") {
    const std::string* text = string_field(input, "text");
    if (!text || text->empty() || grapheme_count(*text) > kTextLimit) co_return refused(kBadText);
    if (!ctx.state.apps.frontmost()) co_return refused(kNoTypingTarget);
    if (own_window_in_front(ctx)) co_return refused(kOwnWindowInFront);
    // Chunks may end inside a surrogate pair; the input side joins it again.
    const std::u16string units = utf16(*text);
    std::size_t done = 0;
    // Says how far the text got when typing ends early; the keys are up.
    auto cut_short = [&](std::string_view why) {
      events.set_modifiers(0);
      return Performed{std::string(why) + " after " +
                       std::to_string(characters_in(std::u16string_view(units).substr(0, done))) + " of " +
                       std::to_string(grapheme_count(*text)) + " characters were typed."};
    };
    for (std::size_t at = 0; at < units.size(); at += kTypingChunk) {
      if (stop.stopped()) co_return cut_short("The person stopped the assistant");
      // Focus may move while we type (a question of the app's own may come
      // up); the keys must not follow it there.
      if (at > 0 && own_window_in_front(ctx)) {
        co_return cut_short(
            "Typing stopped because a window of Vesk itself took the keyboard (the assistant may "
            "not operate Vesk),");
      }
      std::u16string_view rest = std::u16string_view(units).substr(at, kTypingChunk);
      while (!rest.empty()) {
        const auto progress = events.type(rest);
        const std::size_t typed = std::min(progress.typed, rest.size());
        rest.remove_prefix(typed);
        done += typed;
        // An input side that stops without naming a wait would stop again.
        if (rest.empty() || progress.wait.count() <= 0) break;
        if (!co_await stop.pause(loop, progress.wait)) co_return cut_short("The person stopped the assistant");
      }
      if (!co_await stop.pause(loop, kTypingChunkPause) && done < units.size()) {
        co_return cut_short("The person stopped the assistant");
      }
    }
    co_return Performed{};
  }

  if (name == "key") {
    const std::string* keys = string_field(input, "keys");
    const auto parsed = keys ? combo(*keys) : std::nullopt;
    if (!parsed) co_return refused(kBadKeys);
    if (own_window_in_front(ctx)) co_return refused(kOwnWindowInFront);
    events.key(parsed->code, parsed->flags, Press::down);
    events.key(parsed->code, parsed->flags, Press::up);
    if (parsed->flags != 0) events.set_modifiers(0);
    co_return Performed{};
  }

  co_return refused("Unknown action " + name + ".");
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

  // Stopped while focus went back: nothing has been posted yet.
  if (ctx.stop->stopped()) co_return failure(kStoppedBefore);

  const Performed performed = co_await perform(ctx, input, name);
  if (!performed.posted) co_return failure(*performed.failure);
  ctx.state.input.flush();

  if (performed.failure) {
    // Cut short: what went out still gets its time to arrive before the
    // input side takes back what it borrowed for it.
    co_await sleep_for(ctx.state.loop, kSettleDelay);
    ctx.state.input.settle();
    co_return failure(*performed.failure);
  }
  const bool settled = co_await ctx.stop->pause(ctx.state.loop, kSettleDelay);
  ctx.state.input.settle();
  if (!settled) {
    co_return failure("The person stopped the assistant after the " + name +
                      " was done, before the screenshot that would have shown it.");
  }

  Json extra = Json::object();
  extra["action"] = name;
  if (ctx.state.screen.capture_allowed()) co_return co_await screenshot(ctx, std::move(extra));
  co_return success(std::move(extra));
}

}  // namespace vesk::computer
