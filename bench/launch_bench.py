#!/usr/bin/env python3
"""Launch-to-first-paint and idle memory of two GTK + WebKitGTK programs.

    scripts/session.sh python3 bench/launch_bench.py APP MINIMAL [--runs N]
        [--warmup N] [--idle SECONDS] [--timeout SECONDS] [--interval MS]

APP is the app to measure (for example build/bundle/bin/vesk) and MINIMAL a
baseline program (a bare GTK window with one WebKitWebView, such as the one
bench/minimal_webview.cpp builds). Both are measured the same way, from outside
the process, alternating A/B:

  * each run gets fresh, empty XDG_CONFIG_HOME, XDG_DATA_HOME and
    XDG_CACHE_HOME folders, so no cache or saved state helps it;
  * the clock starts just before the process is started;
  * the screen is then polled through Xlib (ctypes) every few milliseconds:
    the program's top-level window is found through _NET_CLIENT_LIST and
    _NET_WM_PID, and once it is viewable the top-left part of its client area
    is read with XGetImage;
  * "first paint" is the first poll whose image holds page text: at least
    --min-dark near-black pixels in rows that are mostly the page's pure white
    background (a blank window, a blank white web view, or dark text on the
    grey of GTK widgets such as a menu bar, does not count);
  * after --idle seconds the PSS (/proc/PID/smaps_rollup) of the process and
    all its descendants (the WebKit web and network processes) is summed; the
    USS (private pages) of the same processes is shown beside it, since PSS
    also depends on how many other processes share the same libraries;
  * the process tree is then ended.

It prints one line per run, then min / median / max per program and the ratio
of the medians. It prints figures only; it never passes or fails.
"""

import argparse
import ctypes
import ctypes.util
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

# --- Xlib through ctypes -----------------------------------------------------

Window = ctypes.c_ulong
Atom = ctypes.c_ulong
XA_CARDINAL = 6
XA_WINDOW = 33
ZPIXMAP = 2
IS_VIEWABLE = 2
ALL_PLANES = ctypes.c_ulong(~0 & 0xFFFFFFFFFFFFFFFF)


class XImage(ctypes.Structure):
    _fields_ = [
        ("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
        ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
        ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int),
        ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int),
        ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int),
        ("red_mask", ctypes.c_ulong), ("green_mask", ctypes.c_ulong),
        ("blue_mask", ctypes.c_ulong),
        # obdata and the function table follow; they are not read here.
    ]


class XWindowAttributes(ctypes.Structure):
    _fields_ = [
        ("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int),
        ("height", ctypes.c_int), ("border_width", ctypes.c_int), ("depth", ctypes.c_int),
        ("visual", ctypes.c_void_p), ("root", Window), ("c_class", ctypes.c_int),
        ("bit_gravity", ctypes.c_int), ("win_gravity", ctypes.c_int),
        ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
        ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int),
        ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
        ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
        ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
        ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p),
    ]


ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)


class X11:
    """The few Xlib calls the poller needs, with X errors ignored (a window
    may vanish between two calls)."""

    def __init__(self):
        name = ctypes.util.find_library("X11") or "libX11.so.6"
        x = ctypes.CDLL(name)
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = Window
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XInternAtom.restype = Atom
        x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x.XGetWindowProperty.restype = ctypes.c_int
        x.XGetWindowProperty.argtypes = [
            ctypes.c_void_p, Window, Atom, ctypes.c_long, ctypes.c_long, ctypes.c_int, Atom,
            ctypes.POINTER(Atom), ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
            ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
        x.XFree.argtypes = [ctypes.c_void_p]
        x.XGetWindowAttributes.restype = ctypes.c_int
        x.XGetWindowAttributes.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(XWindowAttributes)]
        x.XGetImage.restype = ctypes.POINTER(XImage)
        x.XGetImage.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x.XDestroyImage.argtypes = [ctypes.POINTER(XImage)]
        x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x.XSetErrorHandler.argtypes = [ERROR_HANDLER]
        x.XSetErrorHandler.restype = ctypes.c_void_p
        self.x = x
        self._handler = ERROR_HANDLER(lambda display, event: 0)
        x.XSetErrorHandler(self._handler)
        self.dpy = x.XOpenDisplay(None)
        if not self.dpy:
            raise SystemExit("launch_bench: cannot open the X display; run it inside scripts/session.sh")
        self.root = x.XDefaultRootWindow(self.dpy)
        self.client_list = x.XInternAtom(self.dpy, b"_NET_CLIENT_LIST", 0)
        self.wm_pid = x.XInternAtom(self.dpy, b"_NET_WM_PID", 0)

    def _property32(self, window, atom, kind):
        actual_type = Atom()
        actual_format = ctypes.c_int()
        count = ctypes.c_ulong()
        after = ctypes.c_ulong()
        data = ctypes.c_void_p()
        status = self.x.XGetWindowProperty(self.dpy, window, atom, 0, 4096, 0, kind,
                                           ctypes.byref(actual_type), ctypes.byref(actual_format),
                                           ctypes.byref(count), ctypes.byref(after), ctypes.byref(data))
        if status != 0 or not data.value:
            return []
        try:
            if actual_format.value != 32:
                return []
            # Format-32 items are C longs in client memory.
            return list((ctypes.c_ulong * count.value).from_address(data.value))
        finally:
            self.x.XFree(data)

    def windows_of(self, pid):
        """The managed top-level windows whose _NET_WM_PID is pid."""
        found = []
        for w in self._property32(self.root, self.client_list, XA_WINDOW):
            if pid in self._property32(w, self.wm_pid, XA_CARDINAL):
                found.append(w)
        return found

    def attributes(self, window):
        attrs = XWindowAttributes()
        if not self.x.XGetWindowAttributes(self.dpy, window, ctypes.byref(attrs)):
            return None
        return attrs

    def image(self, window, width, height):
        """The window's pixels (top-left width x height) as rows of 32-bit
        BGRX pixels, or None."""
        img = self.x.XGetImage(self.dpy, window, 0, 0, width, height, ALL_PLANES, ZPIXMAP)
        if not img:
            return None
        try:
            im = img.contents
            if im.bits_per_pixel != 32:
                raise SystemExit(f"launch_bench: {im.bits_per_pixel}-bit screens are not handled")
            raw = ctypes.string_at(im.data, im.bytes_per_line * im.height)
            if im.bytes_per_line != im.width * 4:
                raw = b"".join(raw[r * im.bytes_per_line:r * im.bytes_per_line + im.width * 4]
                               for r in range(im.height))
            return raw
        finally:
            self.x.XDestroyImage(img)


# --- What counts as painted ----------------------------------------------------
#
# Page text is near-black ink on the page's pure white background. The window
# around a web view (a GTK menu bar, the theme's grey background) has dark text
# too, but on grey, so only dark pixels in rows that are mostly pure white
# count: a blank window, a blank white web view or a menu bar alone never do.

DARK_MAX = 80      # every channel below this: text ink
WHITE_MIN = 250    # every channel at or above this: page background
WHITE_ROW = 0.6    # share of pure white pixels that makes a row part of the page
DARK_TABLE = bytes(1 if v < DARK_MAX else 0 for v in range(256))
WHITE_TABLE = bytes(1 if v >= WHITE_MIN else 0 for v in range(256))
ALL_THREE = bytes(1 if v == 3 else 0 for v in range(256))


def pixel_mask(raw, table):
    """One byte per BGRX pixel: 1 where all three colour channels map to 1."""
    pixels = len(raw) // 4
    total = 0
    for channel in (0, 1, 2):
        # Bytes of 0 or 1 added as big integers: each byte sums to 0..3, no carries.
        total += int.from_bytes(raw[channel::4].translate(table), "little")
    return total.to_bytes(pixels, "little").translate(ALL_THREE)


def painted(raw, width, min_dark):
    dark = pixel_mask(raw, DARK_TABLE)
    if dark.count(1) < min_dark:
        return False
    white = pixel_mask(raw, WHITE_TABLE)
    need = int(width * WHITE_ROW)
    ink = 0
    for start in range(0, len(dark), width):
        if white.count(1, start, start + width) >= need:
            ink += dark.count(1, start, start + width)
            if ink >= min_dark:
                return True
    return False


def save_ppm(path, raw, width, height):
    """Writes BGRX pixels as a binary PPM, to check what counted as painted."""
    rgb = bytearray(width * height * 3)
    rgb[0::3], rgb[1::3], rgb[2::3] = raw[2::4], raw[1::4], raw[0::4]
    with open(path, "wb") as f:
        f.write(b"P6 %d %d 255\n" % (width, height) + bytes(rgb))


# --- Processes ------------------------------------------------------------------

def children_map():
    kids = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", "rb") as f:
                stat = f.read()
        except OSError:
            continue
        # The command name is in parentheses and may hold spaces.
        fields = stat[stat.rfind(b")") + 2:].split()
        kids.setdefault(int(fields[1]), []).append(int(entry))
    return kids


def process_tree(pid):
    kids = children_map()
    tree, todo = [], [pid]
    while todo:
        p = todo.pop()
        tree.append(p)
        todo.extend(kids.get(p, []))
    return tree


def comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def memory_kib(pid):
    """PSS and USS (private clean + private dirty) of one process, in KiB."""
    pss = uss = 0
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                key, _, rest = line.partition(":")
                if key == "Pss":
                    pss = int(rest.split()[0])
                elif key in ("Private_Clean", "Private_Dirty"):
                    uss += int(rest.split()[0])
    except OSError:
        pass
    return pss, uss


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            stat = f.read()
    except OSError:
        return False
    return stat[stat.rfind(b")") + 2:stat.rfind(b")") + 3] != b"Z"


def end_tree(proc):
    """Ends the process and every descendant, and waits until they are gone."""
    tree = process_tree(proc.pid)
    for sig in (signal.SIGTERM, signal.SIGKILL):
        for p in tree:
            try:
                os.kill(p, sig)
            except OSError:
                pass
        deadline = time.monotonic() + 3
        while time.monotonic() < deadline:
            proc.poll()
            if not any(alive(p) for p in tree):
                return
            time.sleep(0.02)
    proc.poll()


# --- One run ----------------------------------------------------------------------

class Run:
    def __init__(self, label):
        self.label = label
        self.window_ms = None
        self.paint_ms = None
        self.pss = {}  # kind -> KiB
        self.uss = 0   # KiB, the whole tree
        self.polls = 0
        self.error = None

    @property
    def uss_total_mib(self):
        return self.uss / 1024 if self.pss else None

    @property
    def poll_period_ms(self):
        return self.paint_ms / self.polls if self.paint_ms and self.polls else None

    @property
    def pss_total_mib(self):
        return sum(self.pss.values()) / 1024 if self.pss else None


def kind_of(pid, root_pid):
    if pid == root_pid:
        return "ui"
    name = comm(pid)
    if name.startswith("WebKitWebProces"):
        return "web"
    if name.startswith("WebKitNetworkPr"):
        return "net"
    return "other"


def measure(x11, label, command, args):
    run = Run(label)
    base = tempfile.mkdtemp(prefix="launch-bench.")
    env = dict(os.environ)
    for var, sub in (("XDG_CONFIG_HOME", "config"), ("XDG_DATA_HOME", "data"),
                     ("XDG_CACHE_HOME", "cache")):
        path = os.path.join(base, sub)
        os.makedirs(path)
        env[var] = path
    log = open(os.path.join(base, "output.log"), "wb")
    start = time.monotonic()
    proc = subprocess.Popen([command], stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                            env=env)
    try:
        interval = args.interval / 1000
        deadline = start + args.timeout
        window = None
        while time.monotonic() < deadline:
            poll_start = time.monotonic()
            if proc.poll() is not None:
                run.error = f"exited with status {proc.returncode}"
                break
            run.polls += 1
            if window is None:
                for w in x11.windows_of(proc.pid):
                    attrs = x11.attributes(w)
                    if attrs and attrs.map_state == IS_VIEWABLE and attrs.width >= 200:
                        window = w
                        run.window_ms = (time.monotonic() - start) * 1000
                        break
            if window is not None:
                attrs = x11.attributes(window)
                if attrs is None:
                    window = None
                elif attrs.map_state == IS_VIEWABLE:
                    w = min(attrs.width, args.area_width)
                    h = min(attrs.height, args.area_height)
                    raw = x11.image(window, w, h)
                    if raw and painted(raw, w, args.min_dark):
                        run.paint_ms = (time.monotonic() - start) * 1000
                        if args.save_dir:
                            save_ppm(os.path.join(args.save_dir, f"{label}-{time.time_ns()}.ppm"), raw, w, h)
                        break
            # Keep to the poll period however long the poll itself took.
            time.sleep(max(0.0, interval - (time.monotonic() - poll_start)))
        else:
            run.error = f"no paint within {args.timeout:g} s"

        if run.paint_ms is not None:
            time.sleep(args.idle)
            if proc.poll() is None:
                for p in process_tree(proc.pid):
                    kind = kind_of(p, proc.pid)
                    pss, uss = memory_kib(p)
                    run.pss[kind] = run.pss.get(kind, 0) + pss
                    run.uss += uss
            else:
                run.error = f"exited with status {proc.returncode} while idle"
    finally:
        end_tree(proc)
        log.close()
        if run.error:
            try:
                with open(os.path.join(base, "output.log"), "rb") as f:
                    tail = f.read()[-1500:].decode(errors="replace")
                if tail.strip():
                    print(f"  [{label}] output:\n" + tail, file=sys.stderr)
            except OSError:
                pass
        shutil.rmtree(base, ignore_errors=True)
    return run


# --- Report -----------------------------------------------------------------------

def fmt(v, digits=0):
    return "-" if v is None else f"{v:.{digits}f}"


def summary(values):
    values = [v for v in values if v is not None]
    if not values:
        return None
    return min(values), statistics.median(values), max(values)


def loadavg():
    try:
        with open("/proc/loadavg") as f:
            return " ".join(f.read().split()[:3])
    except OSError:
        return "?"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("app", help="the program to measure (A)")
    parser.add_argument("minimal", help="the baseline program (B)")
    parser.add_argument("--runs", type=int, default=7, help="measured runs of each program (7)")
    parser.add_argument("--warmup", type=int, default=1,
                        help="unreported runs of each program first, to fill the page cache (1)")
    parser.add_argument("--idle", type=float, default=5.0, help="seconds idle after paint before reading PSS (5)")
    parser.add_argument("--timeout", type=float, default=30.0, help="seconds to wait for a paint (30)")
    parser.add_argument("--interval", type=float, default=5.0, help="milliseconds between screen polls (5)")
    parser.add_argument("--area-width", type=int, default=480, help="width of the area watched (480)")
    parser.add_argument("--area-height", type=int, default=200, help="height of the area watched (200)")
    parser.add_argument("--min-dark", type=int, default=30, help="near-black pixels that mean text is painted (30)")
    parser.add_argument("--save-dir", help="save the watched area at first paint there, as PPM files")
    args = parser.parse_args()

    programs = [("A", os.path.abspath(args.app)), ("B", os.path.abspath(args.minimal))]
    for _, path in programs:
        if not os.access(path, os.X_OK):
            raise SystemExit(f"launch_bench: {path} is not an executable")
    if not os.environ.get("DISPLAY"):
        raise SystemExit("launch_bench: no DISPLAY; run it inside scripts/session.sh")

    x11 = X11()
    print(f"A = {programs[0][1]}")
    print(f"B = {programs[1][1]}")
    print(f"{os.cpu_count()} CPUs, load average at start {loadavg()}; "
          f"poll every {args.interval:g} ms, watch the top-left {args.area_width}x{args.area_height} "
          f"of the client area, PSS {args.idle:g} s after paint")
    for i in range(args.warmup):
        for label, path in programs:
            r = measure(x11, label, path, args)
            print(f"warm-up {label}: paint {fmt(r.paint_ms)} ms" + (f" ({r.error})" if r.error else ""))

    runs = {"A": [], "B": []}
    print()
    print(f"{'run':>3} {'prog':>4} {'window ms':>9} {'paint ms':>9} {'poll ms':>7} "
          f"{'PSS MiB':>8} {'ui':>6} {'web':>6} {'net':>6} {'other':>6} {'USS MiB':>8}")
    for i in range(args.runs):
        # Alternate which program goes first, so neither always follows the other.
        order = programs if i % 2 == 0 else list(reversed(programs))
        for label, path in order:
            r = measure(x11, label, path, args)
            runs[label].append(r)
            parts = [fmt(r.pss.get(k, 0) / 1024 if r.pss else None, 1) for k in ("ui", "web", "net", "other")]
            print(f"{i + 1:>3} {label:>4} {fmt(r.window_ms):>9} {fmt(r.paint_ms):>9} {fmt(r.poll_period_ms, 1):>7} "
                  f"{fmt(r.pss_total_mib, 1):>8} {parts[0]:>6} {parts[1]:>6} {parts[2]:>6} {parts[3]:>6} {fmt(r.uss_total_mib, 1):>8}"
                  + (f"  {r.error}" if r.error else ""), flush=True)

    print()
    print(f"{'':22} {'min':>8} {'median':>8} {'max':>8}  runs")
    medians = {}
    for label, _ in programs:
        for title, key in (("window ms", lambda r: r.window_ms), ("first paint ms", lambda r: r.paint_ms),
                           ("idle PSS MiB", lambda r: r.pss_total_mib),
                           ("idle USS MiB", lambda r: r.uss_total_mib)):
            s = summary([key(r) for r in runs[label]])
            medians[(label, title)] = s[1] if s else None
            n = sum(1 for r in runs[label] if key(r) is not None)
            digits = 1 if "MiB" in title else 0
            print(f"{label} {title:<20} " + (" ".join(f"{fmt(v, digits):>8}" for v in s) if s else
                                             f"{'-':>8} {'-':>8} {'-':>8}") + f"  {n}")
    a, b = medians[("A", "first paint ms")], medians[("B", "first paint ms")]
    if a and b:
        print(f"first paint, ratio of medians A/B: {a / b:.2f} ({(a / b - 1) * 100:+.0f}%)")
    a, b = medians[("A", "idle PSS MiB")], medians[("B", "idle PSS MiB")]
    if a and b:
        print(f"idle PSS, median A: {a:.1f} MiB ({a * 1.048576:.1f} MB), median B: {b:.1f} MiB "
              f"({b * 1.048576:.1f} MB)")
    print(f"load average at end {loadavg()}")


if __name__ == "__main__":
    main()
