// The workspace (#/): the conversation list, the open conversation, the
// composer, and the page events the shell sends to the workspace.
(function () {
  'use strict';
  const { el, t, register } = window.VeskUI;
  const Store = window.VeskChatStore;
  const View = window.VeskChatView;
  const PAGE = 50; // messages shown at once; older ones on request

  // ---- state ----------------------------------------------------------------

  let current = null;       // the open conversation (not yet saved while empty)
  let running = null;       // {conv, controller}
  let storeProblem = '';    // shown above the conversation
  let storeProblemKind = '';  // 'save' problems clear on the next good save
  let built = null;

  const companionName = () => t('companion.name');
  function companion(state) {
    const body = { name: 'companion', value: companionName() };
    if (state) body.state = state;
    window.vesk.post('veskWindow', body);
  }

  function updateBadge() {
    let n = 0;
    try { n = Store.list().filter((x) => x.unread).length; } catch (_) { n = 0; }
    window.vesk.post('veskWindow', { name: 'badge', value: n === 0 ? '' : n > 99 ? '99+' : String(n) });
  }

  const attended = () => document.visibilityState === 'visible' && document.hasFocus();

  function persist(conv) {
    conv.updated = Date.now();
    try {
      Store.save(conv);
      conv.unsaved = false;
      if (storeProblemKind === 'save') setStoreProblem('');
    } catch (e) {
      conv.unsaved = true;
      setStoreProblem(e.message, 'save');
    }
  }

  function setStoreProblem(text, kind) {
    storeProblem = text;
    storeProblemKind = text ? kind || 'notice' : '';
    if (!built) return;
    built.storeText.textContent = text;
    built.storeLine.hidden = !text;
  }

  // ---- the page ---------------------------------------------------------------

  function build() {
    const list = el('ul', { class: 'conv-list', id: 'chat-list', 'aria-label': t('chat.conversations') });
    const search = el('input', { type: 'search', id: 'chat-search', placeholder: t('chat.search'),
      'aria-label': t('chat.search') });
    const newButton = el('button', { type: 'button', id: 'chat-new', class: 'primary' }, t('chat.new'));
    const title = el('h1', { id: 'chat-title', class: 'chat-title' });
    const computerBadge = el('span', { id: 'chat-computer', class: 'chip', hidden: true }, t('chat.computerOn'));
    const log = el('div', { id: 'chat-log', class: 'chat-log', role: 'log', 'aria-live': 'polite', tabindex: '0',
      'aria-label': t('chat.log') });
    const storeText = el('span', { id: 'chat-store-problem' });
    const storeClose = el('button', { type: 'button', class: 'icon-button', 'aria-label': t('chat.dismiss'),
      title: t('chat.dismiss') }, '✕');
    const storeLine = el('div', { class: 'store-problem', role: 'alert', hidden: true }, storeText, storeClose);
    storeClose.addEventListener('click', () => { setStoreProblem(''); built.input.focus(); });
    const input = el('textarea', { id: 'chat-input', rows: 1, placeholder: t('chat.placeholder'),
      'aria-label': t('chat.placeholder') });
    const send = el('button', { type: 'submit', id: 'chat-send', class: 'primary' }, t('chat.send'));
    const stop = el('button', { type: 'button', id: 'chat-stop', class: 'danger', hidden: true }, t('chat.stop'));
    const files = el('div', { id: 'chat-attachments', class: 'attachments', hidden: true });
    const dropped = window.VeskAttachments.create(files, () => input.focus());
    const composerError = el('div', { class: 'composer-error' });
    const mic = window.VeskVoice.micButton(el, input, (text) => window.VeskUI.showError(composerError, text));
    const composer = el('form', { id: 'chat-composer', class: 'composer' }, files, composerError,
      el('div', { class: 'composer-row' }, input, mic.button, send, stop));

    const page = el('section', { class: 'chat-page', id: 'workspace' },
      el('aside', { class: 'chat-sidebar', 'aria-label': t('chat.conversations') },
        newButton, search, list),
      el('div', { class: 'chat-main' },
        el('header', { class: 'chat-header' }, title, computerBadge),
        storeLine, log, composer));

    built = { page, list, search, title, computerBadge, log, storeLine, storeText, input, send, stop, files, dropped, composer, mic,
      composerError };
    built.convs = window.VeskConversationList.create({
      list, search,
      currentId: () => (current ? current.id : ''),
      onOpen: openConversation, onRename: renameConversation, onExport: exportConversation, onDelete: deleteConversation,
      onProblem: (text) => setStoreProblem(text),
    });

    newButton.addEventListener('click', () => newChat());
    search.addEventListener('keydown', (e) => {
      if (e.key === 'Escape') { search.value = ''; renderList(); input.focus(); }
    });
    composer.addEventListener('submit', (e) => { e.preventDefault(); send_(); });
    stop.addEventListener('click', stopRun);
    input.addEventListener('keydown', (e) => {
      if (e.key === 'Enter' && !e.shiftKey && !e.isComposing) { e.preventDefault(); send_(); }
      else if (e.key === 'Escape') {
        if (mic.active()) mic.stop();
        else if (running) stopRun();
      }
    });
    input.addEventListener('input', () => autosize(input));
    log.addEventListener('scroll', () => { stick = log.scrollHeight - log.scrollTop - log.clientHeight < 40; });
    page.leave = () => {};
    setStoreProblem(storeProblem || Store.takeProblem());
    return built;
  }

  function autosize(input) {
    input.style.height = 'auto';
    input.style.height = Math.min(input.scrollHeight, 240) + 'px';
  }

  function setBusy(busy) {
    if (!built) return;
    built.send.hidden = busy;
    built.stop.hidden = !busy;
    if (busy) built.stop.focus(); else if (document.activeElement === built.stop || document.activeElement === document.body) built.input.focus();
  }

  // ---- the conversation list --------------------------------------------------

  function renderList() {
    if (built) built.convs.render();
  }

  function renameConversation(id, title) {
    try {
      const c = running && running.conv.id === id ? running.conv : current && current.id === id ? current : Store.get(id);
      c.title = title;
      persist(c);
    } catch (e) {
      setStoreProblem(e.message);
    }
    showTitle();
  }

  function deleteConversation(id) {
    if (running && running.conv.id === id) stopRun();
    Store.remove(id);
    if (current && current.id === id) newChat();
    updateBadge();
  }

  // ---- opening and showing a conversation ---------------------------------------

  function showTitle() {
    if (!built) return;
    built.title.textContent = current && current.title ? current.title : t('chat.newTitle');
  }

  let lastOpenMs = 0;
  function openConversation(id) {
    const started = performance.now();
    if (running && running.conv.id === id) current = running.conv;
    else {
      try {
        current = Store.get(id);
      } catch (e) {
        current = null;
        showTitle();
        built.log.replaceChildren(View.noticeNode('error', e.message, e.kind === 'corrupt' ? damagedActions(id) : null));
        renderList();
        return;
      }
    }
    if (current.unread) {
      current.unread = false;
      persist(current);
      updateBadge();
    }
    showTitle();
    renderLog(current);
    renderList();
    built.input.focus();
    lastOpenMs = performance.now() - started;
  }

  function damagedActions(id) {
    const exp = el('button', { type: 'button', class: 'secondary' }, t('chat.exportRaw'));
    exp.addEventListener('click', () => exportConversation(id));
    return exp;
  }

  function renderLog(conv, shown) {
    const log = built.log;
    const msgs = conv.messages;
    const count = Math.min(msgs.length, shown || PAGE);
    // Start at a message the step results of which follow it.
    let start = msgs.length - count;
    while (start > 0 && msgs[start].role === 'tool') start--;
    const nodes = View.nodesFor(msgs.slice(start));
    if (start > 0) {
      const more = el('button', { type: 'button', class: 'link-button show-earlier' }, t('chat.earlier', { n: start }));
      more.addEventListener('click', () => {
        const before = log.scrollHeight - log.scrollTop;
        renderLog(conv, count + PAGE);
        log.scrollTop = log.scrollHeight - before;
      });
      nodes.unshift(more);
    }
    if (!msgs.length) nodes.push(welcome());
    log.replaceChildren(...nodes);
    stick = true;
    log.scrollTop = log.scrollHeight;
  }

  function welcome() {
    const c = window.VeskProvider.config();
    if (window.VeskProvider.isReady(c)) return el('div', { class: 'welcome' }, el('p', {}, t('chat.welcome')));
    return el('div', { class: 'welcome' }, el('p', {}, t('chat.noProvider')), providerButton());
  }

  function providerButton() {
    const b = el('button', { type: 'button', class: 'secondary open-provider' }, t('chat.openProvider'));
    b.addEventListener('click', () => {
      if (window.vesk.desktop()) window.vesk.post('veskWindow', { name: 'settings', value: 'provider' });
      else location.hash = '#/settings/provider';
    });
    return b;
  }

  function newChat() {
    current = null;
    stick = true;
    showTitle();
    built.log.replaceChildren(welcome());
    renderList();
    built.input.focus();
  }

  // The log follows new content unless the person scrolled up to read.
  let stick = true;
  function keepDown() {
    if (built && stick) built.log.scrollTop = built.log.scrollHeight;
  }

  function append(node) {
    const log = built.log;
    const w = log.querySelector(':scope > .welcome');
    if (w) w.remove();
    log.append(node);
    keepDown();
  }

  // ---- sending and the answer loop ------------------------------------------------

  function send_() {
    if (running) return;
    const text = built.input.value.trim();
    const attachments = built.dropped.list();
    if (!text && !attachments.length) return;
    window.VeskUI.showError(built.composerError, '');
    const cfg = window.VeskProvider.config();
    if (!window.VeskProvider.isReady(cfg)) {
      const why = !cfg.baseUrl && !cfg.model ? t('chat.noProvider')
        : window.VeskProvider.checkAddress(cfg.baseUrl) || t('provider.modelMissing');
      append(View.noticeNode('error', why, providerButton()));
      return;
    }
    const conv = current || Store.create('workspace');
    const full = text + attachments.filter((a) => a.kind === 'text')
      .map((a) => '\n\n' + t('chat.attached', { name: a.name }) + '\n```\n' + a.text + '\n```').join('');
    if (!conv.title) conv.title = (text || attachments[0].name).split('\n')[0].slice(0, 60);
    const m = { role: 'user', text: full, at: Date.now() };
    const images = attachments.filter((a) => a.kind === 'image').map((a) => ({ name: a.name, type: a.type, data: a.data }));
    if (images.length) m.images = images;
    conv.messages.push(m);
    const fresh = current !== conv;
    current = conv;
    if (fresh) { built.log.replaceChildren(); showTitle(); }
    persist(conv);
    append(View.userNode(m));
    built.input.value = '';
    autosize(built.input);
    built.dropped.clear();
    renderList();
    run(conv);
  }

  async function run(conv) {
    const controller = new AbortController();
    running = { conv, controller };
    setBusy(true);
    companion('thinking');
    let lastReply = null;
    const visible = () => current === conv;
    const hooks = {
      tools: async () => {
        const tools = await window.VeskTools.available();
        if (built) built.computerBadge.hidden = !tools.some((x) => x.name === 'mac_screenshot');
        return tools;
      },
      assistant: () => {
        const v = View.assistantNode(null, true);
        lastReply = v;
        if (visible()) append(v.node);
        const text = v.text;
        v.text = (full) => {
          text(full);
          if (!visible()) return;
          // The person came back to this conversation while it streamed.
          if (!v.node.isConnected) append(v.node);
          keepDown();
        };
        return v;
      },
      step: (call) => {
        const s = View.stepNode(call);
        if (lastReply) lastReply.node.append(s.node);
        if (visible()) keepDown();
        const result = s.result;
        s.result = (m) => {
          result(m);
          if (!visible()) return;
          if (!s.node.isConnected) renderLog(conv);
          keepDown();
          // A screenshot gets its height once decoded.
          const img = s.node.querySelector('img');
          if (img) img.addEventListener('load', () => { if (visible()) keepDown(); }, { once: true });
        };
        return s;
      },
      ask: (call, signal, step) => step.ask(signal),
      save: () => persist(conv),
      notice: (kind, text) => {
        if (visible()) append(View.noticeNode(kind, text, kind === 'error' ? providerButton() : null));
      },
    };
    let result;
    try {
      result = await window.VeskAgent.answer(conv, hooks, controller.signal);
    } catch (e) {
      result = { status: 'error', error: e && e.message ? e.message : String(e) };
      conv.messages.push({ role: 'notice', kind: 'error', text: result.error, at: Date.now() });
      if (visible()) append(View.noticeNode('error', result.error));
    }
    running = null;
    companion('');
    if (result.status === 'stopped' && visible()) append(View.noticeNode('stopped', t('chat.stopped')));
    if ((result.status === 'done' || result.status === 'limit') && (!visible() || !attended())) conv.unread = true;
    persist(conv);
    setBusy(false);
    renderList();
    updateBadge();
  }

  function stopRun() {
    if (running) running.controller.abort();
  }

  // ---- export ---------------------------------------------------------------------------

  function exportConversation(id) {
    let conv = null;
    try { conv = current && current.id === id ? current : Store.get(id); } catch (_) { conv = null; }
    window.VeskChatExport.start(id, conv, (kind, text) => { if (built) append(View.noticeNode(kind, text)); });
  }

  // ---- page events ------------------------------------------------------------------------

  function ready() { return built && document.body.dataset.page === '#/'; }

  window.addEventListener('vesk-draft', (e) => {
    if (typeof e.detail !== 'string' || !built) return;
    if (!ready()) location.hash = '#/';
    if (current && current.messages.length && !running) newChat();
    built.input.value = built.input.value ? built.input.value + '\n' + e.detail : e.detail;
    autosize(built.input);
    built.input.focus();
  });

  window.addEventListener('vesk-command', (e) => {
    if (!built) return;
    if (!ready()) location.hash = '#/';
    if (e.detail === 'new-chat') newChat();
    else if (e.detail === 'search') { built.search.focus(); built.search.select(); }
    else if (e.detail === 'main-chat') {
      const first = Store.list().find((x) => !x.damaged);
      if (first && (!current || current.id !== first.id)) openConversation(first.id);
      built.input.focus();
    }
  });

  window.addEventListener('vesk-report-problem', () => {
    if (!built) return;
    if (!ready()) location.hash = '#/';
    window.VeskReport.open();
  });

  window.addEventListener('vesk-dropped-files', (e) => {
    if (!built) return;
    if (!ready()) location.hash = '#/';
    const b = built;
    b.dropped.add(e.detail).then((note) => {
      window.VeskUI.showError(b.composerError, note);
      b.input.focus();
    });
  });

  // Quick chat (another view of this same storage) saved something.
  let reloadTimer = 0;
  function reloadFromStore() {
    clearTimeout(reloadTimer);
    reloadTimer = setTimeout(() => {
      if (!built) return;
      renderList();
      updateBadge();
      if (current && !running && !current.unsaved) {
        try {
          const fresh = Store.get(current.id);
          if (fresh.messages.length !== current.messages.length || fresh.title !== current.title) {
            current = fresh;
            showTitle();
            renderLog(current);
          }
        } catch (_) { /* deleted elsewhere: keep what is shown */ }
      }
    }, 50);
  }
  window.addEventListener('vesk-conversations-changed', reloadFromStore);
  window.addEventListener('storage', (e) => {
    // The provider saved in the settings window changes what an empty conversation says.
    if (e.key === 'vesk.chat.provider' && built && built.log.querySelector('.welcome')) built.log.replaceChildren(welcome());
    else if (!e.key || e.key.startsWith('vesk.chat.')) reloadFromStore();
  });
  window.addEventListener('vesk-computer-changed', () => {
    window.VeskTools.available().then((tools) => {
      if (built) built.computerBadge.hidden = !tools.some((x) => x.name === 'mac_screenshot');
    });
  });

  // Reading an answer clears its unread mark.
  function attendedNow() {
    if (!attended() || !current || !current.unread) return;
    current.unread = false;
    persist(current);
    renderList();
    updateBadge();
  }
  window.addEventListener('focus', attendedNow);
  document.addEventListener('visibilitychange', attendedNow);

  // The floating button shows the assistant speaking while a reply is read aloud.
  window.VeskVoice.onSpeaking((on) => {
    if (!built) return;
    companion(on ? 'speaking' : running ? 'thinking' : '');
  });

  window.VeskProvider.onChange(() => {
    if (built && built.log.querySelector('.welcome')) built.log.replaceChildren(welcome());
  });

  register('#/', () => {
    if (!built) {
      build();
      renderList();
      const first = Store.list().find((x) => !x.damaged && x.origin !== 'quick');
      if (first) openConversation(first.id); else newChat();
      window.VeskTools.available().then((tools) => {
        built.computerBadge.hidden = !tools.some((x) => x.name === 'mac_screenshot');
      });
      updateBadge();
      performance.mark('vesk-workspace-ready');
    } else {
      renderList();
    }
    return built.page;
  });

  // For the benchmark and the page's own tests.
  window.VeskWorkspace = Object.freeze({
    open: openConversation, newChat, stop: stopRun, lastOpenMs: () => lastOpenMs,
    current: () => current, running: () => !!running,
  });
})();
