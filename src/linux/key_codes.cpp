/*
 * Translates the assistant's ANSI virtual key codes into X keysyms, and a platform modifier mask
 * into the modifier keysyms to hold with a key. Both are stateless lookups that any key-sending
 * route can call in any order.
 */
#include "linux/key_codes.h"

#include <X11/keysym.h>

#include "platform/input.h"

namespace vesk::linux_ui {

using namespace vesk::platform;

std::uint32_t keysym_for_ansi_code(std::uint16_t code) {
  // The cases follow the key code values, not the alphabet; for example, code 0 gives XK_a and
  // code 11 gives XK_b.
  switch (code) {
    case 0: return XK_a;
    case 11: return XK_b;
    case 8: return XK_c;
    case 2: return XK_d;
    case 14: return XK_e;
    case 3: return XK_f;
    case 5: return XK_g;
    case 4: return XK_h;
    case 34: return XK_i;
    case 38: return XK_j;
    case 40: return XK_k;
    case 37: return XK_l;
    case 46: return XK_m;
    case 45: return XK_n;
    case 31: return XK_o;
    case 35: return XK_p;
    case 12: return XK_q;
    case 15: return XK_r;
    case 1: return XK_s;
    case 17: return XK_t;
    case 32: return XK_u;
    case 9: return XK_v;
    case 13: return XK_w;
    case 7: return XK_x;
    case 16: return XK_y;
    case 6: return XK_z;
    case 29: return XK_0;
    case 18: return XK_1;
    case 19: return XK_2;
    case 20: return XK_3;
    case 21: return XK_4;
    case 23: return XK_5;
    case 22: return XK_6;
    case 26: return XK_7;
    case 28: return XK_8;
    case 25: return XK_9;
    case 27: return XK_minus;
    case 24: return XK_equal;
    case 43: return XK_comma;
    case 47: return XK_period;
    case 44: return XK_slash;
    case 41: return XK_semicolon;
    case 33: return XK_bracketleft;
    case 30: return XK_bracketright;
    case 36: return XK_Return;
    case 48: return XK_Tab;
    case 49: return XK_space;
    case 53: return XK_Escape;
    case 51: return XK_BackSpace;
    case 117: return XK_Delete;
    case 123: return XK_Left;
    case 124: return XK_Right;
    case 125: return XK_Down;
    case 126: return XK_Up;
    case 115: return XK_Home;
    case 119: return XK_End;
    // XK_Prior and XK_Next are the X names for Page Up and Page Down.
    case 116: return XK_Prior;
    case 121: return XK_Next;
    case 122: return XK_F1;
    case 120: return XK_F2;
    case 99: return XK_F3;
    case 118: return XK_F4;
    case 96: return XK_F5;
    case 97: return XK_F6;
    case 98: return XK_F7;
    case 100: return XK_F8;
    case 101: return XK_F9;
    case 109: return XK_F10;
    case 103: return XK_F11;
    case 111: return XK_F12;
    // Any unlisted code yields 0, so callers must treat 0 as "no key" rather than send it.
    default: return 0;
  }
}

std::vector<std::uint32_t> modifier_keysyms(std::uint64_t flags) {
  std::vector<std::uint32_t> syms;
  // Command and Control share one Control_L entry, so it is pushed once even when both bits are
  // set. For example, command|control|shift gives {Control_L, Shift_L}, and flags of 0 give an
  // empty vector.
  if (flags & (modifier::command | modifier::control)) syms.push_back(XK_Control_L);
  if (flags & modifier::option) syms.push_back(XK_Alt_L);
  if (flags & modifier::shift) syms.push_back(XK_Shift_L);
  return syms;
}

}  // namespace vesk::linux_ui
