// The workspace (#/): its route and the page events the shell sends to it.
// The page itself is in workspace_page.js, sending in workspace_send.js, and
// the state they share in workspace_state.js.
(function () {
  'use strict';
  const { register } = window.VeskUI;
  const Store = window.VeskChatStore;
  const S = window.VeskWorkspaceState;

  // ---- page events ------------------------------------------------------------------------

  function ready() { return S.built && document.body.dataset.page === '#/'; }

  window.addEventListener('vesk-draft', (e) => {
    if (typeof e.detail !== 'string' || !S.built) return;
    if (!ready()) location.hash = '#/';
    if (S.current && S.current.messages.length && !S.running) S.newChat();
    S.built.input.value = S.built.input.value ? S.built.input.value + '\n' + e.detail : e.detail;
    S.autosize(S.built.input);
    S.built.input.focus();
  });

  window.addEventListener('vesk-command', (e) => {
    if (!S.built) return;
    if (!ready()) location.hash = '#/';
    if (e.detail === 'new-chat') S.newChat();
    else if (e.detail === 'search') { S.built.search.focus(); S.built.search.select(); }
    else if (e.detail === 'main-chat') {
      const first = Store.list().find((x) => !x.damaged);
      if (first && (!S.current || S.current.id !== first.id)) S.openConversation(first.id);
      S.built.input.focus();
    }
  });

  window.addEventListener('vesk-report-problem', () => {
    if (!S.built) return;
    if (!ready()) location.hash = '#/';
    window.VeskReport.open();
  });

  window.addEventListener('vesk-dropped-files', (e) => {
    if (!S.built) return;
    if (!ready()) location.hash = '#/';
    const b = S.built;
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
      if (!S.built) return;
      S.renderList();
      S.updateBadge();
      if (S.current && !S.running && !S.current.unsaved) {
        try {
          const fresh = Store.get(S.current.id);
          if (fresh.messages.length !== S.current.messages.length || fresh.title !== S.current.title) {
            S.current = fresh;
            S.showTitle();
            S.renderLog(S.current);
          }
        } catch (_) { /* deleted elsewhere: keep what is shown */ }
      }
    }, 50);
  }
  window.addEventListener('vesk-conversations-changed', reloadFromStore);
  window.addEventListener('storage', (e) => {
    // The provider saved in the settings window changes what an empty conversation says.
    if (e.key === 'vesk.chat.provider' && S.built && S.built.log.querySelector('.welcome')) S.built.log.replaceChildren(S.welcome());
    else if (!e.key || e.key.startsWith('vesk.chat.')) reloadFromStore();
  });
  window.addEventListener('vesk-computer-changed', () => {
    window.VeskTools.available().then((tools) => {
      if (S.built) S.built.computerBadge.hidden = !tools.some((x) => x.name === 'mac_screenshot');
    });
  });

  // Reading an answer clears its unread mark. The window's focus event is
  // itself the sign: the engine may tell the page it is focused before it
  // tells it that its window is active, so document.hasFocus() can still be
  // false inside that event and stays so until nothing else fires. A press
  // or a key in the page counts too.
  function clearUnread() {
    if (!S.current || !S.current.unread || document.visibilityState !== 'visible') return;
    S.current.unread = false;
    S.persist(S.current);
    S.renderList();
    S.updateBadge();
  }
  window.addEventListener('focus', clearUnread);
  window.addEventListener('pointerdown', clearUnread, true);
  window.addEventListener('keydown', clearUnread, true);
  document.addEventListener('visibilitychange', () => { if (S.attended()) clearUnread(); });

  // The floating button shows the assistant speaking while a reply is read aloud.
  window.VeskVoice.onSpeaking((on) => {
    if (!S.built) return;
    S.companion(on ? 'speaking' : S.running ? 'thinking' : '');
  });

  window.VeskProvider.onChange(() => {
    if (S.built && S.built.log.querySelector('.welcome')) S.built.log.replaceChildren(S.welcome());
  });

  register('#/', () => {
    if (!S.built) {
      S.build();
      S.renderList();
      const first = Store.list().find((x) => !x.damaged && x.origin !== 'quick');
      if (first) S.openConversation(first.id); else S.newChat();
      window.VeskTools.available().then((tools) => {
        S.built.computerBadge.hidden = !tools.some((x) => x.name === 'mac_screenshot');
      });
      S.updateBadge();
      performance.mark('vesk-workspace-ready');
    } else {
      S.renderList();
    }
    return S.built.page;
  });

  // For the benchmark and the page's own tests.

  // For the benchmark and the page's own tests.
  window.VeskWorkspace = Object.freeze({
    open: S.openConversation, newChat: S.newChat, stop: S.stopRun, lastOpenMs: S.lastOpenMs,
    current: () => S.current, running: () => !!S.running,
  });
})();
