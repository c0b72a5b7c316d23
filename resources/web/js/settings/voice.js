// Voice: the microphone, the permissions dictation needs, where to try
// dictation, and a sample of the speaking voice.
(function () {
  'use strict';
  const { el, t, lang } = window.VeskUI;
  const S = window.VeskSettings;
  const language = lang === 'zh-Hans' ? 'zh-CN' : 'en-US';

  function dictationGroups(scope) {
    const mic = S.group(t('settings.voice.microphone'));
    const test = S.group(t('settings.voice.test'));
    if (!S.hasHandler('veskDictation')) {
      mic.append(S.notice(t('settings.voice.noDictation')));
      mic.id = 'dictation-missing';
      return [mic];
    }
    const call = (where, body) => S.call(where, 'veskDictation', Object.assign({ language }, body));
    const device = el('select', { id: 'dictation-device', 'aria-label': t('settings.voice.device') });
    device.addEventListener('change', async () => apply(await call(mic, { operation: 'device', device: device.value })));
    const micState = el('span', { id: 'microphone-state' });
    const speechState = el('span', { id: 'speech-state' });
    const ask = S.button(t('settings.voice.ask'), { class: 'link', id: 'dictation-request' }, async () =>
      apply(await call(mic, { operation: 'request' })));
    const open = S.button(t('settings.voice.privacy'), { class: 'link', id: 'dictation-settings' }, async () =>
      apply(await call(mic, { operation: 'settings' })));
    mic.append(S.row(t('settings.voice.device'), device),
      S.row(t('settings.voice.micAccess'), micState), S.row(t('settings.voice.speechAccess'), speechState),
      el('div', { class: 'buttons' }, ask, open));

    // Only the chat and quick chat may dictate (the shell refuses a start
    // from this window), so the test happens there.
    test.append(S.notice(t('settings.voice.tryInChat')));
    test.querySelector('.notice').id = 'dictation-where';

    function apply(state) {
      if (!state) return;
      const current = state.device || '';
      device.replaceChildren(el('option', { value: '' }, t('settings.voice.defaultDevice')),
        ...(state.devices || []).map((d) => el('option', { value: d.id }, d.name)));
      device.value = current;
      micState.replaceChildren(S.permission(state.microphone));
      speechState.replaceChildren(S.permission(state.speech));
    }
    // A shell without dictation answers every request with the same refusal.
    vesk.call('veskDictation', { operation: 'status', language }).then(apply, (e) => {
      const text = String((e && e.message) || e);
      if (/^veskDictation is not available/.test(text)) {
        mic.id = 'dictation-missing';
        mic.replaceChildren(el('h2', {}, t('settings.voice.microphone')), S.notice(t('settings.voice.noDictation')));
        test.remove();
      } else {
        window.VeskUI.showError(mic, new Error(text));
      }
    });
    return [mic, test];
  }

  function speechGroup(scope) {
    const g = S.group(t('settings.voice.speech'));
    const status = el('span', { class: 'row-note', id: 'speech-test-state' });
    const id = 'settings-voice-test';
    const play = S.button(t('settings.voice.play'), { id: 'speech-play' }, async () => {
      const ok = await S.call(g, 'veskSpeech', { operation: 'speak', text: t('settings.voice.sample'), id, language });
      if (ok === true) status.textContent = t('settings.voice.speaking');
    });
    const stop = S.button(t('settings.voice.stopSpeaking'), { id: 'speech-stop' }, async () => {
      await S.call(g, 'veskSpeech', { operation: 'stop' });
    });
    scope.on(window, 'vesk-speech', (e) => {
      const d = e.detail || {};
      if (d.id !== id) return;
      status.textContent = d.finished ? t('settings.voice.spoken') : t('settings.voice.stopped');
    });
    g.append(S.row(t('settings.voice.speechNote'), el('span', { class: 'inline' }, play, stop), status));
    return g;
  }

  S.section('voice', (scope) => el('div', { class: 'section', id: 'section-voice' },
    ...dictationGroups(scope), speechGroup(scope)));
})();
