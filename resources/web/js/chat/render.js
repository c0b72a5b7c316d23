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

  const PURIFY = {
    RETURN_DOM_FRAGMENT: true,
    FORBID_TAGS: ['img', 'style', 'form', 'input', 'button', 'textarea', 'select', 'iframe', 'object', 'embed'],
    FORBID_ATTR: ['style'],
    ALLOWED_URI_REGEXP: /^(?:https?:|mailto:|#)/i,
  };

  // Links leave the app in the default browser (the shell's navigation
  // policy does that for https and mailto).
  window.DOMPurify.addHook('afterSanitizeAttributes', (node) => {
    if (node.tagName === 'A') {
      node.setAttribute('rel', 'noopener noreferrer');
      node.removeAttribute('target');
    }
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
