// General: appearance, language, the menu bar item, the floating button,
// start at login, and the reset of this computer.
(function () {
  'use strict';
  const { el, t, showError } = window.VeskUI;
  const S = window.VeskSettings;
  const APPEARANCE_KEY = 'vesk.appearance';
  const LANGUAGE_KEY = 'vesk.language';

  function stored(key, allowed, fallback) {
    try {
      const v = localStorage.getItem(key);
      return allowed.includes(v) ? v : fallback;
    } catch (_) { return fallback; }
  }
  function store(key, value) {
    try { localStorage.setItem(key, value); } catch (_) { /* kept for this run only */ }
  }

  function appearanceGroup(scope) {
    const box = S.choices('appearance', [
      ['light', t('settings.general.light')], ['dark', t('settings.general.dark')],
      ['system', t('settings.general.system')]], (value) => {
      store(APPEARANCE_KEY, value);
      vesk.post('veskWindow', { name: 'appearance', value });
    });
    const sync = () => box.set(stored(APPEARANCE_KEY, ['light', 'dark', 'system'], 'system'));
    sync();
    scope.on(window, 'vesk-appearance-changed', sync);
    scope.on(window, 'storage', sync);
    const language = el('select', { id: 'language', 'aria-label': t('settings.general.language') },
      el('option', { value: 'system' }, t('settings.general.languageSystem')),
      el('option', { value: 'en' }, 'English'),
      el('option', { value: 'zh-CN' }, '简体中文'));
    language.value = stored(LANGUAGE_KEY, ['system', 'en', 'zh-CN'], 'system');
    language.addEventListener('change', () => {
      store(LANGUAGE_KEY, language.value);
      // The shell reloads every page in the new language.
      vesk.post('veskWindow', { name: 'language', value: language.value });
    });
    return S.group(t('settings.general.look'),
      S.row(t('settings.general.appearance'), box),
      S.row(t('settings.general.language'), language, t('settings.general.languageNote')));
  }

  function presenceGroup(scope) {
    const g = S.group(t('settings.general.presence'));
    const startupNote = el('span', { class: 'row-note', id: 'startup-state' });
    let menuBar, floating, startup;
    const apply = (state) => {
      if (!state) return;
      menuBar.checked = state.menuBar === true;
      floating.checked = state.floatingButton === true;
      startup.checked = state.startup === 'enabled' || state.startup === 'requires-approval';
      startup.dataset.unavailable = String(state.startup === 'unavailable');
      startup.disabled = state.startup === 'unavailable';
      startupNote.textContent = t('settings.general.startup.' + state.startup);
    };
    const write = async (key, on) => {
      const state = await S.call(g, 'veskPresence', { operation: 'write', key, value: String(on) });
      if (state) apply(state); else read();
    };
    const read = async () => apply(await S.call(g, 'veskPresence', { operation: 'read' }));
    menuBar = S.toggle(t('settings.general.menuBar'), 'presence-menubar', (on) => write('menuBar', on));
    floating = S.toggle(t('settings.general.floating'), 'presence-floating', (on) => write('floatingButton', on));
    startup = S.toggle(t('settings.general.startup'), 'presence-startup', (on) => write('startup', on));
    g.append(
      S.row(t('settings.general.menuBar'), menuBar),
      S.row(t('settings.general.floating'), floating),
      S.row(t('settings.general.startup'), el('span', { class: 'inline' }, startup,
        S.button(t('settings.general.loginItems'), { class: 'link', id: 'login-items' }, async () => {
          apply(await S.call(g, 'veskPresence', { operation: 'login-items' }));
        })), startupNote));
    scope.on(window, 'vesk-presence-changed', read);
    read();
    return g;
  }

  function resetGroup() {
    const g = S.group(t('settings.general.resetTitle'));
    const confirmBox = el('div', { class: 'confirm', id: 'reset-confirm', role: 'alertdialog', hidden: true,
      'aria-labelledby': 'reset-confirm-text' },
    el('p', { id: 'reset-confirm-text' }, t('settings.general.resetConfirm')));
    const open = S.button(t('settings.general.reset'), { class: 'danger', id: 'reset' }, async () => {
      confirmBox.hidden = false;
      open.hidden = true;
      confirmBox.querySelector('button').focus();
    });
    const close = () => { confirmBox.hidden = true; open.hidden = false; open.focus(); };
    confirmBox.append(el('div', { class: 'buttons' },
      S.button(t('settings.cancel'), { id: 'reset-cancel' }, async () => close()),
      S.button(t('settings.general.resetNow'), { class: 'danger', id: 'reset-now' }, async () => {
        const done = await S.call(g, 'veskPresence', { operation: 'reset' });
        if (done === true) {
          // Site data goes too: the page's own choices with it.
          try { localStorage.removeItem(APPEARANCE_KEY); localStorage.removeItem(LANGUAGE_KEY); } catch (_) { /* gone */ }
          showError(g, '');
        } else {
          close();
        }
      })));
    confirmBox.addEventListener('keydown', (e) => { if (e.key === 'Escape') { e.preventDefault(); close(); } });
    g.append(S.row(t('settings.general.resetRow'), open, t('settings.general.resetNote')), confirmBox);
    return g;
  }

  S.section('general', (scope) => el('div', { class: 'section', id: 'section-general' },
    appearanceGroup(scope), presenceGroup(scope), resetGroup()));
})();
