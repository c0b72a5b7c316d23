// Model replies as Markdown. Raw HTML in a reply is shown as text, and the
// result still goes through DOMPurify, so nothing a model writes runs script.
(function () {
  'use strict';

  const escapeHtml = (s) => String(s).replace(/[&<>"']/g, (c) => ({
    '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' }[c]));

  const parser = new window.marked.Marked({
    gfm: true,
    breaks: true,
    renderer: {
      html(token) { return escapeHtml(typeof token === 'string' ? token : token.text || token.raw || ''); },
      // Images would load from anywhere; their description is shown instead.
      image(token) { return escapeHtml(token && token.text ? '[' + token.text + ']' : ''); },
    },
  });

  // Only outside addresses survive as links; a relative address or a
  // fragment would move the app itself to another of its pages.
  const PURIFY = {
    RETURN_DOM_FRAGMENT: true,
    FORBID_TAGS: ['img', 'style', 'form', 'input', 'button', 'textarea', 'select', 'iframe', 'object', 'embed'],
    FORBID_ATTR: ['style'],
    ALLOWED_URI_REGEXP: /^(?:https?:|mailto:)/i,
  };

  // A mail link may start a message to its addresses with a subject and a
  // body; nothing else it carries (attachments, copies, other headers)
  // reaches the mail program. Gives '' when the link has no usable address.
  const MAIL_ADDRESS = /^[^\s\p{C}@?&=,;:<>()"\\[\]]+@[^\s\p{C}@?&=,;:<>()"\\[\]]+$/u;
  function mailLink(href) {
    const rest = href.slice('mailto:'.length);
    const q = rest.indexOf('?');
    const decode = (v) => { try { return decodeURIComponent(v); } catch (_) { return null; } };
    const to = decode(q < 0 ? rest : rest.slice(0, q));
    if (to === null) return '';
    const addresses = to.split(',').map((a) => a.trim()).filter(Boolean);
    if (!addresses.length || !addresses.every((a) => MAIL_ADDRESS.test(a))) return '';
    const kept = [];
    for (const pair of (q < 0 ? '' : rest.slice(q + 1)).split('&')) {
      const eq = pair.indexOf('=');
      if (eq < 0) continue;
      const name = pair.slice(0, eq).toLowerCase();
      const value = decode(pair.slice(eq + 1));
      if ((name === 'subject' || name === 'body') && value !== null && !kept.some((k) => k.name === name)) {
        kept.push({ name, value });
      }
    }
    const encodeAddress = (a) => encodeURIComponent(a).replace(/%40/g, '@');
    return 'mailto:' + addresses.map(encodeAddress).join(',')
      + (kept.length ? '?' + kept.map((k) => k.name + '=' + encodeURIComponent(k.value)).join('&') : '');
  }

  // What a link in a reply may do: an https address opens in the default
  // browser (the shell's navigation policy does that on a click); a mail
  // link keeps its addresses, subject and body; an unencrypted address, which
  // the shell would refuse without a word, becomes plain text that says so;
  // anything else is plain text.
  window.DOMPurify.addHook('afterSanitizeAttributes', (node) => {
    if (node.tagName !== 'A') return;
    node.removeAttribute('target');
    const href = (node.getAttribute('href') || '').trim();
    let kept = '';
    if (/^https:/i.test(href)) kept = href;
    else if (/^mailto:/i.test(href)) kept = mailLink(href);
    if (kept) {
      node.setAttribute('href', kept);
      node.setAttribute('rel', 'noopener noreferrer');
      return;
    }
    node.removeAttribute('href');
    node.removeAttribute('rel');
    node.classList.add('inert-link');
    if (/^http:/i.test(href)) node.setAttribute('title', window.VeskUI.t('chat.linkNotOpened', { url: href }));
  });

  // Fills `target` with the rendered Markdown of `text`.
  function markdownInto(target, text) {
    let fragment;
    try {
      fragment = window.DOMPurify.sanitize(parser.parse(String(text || '')), PURIFY);
    } catch (_) {
      target.textContent = String(text || '');
      return;
    }
    target.replaceChildren(fragment);
  }

  // Streams into `target`: the first piece shows at once, later ones once per
  // frame, so a fast stream costs one render per frame.
  function streamer(target) {
    let text = '';
    let scheduled = 0;
    let shown = false;
    const flush = () => { scheduled = 0; markdownInto(target, text); };
    return {
      update(full) {
        text = full;
        if (!shown) { shown = true; flush(); return; }
        if (!scheduled) scheduled = requestAnimationFrame(flush);
      },
      finish(full) {
        if (scheduled) cancelAnimationFrame(scheduled);
        text = full;
        flush();
      },
    };
  }

  window.VeskRender = Object.freeze({ markdownInto, streamer, escapeHtml });
})();
