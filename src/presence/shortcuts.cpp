/*
 * Keeps the three global hot keys in step with the settings store and answers the settings page's
 * shortcut requests. register_hot_keys installs one handler that defers each key event to the
 * loop, then registers every shortcut through apply_hot_key. apply_hot_key records in registered_
 * whether the registration succeeded, for state() to report. A write is validated, checked against
 * the other shortcuts, stored and re-registered; quickChat changes also call quick_changed_.
 * key_name, modifier_symbols, quick_tip and quick_menu_accelerator turn a stored combination into
 * text.
 */
#include "presence/shortcuts.h"

#include <array>
#include <cctype>
#include <limits>

namespace vesk::presence {

namespace {

// Pairs a shortcut name with the numeric id given to the hot-key service; on_key switches on the
// same ids 1, 2 and 3.
struct HotKeyId {
  std::string_view name;
  std::uint32_t id;
};

// In ascending order of name: the order in which they are registered.
constexpr std::array<HotKeyId, 3> kHotKeys = {{{"dictationHold", 2}, {"dictationToggle", 3}, {"quickChat", 1}}};

constexpr std::uint32_t kAllowedModifiers = 0x1B00;   // Command, Shift, Option, Control
constexpr std::uint32_t kRequiredModifiers = 0x1900;  // Command, Option or Control
// Used only for display when quickChat has no stored shortcut; it equals the quickChat fallback in
// shortcut_settings.cpp.
constexpr Shortcut kQuickChatDefault{49, 2048};

// The characters of an ANSI keyboard by key code; a blank where a key has
// no character (the ISO section key at 10, Return at 36).
constexpr std::string_view kLayout = "asdfhgzxcv bqweryt123465=97-80]ou[ip lj'k;\\,/nm.";
// key_name and quick_menu_accelerator index this string by key code, so its length bounds which
// codes get a character.
static_assert(kLayout.size() == 48);

const HotKeyId* find(std::string_view name) {
  for (const auto& h : kHotKeys) {
    if (h.name == name) return &h;
  }
  return nullptr;
}

// Optional sign, then digits only; nullopt for anything else or a number
// out of range.
std::optional<std::int64_t> parse_integer(std::string_view s, bool allow_minus) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || (allow_minus && s.front() == '-'))) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // At most 18 digits, so value * 10 + digit cannot overflow int64. Examples: "+007" gives 7, "-"
  // alone and "1e3" give nullopt, and "-5" gives nullopt unless allow_minus is set.
  if (s.empty() || s.size() > 18) return std::nullopt;
  std::int64_t value = 0;
  for (char c : s) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return negative ? -value : value;
}

}  // namespace

std::string key_name(std::uint32_t key_code) {
  switch (key_code) {
    case 49: return "Space";
    case 36: return "\u21A9";
    case 48: return "\u21E5";
    default: break;
  }
  // Codes from 48 up, other than 48 and 49 above, give an empty name; a blank layout entry such as
  // code 10 gives a single space.
  if (key_code >= kLayout.size()) return "";
  const char c = kLayout[key_code];
  return std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
}

std::string modifier_symbols(std::uint32_t modifiers) {
  std::string s;
  if (modifiers & platform::kHotKeyControl) s += "\u2303";
  if (modifiers & platform::kHotKeyOption) s += "\u2325";
  if (modifiers & platform::kHotKeyShift) s += "\u21E7";
  if (modifiers & platform::kHotKeyCommand) s += "\u2318";
  return s;
}

Shortcuts::Shortcuts(EventLoop& loop, bridge::Settings& settings, platform::HotKeys& hot_keys, Localized localized)
    : loop_(loop), settings_(settings), hot_keys_(hot_keys), localized_(std::move(localized)) {}

Shortcuts::~Shortcuts() {
  *alive_ = false;
  hot_keys_.set_handler(nullptr);
}

void Shortcuts::register_hot_keys() {
  hot_keys_.set_handler([this, alive = std::weak_ptr<bool>(alive_)](std::uint32_t id, bool pressed) {
    // Never inside the system's event dispatch: on a later turn.
    loop_.post([this, alive, id, pressed] {
      if (alive.lock()) on_key(id, pressed);
    });
  });
  apply_hot_keys();
}

void Shortcuts::apply_hot_keys() {
  for (const auto& h : kHotKeys) apply_hot_key(h.name);
}

void Shortcuts::apply_hot_key(std::string_view name) {
  const auto* hot_key = find(name);
  if (!hot_key) return;
  // The id's old registration is removed first, so a cleared shortcut leaves nothing registered; a
  // missing combination or a failed add is recorded as false.
  hot_keys_.remove(hot_key->id);
  const auto combination = shortcut(settings_, name);
  const bool ok = combination && hot_keys_.add(hot_key->id, combination->key_code, combination->modifiers);
  registered_.insert_or_assign(std::string(name), ok);
  // Fires on every quickChat apply, even when the combination is unchanged.
  if (name == "quickChat" && quick_changed_) quick_changed_();
}

// quickChat and the dictation toggle act on key press only; the hold shortcut sends "start" on
// press and "stop" on release.
void Shortcuts::on_key(std::uint32_t id, bool pressed) {
  switch (id) {
    case 1:
      if (pressed && actions_.toggle_quick_chat) actions_.toggle_quick_chat();
      break;
    case 2:
      if (actions_.quick_dictate) actions_.quick_dictate(pressed ? "start" : "stop");
      break;
    case 3:
      if (pressed && actions_.quick_dictate) actions_.quick_dictate("toggle");
      break;
    default: break;
  }
}

Json Shortcuts::state(std::string_view id) const {
  const auto combination = shortcut(settings_, id);
  const auto it = registered_.find(id);
  // A missing combination reads as code -1 with modifiers 0; registered is false for an id that
  // was never applied.
  return Json{{"code", combination ? Json(combination->key_code) : Json(-1)},
              {"modifiers", combination ? combination->modifiers : 0u},
              {"registered", it != registered_.end() && it->second}};
}

void Shortcuts::handle(const bridge::Request& request, bridge::Reply reply) {
  // A request without an id means quickChat; an unknown id is refused before the operation is
  // read.
  const auto id = bridge::field(request, "id").value_or("quickChat");
  if (!find(id)) return reply.error("Invalid shortcut");
  const auto operation = bridge::field(request, "operation");
  if (operation == "read") return reply.value(state(id));
  if (operation == "reset") {
    // Whether the removal was written is ignored; the id is re-registered from what the settings
    // now give: the fallback for quickChat, nothing for the dictation shortcuts.
    clear_shortcut(settings_, id);
    apply_hot_key(id);
    return reply.value(state(id));
  }
  if (operation == "write") return write(id, request, reply);
  reply.error("Invalid shortcut operation");
}

void Shortcuts::write(std::string_view id, const bridge::Request& request, const bridge::Reply& reply) {
  const auto code_text = bridge::field(request, "code");
  const auto code = code_text ? parse_integer(*code_text, true) : std::nullopt;
  // The key code must read in full as a whole number in 0...127; "abc", an empty string or "128"
  // are refused.
  if (!code || *code < 0 || *code > 127) return reply.error("Invalid shortcut");
  const auto modifiers_text = bridge::field(request, "modifiers");
  const auto modifiers = modifiers_text ? parse_integer(*modifiers_text, false) : std::nullopt;
  if (!modifiers || *modifiers > std::numeric_limits<std::uint32_t>::max()) return reply.error("Invalid shortcut");
  const auto mask = static_cast<std::uint32_t>(*modifiers);
  // Every bit must be allowed and at least one required bit must be set: 0x0200, the one allowed
  // bit outside the required ones, is refused on its own, while 0x0300 passes.
  if ((mask & ~kAllowedModifiers) != 0 || (mask & kRequiredModifiers) == 0) return reply.error("Invalid shortcut");

  const Shortcut wanted{static_cast<std::uint32_t>(*code), mask};
  // Compares against each other shortcut as it reads now, fallback included, so the quickChat
  // fallback also blocks its combination for the dictation shortcuts.
  for (const auto& other : kHotKeys) {
    if (other.name == id) continue;
    if (shortcut(settings_, other.name) == wanted)
      return reply.error(localized_("Another Vesk shortcut already uses these keys."));
  }
  // The write result is not checked; the hot key is re-registered from whatever the settings then
  // read.
  write_shortcut(settings_, id, wanted);
  apply_hot_key(id);
  reply.value(state(id));
}

std::string Shortcuts::quick_tip() const {
  const auto combination = shortcut(settings_, "quickChat").value_or(kQuickChatDefault);
  std::string name = key_name(combination.key_code);
  // Space is spelled out through localization instead of key_name's fixed English word.
  if (combination.key_code == 49) name = localized_("Space");
  std::string text = localized_("Press %@ to start a chat");
  const std::string keys = modifier_symbols(combination.modifiers) + " " + name;
  // Only the first "%@" is replaced, by the modifier symbols, a space, then the key name; a
  // translation without "%@" is returned unchanged.
  if (auto at = text.find("%@"); at != std::string::npos) text.replace(at, 2, keys);
  return text;
}

MenuAccelerator Shortcuts::quick_menu_accelerator() const {
  const auto combination = shortcut(settings_, "quickChat").value_or(kQuickChatDefault);
  MenuAccelerator accelerator;
  switch (combination.key_code) {
    case 49: accelerator.key = " "; break;
    case 36: accelerator.key = "\r"; break;
    case 48: accelerator.key = "\t"; break;
    default:
      // A code past the end of the layout, or one with a blank entry, leaves the key empty.
      if (combination.key_code < kLayout.size() && kLayout[combination.key_code] != ' ')
        accelerator.key = std::string(1, kLayout[combination.key_code]);
      break;
  }
  accelerator.command = combination.modifiers & platform::kHotKeyCommand;
  accelerator.option = combination.modifiers & platform::kHotKeyOption;
  accelerator.control = combination.modifiers & platform::kHotKeyControl;
  accelerator.shift = combination.modifiers & platform::kHotKeyShift;
  return accelerator;
}

}  // namespace vesk::presence
