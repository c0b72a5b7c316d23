// Shared pieces of the built-in web app: element building, the string
// tables, the page registry and the error line every page uses.
(function () {
  'use strict';

  // el('button', {class: 'x', onclick: fn, disabled: true}, 'text', childNode)
  // Attribute values are set as attributes or properties, never as markup.
  function el(tag, attrs, ...children) {
    const node = document.createElement(tag);
    for (const [k, v] of Object.entries(attrs || {})) {
      if (v === undefined || v === null || v === false) continue;
      if (k === 'class') node.className = v;
      else if (k.startsWith('on') && typeof v === 'function') node.addEventListener(k.slice(2), v);
      else if (k in node && typeof v !== 'string') node[k] = v;
      else node.setAttribute(k, v === true ? '' : String(v));
    }
    for (const c of children.flat()) {
      if (c === undefined || c === null || c === false) continue;
      node.append(c instanceof Node ? c : document.createTextNode(String(c)));
    }
    return node;
  }

  // The page follows the language chosen in settings (kept by the settings
  // page, since the shell's list is fixed when the app starts), then the
  // shell's language list: "zh-Hans" when the first preferred language is a
  // Chinese one, English otherwise.
  function pickLanguage() {
    let chosen = null;
    try { chosen = localStorage.getItem('vesk.language'); } catch (e) { /* storage unavailable */ }
    if (chosen === 'en') return 'en';
    if (chosen === 'zh-CN') return 'zh-Hans';
    const langs = Array.isArray(window.__VESK_LANGUAGES__) ? window.__VESK_LANGUAGES__
      : (navigator.languages || [navigator.language || 'en']);
    const first = String(langs[0] || 'en');
    return /^zh\b|^zh-/i.test(first) ? 'zh-Hans' : 'en';
  }
  const lang = pickLanguage();
  document.documentElement.lang = lang;

  // Each area adds its own table: addStrings({en: {...}, 'zh-Hans': {...}}).
  const tables = { en: {}, 'zh-Hans': {} };
  function addStrings(more) {
    for (const [l, table] of Object.entries(more)) Object.assign(tables[l] || (tables[l] = {}), table);
  }
  // t('key', {n: 3}) replaces {n}; a key missing from the Chinese table
  // falls back to English, and a key missing from both shows itself.
  function t(key, vars) {
    const raw = (tables[lang] && tables[lang][key]) ?? tables.en[key] ?? key;
    return vars ? raw.replace(/\{(\w+)\}/g, (m, name) => (name in vars ? String(vars[name]) : m)) : raw;
  }

  // Pages: register('#/settings', render) where render(rest, hash) returns a
  // node; the longest matching prefix wins, '#/' is the fallback.
  const pages = [];
  function register(prefix, render) {
    pages.push({ prefix, render });
    pages.sort((a, b) => b.prefix.length - a.prefix.length);
  }
  function pageFor(hash) {
    for (const p of pages) {
      if (hash === p.prefix || hash.startsWith(p.prefix.endsWith('/') ? p.prefix : p.prefix + '/')) {
        return p;
      }
    }
    return pages.find((p) => p.prefix === '#/');
  }

  // Shows an error as readable text where it happened; clears with ''.
  function showError(container, error) {
    let line = container.querySelector(':scope > .error-line');
    const text = error ? (error.message || String(error)) : '';
    if (!text) { if (line) line.remove(); return; }
    if (!line) {
      line = el('p', { class: 'error-line', role: 'alert' });
      container.prepend(line);
    }
    line.textContent = text;
  }

  window.VeskUI = Object.freeze({ el, t, addStrings, lang, register, pageFor, showError });
})();
