// The built-in web app: a workspace, the settings pages and quick chat,
// routed by the address fragment.
(function () {
  'use strict';

  const view = document.getElementById('view');
  const sections = ['general', 'computer', 'connectors', 'voice', 'shortcuts', 'updates', 'about'];

  function el(tag, attrs, ...children) {
    const node = document.createElement(tag);
    for (const [k, v] of Object.entries(attrs || {})) {
      if (k === 'class') node.className = v;
      else if (k.startsWith('on')) node.addEventListener(k.slice(2), v);
      else node.setAttribute(k, v);
    }
    for (const c of children) node.append(c instanceof Node ? c : document.createTextNode(String(c)));
    return node;
  }

  function globalsTable() {
    const rows = [
      ['Desktop', window.__VESK_DESKTOP__ === true ? 'yes' : 'no'],
      ['Version', window.__VESK_VERSION__ ?? '—'],
      ['Device', (window.__VESK_DEVICE__ && window.__VESK_DEVICE__.name) || '—'],
      ['System', window.__VESK_SYSTEM__ ?? '—'],
      ['Languages', (window.__VESK_LANGUAGES__ || []).join(', ') || '—'],
    ];
    return el('table', { class: 'globals', id: 'globals' },
      ...rows.map(([k, v]) => el('tr', {}, el('th', {}, k), el('td', {}, v))));
  }

  function workspace() {
    const log = el('ul', { id: 'events', class: 'events' });
    return el('section', { class: 'page', id: 'workspace' },
      el('h1', {}, 'Workspace'),
      el('p', { class: 'lead' }, 'Your assistant works here. This build of the web app shows what the desktop shell gives it.'),
      globalsTable(),
      el('h2', {}, 'Shell events'),
      log);
  }

  function settings(section) {
    const active = sections.includes(section) ? section : 'general';
    return el('section', { class: 'page', id: 'settings', 'data-section': active },
      el('h1', {}, 'Settings'),
      el('nav', { class: 'sections' }, ...sections.map((s) =>
        el('a', { href: '#/settings/' + s, class: s === active ? 'active' : '' }, s[0].toUpperCase() + s.slice(1)))),
      el('div', { class: 'section-body' },
        active === 'general' ? globalsTable() : el('p', {}, 'Nothing to set here yet.')));
  }

  function quick() {
    return el('section', { class: 'page quick', id: 'quick' },
      el('h1', {}, 'Quick chat'),
      el('input', { type: 'text', placeholder: 'Ask anything', id: 'quick-input' }));
  }

  function route() {
    const hash = location.hash || '#/';
    let page;
    if (hash === '#/settings' || hash.startsWith('#/settings/')) page = settings(hash.slice('#/settings/'.length));
    else if (hash === '#/quick') page = quick();
    else page = workspace();
    view.replaceChildren(page);
    document.body.dataset.route = hash;
  }

  // The page's own title bar moves and zooms the window.
  const bar = document.getElementById('titlebar');
  bar.addEventListener('mousedown', (e) => {
    if (e.button === 0 && e.target === bar) vesk.post('veskWindow', { name: 'window-drag' });
  });
  bar.addEventListener('dblclick', (e) => {
    if (e.target === bar) vesk.post('veskWindow', { name: 'window-zoom' });
  });

  const shellEvents = ['vesk-command', 'vesk-draft', 'vesk-report-problem', 'vesk-credentials-changed',
    'vesk-computer-changed', 'vesk-update-changed', 'vesk-appearance-changed', 'vesk-presence-changed'];
  for (const name of shellEvents) {
    window.addEventListener(name, (e) => {
      const log = document.getElementById('events');
      if (log) log.append(el('li', {}, name + (e.detail !== undefined ? ' ' + JSON.stringify(e.detail) : '')));
    });
  }

  window.addEventListener('hashchange', route);
  route();
})();
