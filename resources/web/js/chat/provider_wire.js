// The request messages of the two protocols, built from the conversation:
// OpenAI chat completions and Anthropic messages, each with its own form of
// tool calls, tool results and images.
(function () {
  'use strict';
  const { t } = window.VeskUI;
  const USER_IMAGES = 4; // attached images sent again with each request
  const TOOL_IMAGES = 2; // the newest screenshots sent again

  // Internal messages: {role:'user', text, images:[{name, type, data, withheld}]}, {role:'assistant',
  // text, calls:[{id, name, arguments}]}, {role:'tool', callId, name, text, ok, image, imageWithheld}.
  // An image's data is held in memory only; only the newest images are sent again. An image the
  // model refused once is "withheld": it keeps its place among the newest (so no older image moves
  // up to be sent in its stead) but goes as a line of text only.
  function recentImageIds(messages, keep) {
    const ids = new Set();
    for (let i = messages.length - 1; i >= 0 && ids.size < keep; i--) {
      if (messages[i].role === 'tool' && messages[i].image) ids.add(messages[i]);
    }
    for (const m of ids) if (m.imageWithheld) ids.delete(m);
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
    for (const x of sent) if (x.withheld) sent.delete(x);
    return sent;
  }

  // What a request built from `messages` carries as images, in either
  // protocol: {attached: [image of a user message], shots: [tool message]}.
  function imagesCarried(messages) {
    return { attached: [...recentUserImages(messages, USER_IMAGES)], shots: [...recentImageIds(messages, TOOL_IMAGES)] };
  }

  const imageLine = (x) => (x.withheld
    ? '[The image ' + x.name + ' was attached here; it was left out because the model did not accept it.]'
    : '[The image ' + x.name + ' was attached here; it is no longer available.]');

  // A user message's own text and, for each image not sent along, a line
  // that tells the model an image was there.
  function userParts(m, sent) {
    const all = Array.isArray(m.images) ? m.images : [];
    const images = all.filter((x) => sent.has(x));
    const gone = all.filter((x) => !sent.has(x)).map(imageLine);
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
    const images = recentImageIds(messages, TOOL_IMAGES);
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
    const images = recentImageIds(messages, TOOL_IMAGES);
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

  window.VeskProviderWire = Object.freeze({ openaiMessages, anthropicMessages, parseArgs, imagesCarried });
})();
