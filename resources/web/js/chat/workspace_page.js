// The workspace page: its elements, the conversation list's actions, and
// opening and showing a conversation in the log.
(function () {
  'use strict';
  const { el, t } = window.VeskUI;
  const Store = window.VeskChatStore;
  const View = window.VeskChatView;
  const S = window.VeskWorkspaceState;
  const PAGE = 50; // messages shown at once; older ones on request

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
    storeClose.addEventListener('click', () => { S.setStoreProblem(''); S.built.input.focus(); });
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

    S.built = { page, list, search, title, computerBadge, log, storeLine, storeText, input, send, stop, files, dropped, composer, mic,
      composerError };
    S.built.convs = window.VeskConversationList.create({
      list, search,
      currentId: () => (S.current ? S.current.id : ''),
      onOpen: openConversation, onRename: renameConversation, onExport: exportConversation, onDelete: deleteConversation,
      onProblem: (text) => S.setStoreProblem(text),
    });

    newButton.addEventListener('click', () => newChat());
    search.addEventListener('keydown', (e) => {
      if (e.key === 'Escape') { search.value = ''; renderList(); input.focus(); }
    });
    composer.addEventListener('submit', (e) => { e.preventDefault(); S.send(); });
    stop.addEventListener('click', S.stopRun);
    input.addEventListener('keydown', (e) => {
      if (e.key === 'Enter' && !e.shiftKey && !e.isComposing) { e.preventDefault(); S.send(); }
      else if (e.key === 'Escape') {
        if (mic.active()) mic.stop();
        else if (S.running) S.stopRun();
      }
    });
    input.addEventListener('input', () => autosize(input));
    log.addEventListener('scroll', () => { S.stick = log.scrollHeight - log.scrollTop - log.clientHeight < 40; });
    page.leave = () => {};
    S.setStoreProblem(S.storeProblem || Store.takeProblem());
    return S.built;
  }

  function autosize(input) {
    input.style.height = 'auto';
    input.style.height = Math.min(input.scrollHeight, 240) + 'px';
  }

  function setBusy(busy) {
    if (!S.built) return;
    S.built.send.hidden = busy;
    S.built.stop.hidden = !busy;
    if (busy) S.built.stop.focus(); else if (document.activeElement === S.built.stop || document.activeElement === document.body) S.built.input.focus();
  }

  // ---- the conversation list --------------------------------------------------

  function renderList() {
    if (S.built) S.built.convs.render();
  }

  function renameConversation(id, title) {
    try {
      const c = S.running && S.running.conv.id === id ? S.running.conv : S.current && S.current.id === id ? S.current : Store.get(id);
      c.title = title;
      S.persist(c);
    } catch (e) {
      S.setStoreProblem(e.message);
    }
    showTitle();
  }

  function deleteConversation(id) {
    if (S.running && S.running.conv.id === id) S.stopRun();
    Store.remove(id);
    if (S.current && S.current.id === id) newChat();
    S.updateBadge();
  }

  // ---- opening and showing a conversation ---------------------------------------

  function showTitle() {
    if (!S.built) return;
    S.built.title.textContent = S.current && S.current.title ? S.current.title : t('chat.newTitle');
  }

  let lastOpenMs = 0;
  function openConversation(id) {
    const started = performance.now();
    if (S.running && S.running.conv.id === id) S.current = S.running.conv;
    else {
      try {
        S.current = Store.get(id);
      } catch (e) {
        S.current = null;
        showTitle();
        S.built.log.replaceChildren(View.noticeNode('error', e.message, e.kind === 'corrupt' ? damagedActions(id) : null));
        renderList();
        return;
      }
    }
    if (S.current.unread) {
      S.current.unread = false;
      S.persist(S.current);
      S.updateBadge();
    }
    showTitle();
    renderLog(S.current);
    renderList();
    S.built.input.focus();
    lastOpenMs = performance.now() - started;
  }

  function damagedActions(id) {
    const exp = el('button', { type: 'button', class: 'secondary' }, t('chat.exportRaw'));
    exp.addEventListener('click', () => exportConversation(id));
    return exp;
  }

  // The conversation's last PAGE messages, with a button in front that shows
  // the PAGE before them.
  function renderLog(conv) {
    const log = S.built.log;
    const msgs = conv.messages;
    const start = pageStart(msgs, msgs.length);
    const nodes = View.nodesFor(msgs.slice(start));
    if (nodes.length && !S.running && window.VeskAgent.canRetry(conv)) nodes[nodes.length - 1].append(S.retryButton(conv));
    if (start > 0) nodes.unshift(earlierButton(conv, start));
    if (!msgs.length) nodes.push(welcome());
    log.replaceChildren(...nodes);
    S.stick = true;
    log.scrollTop = log.scrollHeight;
  }

  // Where the page of messages that ends before `end` starts: never at a step
  // result, which must follow the message that asked for it.
  function pageStart(msgs, end) {
    let start = Math.max(0, end - PAGE);
    while (start > 0 && msgs[start].role === 'tool') start--;
    return start;
  }

  // Only the earlier messages are made and put in front of those shown, so
  // each page costs the same however many are already on screen.
  function earlierButton(conv, end) {
    const log = S.built.log;
    const more = el('button', { type: 'button', class: 'link-button show-earlier' }, t('chat.earlier', { n: end }));
    more.addEventListener('click', () => {
      const start = pageStart(conv.messages, end);
      const nodes = View.nodesFor(conv.messages.slice(start, end));
      const next = start > 0 ? earlierButton(conv, start) : null;
      if (next) nodes.unshift(next);
      const fromBottom = log.scrollHeight - log.scrollTop;
      more.replaceWith(...nodes);
      log.scrollTop = log.scrollHeight - fromBottom;
      // The keyboard stays on the button, or in the log once all are shown.
      (next || log).focus({ preventScroll: true });
    });
    return more;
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
    S.current = null;
    S.stick = true;
    showTitle();
    S.built.log.replaceChildren(welcome());
    renderList();
    S.built.input.focus();
  }

  function keepDown() {
    if (S.built && S.stick) S.built.log.scrollTop = S.built.log.scrollHeight;
  }

  function append(node) {
    const log = S.built.log;
    const w = log.querySelector(':scope > .welcome');
    if (w) w.remove();
    log.append(node);
    keepDown();
  }

  // ---- export ---------------------------------------------------------------------------

  function exportConversation(id) {
    let conv = null;
    try { conv = S.current && S.current.id === id ? S.current : Store.get(id); } catch (_) { conv = null; }
    window.VeskChatExport.start(id, conv, (kind, text) => { if (S.built) append(View.noticeNode(kind, text)); });
  }

  Object.assign(S, { build, autosize, setBusy, renderList, renameConversation, deleteConversation, showTitle,
    openConversation, renderLog, welcome, providerButton, newChat, keepDown, append, exportConversation,
    lastOpenMs: () => lastOpenMs });
})();
