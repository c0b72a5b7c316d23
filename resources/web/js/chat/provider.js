// The person's model provider: its configuration (kept in this profile's page
// storage, without the key) and the key (kept only through "veskCredentials").
// The streaming client for the OpenAI chat-completions and Anthropic messages
// protocols is in provider_client.js, their request messages in
// provider_wire.js.
(function () {
  'use strict';
  const { t } = window.VeskUI;

  const STORE_KEY = 'vesk.chat.provider';
  const KINDS = ['openai', 'anthropic'];
  const DEFAULTS = Object.freeze({ kind: 'openai', baseUrl: '', model: '', timeoutSeconds: 60, maxSteps: 20 });

  const clampInt = (v, lo, hi, fallback) => {
    const n = Math.trunc(Number(v));
    return Number.isFinite(n) ? Math.min(hi, Math.max(lo, n)) : fallback;
  };

  function normalize(v) {
    const c = v && typeof v === 'object' ? v : {};
    return {
      kind: KINDS.includes(c.kind) ? c.kind : DEFAULTS.kind,
      baseUrl: typeof c.baseUrl === 'string' ? c.baseUrl.trim() : '',
      model: typeof c.model === 'string' ? c.model.trim() : '',
      timeoutSeconds: clampInt(c.timeoutSeconds, 1, 600, DEFAULTS.timeoutSeconds),
      maxSteps: clampInt(c.maxSteps, 1, 100, DEFAULTS.maxSteps),
    };
  }

  // Returns the reason an address is refused, or '' when it is usable.
  function checkAddress(text) {
    const s = String(text || '').trim();
    if (!s) return t('provider.addressMissing');
    let url;
    try { url = new URL(s); } catch (_) { return t('provider.addressInvalid'); }
    if (url.protocol !== 'http:' && url.protocol !== 'https:') return t('provider.addressInvalid');
    if (url.username || url.password) return t('provider.addressCredentials');
    return '';
  }

  function config() {
    let raw = null;
    try { raw = localStorage.getItem(STORE_KEY); } catch (_) { /* storage unavailable */ }
    if (!raw) return normalize(DEFAULTS);
    try { return normalize(JSON.parse(raw)); } catch (_) { return normalize(DEFAULTS); }
  }

  const listeners = new Set();
  const notify = () => listeners.forEach((fn) => { try { fn(); } catch (e) { console.error(e); } });

  function saveConfig(next) {
    const c = normalize(next);
    const problem = checkAddress(c.baseUrl);
    if (problem) throw new Error(problem);
    if (!c.model) throw new Error(t('provider.modelMissing'));
    try {
      localStorage.setItem(STORE_KEY, JSON.stringify(c));
    } catch (_) {
      throw new Error(t('provider.saveFailed'));
    }
    notify();
    // The other views share this storage but hear nothing of its changes;
    // the shell tells them.
    if (window.vesk && window.vesk.desktop()) window.vesk.post('veskWindow', { name: 'provider-changed' });
    return c;
  }

  // The key lives in the credential slot as {"providerKey": "..."}; other
  // fields someone else keeps there are preserved. It is held in memory only.
  let keyPromise = null;
  function slot() {
    return window.vesk.call('veskCredentials', { operation: 'read' }).then((text) => {
      if (!text) return {};
      try {
        const v = JSON.parse(text);
        return v && typeof v === 'object' && !Array.isArray(v) ? v : {};
      } catch (_) {
        return {};
      }
    });
  }
  function readKey() {
    if (!keyPromise) {
      keyPromise = slot().then((s) => (typeof s.providerKey === 'string' ? s.providerKey : ''));
      keyPromise.catch(() => { keyPromise = null; });
    }
    return keyPromise;
  }
  async function writeKey(key) {
    const s = await slot();
    if (key) s.providerKey = key; else delete s.providerKey;
    const value = Object.keys(s).length ? JSON.stringify(s) : '';
    await window.vesk.call('veskCredentials', { operation: 'write', value });
    keyPromise = Promise.resolve(key || '');
    notify();
  }
  window.addEventListener('vesk-credentials-changed', () => { keyPromise = null; notify(); });
  window.addEventListener('vesk-provider-changed', notify);
  window.addEventListener('storage', (e) => { if (e.key === STORE_KEY || e.key === null) notify(); });

  function isReady(c) {
    return !checkAddress(c.baseUrl) && !!c.model;
  }

  const Client = window.VeskProviderClient;
  const Wire = window.VeskProviderWire;
  window.VeskProvider = Object.freeze({
    config, saveConfig, checkAddress, isReady, readKey, writeKey, stream: Client.stream, ProviderError: Client.ProviderError,
    // The settings form (provider_form.js), shown by the settings pages.
    renderSettings: () => window.VeskProviderForm.render(),
    endpoint: Client.endpoint, onChange: (fn) => { listeners.add(fn); return () => listeners.delete(fn); },
    // Exposed for the page's own tests of the wire formats.
    wire: Object.freeze({ openaiMessages: Wire.openaiMessages, anthropicMessages: Wire.anthropicMessages }),
  });
})();
