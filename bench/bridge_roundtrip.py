#!/usr/bin/env python3
"""Bridge round trip and asset serving through the real app, measured in the page.

Run inside a desktop session with the built app:
    scripts/session.sh python3 bench/bridge_roundtrip.py [build/bundle/bin/vesk]
Prints figures; it never passes or fails.
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))

from vesk_e2e import AppDirs  # noqa: E402
from webdriver import Driver  # noqa: E402

ROUND_TRIPS = 20000
ASSET_RUNS = 30

app = sys.argv[1] if len(sys.argv) > 1 else os.path.join("build", "bundle", "bin", "vesk")
dirs = AppDirs.create()
env = dict(os.environ, XDG_CONFIG_HOME=dirs.config, XDG_DATA_HOME=dirs.data, XDG_CACHE_HOME=dirs.cache)
# A 1 MB file in the bundle's web folder, served like any other asset.
web = os.path.join(os.path.dirname(os.path.abspath(app)), "..", "share", "vesk", "web")
blob = os.path.join(web, "bench-1mb.bin")
with open(blob, "wb") as f:
    f.write(os.urandom(1 << 20))
driver = Driver(os.path.abspath(app), ["--automation"], env=env, log_path=os.path.join(dirs.root, "driver.log"))
try:
    driver.start()
    driver.execute_async("""const done = arguments[arguments.length - 1];
        const wait = () => document.readyState === 'complete' ? done() : setTimeout(wait, 50); wait();""")
    sequential = driver.execute_async("""
        const [n, done] = arguments; const h = window.webkit.messageHandlers.veskReport;
        (async () => { for (let i = 0; i < 200; i++) await h.postMessage({operation: 'discard'});
          const t0 = performance.now();
          for (let i = 0; i < n; i++) await h.postMessage({operation: 'discard'});
          done((performance.now() - t0) / n); })();""", ROUND_TRIPS, timeout=600)
    pipelined = driver.execute_async("""
        const [n, done] = arguments; const h = window.webkit.messageHandlers.veskReport;
        const t0 = performance.now(); const all = [];
        for (let i = 0; i < n; i++) all.push(h.postMessage({operation: 'discard'}));
        Promise.all(all).then(() => done(n / ((performance.now() - t0) / 1000)));""", ROUND_TRIPS, timeout=600)
    assets = driver.execute_async("""
        const [n, done] = arguments; const times = [];
        (async () => { for (let i = 0; i < n; i++) { const t0 = performance.now();
            const b = await (await fetch('vesk://app/bench-1mb.bin?' + i)).arrayBuffer();
            if (b.byteLength !== 1048576) throw new Error('short read');
            times.push(performance.now() - t0); }
          times.sort((a, b) => a - b); done([times[0], times[times.length >> 1], times[times.length - 1]]); })();""",
        ASSET_RUNS, timeout=600)
    print(f"bridge round trip (sequential, {ROUND_TRIPS} requests): mean {sequential:.3f} ms")
    print(f"bridge throughput (pipelined, {ROUND_TRIPS} requests): {pipelined:,.0f} requests/s")
    print(f"1 MB asset fetch ({ASSET_RUNS} runs): min {assets[0]:.2f} ms, median {assets[1]:.2f} ms, "
          f"max {assets[2]:.2f} ms")
finally:
    driver.close()
    os.remove(blob)
    dirs.remove()
