// The page's side of the shell bridge: reply-style handlers answer through a
// promise, plain handlers are fire and forget.
(function () {
  'use strict';
  const handlers = () => (window.webkit && window.webkit.messageHandlers) || null;

  function call(name, body) {
    const h = handlers();
    if (!h || !h[name]) return Promise.reject(new Error('The desktop bridge is not available'));
    return h[name].postMessage(body || {});
  }

  function post(name, body) {
    const h = handlers();
    if (h && h[name]) h[name].postMessage(body || {});
  }

  window.vesk = Object.freeze({ call, post, desktop: () => window.__VESK_DESKTOP__ === true });
})();
