// Computer use: the switch, the policy, keep-awake, the blocked apps and
// folders, and the permissions the assistant needs to see and act.
(function () {
  'use strict';
  const { el, t } = window.VeskUI;
  const S = window.VeskSettings;
  // The desktop routes "veskComputer" names in its state.
  const ROUTES = ['x11', 'gnome', 'wlroots', 'kde', 'portal', 'none'];

  S.section('computer', (scope) => {
    const main = S.group(t('settings.computer.title'));
    const lists = S.group(t('settings.computer.blockedTitle'));
    const perms = S.group(t('settings.computer.permissions'));
    const call = (where, body) => S.call(where, 'veskComputer', body);

    const enabled = S.toggle(t('settings.computer.enable'), 'computer-enabled', async (on) =>
      apply(await call(main, { operation: 'enable', value: String(on) })));
    const keepAwake = S.toggle(t('settings.computer.keepAwake'), 'computer-keep-awake', async (on) =>
      apply(await call(main, { operation: 'keep-awake', value: String(on) })));
    const policy = S.choices('policy', [
      ['ask', t('settings.computer.policy.ask')], ['allow', t('settings.computer.policy.allow')],
      ['deny', t('settings.computer.policy.deny')]], async (value) =>
      apply(await call(main, { operation: 'policy', value })));
    main.append(
      S.row(t('settings.computer.enable'), enabled, t('settings.computer.enableNote')),
      S.row(t('settings.computer.policy'), policy, t('settings.computer.policyNote')),
      S.row(t('settings.computer.keepAwake'), keepAwake, t('settings.computer.keepAwakeNote')));

    const apps = el('ul', { class: 'items', id: 'blocked-apps' });
    const folders = el('ul', { class: 'items', id: 'blocked-folders' });
    // Shown on desktops whose screenshots cannot leave single windows out.
    const pause = el('p', { class: 'row-note', id: 'blocked-apps-pause', hidden: true },
      t('settings.computer.blockedAppsPause'));
    lists.append(
      el('h3', {}, t('settings.computer.blockedApps')), apps, pause,
      S.button(t('settings.computer.addApp'), { id: 'block-app' }, async () =>
        apply(await call(lists, { operation: 'block-app' }))),
      el('h3', {}, t('settings.computer.blockedFolders')), folders,
      S.button(t('settings.computer.addFolder'), { id: 'block-folder' }, async () =>
        apply(await call(lists, { operation: 'block-folder' }))));

    const permRows = el('div', { class: 'perm-rows' });
    perms.append(permRows);

    function item(text, removeLabel, onRemove, data) {
      return el('li', data, el('span', { class: 'item-text' }, text),
        S.button(t('settings.remove'), { class: 'link', 'aria-label': removeLabel }, onRemove));
    }

    function apply(state) {
      if (!state) return;
      enabled.checked = state.enabled === true;
      keepAwake.checked = state.keepAwake === true;
      policy.set(state.policy);
      apps.replaceChildren(...(state.blocked || []).map((app) => item(app.name,
        t('settings.computer.unblock', { name: app.name }),
        async () => apply(await call(lists, { operation: 'unblock-app', id: app.id })), { 'data-id': app.id })));
      if (!apps.children.length) apps.append(el('li', { class: 'empty' }, t('settings.computer.noApps')));
      pause.hidden = state.cutsOutBlockedApps !== false;
      folders.replaceChildren(...(state.blockedFolders || []).map((path) => item(path,
        t('settings.computer.unblock', { name: path }),
        async () => apply(await call(lists, { operation: 'unblock-folder', path })), { 'data-path': path })));
      if (!folders.children.length) folders.append(el('li', { class: 'empty' }, t('settings.computer.noFolders')));
      permRows.replaceChildren(
        S.row(t('settings.computer.accessibility'), el('span', { class: 'inline' }, S.permission(state.accessibility),
          S.button(t('settings.computer.check'), { class: 'link', id: 'request-accessibility' }, async () =>
            apply(await call(perms, { operation: 'request', kind: 'accessibility' })))),
        t('settings.computer.accessibilityNote')),
        S.row(t('settings.computer.screen'), el('span', { class: 'inline' }, S.permission(state.screen),
          S.button(t('settings.computer.check'), { class: 'link', id: 'request-screen' }, async () =>
            apply(await call(perms, { operation: 'request', kind: 'screen' })))),
        t('settings.computer.screenNote')),
        S.row(t('settings.computer.fullDisk'), el('span', { class: 'inline' }, S.permission(state.fullDiskAccess),
          S.button(t('settings.computer.check'), { class: 'link', id: 'full-disk-access' }, async () =>
            apply(await call(perms, { operation: 'full-disk-access' })))),
        t('settings.computer.fullDiskNote')),
        S.row(t('settings.computer.route'),
          el('span', { id: 'computer-route', 'data-route': state.route || 'none' },
            t('settings.computer.route.' + (ROUTES.includes(state.route) ? state.route : 'none'))),
          t('settings.computer.routeNote')));
    }

    const read = async () => apply(await call(main, { operation: 'status' }));
    scope.on(window, 'vesk-computer-changed', read);
    read();
    return el('div', { class: 'section', id: 'section-computer' }, main, lists, perms);
  });
})();
