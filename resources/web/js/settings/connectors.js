// Connectors: calendar events, reminders and location, each with its switch,
// the answer the person gave and a way to ask again.
(function () {
  'use strict';
  const { el, t } = window.VeskUI;
  const S = window.VeskSettings;

  S.section('connectors', (scope) => {
    const call = (where, body) => S.call(where, 'veskComputer', body);
    const rows = [
      { id: 'calendar', enable: 'calendar-enable', request: { operation: 'calendar-request', kind: 'events' },
        on: (s) => s.calendar.enabled, permission: (s) => s.calendar.events },
      { id: 'reminders', enable: 'reminders-enable', request: { operation: 'calendar-request', kind: 'reminders' },
        on: (s) => s.calendar.remindersEnabled, permission: (s) => s.calendar.reminders },
      { id: 'location', enable: 'location-enable', request: { operation: 'location-request' },
        on: (s) => s.location.enabled, permission: (s) => s.location.permission },
    ];
    const groups = rows.map((r) => {
      const g = S.group(t('settings.connectors.' + r.id));
      const sw = S.toggle(t('settings.connectors.' + r.id), 'connector-' + r.id, async (on) =>
        applyAll(await call(g, { operation: r.enable, value: String(on) })));
      const state = el('span', { class: 'inline', id: 'connector-' + r.id + '-permission' });
      const ask = S.button(t('settings.connectors.ask'), { class: 'link', id: 'connector-' + r.id + '-request' },
        async () => applyAll(await call(g, r.request)));
      g.append(S.row(t('settings.connectors.use'), sw, t('settings.connectors.' + r.id + 'Note')),
        S.row(t('settings.connectors.access'), el('span', { class: 'inline' }, state, ask)));
      return { r, g, sw, state, ask };
    });

    function applyAll(s) {
      if (!s || !s.calendar || !s.location) return;
      for (const { r, sw, state, ask } of groups) {
        sw.checked = r.on(s) === true;
        const p = r.permission(s);
        state.replaceChildren(S.permission(p));
        ask.textContent = p === 'not-asked' ? t('settings.connectors.ask') : t('settings.connectors.open');
      }
    }

    const read = async () => applyAll(await call(groups[0].g, { operation: 'status' }));
    scope.on(window, 'vesk-computer-changed', read);
    read();
    return el('div', { class: 'section', id: 'section-connectors' },
      S.notice(t('settings.connectors.lead')), ...groups.map((x) => x.g));
  });
})();
