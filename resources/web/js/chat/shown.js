// What a person reads before approving an action must be what the action
// does. Text from a model can hide its meaning: a line break pushes a command
// out of view, a right-to-left override turns "fdp.sh" into "hs.pdf", a
// zero-width or look-alike character makes one address read as another.
// Everything here shows such text whole, with every invisible or
// direction-changing character replaced by a visible mark, and the host of an
// address in both its Unicode and its ASCII (punycode) form.
(function () {
  'use strict';
  const { el, t } = window.VeskUI;

  // Characters that show nothing, or change how the text around them is
  // laid out: controls, format characters (bidirectional overrides and
  // isolates, zero-width joiners, tags), line and paragraph separators,
  // spaces other than the plain one, private-use and unassigned code points,
  // and the default-ignorable letters and marks that render as blanks.
  const HIDDEN = /[\p{Cc}\p{Cf}\p{Zl}\p{Zp}\p{Co}\p{Cn}\u00a0\u1680\u2000-\u200a\u202f\u205f\u3000\u034f\u115f\u1160\u17b4\u17b5\u180b-\u180f\u2800\u3164\ufe00-\ufe0f\uffa0\u{e0100}-\u{e01ef}]/u;

  const codeOf = (ch) => 'U+' + ch.codePointAt(0).toString(16).toUpperCase().padStart(4, '0');

  // The mark that stands for a hidden character.
  function markOf(ch) {
    if (ch === '\n') return '↵';
    if (ch === '\t') return '⇥';
    return codeOf(ch);
  }

  // Splits `text` into plain runs and hidden characters, in order.
  function pieces(text) {
    const out = [];
    let run = '';
    for (const ch of String(text)) {
      if (HIDDEN.test(ch)) {
        if (run) out.push({ plain: run });
        run = '';
        out.push({ hidden: ch });
      } else run += ch;
    }
    if (run) out.push({ plain: run });
    return out;
  }

  // One line of plain text for a short description: hidden characters as
  // ⟨U+XXXX⟩ (line breaks as ↵), cut after `max` characters with a visible "…".
  function line(text, max) {
    const chars = [];
    for (const p of pieces(text)) {
      if (p.plain) chars.push(...p.plain);
      else chars.push(p.hidden === '\n' || p.hidden === '\t' ? markOf(p.hidden) : '⟨' + markOf(p.hidden) + '⟩');
    }
    const limit = max || Infinity;
    return chars.length > limit ? chars.slice(0, limit).join('') + '…' : chars.join('');
  }

  // The whole of `text` as an element: laid out left to right and isolated
  // from the text around it, line breaks kept (each after its ↵ mark), every
  // hidden character a marked chip with its code.
  function block(text) {
    const node = el('bdi', { class: 'shown-text', dir: 'ltr' });
    for (const p of pieces(text)) {
      if (p.plain) { node.append(p.plain); continue; }
      node.append(el('span', { class: p.hidden === '\n' || p.hidden === '\t' ? 'shown-mark shown-break' : 'shown-mark',
        title: codeOf(p.hidden) }, markOf(p.hidden)));
      if (p.hidden === '\n') node.append('\n');
    }
    return node;
  }

  // The host of an absolute address with one ('' otherwise), as
  // {ascii, unicode}: the form the address really goes to, and how it reads.
  function host(text) {
    const s = String(text).trim();
    if (!/^[a-z][a-z0-9+.-]*:/i.test(s)) return null;
    let url;
    try { url = new URL(s); } catch (_) { return null; }
    const ascii = url.hostname;
    if (!ascii) return null;
    let unicode = ascii;
    try { unicode = window.punycode.toUnicode(ascii); } catch (_) { /* not valid punycode: the ASCII form stands */ }
    return { ascii, unicode };
  }

  // Every argument of a call, each shown whole; an argument that is an
  // address also shows its host in both forms.
  function argumentsView(call) {
    let args;
    try { args = JSON.parse(call.arguments === '' ? '{}' : call.arguments); } catch (_) { args = null; }
    const list = el('dl', { class: 'shown-args' });
    if (!args || typeof args !== 'object' || Array.isArray(args)) {
      list.append(el('dt', {}, t('step.arguments')), el('dd', {}, block(String(call.arguments))));
      return list;
    }
    for (const [name, value] of Object.entries(args)) {
      const text = typeof value === 'string' ? value : JSON.stringify(value);
      const dd = el('dd', { 'data-arg': name }, block(text));
      const h = typeof value === 'string' ? host(value) : null;
      if (h) {
        const hostLine = el('div', { class: 'shown-host' }, t('step.host'), ' ', block(h.unicode));
        if (h.unicode !== h.ascii) hostLine.append(' ', t('step.hostAscii'), ' ', block(h.ascii));
        dd.append(hostLine);
      }
      list.append(el('dt', {}, block(name)), dd);
    }
    return list;
  }

  window.VeskShown = Object.freeze({ line, block, host, argumentsView });
})();
