// Settings (#/settings/<section>), one section per service.
(function () {
  'use strict';
  const { el, t, addStrings, register } = window.VeskUI;
  const sections = ['general', 'computer', 'connectors', 'voice', 'shortcuts', 'updates', 'provider', 'about'];

  addStrings({
    en: { 'settings.title': 'Settings' },
    'zh-Hans': { 'settings.title': '设置' },
  });

  register('#/settings', (section) => {
    const active = sections.includes(section) ? section : 'general';
    return el('section', { class: 'page', id: 'settings', 'data-section': active },
      el('h1', {}, t('settings.title')),
      el('nav', { class: 'sections' }, sections.map((s) =>
        el('a', { href: '#/settings/' + s, class: s === active ? 'active' : '' }, s))));
  });
})();
