// Files dropped on the floating button ("vesk-dropped-files") become
// attachments of the next message: text files are read as UTF-8 and sent as
// fenced blocks; other files are refused by name.
(function () {
  'use strict';
  const { el, t } = window.VeskUI;
  const TEXT_TYPES = /^(text\/|application\/(json|xml|javascript|x-sh|x-yaml|toml))/;
  const TEXT_NAMES = /\.(txt|md|csv|json|xml|ya?ml|log|ini|toml|py|js|ts|c|h|cpp|sh|html|css)$/i;
  const MAX_CHARS = 100000;

  // Chips in `container`; focusBack() after a chip is removed.
  function create(container, focusBack) {
    let items = []; // [{name, text}]
    const show = () => {
      container.hidden = !items.length;
      container.replaceChildren(...items.map((a, i) => {
        const remove = el('button', { type: 'button', class: 'icon-button', 'aria-label': t('chat.removeFile', { name: a.name }) }, '✕');
        remove.addEventListener('click', () => { items.splice(i, 1); show(); focusBack(); });
        return el('span', { class: 'chip file' }, a.name, remove);
      }));
    };
    return {
      // Adds what can be read; returns the names of the files left out.
      add(files) {
        const refused = [];
        for (const f of Array.isArray(files) ? files : []) {
          if (!f || typeof f.name !== 'string' || typeof f.data !== 'string') continue;
          if (!TEXT_TYPES.test(f.type || '') && !TEXT_NAMES.test(f.name)) { refused.push(f.name); continue; }
          try {
            const bytes = Uint8Array.from(atob(f.data), (ch) => ch.charCodeAt(0));
            const text = new TextDecoder('utf-8', { fatal: true }).decode(bytes);
            items.push({ name: f.name, text: text.length > MAX_CHARS ? text.slice(0, MAX_CHARS) + '\n…' : text });
          } catch (_) {
            refused.push(f.name);
          }
        }
        show();
        return refused;
      },
      list: () => items.slice(),
      clear() { items = []; show(); },
    };
  }

  window.VeskAttachments = Object.freeze({ create });
})();
