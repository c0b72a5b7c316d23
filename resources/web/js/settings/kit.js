// Shared pieces of the settings sections: the section registry, groups and
// rows, switches, handler calls whose errors show where they happened, and a
// scope that drops a section's listeners when another section replaces it.
(function () {
  'use strict';
  const { el, t, showError } = window.VeskUI;

  const sections = new Map();
  // section('general', (scope) => node)
  function section(name, render) { sections.set(name, render); }

  // Listeners and timers a section holds while shown.
  function makeScope() {
    const undo = [];
    let live = true;
    return {
      on(target, name, fn, options) {
        target.addEventListener(name, fn, options);
        undo.push(() => target.removeEventListener(name, fn, options));
      },
      later(fn) { undo.push(fn); },
      get live() { return live; },
      dispose() { live = false; while (undo.length) { try { undo.pop()(); } catch (_) { /* already gone */ } } },
    };
  }

  function hasHandler(name) {
    const h = window.webkit && window.webkit.messageHandlers;
    return Boolean(h && h[name]);
  }

  // Calls a handler; an error shows on `where` (cleared on success) and the
  // promise then resolves to undefined.
  async function call(where, handler, body) {
    try {
      const value = await vesk.call(handler, body);
      if (where) showError(where, '');
      return value;
    } catch (e) {
      if (where) showError(where, e && e.message ? e : new Error(String(e)));
      return undefined;
    }
  }

  function group(title, ...children) {
    return el('section', { class: 'group' }, title ? el('h2', {}, title) : null, ...children);
  }

  function row(label, control, note) {
    return el('div', { class: 'row' },
      el('div', { class: 'row-text' }, el('span', { class: 'row-label' }, label),
        note ? el('span', { class: 'row-note' }, note) : null),
      el('div', { class: 'row-control' }, control));
  }

  // A checkbox that looks like a switch; onchange(checked) returns a promise.
  function toggle(label, id, onchange) {
    const input = el('input', { type: 'checkbox', role: 'switch', id, 'aria-label': label });
    input.addEventListener('change', async () => {
      input.disabled = true;
      // A switch the service cannot offer stays off limits after the answer.
      try { await onchange(input.checked); } finally { input.disabled = input.dataset.unavailable === 'true'; }
    });
    return input;
  }

  function button(label, attrs, onclick) {
    const b = el('button', Object.assign({ type: 'button' }, attrs || {}), label);
    b.addEventListener('click', async () => {
      if (b.disabled) return;
      b.disabled = true;
      try { await onclick(); } finally { b.disabled = false; }
    });
    return b;
  }

  // A radio set: choices [[value, label]], onchange(value).
  function choices(name, list, onchange) {
    const box = el('div', { class: 'choices', role: 'radiogroup' });
    for (const [value, label] of list) {
      const input = el('input', { type: 'radio', name, value, id: name + '-' + value });
      input.addEventListener('change', () => { if (input.checked) onchange(value); });
      box.append(el('label', { class: 'choice', for: name + '-' + value }, input, el('span', {}, label)));
    }
    box.set = (value) => {
      for (const input of box.querySelectorAll('input')) input.checked = input.value === value;
    };
    return box;
  }

  // "allowed" / "denied" / "not-asked" (or a boolean) as a coloured badge.
  function permission(state) {
    const word = state === true ? 'allowed' : state === false ? 'denied' : String(state || 'not-asked');
    return el('span', { class: 'badge badge-' + word, 'data-state': word }, t('settings.permission.' + word));
  }

  function notice(text) { return el('p', { class: 'notice' }, text); }

  window.VeskSettings = Object.freeze({
    section, sections, makeScope, hasHandler, call, group, row, toggle, button, choices, permission, notice,
  });
})();
