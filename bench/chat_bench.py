#!/usr/bin/env python3
"""The chat's speed through the real app, measured in the page.

Run inside a desktop session with the built app:
    scripts/session.sh python3 bench/chat_bench.py [build/bundle/bin/vesk] [--scroll-profile]
Prints figures; it never passes or fails:
  - first token: from the moment the page reads the first streamed piece of a
    reply to the first frame after it is on screen;
  - opening a conversation of 500 messages, to the next frame;
  - scrolling that conversation: frame intervals while it scrolls;
  - searching 500 conversations of 50 messages each;
  - the web folder's download at start, and the workspace being ready after
    the first paint.
With --scroll-profile it prints instead where a scrolled frame's time goes:
the same scroll with parts of the page switched off or made smaller (see
PROFILE), in interleaved rounds so that a change in the machine's load
touches every variant alike.
"""

import json
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

from model_server import ModelServer, text  # noqa: E402
from vesk_e2e import AppDirs  # noqa: E402
from webdriver import Driver  # noqa: E402

RUNS = 15
PROFILE_ROUNDS = 3

# Style sheets added to the page while it scrolls, each switching one thing
# off; "idle" takes frames without scrolling, for the floor of a frame.
PROFILE = {
    "as shipped": "",
    "idle (no scrolling)": None,
    "no content painted": "#chat-log > * { visibility: hidden !important; }",
    "no text painted": "#chat-log * { color: transparent !important; }",
    "no backgrounds, borders, radii": "#chat-log * { background: none !important; border-color: transparent !important;"
                                      " border-radius: 0 !important; }",
    "no code styles": ".md code, .md pre { background: none !important; font-family: inherit !important; }",
    "60 messages in the DOM": "#chat-log > :nth-child(n+61) { display: none !important; }",
    "contain on each message": "#chat-log > * { contain: layout paint style; }",
    "log half as wide": "#chat-log { margin-right: 50% !important; }",
    "log a quarter as high": "#chat-log { flex: none !important; height: 25vh !important; }",
}

flags = [a for a in sys.argv[1:] if a.startswith("--")]
args = [a for a in sys.argv[1:] if not a.startswith("--")]
app = args[0] if args else os.path.join("build", "bundle", "bin", "vesk")
dirs = AppDirs.create()
env = dict(os.environ, XDG_CONFIG_HOME=dirs.config, XDG_DATA_HOME=dirs.data, XDG_CACHE_HOME=dirs.cache,
           XDG_STATE_HOME=dirs.state)
web = os.path.join(os.path.dirname(os.path.abspath(app)), "..", "share", "vesk", "web")


def start_download_bytes() -> int:
    """index.html plus every script and style sheet it names."""
    with open(os.path.join(web, "index.html"), encoding="utf-8") as f:
        page = f.read()
    total = len(page.encode())
    for ref in re.findall(r'(?:src|href)="([^"#:]+)"', page):
        path = os.path.join(web, ref)
        if os.path.isfile(path):
            total += os.path.getsize(path)
    return total


def scroll_profile(driver, conv_id):
    """Frame intervals while scrolling the conversation of 500 messages, all
    shown, under each PROFILE variant."""
    driver.execute("""VeskWorkspace.open(arguments[0]); const log = document.getElementById('chat-log'); let more;
        while ((more = log.querySelector('.show-earlier'))) more.click();
        const s = document.createElement('style'); s.id = 'bench-profile'; document.head.append(s);""", conv_id)
    found = {name: [] for name in PROFILE}
    for _ in range(PROFILE_ROUNDS):
        for name, css in PROFILE.items():
            found[name].append(driver.execute_async("""
                const [css, done] = arguments;
                document.getElementById('bench-profile').textContent = css || '';
                const log = document.getElementById('chat-log');
                log.scrollTop = 0;
                const times = []; let last = 0;
                const step = () => {
                  const now = performance.now(); if (last) times.push(now - last); last = now;
                  if (css !== null) log.scrollTop += 60;
                  if ((css !== null && log.scrollTop + log.clientHeight >= log.scrollHeight - 1) || times.length >= 300) {
                    times.sort((a, b) => a - b);
                    done([times.length, times[times.length >> 1], times[Math.floor(times.length * 0.95)]]);
                  } else requestAnimationFrame(step);
                };
                setTimeout(() => requestAnimationFrame(step), 300);""", css, timeout=120))
    size = driver.execute("const log = document.getElementById('chat-log'); document.getElementById('bench-profile').textContent = '';"
                          "return [innerWidth, innerHeight, log.clientWidth, log.clientHeight];")
    print(f"window {size[0]} x {size[1]}, conversation log {size[2]} x {size[3]} px; "
          f"frame interval median / 95th percentile (ms), {PROFILE_ROUNDS} interleaved rounds:")
    for name, runs in found.items():
        medians = sorted(m for _, m, _ in runs)
        p95s = sorted(p for _, _, p in runs)
        print(f"  {name:32} median {medians[len(medians) // 2]:5.1f} ({medians[0]:.1f}-{medians[-1]:.1f})"
              f"  95th {p95s[len(p95s) // 2]:5.1f} ({p95s[0]:.1f}-{p95s[-1]:.1f})  frames {runs[0][0]}")
    print(f"load average at the end: {os.getloadavg()[0]:.2f} {os.getloadavg()[1]:.2f} {os.getloadavg()[2]:.2f} "
          f"on {os.cpu_count()} cores")


server = ModelServer().start()
driver = Driver(os.path.abspath(app), ["--automation"], env=env, log_path=os.path.join(dirs.root, "driver.log"))
try:
    driver.start()
    driver.execute_async("""const done = arguments[arguments.length - 1];
        const wait = () => (document.readyState === 'complete' && window.VeskWorkspace) ? done() : setTimeout(wait, 50); wait();""")
    ready = driver.execute("""
        const paint = performance.getEntriesByType('paint').find((e) => e.name === 'first-contentful-paint')
          || performance.getEntriesByType('paint')[0];
        const mark = performance.getEntriesByName('vesk-workspace-ready')[0];
        return [paint ? paint.startTime : null, mark ? mark.startTime : null];""")
    driver.execute("localStorage.setItem('vesk.chat.provider', arguments[0])",
                   json.dumps({"kind": "openai", "baseUrl": server.base_url, "model": "bench", "timeoutSeconds": 30}))

    # First token: stamp every read of a response body, and the first frame
    # after the reply's first text appears.
    driver.execute("""
        const read = ReadableStreamDefaultReader.prototype.read;
        ReadableStreamDefaultReader.prototype.read = function () {
          return read.call(this).then((r) => { if (!r.done && window.__benchArrival === null) window.__benchArrival = performance.now(); return r; });
        };
        window.__benchArrival = undefined;""")
    first_token = []
    for i in range(RUNS):
        server.play(text("Token " * 200, pieces=100))
        ms = driver.execute_async("""
            const done = arguments[arguments.length - 1];
            VeskWorkspace.newChat();
            window.__benchArrival = null;
            const log = document.getElementById('chat-log');
            const seen = new MutationObserver(() => {
              const md = log.querySelector('.msg.assistant .md');
              if (md && md.textContent.includes('Token')) {
                seen.disconnect();
                const shown = performance.now();
                requestAnimationFrame(() => done([window.__benchArrival, shown, performance.now()]));
              }
            });
            seen.observe(log, {subtree: true, childList: true, characterData: true});
            document.getElementById('chat-input').value = 'bench ' + Math.random();
            document.getElementById('chat-send').click();""", timeout=60)
        arrival, shown, frame = ms
        # The body's first read holds only the role chunk; the text is in it or the next.
        first_token.append((shown - arrival, frame - arrival))
        driver.execute_async("""const done = arguments[arguments.length - 1];
            const wait = () => VeskWorkspace.running() ? setTimeout(wait, 20) : done(); wait();""")

    # A conversation of 500 messages.
    conv_id = driver.execute("""
        const c = VeskChatStore.create('workspace'); c.title = 'Five hundred';
        for (let i = 0; i < 250; i++) {
          c.messages.push({role: 'user', text: 'Question number ' + i + ' about something longer than a line, to look like one.', at: Date.now()});
          c.messages.push({role: 'assistant', text: '**Answer ' + i + '**\\n\\n- a point with `code`\\n- another point\\n\\nA closing paragraph of text that wraps over a line or two in the window.', calls: [], at: Date.now()});
        }
        VeskChatStore.save(c); return c.id;""")
    opens = []
    for i in range(RUNS):
        driver.execute("VeskWorkspace.newChat()")
        opens.append(driver.execute_async("""
            const [id, done] = arguments; const t0 = performance.now();
            VeskWorkspace.open(id);
            requestAnimationFrame(() => done([VeskWorkspace.lastOpenMs(), performance.now() - t0]));""", conv_id))
    if "--scroll-profile" in flags:
        scroll_profile(driver, conv_id)
        sys.exit(0)
    # Show every message, then scroll through them frame by frame.
    frames = driver.execute_async("""
        const done = arguments[arguments.length - 1];
        const log = document.getElementById('chat-log');
        const clicks = [];
        let more;
        while ((more = log.querySelector('.show-earlier'))) {
          const t = performance.now(); more.click(); void log.scrollHeight; clicks.push(performance.now() - t);
        }
        log.scrollTop = 0;
        const times = []; let last = performance.now();
        const step = () => {
          const now = performance.now(); times.push(now - last); last = now;
          log.scrollTop += 60;
          if (log.scrollTop + log.clientHeight >= log.scrollHeight - 1 || times.length > 600) {
            times.sort((a, b) => a - b);
            done([times.length, times[times.length >> 1], times[Math.floor(times.length * 0.95)], times[times.length - 1],
                  log.querySelectorAll('.msg').length, clicks.length, Math.max(0, ...clicks), clicks.reduce((a, b) => a + b, 0)]);
          } else requestAnimationFrame(step);
        };
        requestAnimationFrame(step);""", timeout=120)

    # Search over 500 conversations of 50 messages: reading every
    # conversation's text once, then each keystroke's scan, then from the
    # end of the pause in typing to the list on screen.
    driver.execute("""
        const words = ['harbour', 'lunch', 'museum', 'ticket', 'train', 'weather', 'garden', 'letter', 'budget', 'meeting'];
        for (let c = 0; c < 500; c++) {
          const conv = VeskChatStore.create('workspace'); conv.title = 'Conversation ' + c;
          for (let i = 0; i < 50; i++) {
            const w = (k) => words[(c * 7 + i * 3 + k) % words.length];
            conv.messages.push({role: i % 2 ? 'assistant' : 'user', at: 1,
              text: 'About the ' + w(0) + ' and the ' + w(1) + ', ' + (c === 321 && i === 40 ? 'zanzibar ' : '') + 'message ' + i + ' of ' + c + '.'});
          }
          VeskChatStore.save(conv);
        }""")
    search = driver.execute("""
        const items = VeskChatStore.list();
        const t0 = performance.now(); VeskChatSearch.warm(items); const build = performance.now() - t0;
        const scans = [];
        for (const q of ['z', 'za', 'zan', 'zanz', 'zanzibar', 'museum', 'MESSAGE 4', 'nothing like this']) {
          const t = performance.now(); const hits = VeskChatSearch.find(items, q); scans.push([q, performance.now() - t, hits.size]);
        }
        return [items.length, build, scans];""")
    search_shown = []
    for q in ("zanzibar", "museum", "message 49 of 499"):
        search_shown.append(driver.execute_async("""
            const [q, done] = arguments;
            const box = document.getElementById('chat-search'), list = document.getElementById('chat-list');
            box.value = ''; list.dataset.query = '';
            const seen = new MutationObserver(() => {
              if (list.dataset.query !== q) return;
              seen.disconnect();
              const rendered = performance.now();
              requestAnimationFrame(() => done([rendered - t0, performance.now() - t0, list.querySelectorAll('li.conv').length]));
            });
            seen.observe(list, {attributes: true, childList: true});
            box.value = q; box.dispatchEvent(new Event('input'));
            const t0 = performance.now() + 120;  // the pause in typing the list waits for""", q, timeout=60))

    def spread(values):
        values = sorted(values)
        return f"min {values[0]:.1f}  median {values[len(values) // 2]:.1f}  max {values[-1]:.1f}"

    print(f"web folder download at start: {start_download_bytes() / 1024:.1f} KiB")
    if ready[0] is not None and ready[1] is not None:
        print(f"first paint at {ready[0]:.1f} ms, workspace ready at {ready[1]:.1f} ms "
              f"({ready[1] - ready[0]:+.1f} ms after the first paint)")
    else:
        print(f"paint / ready marks: {ready}")
    print(f"first token, read to in the page (ms, {RUNS} runs): {spread([a for a, _ in first_token])}")
    print(f"first token, read to the next frame (ms):        {spread([b for _, b in first_token])}")
    print(f"open 500 messages, render (ms, {RUNS} runs):       {spread([a for a, _ in opens])}")
    print(f"open 500 messages, to the next frame (ms):        {spread([b for _, b in opens])}")
    n, median, p95, worst, shown, clicks, slowest, total = frames
    print(f"showing all 500 messages: {clicks} 'Show earlier' clicks, slowest {slowest:.1f} ms, all {total:.1f} ms")
    print(f"scrolling {shown} messages: {n} frames, interval median {median:.1f} ms, 95th {p95:.1f} ms, max {worst:.1f} ms")
    print(f"load average at the end: {os.getloadavg()[0]:.2f} {os.getloadavg()[1]:.2f} {os.getloadavg()[2]:.2f} "
          f"on {os.cpu_count()} cores")
    count, build, scans = search
    print(f"search over {count} conversations: reading their text once {build:.1f} ms")
    for q, ms, hits in scans:
        print(f"  keystroke scan {q!r:22} {ms:6.2f} ms, {hits} match(es)")
    for (render_ms, frame_ms, listed), q in zip(search_shown, ("zanzibar", "museum", "message 49 of 499")):
        print(f"  {q!r:22} after the pause: list rendered {render_ms:.1f} ms, on screen {frame_ms:.1f} ms ({listed} listed)")
finally:
    driver.close()
    server.stop()
    dirs.remove()
