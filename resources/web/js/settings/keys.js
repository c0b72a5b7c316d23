// Key combinations as the shortcut handler speaks them: a physical key as its
// ANSI key code, modifiers as the classic hot-key mask (Super stands for
// Command, Alt for Option).
(function () {
  'use strict';
  const { t } = window.VeskUI;

  // KeyboardEvent.code -> ANSI key code: the key's place, whatever the layout.
  const codes = {
    KeyA: 0, KeyS: 1, KeyD: 2, KeyF: 3, KeyH: 4, KeyG: 5, KeyZ: 6, KeyX: 7, KeyC: 8, KeyV: 9,
    IntlBackslash: 10, KeyB: 11, KeyQ: 12, KeyW: 13, KeyE: 14, KeyR: 15, KeyY: 16, KeyT: 17,
    Digit1: 18, Digit2: 19, Digit3: 20, Digit4: 21, Digit6: 22, Digit5: 23, Equal: 24, Digit9: 25,
    Digit7: 26, Minus: 27, Digit8: 28, Digit0: 29, BracketRight: 30, KeyO: 31, KeyU: 32,
    BracketLeft: 33, KeyI: 34, KeyP: 35, Enter: 36, KeyL: 37, KeyJ: 38, Quote: 39, KeyK: 40,
    Semicolon: 41, Backslash: 42, Comma: 43, Slash: 44, KeyN: 45, KeyM: 46, Period: 47,
    Tab: 48, Space: 49, Backquote: 50, Backspace: 51,
    F17: 64, NumpadDecimal: 65, NumpadMultiply: 67, NumpadAdd: 69, NumpadDivide: 75, NumpadEnter: 76,
    NumpadSubtract: 78, F18: 79, F19: 80, NumpadEqual: 81, Numpad0: 82, Numpad1: 83, Numpad2: 84,
    Numpad3: 85, Numpad4: 86, Numpad5: 87, Numpad6: 88, Numpad7: 89, F20: 90, Numpad8: 91, Numpad9: 92,
    F5: 96, F6: 97, F7: 98, F3: 99, F8: 100, F9: 101, F11: 103, F13: 105, F16: 106, F14: 107,
    F10: 109, F12: 111, F15: 113, Insert: 114, Home: 115, PageUp: 116, Delete: 117, F4: 118, End: 119,
    F2: 120, PageDown: 121, F1: 122, ArrowLeft: 123, ArrowRight: 124, ArrowDown: 125, ArrowUp: 126,
  };
  const names = {};
  for (const [code, n] of Object.entries(codes)) {
    let name = code.replace(/^Key|^Digit/, '');
    if (/^Numpad/.test(code)) name = 'Num ' + code.slice(6);
    names[n] = name;
  }
  Object.assign(names, { 10: '§', 24: '=', 27: '-', 30: ']', 33: '[', 39: "'", 41: ';', 42: '\\', 43: ',',
    44: '/', 47: '.', 50: '`', 123: '←', 124: '→', 125: '↓', 126: '↑' });

  const COMMAND = 256, SHIFT = 512, OPTION = 2048, CONTROL = 4096;
  const NEEDED = COMMAND | OPTION | CONTROL;

  function mask(e) {
    return (e.metaKey ? COMMAND : 0) | (e.shiftKey ? SHIFT : 0) | (e.altKey ? OPTION : 0) | (e.ctrlKey ? CONTROL : 0);
  }
  const modifierKeys = /^(Shift|Control|Alt|Meta|OS|Super|Hyper|CapsLock|NumLock|AltGraph)/;

  // { code, modifiers } from a key press; { wait: true } for a lone
  // modifier; { error } when the press cannot become a shortcut.
  function fromEvent(e) {
    if (modifierKeys.test(e.code) || modifierKeys.test(e.key)) return { wait: true };
    const code = codes[e.code];
    if (code === undefined) return { error: t('settings.shortcuts.badKey') };
    const m = mask(e);
    if ((m & NEEDED) === 0) return { error: t('settings.shortcuts.needModifier') };
    return { code, modifiers: m };
  }

  function label(code, modifiers) {
    if (code < 0) return t('settings.shortcuts.none');
    const parts = [];
    if (modifiers & CONTROL) parts.push(t('settings.key.ctrl'));
    if (modifiers & OPTION) parts.push(t('settings.key.alt'));
    if (modifiers & SHIFT) parts.push(t('settings.key.shift'));
    if (modifiers & COMMAND) parts.push(t('settings.key.super'));
    const key = code === 49 ? t('settings.key.space') : code === 36 ? t('settings.key.enter')
      : code === 48 ? t('settings.key.tab') : code === 51 ? t('settings.key.backspace')
        : code === 117 ? t('settings.key.delete') : names[code] || t('settings.key.code', { code });
    parts.push(key);
    return parts.join(' + ');
  }

  window.VeskKeys = Object.freeze({ fromEvent, label, codes });
})();
