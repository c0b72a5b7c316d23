// Voice in the chat: dictation into a composer with live partial text
// ("veskDictation" and its "vesk-dictation" events) and reading replies
// aloud ("veskSpeech" and "vesk-speech"). The shell stops speech itself when
// dictation starts; the "vesk-speech" event then resets the reply's button.
(function () {
  'use strict';
  const { t } = window.VeskUI;

  const handler = (name) => !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers[name]);

  // Every handler name is registered, but a build may leave a service out; it
  // then answers "... is not available in this version of Vesk". An operation
  // that is not one of the handler's own tells the two apart without side effects.
  const probes = {};
  function available(name) {
    if (!probes[name]) {
      probes[name] = !handler(name) ? Promise.resolve(false)
        : window.vesk.call(name, { operation: 'vesk-probe' }).then(() => true,
          (e) => !/is not available/.test(String(e && e.message ? e.message : e)));
    }
    return probes[name];
  }
  const language = () => (window.VeskUI.lang === 'zh-Hans' ? 'zh-CN' : 'en-US');

  // ---- dictation ----------------------------------------------------------

  let session = null; // {input, base, onState, onError}
  window.addEventListener('vesk-dictation', (e) => {
    const d = e.detail || {};
    const s = session;
    if (!s) return;
    if (typeof d.text === 'string') {
      s.input.value = s.base + d.text;
      s.input.dispatchEvent(new Event('input', { bubbles: true }));
    }
    if (d.ended) {
      session = null;
      s.onState(false);
      if (d.error) s.onError(String(d.error));
    }
  });

  async function startDictation(input, onState, onError) {
    if (session) return;
    const lang = language();
    try {
      let status = await window.vesk.call('veskDictation', { operation: 'status', language: lang });
      if (status.microphone === 'not-asked' || status.speech === 'not-asked') {
        status = await window.vesk.call('veskDictation', { operation: 'request', language: lang });
      }
      if (status.microphone === 'denied' || status.speech === 'denied') throw new Error(t('voice.denied'));
      const base = input.value && !/\s$/.test(input.value) ? input.value + ' ' : input.value;
      session = { input, base, onState, onError };
      onState(true);
      await window.vesk.call('veskDictation', { operation: 'start', language: lang, cues: 'true' });
    } catch (e) {
      session = null;
      onState(false);
      onError(e && e.message ? e.message : String(e));
    }
  }

  function stopDictation() {
    if (!session) return;
    window.vesk.call('veskDictation', { operation: 'stop', language: language() }).catch(() => {});
  }

  // A microphone drawn in the text colour (no emoji font is needed).
  function micIcon() {
    const ns = 'http://www.w3.org/2000/svg';
    const svg = document.createElementNS(ns, 'svg');
    svg.setAttribute('viewBox', '0 0 24 24');
    svg.setAttribute('width', '18');
    svg.setAttribute('height', '18');
    svg.setAttribute('aria-hidden', 'true');
    for (const d of ['M12 3a3 3 0 0 0-3 3v6a3 3 0 0 0 6 0V6a3 3 0 0 0-3-3z', 'M5 11a7 7 0 0 0 14 0', 'M12 18v3']) {
      const path = document.createElementNS(ns, 'path');
      path.setAttribute('d', d);
      path.setAttribute('fill', 'none');
      path.setAttribute('stroke', 'currentColor');
      path.setAttribute('stroke-width', '2');
      path.setAttribute('stroke-linecap', 'round');
      svg.append(path);
    }
    return svg;
  }

  // A microphone button for `input`; hidden where the shell has no dictation.
  function micButton(el, input, onError) {
    const button = el('button', { type: 'button', class: 'icon-button mic', 'aria-pressed': 'false',
      title: t('voice.dictate'), 'aria-label': t('voice.dictate') }, micIcon());
    button.hidden = true;
    available('veskDictation').then((yes) => { button.hidden = !yes; });
    const onState = (on) => {
      button.setAttribute('aria-pressed', String(on));
      button.classList.toggle('active', on);
      button.title = t(on ? 'voice.stopDictating' : 'voice.dictate');
      button.setAttribute('aria-label', button.title);
    };
    button.addEventListener('click', () => {
      if (session && session.input === input) stopDictation();
      else startDictation(input, onState, onError);
    });
    return { button, start: () => startDictation(input, onState, onError), stop: stopDictation,
      active: () => !!session };
  }

  // ---- speech -------------------------------------------------------------

  let speaking = null; // {id, onEnd}
  const speakListeners = new Set();
  window.addEventListener('vesk-speech', (e) => {
    const d = e.detail || {};
    if (speaking && d.id === speaking.id) {
      const s = speaking;
      speaking = null;
      s.onEnd();
      speakListeners.forEach((fn) => fn(false));
    }
  });

  async function speak(text, id, onEnd) {
    const clean = String(text || '').trim();
    if (!clean) return;
    let units = clean;
    if (units.length > 20000) units = units.slice(0, 20000).replace(/[\uD800-\uDBFF]$/, '');
    const safeId = String(id).replace(/[^A-Za-z0-9_-]/g, '').slice(0, 200) || 'reply';
    if (speaking) { const s = speaking; speaking = null; s.onEnd(); }
    speaking = { id: safeId, onEnd };
    speakListeners.forEach((fn) => fn(true));
    try {
      await window.vesk.call('veskSpeech', { operation: 'speak', text: units, id: safeId, language: language() });
    } catch (e) {
      if (speaking && speaking.id === safeId) { speaking = null; onEnd(); speakListeners.forEach((fn) => fn(false)); }
      throw e;
    }
  }

  function stopSpeaking() {
    window.vesk.call('veskSpeech', { operation: 'stop' }).catch(() => {});
  }

  window.VeskVoice = Object.freeze({
    micButton, speak, stopSpeaking,
    speakingId: () => (speaking ? speaking.id : ''),
    onSpeaking: (fn) => { speakListeners.add(fn); return () => speakListeners.delete(fn); },
    canDictate: () => available('veskDictation'), canSpeak: () => available('veskSpeech'),
  });
})();
