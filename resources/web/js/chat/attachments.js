// Files dropped on the floating button ("vesk-dropped-files") become
// attachments of the next message: images (PNG, JPEG, GIF, WebP) go to the
// model as images, text files are read as UTF-8 and sent as fenced blocks,
// and anything else is refused by name with the reason, as are the items the
// shell did not read (a folder, a FIFO, a file too large, in a blocked
// folder, or past the fourth).
(function () {
  'use strict';
  const { el, t } = window.VeskUI;
  const TEXT_TYPES = /^(text\/|application\/(json|xml|javascript|x-sh|x-yaml|toml))/;
  const TEXT_NAMES = /\.(txt|md|csv|json|xml|ya?ml|log|ini|toml|py|js|ts|c|h|cpp|sh|html|css)$/i;
  const MAX_CHARS = 100000;
  // The smallest per-image limit of the providers both protocols reach.
  const MAX_IMAGE_BYTES = 5 * 1024 * 1024;

  // The image type the bytes themselves show: the declared type may be
  // missing or wrong, and a provider refuses an image sent under the wrong one.
  function sniffImage(b) {
    const at = (i, ...xs) => xs.every((x, k) => b[i + k] === x);
    if (at(0, 0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a)) return 'image/png';
    if (at(0, 0xff, 0xd8, 0xff)) return 'image/jpeg';
    if (at(0, 0x47, 0x49, 0x46, 0x38)) return 'image/gif';
    if (at(0, 0x52, 0x49, 0x46, 0x46) && at(8, 0x57, 0x45, 0x42, 0x50)) return 'image/webp';
    return '';
  }

  function decodeBase64(data) {
    try {
      return Uint8Array.from(atob(data), (ch) => ch.charCodeAt(0));
    } catch (_) {
      return null;
    }
  }

  // Resolves true when the engine can draw the image, so a broken file is
  // refused here rather than by the provider on every later request.
  function decodes(type, data) {
    const img = new Image();
    img.src = 'data:' + type + ';base64,' + data;
    return img.decode().then(() => img.naturalWidth > 0, () => false);
  }

  // One dropped file as an attachment {kind, name, ...}, or {refused: reason}.
  async function read(f) {
    const bytes = decodeBase64(f.data);
    if (!bytes) return { refused: 'unreadable' };
    const image = sniffImage(bytes);
    if (image) {
      if (bytes.length > MAX_IMAGE_BYTES) return { refused: 'tooLarge' };
      if (!(await decodes(image, f.data))) return { refused: 'unreadable' };
      return { kind: 'image', name: f.name, type: image, data: f.data };
    }
    if (!TEXT_TYPES.test(f.type || '') && !TEXT_NAMES.test(f.name)) return { refused: 'kind' };
    try {
      const text = new TextDecoder('utf-8', { fatal: true }).decode(bytes);
      return { kind: 'text', name: f.name, text: text.length > MAX_CHARS ? text.slice(0, MAX_CHARS) + '\n…' : text };
    } catch (_) {
      return { refused: 'unreadable' };
    }
  }

  // The shell's reasons for items it did not read, as the note's groups.
  const SKIPPED = Object.freeze({ folder: 'folder', special: 'special', unreadable: 'unreadable',
    'too-large': 'dropTooLarge', 'too-many': 'tooMany', blocked: 'blocked' });

  // The note for the files left out, one sentence per reason; '' for none.
  function refusalNote(refused) {
    const by = { kind: [], tooLarge: [], unreadable: [], folder: [], special: [], dropTooLarge: [], tooMany: [],
      blocked: [] };
    for (const r of refused) by[r.reason].push(r.name);
    const parts = [];
    const say = (reason, key) => { if (by[reason].length) parts.push(t(key, { names: by[reason].join(', ') })); };
    say('kind', 'chat.notAttached');
    say('tooLarge', 'chat.imageTooLarge');
    say('unreadable', 'chat.fileUnreadable');
    say('folder', 'chat.dropFolder');
    say('special', 'chat.dropSpecial');
    say('dropTooLarge', 'chat.dropTooLarge');
    say('blocked', 'chat.dropBlocked');
    say('tooMany', 'chat.dropTooMany');
    return parts.join(' ');
  }

  // Chips in `container`; focusBack() after a chip is removed.
  function create(container, focusBack) {
    let items = []; // [{kind: 'text', name, text} | {kind: 'image', name, type, data}]
    const show = () => {
      container.hidden = !items.length;
      container.replaceChildren(...items.map((a, i) => {
        const remove = el('button', { type: 'button', class: 'icon-button', 'aria-label': t('chat.removeFile', { name: a.name }) }, '✕');
        remove.addEventListener('click', () => { items.splice(i, 1); show(); focusBack(); });
        const thumb = a.kind === 'image'
          ? el('img', { class: 'chip-thumb', alt: '', src: 'data:' + a.type + ';base64,' + a.data }) : null;
        return el('span', { class: 'chip file', 'data-kind': a.kind }, thumb, el('span', { class: 'chip-name' }, a.name), remove);
      }));
    };
    return {
      // Adds what can be sent; resolves with the note for what was left out.
      async add(files) {
        const refused = [];
        for (const f of Array.isArray(files) ? files : []) {
          if (!f || typeof f.name !== 'string') continue;
          // Items the shell left out, with its reason.
          if (typeof f.skipped === 'string') {
            refused.push({ name: f.name, reason: SKIPPED[f.skipped] || 'unreadable' });
            continue;
          }
          if (typeof f.data !== 'string') continue;
          const a = await read(f);
          if (a.refused) refused.push({ name: f.name, reason: a.refused });
          else items.push(a);
        }
        show();
        return refusalNote(refused);
      },
      list: () => items.slice(),
      clear() { items = []; show(); },
    };
  }

  window.VeskAttachments = Object.freeze({ create, sniffImage });
})();
