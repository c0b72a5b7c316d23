// The nodes of a conversation: the person's messages, the assistant's
// replies (Markdown, streamed), each tool step as it happens, and notices.
// Shared by the workspace and quick chat.
(function () {
  'use strict';
  const { el, t } = window.VeskUI;
  const R = () => window.VeskRender;

  const time = (at) => (at ? new Date(at).toLocaleTimeString(window.VeskUI.lang === 'zh-Hans' ? 'zh-CN' : 'en',
    { hour: '2-digit', minute: '2-digit' }) : '');

  // An image the person sent: itself while this session holds it, else a
  // line that says it was sent and is not kept.
  function sentImage(x) {
    if (x.data) return el('img', { class: 'msg-image', alt: x.name, title: x.name, src: 'data:' + x.type + ';base64,' + x.data });
    return el('span', { class: 'chip file image-gone' }, t('chat.imageNotKept', { name: x.name }));
  }

  function userNode(m) {
    const images = Array.isArray(m.images) && m.images.length
      ? el('div', { class: 'msg-images' }, m.images.map(sentImage)) : null;
    return el('div', { class: 'msg user', 'data-role': 'user' },
      images,
      m.text ? el('div', { class: 'bubble' }, m.text) : null,
      el('span', { class: 'meta' }, time(m.at)));
  }

  // Plain text of a rendered reply, for reading aloud and copying.
  const plain = (node) => (node.innerText || node.textContent || '').trim();

  function replyActions(body, id) {
    const bar = el('div', { class: 'msg-actions' });
    if (window.VeskVoice) {
      const read = el('button', { type: 'button', class: 'link-button read-aloud', 'aria-pressed': 'false', hidden: true },
        t('voice.read'));
      window.VeskVoice.canSpeak().then((yes) => { read.hidden = !yes; });
      const setOn = (on) => {
        read.setAttribute('aria-pressed', String(on));
        read.textContent = t(on ? 'voice.stopReading' : 'voice.read');
      };
      read.addEventListener('click', () => {
        if (read.getAttribute('aria-pressed') === 'true') { window.VeskVoice.stopSpeaking(); return; }
        setOn(true);
        window.VeskVoice.speak(plain(body), 'reply-' + id, () => setOn(false)).catch((e) => {
          setOn(false);
          window.VeskUI.showError(bar, e);
        });
      });
      bar.append(read);
    }
    const copy = el('button', { type: 'button', class: 'link-button copy' }, t('chat.copy'));
    copy.addEventListener('click', () => {
      const text = plain(body);
      if (navigator.clipboard) navigator.clipboard.writeText(text).then(() => { copy.textContent = t('chat.copied'); }, () => {});
    });
    bar.append(copy);
    return bar;
  }

  // A reply; `live` gives a node that streams: text(full), and done(full,
  // {interrupted}) at the end; onRender(fn) calls fn whenever more of it is
  // on screen (the text is rendered over frames, after text() returns).
  function assistantNode(m, live) {
    const body = el('div', { class: 'md', 'data-role': 'assistant-text' });
    const node = el('div', { class: 'msg assistant', 'data-role': 'assistant' }, body);
    const id = (m && m.at) || Date.now();
    if (!live) {
      if (m.text) {
        R().markdownInto(body, m.text);
        node.append(replyActions(body, id));
      } else body.hidden = true;
      if (m.partial) node.classList.add('partial');
      if (m.interrupted) node.classList.add('interrupted');
      return { node, body };
    }
    node.classList.add('streaming');
    body.append(el('span', { class: 'typing', 'aria-label': t('chat.thinking') }, '…'));
    let rendered = null;
    const stream = R().streamer(body, () => { if (rendered) rendered(); });
    let text = '';
    return {
      node, body,
      text(full) { text = full; stream.update(full); },
      partial: () => text,
      onRender(fn) { rendered = fn; },
      done(full, how) {
        node.classList.remove('streaming');
        if (how && how.interrupted) node.classList.add('partial', 'interrupted');
        if (full) {
          stream.finish(full);
          node.append(replyActions(body, id));
        } else {
          body.replaceChildren();
          body.hidden = true;
        }
      },
    };
  }

  // How long a new ask box ignores the keys that answer it.
  const ASK_SETTLE_MS = 1000;
  const ANSWER_KEYS = new Set(['Enter', ' ', 'Spacebar', 'Escape']);

  const STATE_TEXT = {
    waiting: 'step.waiting', running: 'step.running', done: 'step.done', failed: 'step.failed',
    malformed: 'step.malformed', denied: 'step.denied', declined: 'step.declined', stopped: 'step.stopped',
    limit: 'step.limit',
  };

  function resultError(text) {
    try {
      const v = JSON.parse(text);
      return v && v.ok === false && typeof v.error === 'string' ? v.error : '';
    } catch (_) {
      return '';
    }
  }

  // A tool step: its description, its state, and once done its result.
  function stepNode(call) {
    const state = el('span', { class: 'step-state' });
    const detail = el('div', { class: 'step-detail' });
    const node = el('div', { class: 'step', 'data-tool': call.name, 'data-call': call.id, 'data-state': 'waiting' },
      el('div', { class: 'step-head' },
        el('span', { class: 'step-icon', 'aria-hidden': 'true' }, '⚙'),
        el('span', { class: 'step-text' }, window.VeskTools.describe(call)),
        state),
      detail);
    const set = (s, extra) => {
      node.dataset.state = s;
      state.textContent = t(STATE_TEXT[s] || 'step.done', extra);
    };
    set('waiting');
    const showResult = (m) => {
      const err = resultError(m.text);
      detail.replaceChildren();
      if (err) detail.append(el('p', { class: 'step-error' }, err));
      else if (m.text) {
        const pre = el('pre', { class: 'step-result' }, m.text.length > 600 ? m.text.slice(0, 600) + '…' : m.text);
        detail.append(el('details', {}, el('summary', {}, t('step.result')), pre));
      }
      if (m.image) {
        detail.append(el('img', { class: 'step-shot', alt: t('step.shotAlt'), src: 'data:image/jpeg;base64,' + m.image }));
      } else if (m.hadImage) {
        detail.append(el('p', { class: 'step-note' }, t('step.shotNotKept')));
      }
    };
    return {
      node,
      running(n, max) { set('running', { n, max }); },
      result(m) { set(m.ok ? 'done' : 'failed'); showResult(m); },
      refused(m, why) { set(why || 'failed'); showResult(m); },
      // Asks the person before an action; resolves true to go ahead. The
      // box shows everything the action will use, whole and with hidden
      // characters marked. It takes no focus and, for a moment after it
      // appears, no key that would press a button or dismiss it: someone
      // typing elsewhere when it appears must neither allow nor decline.
      ask(signal) {
        return new Promise((resolve) => {
          const allow = el('button', { type: 'button', class: 'primary step-allow' }, t('step.allow'));
          const deny = el('button', { type: 'button', class: 'secondary step-deny' }, t('step.deny'));
          const box = el('div', { class: 'step-ask', role: 'group', 'aria-label': t('step.askLabel') },
            el('div', { class: 'step-ask-what' }, window.VeskShown.argumentsView(call)),
            el('span', {}, t('step.ask')), allow, deny);
          const shownAt = performance.now();
          const settling = () => performance.now() - shownAt < ASK_SETTLE_MS;
          const end = (yes) => { box.remove(); signal.removeEventListener('abort', onAbort); resolve(yes); };
          const onAbort = () => end(false);
          signal.addEventListener('abort', onAbort);
          allow.addEventListener('click', () => end(true));
          deny.addEventListener('click', () => end(false));
          // A key held down since before the box appeared repeats into it.
          const hold = (e) => {
            if ((settling() || e.repeat) && ANSWER_KEYS.has(e.key)) { e.preventDefault(); e.stopPropagation(); }
          };
          for (const type of ['keydown', 'keypress', 'keyup']) box.addEventListener(type, hold, true);
          box.addEventListener('keydown', (e) => { if (e.key === 'Escape') { e.stopPropagation(); end(false); } });
          node.dataset.state = 'asking';
          state.textContent = t('step.asking');
          node.append(box);
        });
      },
    };
  }

  function noticeNode(kind, text, action) {
    return el('div', { class: 'notice ' + (kind || ''), role: kind === 'error' ? 'alert' : 'status', 'data-kind': kind || '' },
      el('span', {}, text), action || null);
  }

  // Nodes for stored messages, in order; steps are matched to their results.
  function nodesFor(messages) {
    const nodes = [];
    const steps = new Map();
    for (const m of messages) {
      if (m.role === 'user') nodes.push(userNode(m));
      else if (m.role === 'assistant') {
        const a = assistantNode(m, false);
        for (const call of m.calls || []) {
          const s = stepNode(call);
          steps.set(call.id, s);
          a.node.append(s.node);
        }
        nodes.push(a.node);
      } else if (m.role === 'tool') {
        const s = steps.get(m.callId);
        if (s) {
          const err = resultError(m.text);
          if (m.ok === false && err) s.refused(m, 'failed'); else s.result(m);
        }
      } else if (m.role === 'notice') nodes.push(noticeNode(m.kind, m.text));
    }
    return nodes;
  }

  window.VeskChatView = Object.freeze({ userNode, assistantNode, stepNode, noticeNode, nodesFor, plain });
})();
