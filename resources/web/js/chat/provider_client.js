// The streaming client of both protocols: one request to the provider's
// endpoint, its server-sent events (or, from a server that does not stream,
// one JSON completion) turned into the reply's text and tool calls, and every
// failure turned into a message ready to show. What one answer may hold and
// how long it may take are bounded (LIMITS), so a broken or hostile server
// cannot grow the page without end, freeze it, or keep it waiting forever.
(function () {
  'use strict';
  const { t } = window.VeskUI;
  const Wire = window.VeskProviderWire;
  const ANTHROPIC_VERSION = '2023-06-01';

  // Exposed, and changeable, for the page's own tests.
  const LIMITS = {
    line: 1024 * 1024,       // characters of one server-sent line, or of one event's data
    reply: 2 * 1024 * 1024,  // characters of text, reasoning and tool-call arguments in one answer
    json: 8 * 1024 * 1024,   // bytes of an answer sent as one JSON document
    calls: 64,               // tool calls in one answer
    answerSeconds: 30 * 60,  // the longest one answer may take, however steadily it arrives
  };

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

  const size = (n) => (n >= 1024 * 1024 ? Math.round(n / (1024 * 1024)) + ' MB' : Math.round(n / 1024) + ' KB');
  const duration = (s) => (s >= 120 && s % 60 === 0 ? t('provider.minutes', { n: s / 60 }) : t('provider.seconds', { n: s }));

  // A short excerpt of a body that is not an answer, safe to show: a page's
  // title or its text without markup, on one line, without control or
  // direction-changing characters.
  function excerpt(text) {
    let s = String(text || '');
    const title = /<title[^>]*>([\s\S]*?)<\/title>/i.exec(s);
    if (title && /\S/.test(title[1])) s = title[1];
    else if (/<[a-z!/]/i.test(s)) s = s.replace(/<(script|style)\b[\s\S]*?<\/\1\s*>/gi, ' ').replace(/<[^>]*>?/g, ' ');
    s = s.replace(/&(amp|lt|gt|quot|#39|nbsp);/g, (_, e) => ({ amp: '&', lt: '<', gt: '>', quot: '"', '#39': "'", nbsp: ' ' }[e]));
    s = s.replace(/[\u0000-\u001f\u007f-\u009f\u061c\u200b-\u200f\u2028-\u202e\u2060-\u206f\ufeff\ufff9-\ufffb]/g, ' ')
      .replace(/\s+/g, ' ').trim();
    const chars = Array.from(s.slice(0, 200));
    return chars.length > 120 ? chars.slice(0, 120).join('') + '…' : chars.join('');
  }

  // The first piece of the body that holds something (null when it is empty).
  async function firstPiece(reader) {
    for (;;) {
      const { value, done } = await reader.read();
      if (done) return null;
      if (value && value.length) return value;
    }
  }

  // The rest of the body after `first`, as text, read up to `max` bytes;
  // `over` tells whether there was more.
  async function readUpTo(reader, first, max) {
    const parts = first ? [first] : [];
    let total = first ? first.length : 0;
    let over = false;
    while (total <= max) {
      const { value, done } = await reader.read();
      if (done) break;
      parts.push(value);
      total += value.length;
    }
    if (total > max) over = true;
    if (over) reader.cancel().catch(() => {});
    const bytes = new Uint8Array(Math.min(total, max));
    let at = 0;
    for (const p of parts) {
      const take = Math.min(p.length, bytes.length - at);
      bytes.set(p.subarray(0, take), at);
      at += take;
      if (at >= bytes.length) break;
    }
    return { text: new TextDecoder().decode(bytes), over };
  }

  // A whole answer of either protocol sent as one JSON document (a server
  // that ignores stream:true): {text, calls, stop}, or null when it is none.
  function fromCompletion(v) {
    if (!v || typeof v !== 'object' || Array.isArray(v)) return null;
    const str = (x) => (typeof x === 'string' ? x : '');
    if (Array.isArray(v.choices)) {
      const choice = v.choices[0];
      if (!choice || typeof choice !== 'object') return null;
      const m = choice.message && typeof choice.message === 'object' ? choice.message : {};
      let text = Array.isArray(m.content) ? m.content.map((p) => (p && str(p.text)) || '').join('') : str(m.content);
      if (!text && !m.tool_calls) text = str(choice.text);
      const calls = (Array.isArray(m.tool_calls) ? m.tool_calls : []).map((x) => {
        const fn = (x && x.function) || {};
        const args = typeof fn.arguments === 'string' ? fn.arguments : JSON.stringify(fn.arguments || {});
        return { id: str(x && x.id), name: str(fn.name), arguments: args };
      });
      return { text, calls, stop: str(choice.finish_reason) || 'stop' };
    }
    if (Array.isArray(v.content) && (v.type === 'message' || v.role === 'assistant')) {
      const blocks = v.content.filter((b) => b && typeof b === 'object');
      const text = blocks.filter((b) => b.type === 'text').map((b) => str(b.text)).join('');
      const calls = blocks.filter((b) => b.type === 'tool_use').map((b) => ({
        id: str(b.id), name: str(b.name),
        arguments: JSON.stringify(b.input && typeof b.input === 'object' ? b.input : {}) }));
      return { text, calls, stop: str(v.stop_reason) || 'end_turn' };
    }
    return null;
  }

  // stream({system, messages, tools, signal, onText}) resolves with
  // {text, calls, stop}; it rejects with a ProviderError whose message is
  // ready to show. A stream that ends before its end marker rejects with
  // kind 'interrupted' (what arrived went to onText).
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

    // One controller ends the request on Stop, on silence, and when the
    // whole answer takes too long. Silence is time without anything of the
    // answer: comments, pings, empty events and parts of a line do not
    // count, so a server cannot keep a stalled answer open by trickling.
    const controller = new AbortController();
    let timedOut = '';
    let timer = 0;
    let heard = false;
    const touch = () => {
      clearTimeout(timer);
      timer = setTimeout(() => { timedOut = 'silence'; controller.abort(); }, c.timeoutSeconds * 1000);
    };
    const progress = () => { heard = true; touch(); };
    const overall = setTimeout(() => { timedOut = 'answer'; controller.abort(); }, LIMITS.answerSeconds * 1000);
    const onAbort = () => controller.abort();
    if (request.signal) {
      if (request.signal.aborted) controller.abort();
      request.signal.addEventListener('abort', onAbort);
    }
    const fail = (e) => {
      if (e instanceof ProviderError) return e;
      if (timedOut === 'answer') return new ProviderError('timeout', t('provider.answerTooLong', { time: duration(LIMITS.answerSeconds) }));
      if (timedOut) return new ProviderError('timeout', t(heard ? 'provider.silentError' : 'provider.timeoutError', { n: c.timeoutSeconds }));
      if (controller.signal.aborted) return new ProviderError('stopped', t('provider.stopped'));
      if (e instanceof window.VeskSse.SseLimit) return new ProviderError('limit', t('provider.lineTooLong', { size: size(e.limit) }));
      return new ProviderError('network', t('provider.networkError', { address: c.baseUrl }));
    };

    const result = { text: '', calls: [], stop: '', complete: false };
    try {
      touch();
      let response;
      try {
        response = await fetch(endpoint(c), { method: 'POST', headers, body: JSON.stringify(body),
          signal: controller.signal, cache: 'no-store', credentials: 'omit' });
      } catch (e) {
        throw fail(e);
      }
      touch();
      if (!response.ok) {
        let detail = '';
        try { detail = errorFromBody((await readUpTo(response.body.getReader(), null, 64 * 1024)).text); } catch (_) { /* no body */ }
        const s = response.status;
        if (s === 401 || s === 403) throw new ProviderError('key', t('provider.keyRefused', { status: s, detail }), s);
        if (s === 404) throw new ProviderError('http', t('provider.notFound', { status: s, detail }), s);
        throw new ProviderError('http', t('provider.httpError', { status: s, detail }), s);
      }
      if (!response.body) throw new ProviderError('protocol', t('provider.protocolError'));

      let received = 0;
      const count = (n) => {
        received += n;
        if (received > LIMITS.reply) throw new ProviderError('limit', t('provider.replyTooLong', { size: size(LIMITS.reply) }));
      };
      const emitText = (s) => {
        if (!s) return;
        count(s.length);
        result.text += s;
        if (request.onText) request.onText(s, result.text);
      };
      const calls = [];
      const sink = { emitText, count, progress, calls, result };

      const reader = response.body.getReader();
      const type = (response.headers.get('content-type') || '').split(';')[0].trim().toLowerCase();
      let form = type === 'text/event-stream' ? 'sse' : /[/+]json$/.test(type) ? 'json' : '';
      let first = null;
      try {
        if (!form) {
          // No type, or one that says nothing: the body's start decides. A web page is never an answer.
          first = await firstPiece(reader);
          const head = first ? new TextDecoder().decode(first.subarray(0, 64)).replace(/^\ufeff/, '').trimStart() : '';
          if (/html/.test(type) || !head) form = 'other';
          else if (/^(?:(?:data|event|id|retry):|:)/.test(head)) form = 'sse';
          else if (head[0] === '{') form = 'json';
          else form = 'other';
        }
        if (form === 'sse') {
          const onEvent = c.kind === 'anthropic' ? anthropicHandler(sink) : openaiHandler(sink);
          try {
            await window.VeskSse.readEvents(reader, onEvent, { first, maxLine: LIMITS.line });
          } catch (e) {
            // A server that gave its finish reason and then neither sent
            // [DONE] nor closed has still answered in full.
            if (!(result.complete && timedOut === 'silence')) throw e;
          }
          if (!result.complete) throw new ProviderError('interrupted', t('provider.interrupted'));
        } else {
          const got = await readUpTo(reader, first, form === 'json' ? LIMITS.json : 16 * 1024);
          if (form === 'json' && got.over) throw new ProviderError('limit', t('provider.replyTooLong', { size: size(LIMITS.json) }));
          let v;
          try { v = form === 'json' ? JSON.parse(got.text) : undefined; } catch (_) { v = undefined; }
          if (v && typeof v === 'object' && v.error) {
            throw new ProviderError('http', t('provider.streamError', { detail: errorFromBody(got.text) }), response.status);
          }
          const whole = fromCompletion(v);
          if (!whole) {
            const what = type || t('provider.noType');
            const shown = excerpt(got.text);
            throw new ProviderError('protocol', shown ? t('provider.notAnAnswer', { type: what, excerpt: shown })
              : t('provider.emptyAnswer', { type: what }));
          }
          if (whole.calls.length > LIMITS.calls) throw new ProviderError('limit', t('provider.tooManyCalls', { max: LIMITS.calls }));
          for (const x of whole.calls) count(x.arguments.length);
          progress();
          emitText(whole.text);
          calls.push(...whole.calls);
          result.stop = whole.stop;
          result.complete = true;
        }
      } catch (e) {
        throw fail(e);
      }
      result.calls = calls.filter(Boolean).map((x, i) => ({
        id: x.id || 'call_' + Date.now().toString(36) + '_' + i,
        name: x.name || '',
        arguments: x.arguments || (c.kind === 'anthropic' ? '{}' : ''),
      }));
      return { text: result.text, calls: result.calls, stop: result.stop };
    } finally {
      clearTimeout(timer);
      clearTimeout(overall);
      if (request.signal) request.signal.removeEventListener('abort', onAbort);
      // Nothing more of this body is read: let the connection go.
      controller.abort();
    }
  }

  // An event's JSON; the event a body ended in without its blank line may be
  // cut short, and then counts as not sent (the stream was interrupted).
  function parseData(data, last) {
    try { return JSON.parse(data); } catch (_) {
      if (last) return null;
      throw new ProviderError('protocol', t('provider.protocolError'));
    }
  }

  function openaiHandler({ emitText, count, progress, calls, result }) {
    return (_event, data, last) => {
      if (data.trim() === '[DONE]') {
        result.complete = true;
        progress();
        return false;
      }
      const v = parseData(data, last);
      if (!v) return true;
      if (v.error) throw new ProviderError('http', t('provider.streamError', { detail: errorFromBody(JSON.stringify(v)) }));
      const choice = v.choices && v.choices[0];
      if (!choice) return true;
      const delta = choice.delta || {};
      let moved = false;
      if (typeof delta.content === 'string' && delta.content) { emitText(delta.content); moved = true; }
      // Reasoning that some servers stream before the answer is not shown, but it is progress.
      for (const k of ['reasoning_content', 'reasoning', 'refusal']) {
        if (typeof delta[k] === 'string' && delta[k]) { count(delta[k].length); moved = true; }
      }
      const deltas = Array.isArray(delta.tool_calls) ? delta.tool_calls : [];
      for (const tc of deltas) {
        if (!tc || typeof tc !== 'object') continue;
        let i;
        if (tc.index === undefined || tc.index === null) i = calls.length ? calls.length - 1 : 0;
        else if (Number.isInteger(tc.index) && tc.index >= 0 && tc.index < LIMITS.calls) i = tc.index;
        else throw new ProviderError('limit', t('provider.badToolIndex', { index: String(tc.index).slice(0, 24), max: LIMITS.calls }));
        const slotCall = calls[i] || (calls[i] = { id: '', name: '', arguments: '' });
        if (typeof tc.id === 'string' && tc.id) { count(tc.id.length); slotCall.id = tc.id; }
        const fn = tc.function || {};
        if (typeof fn.name === 'string' && fn.name) {
          count(fn.name.length);
          slotCall.name = slotCall.name ? slotCall.name + fn.name : fn.name;
        }
        if (typeof fn.arguments === 'string') { count(fn.arguments.length); slotCall.arguments += fn.arguments; }
        moved = true;
      }
      if (choice.finish_reason) {
        result.stop = choice.finish_reason;
        result.complete = true;
        moved = true;
      }
      if (moved) progress();
      return true;
    };
  }

  function anthropicHandler({ emitText, count, progress, calls, result }) {
    const blocks = new Map();
    return (event, data, last) => {
      const v = parseData(data, last);
      if (!v) return true;
      const type = v.type || event;
      if (type === 'error') throw new ProviderError('http', t('provider.streamError', { detail: errorFromBody(data) }));
      if (type === 'content_block_start') {
        const b = v.content_block || {};
        if (b.type === 'tool_use') {
          if (calls.length >= LIMITS.calls) throw new ProviderError('limit', t('provider.tooManyCalls', { max: LIMITS.calls }));
          const call = { id: typeof b.id === 'string' ? b.id : '', name: typeof b.name === 'string' ? b.name : '', arguments: '' };
          count(call.id.length + call.name.length);
          blocks.set(v.index, call);
          calls.push(call);
        } else if (b.type === 'text' && typeof b.text === 'string') emitText(b.text);
        progress();
      } else if (type === 'content_block_delta') {
        const d = v.delta || {};
        if (d.type === 'text_delta') emitText(typeof d.text === 'string' ? d.text : '');
        else if (d.type === 'input_json_delta' && blocks.has(v.index)) {
          const piece = typeof d.partial_json === 'string' ? d.partial_json : '';
          count(piece.length);
          blocks.get(v.index).arguments += piece;
        } else {
          // Thinking and other deltas are not shown, but they are progress.
          for (const k of ['thinking', 'signature', 'text']) if (typeof d[k] === 'string') count(d[k].length);
        }
        progress();
      } else if (type === 'content_block_stop') {
        progress();
      } else if (type === 'message_delta') {
        if (v.delta && v.delta.stop_reason) result.stop = v.delta.stop_reason;
        progress();
      } else if (type === 'message_stop') {
        result.complete = true;
        progress();
        return false;
      }
      return true;
    };
  }

  window.VeskProviderClient = Object.freeze({ stream, endpoint, ProviderError, LIMITS, fromCompletion, excerpt });
})();
