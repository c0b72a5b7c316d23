// Server-sent events (text/event-stream) read from a response body as they
// arrive, for the streaming clients of both protocols. A line, and an event's
// data, may be at most `maxLine` characters: a longer one ends the stream
// with an SseLimit error instead of growing in memory. Reading gives the page
// back its thread every few milliseconds, so a body that arrives faster than
// it is read never holds the page (or Stop) for long.
(function () {
  'use strict';

  class SseLimit extends Error {
    constructor(limit) {
      super('line too long');
      this.limit = limit;
    }
  }

  const SLICE_MS = 12;
  const pause = () => new Promise((resolve) => setTimeout(resolve, 0));

  // Calls onEvent(name, data, last) for each server-sent event of the body,
  // read through `reader`; `first` is a piece of it already read, if any.
  // `last` is true for an event the body ended in without the blank line
  // that ends an event (it may be cut short). Resolves when the body ends,
  // or at once when onEvent returns `false`.
  async function readEvents(reader, onEvent, options) {
    const maxLine = (options && options.maxLine) || 1024 * 1024;
    const decoder = new TextDecoder();
    let partial = '';       // the start of a line whose end has not arrived
    let skipLf = false;     // the last piece ended in \r: a \n first in the next belongs to it
    let event = '';
    let data = [];
    let dataLength = 0;
    let ended = false;
    let slice = performance.now();

    const dispatch = (last) => {
      if (data.length && onEvent(event || 'message', data.join('\n'), !!last) === false) ended = true;
      event = '';
      data = [];
      dataLength = 0;
    };
    const line = (text) => {
      if (text === '') { dispatch(); return; }
      if (text.charCodeAt(0) === 58 /* : */) return;
      const colon = text.indexOf(':');
      const name = colon < 0 ? text : text.slice(0, colon);
      let val = colon < 0 ? '' : text.slice(colon + 1);
      if (val.charCodeAt(0) === 32) val = val.slice(1);
      if (name === 'data') {
        dataLength += val.length + 1;
        if (dataLength > maxLine) throw new SseLimit(maxLine);
        data.push(val);
      } else if (name === 'event') event = val;
    };
    // Splits one decoded piece into lines; only the new piece is searched,
    // so a long line arriving in many pieces costs its length once.
    const take = (text) => {
      let start = 0;
      if (skipLf && text.charCodeAt(0) === 10) start = 1;
      skipLf = false;
      const breaks = /\r\n|\r|\n/g;
      breaks.lastIndex = start;
      for (let m; !ended && (m = breaks.exec(text));) {
        const piece = text.slice(start, m.index);
        if (partial.length + piece.length > maxLine) throw new SseLimit(maxLine);
        line(partial ? partial + piece : piece);
        partial = '';
        start = m.index + m[0].length;
        if (m[0] === '\r' && start === text.length) skipLf = true;
      }
      if (ended) return;
      const rest = text.slice(start);
      if (partial.length + rest.length > maxLine) throw new SseLimit(maxLine);
      partial += rest;
    };

    try {
      if (options && options.first) take(decoder.decode(options.first, { stream: true }));
      while (!ended) {
        const { value, done } = await reader.read();
        if (done) break;
        take(decoder.decode(value, { stream: true }));
        if (performance.now() - slice > SLICE_MS) {
          await pause();
          slice = performance.now();
        }
      }
      if (!ended) {
        take(decoder.decode());
        if (partial) { line(partial); partial = ''; }
        dispatch(true);
      }
    } finally {
      if (ended) reader.cancel().catch(() => {});
    }
  }

  window.VeskSse = Object.freeze({ readEvents, SseLimit });
})();
