// Updates: where the updater stands, its progress, and the person's checks,
// download, automatic switch and restart.
(function () {
  'use strict';
  const { el, t } = window.VeskUI;
  const S = window.VeskSettings;

  S.section('updates', (scope) => {
    const g = S.group(t('settings.updates.title'));
    const phase = el('span', { id: 'update-phase', class: 'phase' });
    const detail = el('span', { class: 'row-note', id: 'update-detail' });
    const progress = el('progress', { id: 'update-progress', max: '1', value: '0', hidden: true });
    const call = (operation, extra) => S.call(g, 'veskUpdate', Object.assign({ operation }, extra || {}));
    const check = S.button(t('settings.updates.check'), { id: 'update-check' }, async () => apply(await call('check')));
    const download = S.button(t('settings.updates.download'), { id: 'update-download' }, async () =>
      apply(await call('download')));
    const restart = S.button(t('settings.updates.restart'), { id: 'update-restart', class: 'primary' }, async () =>
      apply(await call('restart')));
    const automatic = S.toggle(t('settings.updates.automatic'), 'update-automatic', async (on) =>
      apply(await call('automatic', { value: String(on) })));
    const unsupported = S.notice(t('settings.updates.unsupported'));
    unsupported.hidden = true;
    g.append(unsupported,
      S.row(t('settings.updates.status'), el('span', { class: 'inline' }, phase, progress), detail),
      el('div', { class: 'buttons' }, check, download, restart),
      S.row(t('settings.updates.automatic'), automatic, t('settings.updates.automaticNote')));

    function apply(s) {
      if (!s) return;
      g.dataset.phase = s.phase;
      phase.textContent = t('settings.updates.phase.' + s.phase);
      const bits = [];
      if (s.version) bits.push(t('settings.updates.version', { version: s.version, build: s.build }));
      if (s.failure) bits.push(t('settings.updates.failure.' + s.failure));
      if (typeof s.checkedAt === 'number') {
        bits.push(t('settings.updates.checked', { when: new Date(s.checkedAt).toLocaleString(document.documentElement.lang) }));
      }
      detail.textContent = bits.join(' · ');
      progress.hidden = s.phase !== 'downloading';
      progress.value = Number(s.progress) || 0;
      automatic.checked = s.automatic === true;
      unsupported.hidden = s.supported !== false;
      check.disabled = s.phase === 'checking' || s.phase === 'downloading';
      download.hidden = s.phase !== 'available' && !(s.phase === 'failed' && s.version);
      download.textContent = s.installable === false ? t('settings.updates.downloadPage') : t('settings.updates.download');
      restart.hidden = s.phase !== 'ready';
    }
    const read = async () => apply(await call('read'));
    scope.on(window, 'vesk-update-changed', read);
    read();
    return el('div', { class: 'section', id: 'section-updates' }, g);
  });
})();
