// Reporting a problem from the workspace ("vesk-report-problem"): a picture
// of the window through "veskReport", a description, and the prefilled
// new-issue page opened in the browser.
(function () {
  'use strict';
  const { el, t } = window.VeskUI;

  // The project's new-issue page; the shell accepts only addresses under it.
  const REPORT_PAGE = 'https://github.com/vesk-app/vesk/issues/new?';
  const MAX_URL_BYTES = 8000;

  function reportUrl(summary, details) {
    const facts = [
      'Version: ' + String(window.__VESK_VERSION__ || ''),
      'System: ' + String(window.__VESK_SYSTEM__ || ''),
      'Device: ' + String(window.__VESK_DEVICE__ || ''),
    ].join('\n');
    const title = (summary || t('report.defaultTitle')).slice(0, 200);
    let body = details + '\n\n' + facts;
    const make = () => REPORT_PAGE + 'title=' + encodeURIComponent(title) + '&body=' + encodeURIComponent(body);
    while (new TextEncoder().encode(make()).length > MAX_URL_BYTES && body.length > 0) {
      body = body.slice(0, Math.floor(body.length * 0.9));
    }
    return make();
  }

  let dialog = null;
  function open() {
    if (dialog && dialog.open) return;
    const summary = el('input', { type: 'text', id: 'report-summary', maxlength: 200 });
    const details = el('textarea', { id: 'report-details', rows: 5 });
    const withImage = el('input', { type: 'checkbox', id: 'report-image', checked: true });
    const preview = el('div', { class: 'report-preview' }, el('span', { class: 'hint' }, t('report.taking')));
    const send = el('button', { type: 'submit', class: 'primary', id: 'report-send' }, t('report.send'));
    const cancel = el('button', { type: 'button', class: 'secondary', id: 'report-cancel' }, t('chat.cancel'));
    const form = el('form', { method: 'dialog', class: 'report-form' },
      el('h2', {}, t('report.title')),
      el('label', { class: 'field' }, el('span', { class: 'field-label' }, t('report.summary')), summary),
      el('label', { class: 'field' }, el('span', { class: 'field-label' }, t('report.details')), details),
      el('label', { class: 'check' }, withImage, t('report.image')),
      preview,
      el('p', { class: 'hint' }, t('report.note')),
      el('div', { class: 'actions' }, cancel, send));
    dialog = el('dialog', { class: 'report-dialog', id: 'report-dialog', 'aria-label': t('report.title') }, form);
    document.body.append(dialog);

    let submitted = false;
    const close = () => {
      if (!submitted) window.vesk.call('veskReport', { operation: 'discard' }).catch(() => {});
      dialog.remove();
      dialog = null;
    };
    dialog.addEventListener('close', close);
    cancel.addEventListener('click', () => dialog.close());
    form.addEventListener('submit', async (e) => {
      e.preventDefault();
      window.VeskUI.showError(form, '');
      try {
        await window.vesk.call('veskReport', { operation: 'submit',
          url: reportUrl(summary.value.trim(), details.value.trim()), image: withImage.checked ? 'true' : 'false' });
        submitted = true;
        dialog.close();
      } catch (err) {
        window.VeskUI.showError(form, err);
      }
    });

    // The picture is of the window as it was before the dialog opened.
    window.vesk.call('veskReport', { operation: 'snapshot' }).then((url) => {
      if (typeof url === 'string' && url.startsWith('data:image/png;base64,')) {
        preview.replaceChildren(el('img', { src: url, alt: t('report.imageAlt') }));
      } else {
        preview.replaceChildren(el('span', { class: 'hint' }, t('report.noImage')));
        withImage.checked = false;
      }
    }, () => {
      preview.replaceChildren(el('span', { class: 'hint' }, t('report.noImage')));
      withImage.checked = false;
    }).finally(() => {
      if (dialog && !dialog.open) dialog.showModal();
      summary.focus();
    });
  }

  window.VeskReport = Object.freeze({ open, reportUrl });
})();
