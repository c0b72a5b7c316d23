// Settings (#/settings/<section>): a side list of sections and the section
// shown beside it. Each section reads its state from its handler when shown
// and follows the page events while it stays.
(function () {
  'use strict';
  const { el, t, register } = window.VeskUI;
  const S = window.VeskSettings;
  const order = ['general', 'computer', 'connectors', 'voice', 'shortcuts', 'updates', 'provider', 'about'];

  // The shell does not keep the appearance: the page does, and applies it
  // once at start in whichever view loads it.
  const APPEARANCE_KEY = 'vesk.appearance';
  try {
    const chosen = localStorage.getItem(APPEARANCE_KEY);
    if (chosen === 'light' || chosen === 'dark') vesk.post('veskWindow', { name: 'appearance', value: chosen });
  } catch (_) { /* no storage: follow the system */ }

  let frame = null;
  let scope = null;
  let shown = null;

  function buildFrame() {
    // The list stays in view while a long section scrolls.
    const list = el('nav', { class: 'settings-nav', 'aria-label': t('settings.title') },
      el('div', { class: 'settings-nav-inner' }, el('h1', {}, t('settings.title')),
        el('ul', {}, order.map((name) => el('li', {},
          el('a', { href: '#/settings/' + name, 'data-section': name, id: 'settings-nav-' + name },
            t('settings.section.' + name)))))));
    const content = el('div', { class: 'settings-content', id: 'settings-content', tabindex: '-1' });
    const node = el('div', { class: 'settings', id: 'settings' }, list, content);
    node.leave = () => {
      if (scope) scope.dispose();
      scope = null;
      shown = null;
    };
    return node;
  }

  function show(section) {
    const active = order.includes(section) ? section : 'general';
    if (!frame || !frame.isConnected) frame = buildFrame();
    frame.dataset.section = active;
    if (shown === active && scope) return frame;
    if (scope) scope.dispose();
    scope = S.makeScope();
    shown = active;
    for (const a of frame.querySelectorAll('.settings-nav a')) {
      const on = a.dataset.section === active;
      a.classList.toggle('active', on);
      if (on) a.setAttribute('aria-current', 'page'); else a.removeAttribute('aria-current');
    }
    const content = frame.querySelector('.settings-content');
    const render = S.sections.get(active);
    content.replaceChildren(el('h2', { class: 'section-title' }, t('settings.section.' + active)),
      render ? render(scope) : S.notice(t('settings.missing')));
    content.dataset.section = active;
    return frame;
  }

  register('#/settings', (rest) => show(rest.split('/')[0]));

  // "Check for Updates…" opens settings and asks for the update state.
  window.addEventListener('vesk-update-reveal', () => {
    if (location.hash.startsWith('#/settings')) location.hash = '#/settings/updates';
  });
})();
