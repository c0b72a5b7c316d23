// The built-in web app's frame: the title bar and the router. Each area
// (js/chat, js/settings) registers its pages through VeskUI.register.
(function () {
  'use strict';
  const { el, t, addStrings, pageFor } = window.VeskUI;

  addStrings({
    en: { 'nav.workspace': 'Workspace', 'nav.settings': 'Settings', 'nav.quick': 'Quick chat' },
    'zh-Hans': { 'nav.workspace': '工作区', 'nav.settings': '设置', 'nav.quick': '快速对话' },
  });

  const view = document.getElementById('view');
  const nav = document.getElementById('nav');
  // The settings window opens at #/settings and stays there: it needs no
  // way to the chat. In the desktop, Settings opens that window instead of
  // replacing the workspace's chat.
  const first = location.hash || '#/';
  document.body.dataset.window = first.startsWith('#/settings') ? 'settings' : first === '#/quick' ? 'quick' : 'workspace';
  const desktop = window.__VESK_DESKTOP__ === true;
  nav.replaceChildren(
    el('a', { href: '#/' }, t('nav.workspace')),
    el('a', {
      href: '#/settings',
      onclick: (e) => {
        if (!desktop) return;
        e.preventDefault();
        vesk.post('veskWindow', { name: 'settings' });
      },
    }, t('nav.settings')));

  let current = null;
  function route() {
    const hash = location.hash || '#/';
    const page = pageFor(hash);
    if (!page) return;
    // A page may keep state across renders of its own sub-routes.
    if (current && current.leave && current.page !== page) current.leave();
    const rest = hash === page.prefix ? '' : hash.slice(page.prefix.length).replace(/^\//, '');
    const node = page.render(rest, hash);
    if (node && node !== view.firstChild) view.replaceChildren(node);
    current = { page, leave: node && node.leave };
    document.body.dataset.route = hash;
    document.body.dataset.page = page.prefix;
  }

  // The page's own title bar moves and zooms the window.
  const bar = document.getElementById('titlebar');
  bar.addEventListener('mousedown', (e) => {
    if (e.button === 0 && e.target === bar) vesk.post('veskWindow', { name: 'window-drag' });
  });
  bar.addEventListener('dblclick', (e) => {
    if (e.target === bar) vesk.post('veskWindow', { name: 'window-zoom' });
  });

  window.addEventListener('hashchange', route);
  window.addEventListener('DOMContentLoaded', route);
})();
