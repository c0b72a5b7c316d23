// The streaming client of both protocols: one request to the provider's
// endpoint, its server-sent events turned into the reply's text and tool
// calls, and every failure turned into a message ready to show.
(function () {
  'use strict';
  const { t } = window.VeskUI;
  const Wire = window.VeskProviderWire;
  const ANTHROPIC_VERSION = '2023-06-01';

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
    const c = window.VeskProvider.config();
    const problem = window.VeskProvider.checkAddress(c.baseUrl);
    if (problem) throw new ProviderError('address', problem);
    if (!c.model) throw new ProviderError('address', t('provider.modelMissing'));
    let key = '';
    try { key = await window.VeskProvider.readKey(); } catch (e) { throw new ProviderError('key', e.message || String(e)); }

    const tools = request.tools || [];
    const headers = { 'Content-Type': 'application/json', Accept: 'text/event-stream' };
    let body;
    if (c.kind === 'anthropic') {
      if (key) headers['x-api-key'] = key;
      headers['anthropic-version'] = ANTHROPIC_VERSION;
      headers['anthropic-dangerous-direct-browser-access'] = 'true';
      body = { model: c.model, max_tokens: 4096, stream: true, system: request.system,
        messages: Wire.anthropicMessages(request.messages) };
      if (tools.length) body.tools = tools.map((x) => ({ name: x.name, description: x.description, input_schema: x.parameters }));
    } else {
      if (key) headers.Authorization = 'Bearer ' + key;
      body = { model: c.model, stream: true, messages: Wire.openaiMessages(request.system, request.messages) };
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
        await window.VeskSse.readEvents(response.body, onEvent, touch);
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

  window.VeskProviderClient = Object.freeze({ stream, endpoint, ProviderError });
})();
