// Finding conversations by their title or by what was said in them. Each
// conversation's text is read once and kept in memory, lower-cased, until
// its "updated" stamp changes, so a keystroke scans memory and parses only
// the conversations saved since the last search.
(function () {
  'use strict';
  const Store = () => window.VeskChatStore;
  const SNIPPET_BEFORE = 30;
  const SNIPPET_AFTER = 60;

  // id -> {updated, texts: [message text], lengths and starts: [of each lower-cased
  // text, its length and offset in hay], hay: the lower-cased texts joined}
  const cache = new Map();

  function entryFor(summary) {
    const known = cache.get(summary.id);
    if (known && known.updated === summary.updated) return known;
    const texts = [];
    try {
      for (const m of Store().get(summary.id).messages) {
        if ((m.role === 'user' || m.role === 'assistant') && typeof m.text === 'string' && m.text) texts.push(m.text);
      }
    } catch (_) {
      // Missing or damaged: only its title can match.
    }
    const lower = texts.map((s) => s.toLowerCase());
    const starts = [];
    let at = 0;
    for (const s of lower) {
      starts.push(at);
      at += s.length + 1;
    }
    const entry = { updated: summary.updated, texts, lengths: lower.map((s) => s.length), starts, hay: lower.join('\n') };
    cache.set(summary.id, entry);
    return entry;
  }

  // The words around the first match in a message: [before, match, after].
  function snippet(entry, pos, length) {
    let k = entry.starts.length - 1;
    while (k > 0 && entry.starts[k] > pos) k--;
    const text = entry.texts[k];
    const at = pos - entry.starts[k];
    // Lower-casing changed the length of this text: show where it begins.
    if (entry.lengths[k] !== text.length) return [text.slice(0, SNIPPET_BEFORE + SNIPPET_AFTER), '', ''];
    const from = Math.max(0, at - SNIPPET_BEFORE);
    const to = Math.min(text.length, at + length + SNIPPET_AFTER);
    const flat = (s) => s.replace(/\s+/g, ' ');
    return [(from > 0 ? '…' : '') + flat(text.slice(from, at)), flat(text.slice(at, at + length)),
      flat(text.slice(at + length, to)) + (to < text.length ? '…' : '')];
  }

  // The conversations among `summaries` that match `query`, case-insensitive:
  // a Map id -> null for a title match, or the snippet of the message text.
  function find(summaries, query) {
    const q = String(query || '').trim().toLowerCase();
    const hits = new Map();
    if (!q) return hits;
    const live = new Set();
    for (const x of summaries) {
      live.add(x.id);
      if ((x.title || '').toLowerCase().includes(q)) {
        hits.set(x.id, null);
        continue;
      }
      if (x.damaged) continue;
      const entry = entryFor(x);
      const pos = entry.hay.indexOf(q);
      if (pos >= 0) hits.set(x.id, snippet(entry, pos, q.length));
    }
    for (const id of cache.keys()) if (!live.has(id)) cache.delete(id);
    return hits;
  }

  // Reads every conversation ahead of the first keystroke.
  function warm(summaries) {
    for (const x of summaries) if (!x.damaged) entryFor(x);
  }

  window.VeskChatSearch = Object.freeze({ find, warm });
})();
