// The model provider's settings form: protocol, address, model, key (written
// only through "veskCredentials"), time-out and step limit. The settings pages
// show it through VeskProvider.renderSettings().
(function () {
  'use strict';
  const { el, t } = window.VeskUI;
  const P = window.VeskProvider;

  function render() {
    const c = P.config();
    const kind = el('select', { id: 'provider-kind' },
      el('option', { value: 'openai' }, t('provider.kind.openai')),
      el('option', { value: 'anthropic' }, t('provider.kind.anthropic')));
    kind.value = c.kind;
    const address = el('input', { id: 'provider-address', type: 'url', value: c.baseUrl, spellcheck: false,
      autocomplete: 'off' });
    const model = el('input', { id: 'provider-model', type: 'text', value: c.model, spellcheck: false,
      autocomplete: 'off' });
    const key = el('input', { id: 'provider-key', type: 'password', autocomplete: 'off', spellcheck: false,
      placeholder: t('provider.keyPlaceholder') });
    const keyState = el('span', { class: 'provider-key-state', id: 'provider-key-state' });
    const removeKey = el('button', { type: 'button', id: 'provider-key-remove', class: 'secondary' },
      t('provider.keyRemove'));
    const timeout = el('input', { id: 'provider-timeout', type: 'number', min: 1, max: 600,
      value: String(c.timeoutSeconds) });
    const steps = el('input', { id: 'provider-steps', type: 'number', min: 1, max: 100, value: String(c.maxSteps) });
    const hint = el('p', { class: 'hint', id: 'provider-address-hint' });
    const status = el('p', { class: 'provider-status', id: 'provider-status', role: 'status' });
    const save = el('button', { type: 'submit', id: 'provider-save' }, t('provider.save'));

    const showHint = () => {
      address.placeholder = kind.value === 'anthropic' ? 'https://api.anthropic.com' : 'https://api.openai.com/v1';
      hint.textContent = t(kind.value === 'anthropic' ? 'provider.hint.anthropic' : 'provider.hint.openai');
    };
    kind.addEventListener('change', showHint);
    showHint();

    const showKeyState = () => P.readKey().then((k) => {
      keyState.textContent = k ? t('provider.keySaved') : t('provider.keyNone');
      removeKey.hidden = !k;
    }, (e) => { keyState.textContent = e.message || String(e); removeKey.hidden = true; });
    showKeyState();

    const field = (label, input, ...more) => el('label', { class: 'field' },
      el('span', { class: 'field-label' }, label), input, ...more);

    const form = el('form', { class: 'provider-form', id: 'provider-form', novalidate: true },
      el('h2', {}, t('provider.title')),
      el('p', { class: 'lead' }, t('provider.lead')),
      field(t('provider.kind'), kind),
      field(t('provider.address'), address, hint),
      field(t('provider.model'), model),
      field(t('provider.key'), key, el('span', { class: 'field-row' }, keyState, removeKey)),
      field(t('provider.timeout'), timeout),
      field(t('provider.steps'), steps),
      el('div', { class: 'actions' }, save),
      status);

    form.addEventListener('submit', async (e) => {
      e.preventDefault();
      window.VeskUI.showError(form, '');
      status.textContent = '';
      try {
        P.saveConfig({ kind: kind.value, baseUrl: address.value, model: model.value,
          timeoutSeconds: timeout.value, maxSteps: steps.value });
        if (key.value) {
          await P.writeKey(key.value);
          key.value = '';
        }
        status.textContent = t('provider.saved');
        showKeyState();
      } catch (err) {
        window.VeskUI.showError(form, err);
      }
    });
    removeKey.addEventListener('click', async () => {
      window.VeskUI.showError(form, '');
      try {
        await P.writeKey('');
        status.textContent = t('provider.keyRemoved');
        showKeyState();
      } catch (err) {
        window.VeskUI.showError(form, err);
      }
    });
    return form;
  }

  window.VeskProviderForm = Object.freeze({ render });
})();
