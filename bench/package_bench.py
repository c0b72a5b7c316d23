#!/usr/bin/env python3
"""How long the Debian package takes to build from a finished build.

    python3 bench/package_bench.py [BUILD_DIR] [--runs N]

Runs `scripts/package.sh BUILD_DIR --no-build` (CPack's DEB generator:
install into a staging folder, strip, dpkg-shlibdeps, compress) N times
(default 3) after a build of `vesk`, and prints each run's wall-clock time,
then min / median / max and the package's size. It prints figures only; it
never passes or fails.
"""

from __future__ import annotations

import argparse
import glob
import os
import statistics
import subprocess
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default=os.path.join(HERE, "..", "build"))
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    script = os.path.join(HERE, "..", "scripts", "package.sh")
    times = []
    for run in range(args.runs):
        started = time.monotonic()
        subprocess.run([script, build, "--no-build"], check=True, capture_output=True)
        times.append(time.monotonic() - started)
        print(f"run {run + 1}: {times[-1]:.2f} s")
    package = sorted(glob.glob(os.path.join(build, "packages", "vesk_*.deb")))[-1]
    print(f"package build: min {min(times):.2f} s, median {statistics.median(times):.2f} s, "
          f"max {max(times):.2f} s; {os.path.basename(package)} {os.path.getsize(package) / 1e6:.2f} MB")


if __name__ == "__main__":
    main()
