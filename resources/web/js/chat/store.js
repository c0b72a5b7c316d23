// Conversations in this profile's page storage: an index of summaries plus
// one entry per conversation, so opening one reads only its own text. A
// failed write never touches what was saved before; an entry that cannot be
// read is kept as it is, listed as damaged, and never overwritten.
(function () {
  'use strict';
  const { t } = window.VeskUI;

  const INDEX = 'vesk.chat.index';
  const PREFIX = 'vesk.chat.c.';

  class StoreError extends Error {
    constructor(kind, message) {
      super(message);
      this.kind = kind;
    }
  }

  const isQuota = (e) => e && (e.name === 'QuotaExceededError' || e.code === 22 || e.code === 1014);

  function newId() {
    const rand = new Uint8Array(6);
    crypto.getRandomValues(rand);
    return Date.now().toString(36) + '-' + Array.from(rand, (b) => b.toString(16).padStart(2, '0')).join('');
  }

  function validConversation(v) {
    return v && typeof v === 'object' && typeof v.id === 'string' && Array.isArray(v.messages);
  }

  function summary(c) {
    return { id: c.id, title: c.title || '', updated: c.updated || 0, unread: !!c.unread, origin: c.origin || '' };
  }

  let problem = '';
  const damaged = new Set();

  // Summaries read from the entries themselves, leaving out the ids in `skip`.
  function rebuildIndex(skip) {
    const list = [];
    for (let i = 0; i < localStorage.length; i++) {
      const key = localStorage.key(i);
      if (!key || !key.startsWith(PREFIX)) continue;
      const id = key.slice(PREFIX.length);
      if (skip && skip.has(id)) continue;
      try {
        const c = JSON.parse(localStorage.getItem(key));
        if (!validConversation(c)) throw new Error('shape');
        list.push(summary(c));
      } catch (_) {
        damaged.add(id);
        list.push({ id, title: '', updated: 0, unread: false, damaged: true });
      }
    }
    return list;
  }

  // The summaries, newest first. A damaged index is rebuilt from the entries.
  function list() {
    let items;
    const raw = localStorage.getItem(INDEX);
    try {
      items = raw ? JSON.parse(raw) : [];
      if (!Array.isArray(items) || items.some((x) => !x || typeof x.id !== 'string')) throw new Error('shape');
      const present = items.filter((x) => localStorage.getItem(PREFIX + x.id) !== null);
      // Entries written by another view whose index write failed are kept too.
      const known = new Set(present.map((x) => x.id));
      const more = rebuildIndex(known);
      items = present.concat(more);
    } catch (_) {
      problem = t('store.indexRebuilt');
      items = rebuildIndex();
      try { localStorage.setItem(INDEX, JSON.stringify(items.filter((x) => !x.damaged))); } catch (_) { /* next save retries */ }
    }
    for (const x of items) if (damaged.has(x.id)) x.damaged = true;
    return items.sort((a, b) => (b.updated || 0) - (a.updated || 0));
  }

  function get(id) {
    const raw = localStorage.getItem(PREFIX + id);
    if (raw === null) throw new StoreError('missing', t('store.missing'));
    let c;
    try { c = JSON.parse(raw); } catch (_) { c = null; }
    if (!validConversation(c) || c.id !== id) {
      damaged.add(id);
      throw new StoreError('corrupt', t('store.corrupt'));
    }
    return c;
  }

  // The raw text of an entry, for exporting a damaged one.
  function raw(id) {
    return localStorage.getItem(PREFIX + id) || '';
  }

  function writeIndex(update) {
    let items;
    try {
      items = JSON.parse(localStorage.getItem(INDEX) || '[]');
      if (!Array.isArray(items)) items = [];
    } catch (_) {
      items = [];
    }
    items = update(items.filter((x) => x && typeof x.id === 'string'));
    localStorage.setItem(INDEX, JSON.stringify(items));
  }

  // Images stay in memory only: a few of them would fill the page's storage.
  // What is saved says that there was one (a screenshot's "hadImage", the
  // name and type of an image the person sent), so a conversation opened
  // again shows and tells the model that it is no longer there.
  function withoutImages(m) {
    if (m.role === 'tool' && m.image) {
      const copy = Object.assign({}, m, { hadImage: true });
      delete copy.image;
      return copy;
    }
    if (m.role === 'user' && Array.isArray(m.images) && m.images.some((x) => x.data)) {
      return Object.assign({}, m, { images: m.images.map((x) => ({ name: x.name, type: x.type })) });
    }
    return m;
  }

  // Saves the whole conversation; throws StoreError('full') when the page's
  // storage has no room, leaving the earlier saved copy as it was.
  function save(c) {
    if (damaged.has(c.id)) throw new StoreError('corrupt', t('store.corrupt'));
    const stored = Object.assign({}, c, { messages: c.messages.map(withoutImages) });
    try {
      localStorage.setItem(PREFIX + c.id, JSON.stringify(stored));
      writeIndex((items) => [summary(c)].concat(items.filter((x) => x.id !== c.id)));
    } catch (e) {
      if (isQuota(e)) throw new StoreError('full', t('store.full'));
      throw new StoreError('write', t('store.writeFailed'));
    }
  }

  function remove(id) {
    localStorage.removeItem(PREFIX + id);
    damaged.delete(id);
    try { writeIndex((items) => items.filter((x) => x.id !== id)); } catch (_) { /* list() rebuilds */ }
  }

  function create(origin) {
    return { id: newId(), title: '', created: Date.now(), updated: Date.now(), unread: false,
      origin: origin || '', messages: [] };
  }

  function takeProblem() {
    const p = problem;
    problem = '';
    return p;
  }

  window.VeskChatStore = Object.freeze({ list, get, raw, save, remove, create, newId, takeProblem, StoreError,
    PREFIX, INDEX });
})();
