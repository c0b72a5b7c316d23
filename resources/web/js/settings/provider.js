// The model provider: the assistant's own settings, when the assistant is
// part of this build.
(function () {
  'use strict';
  const { el, t } = window.VeskUI;
  const S = window.VeskSettings;

  S.section('provider', () => {
    const g = S.group('');
    const provider = window.VeskProvider;
    if (provider && typeof provider.renderSettings === 'function') {
      try {
        g.append(provider.renderSettings());
      } catch (e) {
        window.VeskUI.showError(g, e);
      }
    } else {
      g.append(S.notice(t('settings.provider.missing')));
      g.id = 'provider-missing';
    }
    return el('div', { class: 'section', id: 'section-provider' }, g);
  });
})();
