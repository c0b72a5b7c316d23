// The person's model provider: its configuration (kept in this profile's page
// storage, without the key), the key (kept only through "veskCredentials"),
// and a streaming client for the OpenAI chat-completions and Anthropic
// messages protocols.
(function () {
  'use strict';
  const { t } = window.VeskUI;

  const STORE_KEY = 'vesk.chat.provider';
  const KINDS = ['openai', 'anthropic'];
  const DEFAULTS = Object.freeze({ kind: 'openai', baseUrl: '', model: '', timeoutSeconds: 60, maxSteps: 20 });
  const ANTHROPIC_VERSION = '2023-06-01';
  const USER_IMAGES = 4; // attached images sent again with each request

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

  function isReady(c) {
    return !checkAddress(c.baseUrl) && !!c.model;
  }

  // ---- the streaming client ----------------------------------------------

  class ProviderError extends Error {
    constructor(kind, message, status) {
      super(message);
      this.kind = kind;
      this.status = status || 0;
    }
  }

  function endpoint(c) {
    const base = c.baseUrl.replace(/\/+$/, '');
    if (c.kind === 'anthropic') return /\/v1$/.test(base) ? base + '/messages' : base + '/v1/messages';
    return base + '/chat/completions';
  }

  // Internal messages: {role:'user', text}, {role:'assistant', text, calls:[{id, name, arguments}]},
  // {role:'tool', callId, name, text, ok, image}. Only the newest images are sent again.
  function recentImageIds(messages, keep) {
    const ids = new Set();
    for (let i = messages.length - 1; i >= 0 && ids.size < keep; i--) {
      if (messages[i].role === 'tool' && messages[i].image) ids.add(messages[i]);
    }
    return ids;
  }

  // The images the person attached that go along again: the newest few
  // still held in memory (as many as one drop brings).
  function recentUserImages(messages, keep) {
    const sent = new Set();
    for (let i = messages.length - 1; i >= 0 && sent.size < keep; i--) {
      const imgs = messages[i].role === 'user' && Array.isArray(messages[i].images) ? messages[i].images : [];
      for (let k = imgs.length - 1; k >= 0 && sent.size < keep; k--) if (imgs[k].data) sent.add(imgs[k]);
    }
    return sent;
  }

  // A user message's own text and, for each image not sent along, a line
  // that tells the model an image was there.
  function userParts(m, sent) {
    const all = Array.isArray(m.images) ? m.images : [];
    const images = all.filter((x) => sent.has(x));
    const gone = all.filter((x) => !sent.has(x))
      .map((x) => '[The image ' + x.name + ' was attached here; it is no longer available.]');
    return { images, text: [m.text || ''].concat(gone).filter(Boolean).join('\n\n') };
  }

  function parseArgs(text) {
    try {
      const v = JSON.parse(text || '{}');
      return v && typeof v === 'object' && !Array.isArray(v) ? v : {};
    } catch (_) {
      return {};
    }
  }

  function openaiMessages(system, messages) {
    const out = [{ role: 'system', content: system }];
    const images = recentImageIds(messages, 2);
    const attached = recentUserImages(messages, USER_IMAGES);
    let pendingImages = [];
    const flushImages = () => {
      if (!pendingImages.length) return;
      out.push({ role: 'user', content: pendingImages.flatMap((m) => [
        { type: 'text', text: t('provider.imageCaption', { tool: m.name }) },
        { type: 'image_url', image_url: { url: 'data:image/jpeg;base64,' + m.image } }]) });
      pendingImages = [];
    };
    for (const m of messages) {
      if (m.role !== 'tool') flushImages();
      if (m.role === 'user') {
        const p = userParts(m, attached);
        if (!p.images.length) out.push({ role: 'user', content: p.text });
        else {
          out.push({ role: 'user', content: p.images.map((x) => ({ type: 'image_url', image_url: { url: 'data:' + x.type + ';base64,' + x.data } }))
            .concat(p.text ? [{ type: 'text', text: p.text }] : []) });
        }
      }
      else if (m.role === 'assistant') {
        const msg = { role: 'assistant', content: m.text || '' };
        if (m.calls && m.calls.length) {
          msg.tool_calls = m.calls.map((c) => ({ id: c.id, type: 'function',
            function: { name: c.name, arguments: c.arguments || '{}' } }));
        }
        out.push(msg);
      } else if (m.role === 'tool') {
        out.push({ role: 'tool', tool_call_id: m.callId, content: m.text });
        if (images.has(m)) pendingImages.push(m);
      }
    }
    flushImages();
    return out;
  }

  function anthropicMessages(messages) {
    const out = [];
    const images = recentImageIds(messages, 2);
    const attached = recentUserImages(messages, USER_IMAGES);
    const push = (role, blocks) => {
      const last = out[out.length - 1];
      if (last && last.role === role) last.content.push(...blocks);
      else out.push({ role, content: blocks });
    };
    for (const m of messages) {
      if (m.role === 'user') {
        const p = userParts(m, attached);
        const blocks = p.images.map((x) => ({ type: 'image', source: { type: 'base64', media_type: x.type, data: x.data } }));
        if (p.text || !blocks.length) blocks.push({ type: 'text', text: p.text });
        push('user', blocks);
      }
      else if (m.role === 'assistant') {
        const blocks = [];
        if (m.text) blocks.push({ type: 'text', text: m.text });
        for (const c of m.calls || []) blocks.push({ type: 'tool_use', id: c.id, name: c.name, input: parseArgs(c.arguments) });
        if (blocks.length) push('assistant', blocks);
      } else if (m.role === 'tool') {
        const content = [{ type: 'text', text: m.text }];
        if (images.has(m)) content.push({ type: 'image', source: { type: 'base64', media_type: 'image/jpeg', data: m.image } });
        push('user', [{ type: 'tool_result', tool_use_id: m.callId, content, is_error: m.ok === false }]);
      }
    }
    return out;
  }

  // Calls onEvent(name, data) for each server-sent event of the body.
  async function readEvents(body, onEvent, touch) {
    const reader = body.getReader();
    const decoder = new TextDecoder();
    let buffer = '';
    let event = '';
    let data = [];
    const dispatch = () => {
      if (data.length) onEvent(event || 'message', data.join('\n'));
      event = '';
      data = [];
    };
    for (;;) {
      const { value, done } = await reader.read();
      if (done) break;
      touch();
      buffer += decoder.decode(value, { stream: true });
      let nl;
      while ((nl = buffer.search(/\r\n|\r|\n/)) >= 0) {
        const line = buffer.slice(0, nl);
        buffer = buffer.slice(nl + (buffer[nl] === '\r' && buffer[nl + 1] === '\n' ? 2 : 1));
        if (line === '') { dispatch(); continue; }
        if (line.startsWith(':')) continue;
        const colon = line.indexOf(':');
        const name = colon < 0 ? line : line.slice(0, colon);
        let val = colon < 0 ? '' : line.slice(colon + 1);
        if (val.startsWith(' ')) val = val.slice(1);
        if (name === 'data') data.push(val);
        else if (name === 'event') event = val;
      }
    }
    buffer += decoder.decode();
    if (buffer) {
      if (buffer.startsWith('data:')) data.push(buffer.slice(5).replace(/^ /, ''));
    }
    dispatch();
  }

  function errorFromBody(text) {
    try {
      const v = JSON.parse(text);
      const e = v.error || v;
      if (typeof e === 'string') return e;
      if (e && typeof e.message === 'string') return e.message;
    } catch (_) { /* not JSON */ }
    return String(text || '').slice(0, 300);
  }

  // stream({system, messages, tools, signal, onText}) resolves with
  // {text, calls, stop}; it rejects with a ProviderError whose message is
  // ready to show.
  async function stream(request) {
    const c = config();
    const problem = checkAddress(c.baseUrl);
    if (problem) throw new ProviderError('address', problem);
    if (!c.model) throw new ProviderError('address', t('provider.modelMissing'));
    let key = '';
    try { key = await readKey(); } catch (e) { throw new ProviderError('key', e.message || String(e)); }

    const tools = request.tools || [];
    const headers = { 'Content-Type': 'application/json', Accept: 'text/event-stream' };
    let body;
    if (c.kind === 'anthropic') {
      if (key) headers['x-api-key'] = key;
      headers['anthropic-version'] = ANTHROPIC_VERSION;
      headers['anthropic-dangerous-direct-browser-access'] = 'true';
      body = { model: c.model, max_tokens: 4096, stream: true, system: request.system,
        messages: anthropicMessages(request.messages) };
      if (tools.length) body.tools = tools.map((x) => ({ name: x.name, description: x.description, input_schema: x.parameters }));
    } else {
      if (key) headers.Authorization = 'Bearer ' + key;
      body = { model: c.model, stream: true, messages: openaiMessages(request.system, request.messages) };
      if (tools.length) body.tools = tools.map((x) => ({ type: 'function', function: x }));
    }

    // One controller ends the request on Stop and on silence.
    const controller = new AbortController();
    let timedOut = false;
    let timer = 0;
    const touch = () => {
      clearTimeout(timer);
      timer = setTimeout(() => { timedOut = true; controller.abort(); }, c.timeoutSeconds * 1000);
    };
    const onAbort = () => controller.abort();
    if (request.signal) {
      if (request.signal.aborted) controller.abort();
      request.signal.addEventListener('abort', onAbort);
    }
    const fail = (e) => {
      if (e instanceof ProviderError) return e;
      if (timedOut) return new ProviderError('timeout', t('provider.timeoutError', { n: c.timeoutSeconds }));
      if (controller.signal.aborted) return new ProviderError('stopped', t('provider.stopped'));
      return new ProviderError('network', t('provider.networkError', { address: c.baseUrl }));
    };

    const result = { text: '', calls: [], stop: '' };
    try {
      touch();
      let response;
      try {
        response = await fetch(endpoint(c), { method: 'POST', headers, body: JSON.stringify(body),
          signal: controller.signal, cache: 'no-store', credentials: 'omit' });
      } catch (e) {
        throw fail(e);
      }
      if (!response.ok) {
        let detail = '';
        try { detail = errorFromBody(await response.text()); } catch (_) { /* no body */ }
        const s = response.status;
        if (s === 401 || s === 403) throw new ProviderError('key', t('provider.keyRefused', { status: s, detail }), s);
        if (s === 404) throw new ProviderError('http', t('provider.notFound', { status: s, detail }), s);
        throw new ProviderError('http', t('provider.httpError', { status: s, detail }), s);
      }
      if (!response.body) throw new ProviderError('protocol', t('provider.protocolError'));
      const calls = [];
      const emitText = (s) => {
        if (!s) return;
        result.text += s;
        if (request.onText) request.onText(s, result.text);
      };
      const onEvent = c.kind === 'anthropic' ? anthropicHandler(emitText, calls, result) : openaiHandler(emitText, calls, result);
      try {
        await readEvents(response.body, onEvent, touch);
      } catch (e) {
        throw fail(e);
      }
      result.calls = calls.filter(Boolean).map((x, i) => ({
        id: x.id || 'call_' + Date.now().toString(36) + '_' + i,
        name: x.name || '',
        arguments: x.arguments || (c.kind === 'anthropic' ? '{}' : ''),
      }));
      return result;
    } finally {
      clearTimeout(timer);
      if (request.signal) request.signal.removeEventListener('abort', onAbort);
    }
  }

  function parseData(data) {
    try { return JSON.parse(data); } catch (_) { throw new ProviderError('protocol', t('provider.protocolError')); }
  }

  function openaiHandler(emitText, calls, result) {
    return (_event, data) => {
      if (data.trim() === '[DONE]') return;
      const v = parseData(data);
      if (v.error) throw new ProviderError('http', t('provider.streamError', { detail: errorFromBody(JSON.stringify(v)) }));
      const choice = v.choices && v.choices[0];
      if (!choice) return;
      const delta = choice.delta || {};
      if (typeof delta.content === 'string') emitText(delta.content);
      for (const tc of delta.tool_calls || []) {
        const i = Number.isInteger(tc.index) ? tc.index : calls.length ? calls.length - 1 : 0;
        const slotCall = calls[i] || (calls[i] = { id: '', name: '', arguments: '' });
        if (tc.id) slotCall.id = tc.id;
        const fn = tc.function || {};
        if (typeof fn.name === 'string' && fn.name) slotCall.name = slotCall.name ? slotCall.name + fn.name : fn.name;
        if (typeof fn.arguments === 'string') slotCall.arguments += fn.arguments;
      }
      if (choice.finish_reason) result.stop = choice.finish_reason;
    };
  }

  function anthropicHandler(emitText, calls, result) {
    const blocks = [];
    return (event, data) => {
      const v = parseData(data);
      const type = v.type || event;
      if (type === 'error') throw new ProviderError('http', t('provider.streamError', { detail: errorFromBody(data) }));
      if (type === 'content_block_start') {
        const b = v.content_block || {};
        if (b.type === 'tool_use') {
          blocks[v.index] = calls[calls.length] = { id: b.id || '', name: b.name || '', arguments: '' };
        } else if (b.type === 'text' && b.text) emitText(b.text);
      } else if (type === 'content_block_delta') {
        const d = v.delta || {};
        if (d.type === 'text_delta') emitText(d.text || '');
        else if (d.type === 'input_json_delta' && blocks[v.index]) blocks[v.index].arguments += d.partial_json || '';
      } else if (type === 'message_delta') {
        if (v.delta && v.delta.stop_reason) result.stop = v.delta.stop_reason;
      }
    };
  }

  window.VeskProvider = Object.freeze({
    config, saveConfig, checkAddress, isReady, readKey, writeKey, stream, ProviderError,
    // The settings form (provider_form.js), shown by the settings pages.
    renderSettings: () => window.VeskProviderForm.render(),
    endpoint, onChange: (fn) => { listeners.add(fn); return () => listeners.delete(fn); },
    // Exposed for the page's own tests of the wire formats.
    wire: Object.freeze({ openaiMessages, anthropicMessages }),
  });
})();
