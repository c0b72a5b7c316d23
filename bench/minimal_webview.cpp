// The smallest GTK + WebKitGTK window to compare the app's start against: a
// 1152x768 window with one web view that loads bench://page/, a page served
// from memory through a custom URI scheme on the default web context. It is a
// copy of the built-in web app's index page with its style sheet and scripts
// inlined, so both windows lay out and paint about the same content.
//
//   minimal_webview
//
// It does nothing else; bench/launch_bench.py starts it, watches the screen and
// ends it.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string_view>

namespace {

constexpr std::string_view kPage = R"page(<!doctype html>
<html lang="en">
<head>
  <meta charset="utf-8">
  <meta name="viewport" content="width=device-width, initial-scale=1">
  <title>Bench</title>
  <script>document.documentElement.dataset.desktop = String(window.__VESK_DESKTOP__ === true);</script>
  <style>
:root { color-scheme: light dark; --accent: #3b6ef5; font-family: system-ui, sans-serif; }
body { margin: 0; background: Canvas; color: CanvasText; }
.titlebar { display: flex; align-items: center; gap: 1.5rem; padding: 0.6rem 1rem; user-select: none;
  border-bottom: 1px solid color-mix(in srgb, CanvasText 15%, transparent); }
.titlebar .brand { font-weight: 600; }
.titlebar nav a { margin-right: 1rem; color: inherit; text-decoration: none; opacity: 0.8; }
.page { padding: 1.5rem 2rem; max-width: 60rem; }
.lead { opacity: 0.8; }
table.globals { border-collapse: collapse; }
table.globals th { text-align: left; padding: 0.3rem 1.5rem 0.3rem 0; font-weight: 500; opacity: 0.7; }
.sections a { margin-right: 1rem; color: var(--accent); }
.sections a.active { font-weight: 600; }
.events { font-family: ui-monospace, monospace; font-size: 0.85rem; }
.quick input { width: 100%; font-size: 1.1rem; padding: 0.5rem; }
</style>
</head>
<body>
  <header id="titlebar" class="titlebar">
    <span class="brand">Vesk</span>
    <nav>
      <a href="#/">Workspace</a>
      <a href="#/settings">Settings</a>
      <a href="#/quick">Quick chat</a>
    </nav>
  </header>
  <main id="view"></main>
  <script>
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
</script>
  <script>
// The built-in web app: a workspace, the settings pages and quick chat,
// routed by the address fragment.
(function () {
  'use strict';

  const view = document.getElementById('view');
  const sections = ['general', 'computer', 'connectors', 'voice', 'shortcuts', 'updates', 'about'];

  function el(tag, attrs, ...children) {
    const node = document.createElement(tag);
    for (const [k, v] of Object.entries(attrs || {})) {
      if (k === 'class') node.className = v;
      else if (k.startsWith('on')) node.addEventListener(k.slice(2), v);
      else node.setAttribute(k, v);
    }
    for (const c of children) node.append(c instanceof Node ? c : document.createTextNode(String(c)));
    return node;
  }

  function globalsTable() {
    const rows = [
      ['Desktop', window.__VESK_DESKTOP__ === true ? 'yes' : 'no'],
      ['Version', window.__VESK_VERSION__ ?? '—'],
      ['Device', (window.__VESK_DEVICE__ && window.__VESK_DEVICE__.name) || '—'],
      ['System', window.__VESK_SYSTEM__ ?? '—'],
      ['Languages', (window.__VESK_LANGUAGES__ || []).join(', ') || '—'],
    ];
    return el('table', { class: 'globals', id: 'globals' },
      ...rows.map(([k, v]) => el('tr', {}, el('th', {}, k), el('td', {}, v))));
  }

  function workspace() {
    const log = el('ul', { id: 'events', class: 'events' });
    return el('section', { class: 'page', id: 'workspace' },
      el('h1', {}, 'Workspace'),
      el('p', { class: 'lead' }, 'Your assistant works here. This build of the web app shows what the desktop shell gives it.'),
      globalsTable(),
      el('h2', {}, 'Shell events'),
      log);
  }

  function settings(section) {
    const active = sections.includes(section) ? section : 'general';
    return el('section', { class: 'page', id: 'settings', 'data-section': active },
      el('h1', {}, 'Settings'),
      el('nav', { class: 'sections' }, ...sections.map((s) =>
        el('a', { href: '#/settings/' + s, class: s === active ? 'active' : '' }, s[0].toUpperCase() + s.slice(1)))),
      el('div', { class: 'section-body' },
        active === 'general' ? globalsTable() : el('p', {}, 'Nothing to set here yet.')));
  }

  function quick() {
    return el('section', { class: 'page quick', id: 'quick' },
      el('h1', {}, 'Quick chat'),
      el('input', { type: 'text', placeholder: 'Ask anything', id: 'quick-input' }));
  }

  function route() {
    const hash = location.hash || '#/';
    let page;
    if (hash === '#/settings' || hash.startsWith('#/settings/')) page = settings(hash.slice('#/settings/'.length));
    else if (hash === '#/quick') page = quick();
    else page = workspace();
    view.replaceChildren(page);
    document.body.dataset.route = hash;
  }

  // The page's own title bar moves and zooms the window.
  const bar = document.getElementById('titlebar');
  bar.addEventListener('mousedown', (e) => {
    if (e.button === 0 && e.target === bar) vesk.post('veskWindow', { name: 'window-drag' });
  });
  bar.addEventListener('dblclick', (e) => {
    if (e.target === bar) vesk.post('veskWindow', { name: 'window-zoom' });
  });

  const shellEvents = ['vesk-command', 'vesk-draft', 'vesk-report-problem', 'vesk-credentials-changed',
    'vesk-computer-changed', 'vesk-update-changed', 'vesk-appearance-changed', 'vesk-presence-changed'];
  for (const name of shellEvents) {
    window.addEventListener(name, (e) => {
      const log = document.getElementById('events');
      if (log) log.append(el('li', {}, name + (e.detail !== undefined ? ' ' + JSON.stringify(e.detail) : '')));
    });
  }

  window.addEventListener('hashchange', route);
  route();
})();
</script>
</body>
</html>
)page";

void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  GInputStream* stream = g_memory_input_stream_new_from_data(kPage.data(), gssize(kPage.size()), nullptr);
  webkit_uri_scheme_request_finish(request, stream, gint64(kPage.size()), "text/html");
  g_object_unref(stream);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);

  webkit_web_context_register_uri_scheme(webkit_web_context_get_default(), "bench", on_scheme_request, nullptr,
                                         nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Bench");
  gtk_window_set_default_size(GTK_WINDOW(window), 1152, 768);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bench://page/");

  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
