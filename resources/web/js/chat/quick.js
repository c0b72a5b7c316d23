// Quick chat (#/quick): a compact composer with the last answer, in the
// floating panel. It keeps its own conversation in the shared store and tells
// the workspace when it saved ("quick-sent"); the panel follows the page's
// height ("quick-size") and closes on Escape ("quick-close").
(function () {
  'use strict';
  const { el, t, register } = window.VeskUI;
  const Store = window.VeskChatStore;
  const View = window.VeskChatView;
  const QUICK_ID = 'vesk.chat.quickId';

  let built = null;
  let conv = null;
  let running = null;

  const post = (name, value) => window.vesk.post('veskWindow', value === undefined ? { name } : { name, value });

  function load() {
    let id = null;
    try { id = localStorage.getItem(QUICK_ID); } catch (_) { id = null; }
    if (id) {
      try { return Store.get(id); } catch (_) { /* gone or damaged: start afresh */ }
    }
    return null;
  }

  function build() {
    const input = el('textarea', { id: 'quick-input', rows: 1, placeholder: t('quick.placeholder'),
      'aria-label': t('quick.placeholder') });
    const answer = el('div', { id: 'quick-answer', class: 'quick-answer', role: 'log', 'aria-live': 'polite' });
    const question = el('p', { id: 'quick-question', class: 'quick-question', hidden: true });
    const send = el('button', { type: 'submit', id: 'quick-send', class: 'primary' }, t('chat.send'));
    const stop = el('button', { type: 'button', id: 'quick-stop', class: 'danger', hidden: true }, t('chat.stop'));
    const error = el('div', { class: 'composer-error' });
    const mic = window.VeskVoice.micButton(el, input, (text) => window.VeskUI.showError(error, text));
    const toWorkspace = el('button', { type: 'button', id: 'quick-workspace', class: 'link-button' }, t('quick.workspace'));
    const toSettings = el('button', { type: 'button', id: 'quick-settings', class: 'link-button' }, t('quick.settings'));
    const fresh = el('button', { type: 'button', id: 'quick-new', class: 'link-button' }, t('chat.new'));
    const form = el('form', { class: 'quick-composer' }, error, el('div', { class: 'composer-row' }, input, mic.button, send, stop));
    const card = el('div', { class: 'quick-card', id: 'quick-card' },
      el('div', { class: 'quick-head' }, el('span', { class: 'quick-name' }, t('companion.name')),
        el('span', { class: 'quick-links' }, fresh, toSettings, toWorkspace)),
      question, answer, form);
    const page = el('section', { class: 'quick-page', id: 'quick' }, card);
    built = { page, card, input, answer, question, send, stop, error, mic };

    form.addEventListener('submit', (e) => { e.preventDefault(); ask(); });
    stop.addEventListener('click', () => running && running.abort());
    input.addEventListener('keydown', (e) => {
      if (e.key === 'Enter' && !e.shiftKey && !e.isComposing) { e.preventDefault(); ask(); }
    });
    input.addEventListener('input', () => {
      input.style.height = 'auto';
      input.style.height = Math.min(input.scrollHeight, 160) + 'px';
    });
    page.addEventListener('keydown', (e) => {
      if (e.key !== 'Escape') return;
      e.preventDefault();
      if (mic.active()) mic.stop(); else post('quick-close');
    });
    toWorkspace.addEventListener('click', () => post('workspace'));
    toSettings.addEventListener('click', () => post('settings', window.VeskProvider.isReady(window.VeskProvider.config()) ? undefined : 'provider'));
    fresh.addEventListener('click', () => {
      conv = null;
      try { localStorage.removeItem(QUICK_ID); } catch (_) { /* nothing kept */ }
      showLast();
      input.focus();
    });

    // The panel grows and shrinks with what the card holds; when the panel
    // is smaller (its largest size, or the window's own chrome), the answer
    // scrolls and the composer stays in view.
    let lastSize = 0;
    let pending = 0;
    const fit = () => {
      pending = 0;
      const natural = card.getBoundingClientRect().height - answer.clientHeight + answer.scrollHeight;
      const h = Math.ceil(natural + 16);
      if (Math.abs(h - lastSize) >= 1) { lastSize = h; post('quick-size', String(h)); }
    };
    const later = () => { if (!pending) pending = requestAnimationFrame(fit); };
    new ResizeObserver(later).observe(card);
    new MutationObserver(later).observe(answer, { childList: true, subtree: true, characterData: true });

    conv = load();
    showLast();
    return built;
  }

  // The last question and answer of the quick conversation.
  function showLast() {
    const b = built;
    b.answer.replaceChildren();
    b.question.hidden = true;
    const msgs = conv ? conv.messages : [];
    let i = msgs.length - 1;
    while (i >= 0 && msgs[i].role !== 'user') i--;
    if (i < 0) {
      const ready = window.VeskProvider.isReady(window.VeskProvider.config());
      b.answer.append(el('p', { class: 'hint' }, t(ready ? 'quick.hint' : 'chat.noProvider')));
      return;
    }
    b.question.textContent = msgs[i].text;
    b.question.hidden = false;
    const nodes = View.nodesFor(msgs.slice(i + 1));
    if (nodes.length && !running && window.VeskAgent.canRetry(conv)) nodes[nodes.length - 1].append(retryButton());
    for (const node of nodes) b.answer.append(node);
  }

  // "Try again" after an answer the provider cut off.
  function retryButton() {
    const button = el('button', { type: 'button', class: 'secondary retry' }, t('chat.retry'));
    button.addEventListener('click', () => {
      if (running || !conv || !window.VeskAgent.canRetry(conv)) return;
      window.VeskAgent.dropInterrupted(conv);
      built.answer.replaceChildren();
      answerNow();
    });
    return button;
  }

  async function ask() {
    const b = built;
    const text = b.input.value.trim();
    if (!text || running) return;
    window.VeskUI.showError(b.error, '');
    if (!window.VeskProvider.isReady(window.VeskProvider.config())) {
      window.VeskUI.showError(b.error, t('chat.noProvider'));
      return;
    }
    if (!conv) {
      conv = Store.create('quick');
      try { localStorage.setItem(QUICK_ID, conv.id); } catch (_) { /* continues unsaved */ }
    }
    if (!conv.title) conv.title = text.split('\n')[0].slice(0, 60);
    conv.messages.push({ role: 'user', text, at: Date.now() });
    save();
    b.input.value = '';
    b.input.dispatchEvent(new Event('input'));
    b.question.textContent = text;
    b.question.hidden = false;
    b.answer.replaceChildren();
    await answerNow();
  }

  function save() {
    conv.updated = Date.now();
    try { Store.save(conv); post('quick-sent'); } catch (e) { window.VeskUI.showError(built.error, e.message); }
  }

  // The answer to the conversation as it stands.
  async function answerNow() {
    const b = built;
    const controller = new AbortController();
    running = controller;
    b.send.hidden = true;
    b.stop.hidden = false;
    let last = null;
    const hooks = {
      tools: async () => [],
      assistant: () => { last = View.assistantNode(null, true); b.answer.replaceChildren(last.node); return last; },
      step: (call) => { const s = View.stepNode(call); if (last) last.node.append(s.node); return s; },
      ask: async () => false,
      save,
      notice: (kind, text2) => b.answer.append(View.noticeNode(kind, text2, kind === 'interrupted' ? retryButton() : null)),
    };
    let result;
    try {
      result = await window.VeskAgent.answer(conv, hooks, controller.signal);
    } catch (e) {
      result = { status: 'error' };
      b.answer.append(View.noticeNode('error', e && e.message ? e.message : String(e)));
    }
    if (result.status === 'stopped') b.answer.append(View.noticeNode('stopped', t('chat.stopped')));
    if (result.status === 'done' && document.visibilityState !== 'visible') conv.unread = true;
    save();
    running = null;
    b.send.hidden = false;
    b.stop.hidden = true;
    b.input.focus();
  }

  window.addEventListener('vesk-quick-shown', () => {
    if (!built) return;
    if (!running) { conv = load() || conv; showLast(); }
    built.input.focus();
  });
  window.addEventListener('vesk-quick-dictate', (e) => {
    if (!built) return;
    const a = e.detail;
    if (a === 'start' || (a === 'toggle' && !built.mic.active())) built.mic.start();
    else if (a === 'stop' || a === 'toggle') built.mic.stop();
  });

  let announced = false;
  register('#/quick', () => {
    if (!built) build();
    if (!announced) {
      announced = true;
      // Ready once the page is on screen, so a pending dictation finds it.
      requestAnimationFrame(() => { post('quick-ready'); built.input.focus(); });
    }
    return built.page;
  });
})();
