// Server-sent events (text/event-stream) read from a response body as they
// arrive, for the streaming clients of both protocols.
(function () {
  'use strict';

  // Calls onEvent(name, data) for each server-sent event of the body.
  async function readEvents(body, onEvent, touch) {
    const reader = body.getReader();
    const decoder = new TextDecoder();
    let buffer = '';
    let event = '';
    let data = [];
    const dispatch = () => {
      if (data.length) onEvent(event || 'message', data.join('\n'));
      event = '';
      data = [];
    };
    for (;;) {
      const { value, done } = await reader.read();
      if (done) break;
      touch();
      buffer += decoder.decode(value, { stream: true });
      let nl;
      while ((nl = buffer.search(/\r\n|\r|\n/)) >= 0) {
        const line = buffer.slice(0, nl);
        buffer = buffer.slice(nl + (buffer[nl] === '\r' && buffer[nl + 1] === '\n' ? 2 : 1));
        if (line === '') { dispatch(); continue; }
        if (line.startsWith(':')) continue;
        const colon = line.indexOf(':');
        const name = colon < 0 ? line : line.slice(0, colon);
        let val = colon < 0 ? '' : line.slice(colon + 1);
        if (val.startsWith(' ')) val = val.slice(1);
        if (name === 'data') data.push(val);
        else if (name === 'event') event = val;
      }
    }
    buffer += decoder.decode();
    if (buffer) {
      if (buffer.startsWith('data:')) data.push(buffer.slice(5).replace(/^ /, ''));
    }
    dispatch();
  }

  window.VeskSse = Object.freeze({ readEvents });
})();
