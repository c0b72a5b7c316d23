// Shortcuts: the quick chat and dictation key combinations, recorded by
// pressing them; each shows whether the desktop accepted it.
(function () {
  'use strict';
  const { el, t, showError } = window.VeskUI;
  const S = window.VeskSettings;
  const K = window.VeskKeys;
  const ids = ['quickChat', 'dictationHold', 'dictationToggle'];

  S.section('shortcuts', (scope) => {
    let recording = null; // the row being recorded

    const rows = ids.map((id) => {
      const g = S.group(t('settings.shortcuts.' + id));
      const keys = el('kbd', { class: 'combo', id: 'shortcut-' + id });
      const status = el('span', { class: 'row-note', id: 'shortcut-' + id + '-state' });
      const record = el('button', { type: 'button', id: 'shortcut-' + id + '-record', 'aria-pressed': 'false' },
        t('settings.shortcuts.record'));
      const reset = S.button(id === 'quickChat' ? t('settings.shortcuts.reset') : t('settings.shortcuts.clear'),
        { class: 'link', id: 'shortcut-' + id + '-reset' }, async () => {
          stopRecording();
          apply(await S.call(g, 'veskShortcut', { id, operation: 'reset' }));
        });
      const r = { id, g, keys, status, record };
      record.addEventListener('click', () => (recording === r ? stopRecording() : startRecording(r)));
      g.append(S.row(t('settings.shortcuts.' + id + 'Note'), el('span', { class: 'inline' }, keys, record, reset),
        status));
      function apply(state) {
        if (!state) return;
        keys.textContent = K.label(state.code, state.modifiers);
        keys.dataset.code = String(state.code);
        keys.dataset.modifiers = String(state.modifiers);
        status.dataset.registered = String(state.registered === true);
        status.textContent = state.code < 0 ? t('settings.shortcuts.unset')
          : state.registered ? t('settings.shortcuts.registered') : t('settings.shortcuts.notRegistered');
        status.classList.toggle('warn', state.code >= 0 && !state.registered);
      }
      r.apply = apply;
      r.read = async () => apply(await S.call(g, 'veskShortcut', { id, operation: 'read' }));
      return r;
    });

    function startRecording(r) {
      stopRecording();
      recording = r;
      showError(r.g, '');
      r.record.setAttribute('aria-pressed', 'true');
      r.record.classList.add('recording');
      r.record.textContent = t('settings.shortcuts.press');
      r.record.focus();
    }
    function stopRecording() {
      if (!recording) return;
      recording.record.setAttribute('aria-pressed', 'false');
      recording.record.classList.remove('recording');
      recording.record.textContent = t('settings.shortcuts.record');
      recording = null;
    }

    // Capture before anything else sees the keys, so Tab or Enter can be
    // part of a combination while recording.
    scope.on(window, 'keydown', async (e) => {
      if (!recording) return;
      e.preventDefault();
      e.stopPropagation();
      const r = recording;
      if (e.key === 'Escape' && !e.ctrlKey && !e.altKey && !e.metaKey && !e.shiftKey) {
        stopRecording();
        return;
      }
      const combo = K.fromEvent(e);
      if (combo.wait) return;
      if (combo.error) { showError(r.g, new Error(combo.error)); return; }
      stopRecording();
      const state = await S.call(r.g, 'veskShortcut',
        { id: r.id, operation: 'write', code: String(combo.code), modifiers: String(combo.modifiers) });
      if (state) r.apply(state);
    }, true);
    scope.later(() => { recording = null; });
    for (const r of rows) r.read();
    return el('div', { class: 'section', id: 'section-shortcuts' },
      S.notice(t('settings.shortcuts.lead')), ...rows.map((r) => r.g));
  });
})();
