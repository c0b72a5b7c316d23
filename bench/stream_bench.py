#!/usr/bin/env python3
"""A long streamed reply through the real app, measured in the page.

Run inside a desktop session with the built app:
    scripts/session.sh python3 bench/stream_bench.py [build/bundle/bin/vesk] [--size BYTES] [--paced BYTES:SECONDS]
Prints figures; it never passes or fails. The loopback model server
(tests/e2e/model_server.py) streams a Markdown reply (headings, lists, code,
tables, quotes) to the workspace:
  - "burst": --size characters (default 1,000,000) in pieces of 64, as fast
    as the server can send them;
  - "paced": a reply of a legitimate size (default 60,000 characters) spread
    over some seconds (default 10), as a fast model would send it.
For each: the frame rate while the reply streams and renders, the longest
frame (the longest interval between two animation frames), the longest pause
of the page's thread (a 10 ms timer's largest lateness: how long a click on
Stop could wait), the time to the first text on screen, and the total time
from Send to the whole reply on screen.
"""

import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

from model_server import ModelServer, paced_text, text  # noqa: E402
from vesk_e2e import AppDirs  # noqa: E402
from webdriver import Driver  # noqa: E402

TIMEOUT = 1800  # seconds one run may take (the code before the bounded renderer needs minutes)


def markdown(size: int) -> str:
    parts = []
    i = 0
    total = 0
    while total < size:
        parts.append(
            f"## Section {i}\n\nSome **bold** text, `inline code` and a [link](https://example.com/{i}). A second sentence"
            f" that runs on for a while, so that the paragraph wraps over a line or two in the window.\n\n"
            f"- a point with *emphasis*\n- another point\n  - a nested point\n\n1. first\n2. second\n\n"
            f"```python\ndef step_{i}(x):\n    return x * {i}\n\n# a blank line above, inside the code\n```\n\n"
            f"> A quote\n> on two lines\n\n| name | value |\n|------|-------|\n| {i} | {i * 2} |\n\n")
        total += len(parts[-1])
        i += 1
    return "".join(parts)[:size]


# Sends `message`, then measures until the reply is whole on screen.
MEASURE = r"""
const [message, done] = arguments;
const log = document.getElementById('chat-log');
const frames = [];
let lastFrame = 0, finished = false, firstText = null;
const t0 = performance.now();
let firstRead = null;
const read = ReadableStreamDefaultReader.prototype.read;
ReadableStreamDefaultReader.prototype.read = function () {
  return read.call(this).then((r) => { if (!r.done && firstRead === null) firstRead = performance.now() - t0; return r; });
};
const frame = (now) => { if (lastFrame) frames.push(now - lastFrame); lastFrame = now; if (!finished) requestAnimationFrame(frame); };
requestAnimationFrame(frame);
let lastBeat = performance.now(), worstPause = 0;
const beat = setInterval(() => { const now = performance.now(); worstPause = Math.max(worstPause, now - lastBeat - 10); lastBeat = now; }, 10);
const seen = new MutationObserver(() => {
  const md = log.querySelector('.msg.assistant .md');
  if (firstText === null && md && md.textContent.includes('Section')) firstText = performance.now() - t0;
});
seen.observe(log, {subtree: true, childList: true, characterData: true});
document.getElementById('chat-input').value = message;
document.getElementById('chat-send').click();
const check = () => {
  const md = [...log.querySelectorAll('.msg.assistant .md')].pop();
  if (VeskWorkspace.running() || !md || md.getAttribute('aria-busy') === 'true') { setTimeout(check, 50); return; }
  requestAnimationFrame(() => {
    finished = true; clearInterval(beat); seen.disconnect();
    ReadableStreamDefaultReader.prototype.read = read;
    const total = performance.now() - t0;
    const shown = md.textContent.length;
    frames.sort((a, b) => a - b);
    done({total, firstText, firstRead, frames: frames.length, longest: frames.length ? frames[frames.length - 1] : 0,
          median: frames.length ? frames[frames.length >> 1] : 0, worstPause, shown,
          plain: md.querySelectorAll('.md-plain').length});
  });
};
setTimeout(check, 50);
"""


def main() -> None:
    args = sys.argv[1:]
    size = 1_000_000
    paced = (60_000, 10.0)
    app = os.path.join("build", "bundle", "bin", "vesk")
    i = 0
    while i < len(args):
        if args[i] == "--size":
            size = int(args[i + 1])
            i += 2
        elif args[i] == "--paced":
            n, s = args[i + 1].split(":")
            paced = (int(n), float(s))
            i += 2
        else:
            app = args[i]
            i += 1
    dirs = AppDirs.create()
    env = dict(os.environ, XDG_CONFIG_HOME=dirs.config, XDG_DATA_HOME=dirs.data, XDG_CACHE_HOME=dirs.cache,
               XDG_STATE_HOME=dirs.state)
    server = ModelServer().start()
    driver = Driver(os.path.abspath(app), ["--automation"], env=env, log_path=os.path.join(dirs.root, "driver.log"))
    try:
        driver.start()
        driver.execute_async("""const done = arguments[arguments.length - 1];
            const wait = () => (document.readyState === 'complete' && window.VeskWorkspace) ? done() : setTimeout(wait, 50); wait();""")
        driver.execute("localStorage.setItem('vesk.chat.provider', arguments[0])",
                       json.dumps({"kind": "openai", "baseUrl": server.base_url, "model": "bench", "timeoutSeconds": 600}))
        runs = [("burst", size, text(markdown(size), pieces=max(1, size // 64))),
                ("paced", paced[0], paced_text(markdown(paced[0]), max(1, paced[0] // 16), paced[1]))]
        print(f"stream bench: {app}")
        for name, chars, turn in runs:
            driver.execute("VeskWorkspace.newChat()")
            server.play(turn)
            r = driver.execute_async(MEASURE, f"bench {name}", timeout=TIMEOUT)
            secs = r["total"] / 1000
            fps = r["frames"] / secs if secs else 0
            first = f"{r['firstText']:.0f} ms" if r["firstText"] is not None else "never"
            first += f" (first bytes read at {r['firstRead']:.0f} ms)" if r["firstRead"] is not None else ""
            print(f"  {name:5} {chars:>9,} characters"
                  + (f" over {paced[1]:.0f} s" if name == "paced" else " at once")
                  + f": total {secs:7.2f} s, {r['frames']} frames ({fps:5.1f} per second), "
                  f"longest frame {r['longest']:7.0f} ms, median {r['median']:5.1f} ms, "
                  f"longest pause of the page {r['worstPause']:7.0f} ms, first text {first}, "
                  f"{r['shown']:,} characters shown ({r['plain']} plain-text part(s))")
        load = os.getloadavg()
        print(f"  load average at the end: {load[0]:.2f} {load[1]:.2f} {load[2]:.2f} on {os.cpu_count()} cores")
    finally:
        driver.close()
        server.stop()
        dirs.remove()


if __name__ == "__main__":
    main()
