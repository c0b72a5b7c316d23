// About: this copy's version, the device and the system it runs on.
(function () {
  'use strict';
  const { el, t } = window.VeskUI;
  const S = window.VeskSettings;

  S.section('about', () => {
    const device = window.__VESK_DEVICE__ && window.__VESK_DEVICE__.name;
    const langs = Array.isArray(window.__VESK_LANGUAGES__) ? window.__VESK_LANGUAGES__.join(', ') : '';
    const facts = [
      ['version', window.__VESK_VERSION__ || t('settings.about.unknown')],
      ['device', device || t('settings.about.unknown')],
      ['system', window.__VESK_SYSTEM__ || t('settings.about.unknown')],
      ['languages', langs || t('settings.about.unknown')],
    ];
    const g = S.group('', el('p', { class: 'brand-line' }, t('settings.about.lead')),
      el('dl', { class: 'facts', id: 'about-facts' }, facts.flatMap(([k, v]) =>
        [el('dt', {}, t('settings.about.' + k)), el('dd', { 'data-fact': k }, String(v))])));
    return el('div', { class: 'section', id: 'section-about' }, g);
  });
})();
