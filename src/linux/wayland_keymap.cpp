/*
 * Reads the keysyms the compositor's keyboard layout can type, over a short-lived Wayland
 * connection of its own. The registry listener binds the first seat, and the seat listener asks
 * for its keyboard. The keyboard listener copies the keymap into a State that all three share
 * through their data pointer. A read loop waits for that keymap within kLimit. The text is then
 * compiled with xkbcommon and scanned key by key.
 */
#include "linux/wayland_keymap.h"

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

namespace vesk::linux_ui {
namespace {

// The whole wait for the keymap, across all round trips; past it the function gives up with
// nullopt.
constexpr auto kLimit = std::chrono::milliseconds(500);
// Levels 0, 1 and 2 of each key: a key with four levels yields only the first three.
constexpr xkb_level_index_t kLevels = 3;

struct State {
  wl_seat* seat = nullptr;
  wl_keyboard* keyboard = nullptr;
  std::string keymap;
  bool have_keymap = false;
};

void keymap(void* data, wl_keyboard*, uint32_t format, int32_t fd, uint32_t size) {
  auto* s = static_cast<State*>(data);
  // The keymap arrives as a file descriptor to map; a keymap in another format or of size 0 leaves
  // have_keymap false.
  if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && size > 0) {
    void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (map != MAP_FAILED) {
      // Copies only up to the first NUL within the mapping, so a trailing terminator is not part
      // of the text.
      s->keymap.assign(static_cast<const char*>(map), strnlen(static_cast<const char*>(map), size));
      munmap(map, size);
      s->have_keymap = true;
    }
  }
  // The descriptor is handed over with the event and is closed on every path.
  close(fd);
}
void enter(void*, wl_keyboard*, uint32_t, wl_surface*, wl_array*) {}
void leave(void*, wl_keyboard*, uint32_t, wl_surface*) {}
void key(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t) {}
void modifiers(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
void repeat(void*, wl_keyboard*, int32_t, int32_t) {}
const wl_keyboard_listener kKeyboard = {keymap, enter, leave, key, modifiers, repeat};

void capabilities(void* data, wl_seat* seat, uint32_t caps) {
  auto* s = static_cast<State*>(data);
  // Only the first keyboard capability event creates a keyboard; a repeated event keeps the one
  // already asked for.
  if ((caps & WL_SEAT_CAPABILITY_KEYBOARD) && !s->keyboard) {
    s->keyboard = wl_seat_get_keyboard(seat);
    wl_keyboard_add_listener(s->keyboard, &kKeyboard, s);
  }
}
void seat_name(void*, wl_seat*, const char*) {}
const wl_seat_listener kSeat = {capabilities, seat_name};

void global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
  auto* s = static_cast<State*>(data);
  // Only the first seat is bound, at version 5 or lower.
  if (!s->seat && std::strcmp(interface, "wl_seat") == 0) {
    s->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, std::min(version, 5u)));
    wl_seat_add_listener(s->seat, &kSeat, s);
  }
}
void global_remove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kRegistry = {global, global_remove};

}  // namespace

std::optional<std::set<std::uint32_t>> wayland_layout_keysyms() {
  wl_display* display = wl_display_connect(nullptr);
  if (!display) return std::nullopt;
  State state;
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kRegistry, &state);
  const auto until = std::chrono::steady_clock::now() + kLimit;
  while (!state.have_keymap) {
    if (wl_display_dispatch_pending(display) < 0) break;
    if (state.have_keymap) break;
    if (wl_display_flush(display) < 0 && errno != EAGAIN) break;
    // Nonzero means events are already queued: go round to dispatch them before reading more.
    if (wl_display_prepare_read(display) != 0) continue;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd fd{wl_display_get_fd(display), POLLIN, 0};
    if (left.count() <= 0 || poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
      wl_display_cancel_read(display);
      break;
    }
    if (wl_display_read_events(display) < 0) break;
  }
  if (state.keyboard) wl_keyboard_release(state.keyboard);
  if (state.seat) wl_seat_release(state.seat);
  wl_registry_destroy(registry);
  wl_display_disconnect(display);
  if (!state.have_keymap) return std::nullopt;

  xkb_context* context = xkb_context_new(static_cast<xkb_context_flags>(XKB_CONTEXT_NO_DEFAULT_INCLUDES | XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
  if (!context) return std::nullopt;
  xkb_keymap* map =
      xkb_keymap_new_from_string(context, state.keymap.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
  xkb_context_unref(context);
  if (!map) return std::nullopt;
  std::set<std::uint32_t> syms;
  for (xkb_keycode_t code = xkb_keymap_min_keycode(map); code <= xkb_keymap_max_keycode(map); ++code) {
    if (xkb_keymap_num_layouts_for_key(map, code) == 0) continue;
    const xkb_level_index_t levels = std::min(xkb_keymap_num_levels_for_key(map, code, 0), kLevels);
    for (xkb_level_index_t level = 0; level < levels; ++level) {
      const xkb_keysym_t* out = nullptr;
      const int n = xkb_keymap_key_get_syms_by_level(map, code, 0, level, &out);
      for (int i = 0; i < n; ++i) syms.insert(out[i]);
    }
  }
  xkb_keymap_unref(map);
  return syms;
}

}  // namespace vesk::linux_ui
