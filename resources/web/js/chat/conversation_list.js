// The workspace's list of conversations: search (titles and what was said),
// open, rename in place, export, and delete after a confirmation in the list
// itself (no modal dialog), all reachable from the keyboard.
(function () {
  'use strict';
  const { el, t } = window.VeskUI;
  const Store = () => window.VeskChatStore;
  const SEARCH_PAUSE_MS = 120;
  // Search results shown at first and added by each "Show more": a search
  // matching hundreds of conversations builds only what a person looks at.
  const RESULTS_PAGE = 50;

  // opts: {list, search, currentId(), onOpen(id), onRename(id, title), onExport(id), onDelete(id), onProblem(text)}
  function create(opts) {
    const { list, search } = opts;

    // The items of the last render, reused while what they show is unchanged:
    // the list is made again after every answer, and little of it changes.
    let made = new Map(); // id -> {sig, li}
    let shownQuery = '';
    let shownCount = RESULTS_PAGE;

    function render() {
      let items = [];
      try { items = Store().list(); } catch (e) { opts.onProblem(e.message); }
      const problem = Store().takeProblem();
      if (problem) opts.onProblem(problem);
      const q = search.value.trim();
      let hits = null;
      let more = 0;
      if (q !== shownQuery) { shownQuery = q; shownCount = RESULTS_PAGE; }
      if (q) {
        hits = window.VeskChatSearch.find(items, q);
        items = items.filter((x) => hits.has(x.id));
        more = Math.max(0, items.length - shownCount);
        if (more) items = items.slice(0, shownCount);
      }
      const next = new Map();
      const nodes = items.map((x) => {
        const found = hits ? hits.get(x.id) : null;
        const sig = JSON.stringify([x.title, !!x.unread, !!x.damaged, opts.currentId() === x.id, found || null]);
        const old = made.get(x.id);
        const li = old && old.sig === sig ? old.li : item(x, found);
        next.set(x.id, { sig, li });
        return li;
      });
      made = next;
      list.replaceChildren(...nodes);
      list.dataset.query = q; // what the list shows now (the field runs ahead while typing)
      if (!items.length) list.append(el('li', { class: 'empty' }, t(q ? 'chat.noMatch' : 'chat.none')));
      if (more) list.append(moreItem(more, items.length));
    }

    // The button that shows the next page of results; focus goes on to the
    // first result it adds, so the keyboard carries on where it was.
    function moreItem(more, shown) {
      const button = el('button', { type: 'button', class: 'link-button more-results' },
        t('chat.moreResults', { n: more }));
      button.addEventListener('click', () => {
        shownCount += RESULTS_PAGE;
        render();
        const next = list.querySelectorAll('li.conv')[shown];
        const open = next && next.querySelector('.conv-open');
        if (open) open.focus();
      });
      return el('li', { class: 'more' }, button);
    }

    // `found` is [before, match, after] when the search matched what was said.
    function item(x, found) {
      const name = x.damaged ? t('chat.damaged') : x.title || t('chat.untitled');
      const snippet = found ? el('span', { class: 'conv-snippet' }, found[0], el('mark', {}, found[1]), found[2]) : null;
      const open = el('button', { type: 'button', class: 'conv-open', 'aria-current': opts.currentId() === x.id ? 'true' : null },
        el('span', { class: 'conv-text' }, el('span', { class: 'conv-title' }, name), snippet),
        x.unread ? el('span', { class: 'dot', 'aria-label': t('chat.unread') }) : null);
      const rename = el('button', { type: 'button', class: 'icon-button conv-rename', title: t('chat.rename'),
        'aria-label': t('chat.rename') + ': ' + name, hidden: !!x.damaged }, '✎');
      const exp = el('button', { type: 'button', class: 'icon-button conv-export', title: t('chat.export'),
        'aria-label': t('chat.export') + ': ' + name }, '⇩');
      const del = el('button', { type: 'button', class: 'icon-button conv-delete', title: t('chat.delete'),
        'aria-label': t('chat.delete') + ': ' + name }, '✕');
      const li = el('li', { class: 'conv' + (x.damaged ? ' damaged' : ''), 'data-id': x.id }, open,
        el('span', { class: 'conv-actions' }, rename, exp, del));
      open.addEventListener('click', () => opts.onOpen(x.id));
      rename.addEventListener('click', () => startRename(li, x));
      exp.addEventListener('click', () => opts.onExport(x.id));
      del.addEventListener('click', () => confirmDelete(li, x, name));
      return li;
    }

    const focusIn = (id, selector) => {
      const target = list.querySelector('li[data-id="' + CSS.escape(id) + '"] ' + selector);
      if (target) target.focus();
    };

    function startRename(li, x) {
      made.delete(x.id);
      const field = el('input', { type: 'text', class: 'conv-rename-field', value: x.title || '', 'aria-label': t('chat.rename') });
      li.replaceChildren(field);
      field.focus();
      field.select();
      let done = false;
      const finish = (keep) => {
        if (done) return;
        done = true;
        if (keep) opts.onRename(x.id, field.value.trim().slice(0, 200));
        render();
        focusIn(x.id, '.conv-open');
      };
      field.addEventListener('keydown', (e) => {
        if (e.key === 'Enter') { e.preventDefault(); finish(true); }
        if (e.key === 'Escape') { e.preventDefault(); e.stopPropagation(); finish(false); }
      });
      field.addEventListener('blur', () => finish(true));
    }

    function confirmDelete(li, x, name) {
      made.delete(x.id);
      const yes = el('button', { type: 'button', class: 'danger conv-delete-yes' }, t('chat.deleteYes'));
      const no = el('button', { type: 'button', class: 'secondary conv-delete-no' }, t('chat.cancel'));
      li.replaceChildren(el('span', { class: 'conv-confirm' }, t('chat.deleteAsk', { name })), yes, no);
      yes.focus();
      yes.addEventListener('click', () => {
        opts.onDelete(x.id);
        render();
        search.focus();
      });
      const keep = () => { render(); focusIn(x.id, '.conv-open'); };
      no.addEventListener('click', keep);
      li.addEventListener('keydown', (e) => { if (e.key === 'Escape') { e.stopPropagation(); keep(); } });
    }

    // One search per pause in typing; the text of every conversation is
    // read once, when the search field is first used.
    let typing = 0;
    search.addEventListener('input', () => {
      clearTimeout(typing);
      typing = setTimeout(render, SEARCH_PAUSE_MS);
    });
    search.addEventListener('focus', () => {
      setTimeout(() => { try { window.VeskChatSearch.warm(Store().list()); } catch (_) { /* shown on render */ } }, 0);
    });
    return { render };
  }

  window.VeskConversationList = Object.freeze({ create });
})();
