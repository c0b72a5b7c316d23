// The workspace (#/) and quick chat (#/quick).
(function () {
  'use strict';
  const { el, t, addStrings, register } = window.VeskUI;

  addStrings({
    en: { 'workspace.title': 'Workspace', 'quick.placeholder': 'Ask anything' },
    'zh-Hans': { 'workspace.title': '工作区', 'quick.placeholder': '随便问点什么' },
  });

  register('#/', () => el('section', { class: 'page', id: 'workspace' }, el('h1', {}, t('workspace.title'))));
  register('#/quick', () => el('section', { class: 'page quick', id: 'quick' },
    el('input', { type: 'text', placeholder: t('quick.placeholder'), id: 'quick-input' })));
})();
