// Model replies as Markdown. Raw HTML in a reply is shown as text, and the
// result still goes through DOMPurify, so nothing a model writes runs script.
(function () {
  'use strict';

  const escapeHtml = (s) => String(s).replace(/[&<>"']/g, (c) => ({
    '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' }[c]));

  const parser = new window.marked.Marked({
    gfm: true,
    breaks: true,
    renderer: {
      html(token) { return escapeHtml(typeof token === 'string' ? token : token.text || token.raw || ''); },
      // Images would load from anywhere; their description is shown instead.
      image(token) { return escapeHtml(token && token.text ? '[' + token.text + ']' : ''); },
    },
  });

  // Only outside addresses survive as links; a relative address or a
  // fragment would move the app itself to another of its pages.
  const PURIFY = {
    RETURN_DOM_FRAGMENT: true,
    FORBID_TAGS: ['img', 'style', 'form', 'input', 'button', 'textarea', 'select', 'iframe', 'object', 'embed'],
    FORBID_ATTR: ['style'],
    ALLOWED_URI_REGEXP: /^(?:https?:|mailto:)/i,
  };

  // A mail link may start a message to its addresses with a subject and a
  // body; nothing else it carries (attachments, copies, other headers)
  // reaches the mail program. Gives '' when the link has no usable address.
  const MAIL_ADDRESS = /^[^\s\p{C}@?&=,;:<>()"\\[\]]+@[^\s\p{C}@?&=,;:<>()"\\[\]]+$/u;
  function mailLink(href) {
    const rest = href.slice('mailto:'.length);
    const q = rest.indexOf('?');
    const decode = (v) => { try { return decodeURIComponent(v); } catch (_) { return null; } };
    const to = decode(q < 0 ? rest : rest.slice(0, q));
    if (to === null) return '';
    const addresses = to.split(',').map((a) => a.trim()).filter(Boolean);
    if (!addresses.length || !addresses.every((a) => MAIL_ADDRESS.test(a))) return '';
    const kept = [];
    for (const pair of (q < 0 ? '' : rest.slice(q + 1)).split('&')) {
      const eq = pair.indexOf('=');
      if (eq < 0) continue;
      const name = pair.slice(0, eq).toLowerCase();
      const value = decode(pair.slice(eq + 1));
      if ((name === 'subject' || name === 'body') && value !== null && !kept.some((k) => k.name === name)) {
        kept.push({ name, value });
      }
    }
    const encodeAddress = (a) => encodeURIComponent(a).replace(/%40/g, '@');
    return 'mailto:' + addresses.map(encodeAddress).join(',')
      + (kept.length ? '?' + kept.map((k) => k.name + '=' + encodeURIComponent(k.value)).join('&') : '');
  }

  // What a link in a reply may do: an https address opens in the default
  // browser (the shell's navigation policy does that on a click); a mail
  // link keeps its addresses, subject and body; an unencrypted address, which
  // the shell would refuse without a word, becomes plain text that says so;
  // anything else is plain text.
  window.DOMPurify.addHook('afterSanitizeAttributes', (node) => {
    if (node.tagName !== 'A') return;
    node.removeAttribute('target');
    const href = (node.getAttribute('href') || '').trim();
    let kept = '';
    if (/^https:/i.test(href)) kept = href;
    else if (/^mailto:/i.test(href)) kept = mailLink(href);
    if (kept) {
      node.setAttribute('href', kept);
      node.setAttribute('rel', 'noopener noreferrer');
      return;
    }
    node.removeAttribute('href');
    node.removeAttribute('rel');
    node.classList.add('inert-link');
    if (/^http:/i.test(href)) node.setAttribute('title', window.VeskUI.t('chat.linkNotOpened', { url: href }));
  });

  // The sanitised nodes of `text` rendered as Markdown (as text when it
  // cannot be rendered).
  function fragmentOf(text) {
    try {
      return window.DOMPurify.sanitize(parser.parse(String(text || '')), PURIFY);
    } catch (_) {
      return document.createTextNode(String(text || ''));
    }
  }

  // Fills `target` with the rendered Markdown of `text`, as a finished
  // stream shows it (within the same limits). A short text is rendered when
  // this returns; a long one goes on over the next frames (aria-busy until
  // it is done), so opening a conversation never holds the page for long.
  function markdownInto(target, text) {
    streamer(target, null).finish(String(text || ''));
  }

  // ---- streaming --------------------------------------------------------------------
  // A reply is rendered in segments: runs of finished Markdown blocks, each
  // rendered once when the next one has begun. Only the open segment at the
  // end is rendered again as more arrives, so a frame costs what changed,
  // not the whole reply. Past LIMITS.markdown characters the rest is shown
  // as plain text, and so is a single segment longer than LIMITS.segment,
  // so no frame renders more than a bounded amount of Markdown however long
  // the reply grows. The work of one frame stops after LIMITS.budget ms and
  // goes on in the next frame, so the page stays responsive (Stop included)
  // while a burst of text is caught up with.
  const LIMITS = Object.freeze({
    markdown: 128 * 1024,  // characters of a reply rendered as Markdown
    segment: 32 * 1024,    // the longest segment rendered as Markdown
    batch: 8 * 1024,       // finished segments waiting together render as one up to this size
    plainChunk: 8 * 1024,  // plain text goes into blocks of about this size
    plainFrame: 32 * 1024, // plain text added in one frame at most
    budget: 8,             // ms of work in one frame
  });

  // Where segments end. A segment ends before a line that starts at the
  // margin with no list marker and either follows a blank line or a closed
  // fence, or opens a heading or a fence; never inside a fenced code block
  // or an HTML block. Such a line cannot continue any block before it, so
  // each segment renders alone as it would within the whole text (but for
  // reference-style link definitions in another segment). Fences inside
  // list items and other nesting are not followed here, so each such end
  // is confirmed by Markdown's own block lexer: it must find a block that
  // starts there. An end it rejects is looked for again only once the
  // segment has doubled, so a long segment is not lexed over and over; a
  // segment already too long to render as Markdown ends where it seems to.
  const FENCE_OPEN = /^ {0,3}(?:(`{3,})[^`]*|(~{3,}).*)$/;
  const FENCE_CLOSE = /^ {0,3}(`{3,}|~{3,})[ \t]*$/;
  const LIST_ITEM = /^(?:[*+-]|\d{1,9}[.)])(?:[ \t]|$)/;
  const HEADING = /^#{1,6}(?:[ \t]|$)/;
  // HTML blocks as CommonMark starts them, each with what ends it (null: a blank line).
  const HTML_BLOCKS = [
    [/^ {0,3}<(?:script|pre|style|textarea)(?:[\s>]|$)/i, /<\/(?:script|pre|style|textarea)>/i],
    [/^ {0,3}<!--/, /-->/],
    [/^ {0,3}<\?/, /\?>/],
    [/^ {0,3}<!\[CDATA\[/, /\]\]>/],
    [/^ {0,3}<![A-Za-z]/, />/],
    [/^ {0,3}<\/?[A-Za-z]/, null],
  ];

  // Whether Markdown's block lexer, reading `src`, starts a block at `at`.
  function blockStartsAt(src, at) {
    const lf = (x) => x.replace(/\r\n?/g, '\n');
    const target = lf(src.slice(0, at)).length;
    let offset = 0;
    try {
      for (const token of new parser.Lexer(parser.defaults).blockTokens(lf(src), [])) {
        if (offset === target) return true;
        offset += token.raw.length;
        if (offset > target) return false;
      }
    } catch (_) {
      return false;
    }
    return offset === target;
  }

  function splitter(startsAt = blockStartsAt, checkUpTo = Infinity) {
    let pos = 0;
    let fence = null;
    let html = undefined;  // inside an HTML block: what ends it
    let blank = false;
    let closedFence = false;
    let ended = false;
    let segment = 0;       // where the current segment starts
    let nextCheck = 0;     // the segment length at which a possible end is checked again
    const readLine = (text, start, end, found) => {
      let line = text.slice(start, end);
      if (line.endsWith('\r')) line = line.slice(0, -1);
      const isBlank = !/\S/.test(line);
      if (fence) {
        const m = FENCE_CLOSE.exec(line);
        if (m && m[1][0] === fence[0] && m[1].length >= fence.length) { fence = null; closedFence = true; }
        return;
      }
      if (html !== undefined) {
        if (html === null ? isBlank : html.test(line)) html = undefined;
        blank = isBlank;
        return;
      }
      const open = FENCE_OPEN.exec(line);
      if (start > segment && !isBlank && !/^\s/.test(line) && !LIST_ITEM.test(line)
          && (blank || closedFence || open || HEADING.test(line)) && start - segment >= nextCheck) {
        if (start - segment > checkUpTo || startsAt(text.slice(segment, end), start - segment)) {
          found.push(start);
          segment = start;
          nextCheck = 0;
        } else {
          nextCheck = 2 * (start - segment);
        }
      }
      if (open) fence = open[1] || open[2];
      else {
        const kind = HTML_BLOCKS.find(([begins]) => begins.test(line));
        if (kind && !(kind[1] && kind[1].test(line))) html = kind[1];
      }
      blank = isBlank;
      closedFence = false;
    };
    return {
      // The ends of the segments finished in `text` since the last call;
      // with `final` the text is complete and its end ends the last one.
      // It reads until `deadline` (ms, performance.now()), and no line that
      // starts at or past `upTo` (what follows is not rendered as Markdown);
      // `behind` tells whether lines are left to read.
      feed(text, final, deadline = Infinity, upTo = Infinity) {
        const found = [];
        if (ended) return { found, behind: false };
        let n = 0;
        for (let nl; pos < upTo && (nl = text.indexOf('\n', pos)) >= 0; pos = nl + 1) {
          if ((++n & 31) === 0 && performance.now() > deadline) return { found, behind: true };
          readLine(text, pos, nl, found);
        }
        if (final) {
          if (pos < text.length && pos < upTo) readLine(text, pos, text.length, found);
          pos = text.length;
          found.push(text.length);
          ended = true;
        }
        return { found, behind: false };
      },
    };
  }

  // Streams into `target`: the first piece shows at once, later ones once
  // per frame. onRender() is called after each change on screen.
  function streamer(target, onRender, options) {
    const budget = (options && options.budget) || LIMITS.budget;
    const now = () => performance.now();
    let text = '';
    let final = false;
    let split = splitter(blockStartsAt, LIMITS.segment);
    const ends = [];  // ends of finished segments not yet rendered for good
    let done = 0;     // the text before this is rendered for good
    let open = null;  // what shows the text after `done`: {kind: 'md', nodes, end} or a plain piece
    let scheduled = 0;
    let started = false;
    let tailCost = 0;
    let tailAt = 0;

    const drop = (piece) => { if (piece) for (const n of piece.nodes) n.remove(); };

    function markdownPiece(from, to) {
      const fragment = fragmentOf(text.slice(from, to));
      const nodes = fragment.nodeType === 11 ? [...fragment.childNodes] : [fragment];
      target.append(fragment);
      return { kind: 'md', nodes, end: to };
    }

    // Plain text from `from` on, added in blocks that each end at a line
    // break where one is near, so a block once full is never laid out again.
    function plainPiece(from) {
      const box = document.createElement('div');
      box.className = 'md-plain';
      target.append(box);
      return { kind: 'plain', nodes: [box], box, shown: from, block: null, room: 0 };
    }

    // Adds text to the plain piece up to `to`; false when the frame's time
    // or allowance ran out first.
    function addPlain(p, to, deadline, allowance) {
      while (p.shown < to) {
        if (allowance.chars <= 0 || now() > deadline) return false;
        if (p.room <= 0) {
          p.block = document.createElement('div');
          p.block.append(document.createTextNode(''));
          p.box.append(p.block);
          p.room = LIMITS.plainChunk;
        }
        let end = Math.min(to, p.shown + p.room, p.shown + allowance.chars);
        let full = end - p.shown >= p.room;
        if (full && end < to) {
          const nl = text.lastIndexOf('\n', end - 1);
          if (nl >= p.shown && nl >= end - LIMITS.plainChunk / 2) end = nl + 1;
        }
        p.block.firstChild.appendData(text.slice(p.shown, end));
        allowance.chars -= end - p.shown;
        p.room = full ? 0 : p.room - (end - p.shown);
        p.shown = end;
      }
      return true;
    }

    function toPlain() {
      if (open && open.kind === 'plain') return open;
      drop(open);
      open = plainPiece(done);
      return open;
    }

    // One frame's work; true when everything is on screen.
    function work(deadline) {
      if (!started) { started = true; target.replaceChildren(); }
      const allowance = { chars: budget === Infinity ? Infinity : LIMITS.plainFrame };
      let behind = false;
      if (done < LIMITS.markdown) {
        // Half the frame at most for finding segments, so rendering goes on.
        const read = split.feed(text, final, Math.min(deadline, now() + budget / 2), LIMITS.markdown + LIMITS.segment);
        for (const end of read.found) ends.push(end);
        behind = read.behind;
      }
      while (ends.length && done < LIMITS.markdown) {
        // Small finished segments that wait together render in one go: each
        // renders alone as within the whole text, so together they do too.
        let k = 0;
        if (ends[0] - done <= LIMITS.segment) {
          while (k + 1 < ends.length && ends[k + 1] - done <= LIMITS.batch && ends[k] < LIMITS.markdown) k++;
        }
        const end = ends[k];
        if (end - done <= LIMITS.segment) {
          if (open && open.kind === 'md' && open.end === end) {
            // The open segment as last rendered is this finished one.
          } else {
            if (now() > deadline) return false;
            drop(open);
            markdownPiece(done, end);
          }
        } else if (!addPlain(toPlain(), end, deadline, allowance)) {
          return false;
        }
        open = null;
        done = end;
        ends.splice(0, k + 1);
      }
      if (done >= LIMITS.markdown) {
        ends.length = 0;
        return addPlain(toPlain(), text.length, deadline, allowance);
      }
      // The open segment only once every finished one before it is shown.
      if (behind) return false;
      if (done === text.length) return true;
      if (text.length - done > LIMITS.segment) return addPlain(toPlain(), text.length, deadline, allowance);
      if (open && open.kind === 'md' && open.end === text.length) return true;
      // The open segment again, no more often than its cost allows.
      if (open && now() - tailAt < 3 * tailCost) return false;
      if (now() > deadline) return false;
      const t0 = now();
      drop(open);
      open = markdownPiece(done, text.length);
      tailAt = now();
      tailCost = tailAt - t0;
      return true;
    }

    function run() {
      const finished = work(now() + budget);
      if (onRender) onRender();
      if (finished) {
        if (final) target.removeAttribute('aria-busy');
      } else if (!scheduled) {
        scheduled = requestAnimationFrame(() => { scheduled = 0; run(); });
      }
    }

    return {
      update(full) {
        if (final) return;
        if (full.length < text.length) this.reset();
        text = full;
        if (!started) { run(); return; }
        if (!scheduled) scheduled = requestAnimationFrame(() => { scheduled = 0; run(); });
      },
      finish(full) {
        if (full.length < text.length || full.slice(0, text.length) !== text) this.reset();
        text = full;
        final = true;
        target.setAttribute('aria-busy', 'true');
        if (scheduled) { cancelAnimationFrame(scheduled); scheduled = 0; }
        run();
      },
      // Starts again from nothing (the text did not grow from what was shown).
      reset() {
        split = splitter(blockStartsAt, LIMITS.segment);
        ends.length = 0;
        done = 0;
        open = null;
        started = false;
        text = '';
      },
    };
  }

  window.VeskRender = Object.freeze({ markdownInto, streamer, escapeHtml, LIMITS });
})();
