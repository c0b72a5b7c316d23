// Exporting a conversation through "veskExport": Markdown of the
// conversation, or the saved text as it is when it cannot be read; the
// outcome comes back as "vesk-export-result".
(function () {
  'use strict';
  const { t } = window.VeskUI;
  const pending = new Map(); // token -> {report}

  function asMarkdown(c) {
    const out = ['# ' + (c.title || t('chat.untitled')), ''];
    for (const m of c.messages) {
      if (m.role === 'user') {
        const images = (m.images || []).map((x) => '[' + t('chat.imageLabel', { name: x.name }) + ']').join(' ');
        out.push('**' + t('chat.you') + ':** ' + [images, m.text].filter(Boolean).join(' '), '');
      }
      else if (m.role === 'assistant') {
        if (m.text) out.push('**' + t('companion.name') + ':** ' + m.text, '');
        for (const call of m.calls || []) out.push('> ' + window.VeskTools.describe(call), '');
      } else if (m.role === 'tool') out.push('> ' + m.text.slice(0, 500), '');
      else if (m.role === 'notice') out.push('_' + m.text + '_', '');
    }
    return out.join('\n');
  }

  // `conv` is the conversation, or null for a damaged one whose raw text is
  // saved instead; report(kind, text) tells the person how it ended.
  function start(id, conv, report) {
    const name = conv ? (conv.title || t('chat.untitled')).replace(/[\/\\:*?"<>|\x00-\x1f]+/g, ' ').trim().slice(0, 80) + '.md'
      : 'conversation-' + id + '.json';
    const content = conv ? asMarkdown(conv) : window.VeskChatStore.raw(id);
    const token = 'export-' + window.VeskChatStore.newId();
    pending.set(token, { report });
    window.vesk.post('veskExport', { id: token, name, content });
  }

  window.addEventListener('vesk-export-result', (e) => {
    const d = e.detail || {};
    const p = pending.get(d.id);
    if (!p) return;
    pending.delete(d.id);
    // The file the person chose in the dialog, never the name proposed to it.
    if (d.success) p.report('ok', typeof d.name === 'string' && d.name ? t('chat.exported', { name: d.name }) : t('chat.exportedUnnamed'));
    else if (d.cancelled) p.report('', t('chat.exportCancelled'));
    else p.report('error', t('chat.exportFailed'));
  });

  window.VeskChatExport = Object.freeze({ start, asMarkdown });
})();
