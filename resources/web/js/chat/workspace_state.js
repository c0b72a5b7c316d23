// The workspace's shared state, and what of it the shell sees: the open
// conversation, the running answer, saving, the companion state on the
// floating button and the unread badge. The workspace's other files
// (workspace_page.js, workspace_send.js, workspace.js) share this object.
(function () {
  'use strict';
  const { t } = window.VeskUI;
  const Store = window.VeskChatStore;

  const S = {
    current: null,         // the open conversation (not yet saved while empty)
    running: null,         // {conv, controller}
    built: null,           // the page's elements once built
    stick: true,           // the log follows new content unless the person scrolled up to read
    storeProblem: '',      // shown above the conversation
    storeProblemKind: '',  // 'save' problems clear on the next good save
  };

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
      if (S.storeProblemKind === 'save') setStoreProblem('');
    } catch (e) {
      conv.unsaved = true;
      setStoreProblem(e.message, 'save');
    }
  }

  function setStoreProblem(text, kind) {
    S.storeProblem = text;
    S.storeProblemKind = text ? kind || 'notice' : '';
    if (!S.built) return;
    S.built.storeText.textContent = text;
    S.built.storeLine.hidden = !text;
  }

  Object.assign(S, { companion, updateBadge, attended, persist, setStoreProblem });
  window.VeskWorkspaceState = S;
})();
