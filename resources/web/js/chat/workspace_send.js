// Sending from the workspace's composer and showing the answer loop as it
// runs: the streamed reply, each tool step, notices, and Stop.
(function () {
  'use strict';
  const { el, t } = window.VeskUI;
  const Store = window.VeskChatStore;
  const View = window.VeskChatView;
  const S = window.VeskWorkspaceState;

  // ---- sending and the answer loop ------------------------------------------------

  function send_() {
    if (S.running) return;
    const text = S.built.input.value.trim();
    const attachments = S.built.dropped.list();
    if (!text && !attachments.length) return;
    window.VeskUI.showError(S.built.composerError, '');
    const cfg = window.VeskProvider.config();
    if (!window.VeskProvider.isReady(cfg)) {
      const why = !cfg.baseUrl && !cfg.model ? t('chat.noProvider')
        : window.VeskProvider.checkAddress(cfg.baseUrl) || t('provider.modelMissing');
      S.append(View.noticeNode('error', why, S.providerButton()));
      return;
    }
    const conv = S.current || Store.create('workspace');
    const full = text + attachments.filter((a) => a.kind === 'text')
      .map((a) => '\n\n' + t('chat.attached', { name: a.name }) + '\n```\n' + a.text + '\n```').join('');
    if (!conv.title) conv.title = (text || attachments[0].name).split('\n')[0].slice(0, 60);
    const m = { role: 'user', text: full, at: Date.now() };
    const images = attachments.filter((a) => a.kind === 'image').map((a) => ({ name: a.name, type: a.type, data: a.data }));
    if (images.length) m.images = images;
    conv.messages.push(m);
    const fresh = S.current !== conv;
    S.current = conv;
    if (fresh) { S.built.log.replaceChildren(); S.showTitle(); }
    S.persist(conv);
    S.append(View.userNode(m));
    S.built.input.value = '';
    S.autosize(S.built.input);
    S.built.dropped.clear();
    S.renderList();
    run(conv);
  }

  async function run(conv) {
    const controller = new AbortController();
    S.running = { conv, controller };
    S.setBusy(true);
    S.companion('thinking');
    let lastReply = null;
    const visible = () => S.current === conv;
    const hooks = {
      tools: async () => {
        const tools = await window.VeskTools.available();
        if (S.built) S.built.computerBadge.hidden = !tools.some((x) => x.name === 'mac_screenshot');
        return tools;
      },
      assistant: () => {
        const v = View.assistantNode(null, true);
        lastReply = v;
        if (visible()) S.append(v.node);
        // The reply is rendered over frames: the log follows each frame's part.
        v.onRender(() => { if (visible() && v.node.isConnected) S.keepDown(); });
        const text = v.text;
        v.text = (full) => {
          text(full);
          if (!visible()) return;
          // The person came back to this conversation while it streamed.
          if (!v.node.isConnected) S.append(v.node);
        };
        return v;
      },
      step: (call) => {
        const s = View.stepNode(call);
        if (lastReply) lastReply.node.append(s.node);
        if (visible()) S.keepDown();
        const result = s.result;
        s.result = (m) => {
          result(m);
          if (!visible()) return;
          if (!s.node.isConnected) S.renderLog(conv);
          S.keepDown();
          // A screenshot gets its height once decoded.
          const img = s.node.querySelector('img');
          if (img) img.addEventListener('load', () => { if (visible()) S.keepDown(); }, { once: true });
        };
        return s;
      },
      ask: (call, signal, step) => step.ask(signal),
      save: () => S.persist(conv),
      notice: (kind, text) => {
        if (!visible()) return;
        const action = kind === 'error' ? S.providerButton() : kind === 'interrupted' ? retryButton(conv) : null;
        S.append(View.noticeNode(kind, text, action));
      },
    };
    let result;
    try {
      result = await window.VeskAgent.answer(conv, hooks, controller.signal);
    } catch (e) {
      result = { status: 'error', error: e && e.message ? e.message : String(e) };
      conv.messages.push({ role: 'notice', kind: 'error', text: result.error, at: Date.now() });
      if (visible()) S.append(View.noticeNode('error', result.error));
    }
    S.running = null;
    S.companion('');
    if (result.status === 'stopped' && visible()) S.append(View.noticeNode('stopped', t('chat.stopped')));
    if ((result.status === 'done' || result.status === 'limit') && (!visible() || !S.attended())) conv.unread = true;
    S.persist(conv);
    S.setBusy(false);
    S.renderList();
    S.updateBadge();
  }

  function stopRun() {
    if (S.running) S.running.controller.abort();
  }

  // "Try again" after an answer the provider cut off: the cut-off answer
  // gives way to a new one.
  function retryButton(conv) {
    const button = el('button', { type: 'button', class: 'secondary retry' }, t('chat.retry'));
    button.addEventListener('click', () => {
      if (S.running || !window.VeskAgent.canRetry(conv)) return;
      window.VeskAgent.dropInterrupted(conv);
      S.persist(conv);
      if (S.current === conv) S.renderLog(conv);
      run(conv);
    });
    return button;
  }

  Object.assign(S, { send: send_, stopRun, retryButton });
})();
