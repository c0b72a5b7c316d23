"""Vesk installed as a desktop app: the desktop entry and AppStream metadata
validate, the Debian package holds every file where the desktop looks for it
and passes lintian, `vesk --help`/`--version` need no display, a damaged
bundle says so, and the desktop entry's actions reach the running instance.

Run inside scripts/session.sh with VESK_BUILD_DIR set (ctest does both), after
`ninja -C build vesk`.
"""

from __future__ import annotations

import configparser
import glob
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest

BUILD = os.path.abspath(os.environ.get("VESK_BUILD_DIR", "build"))
SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BUNDLE = os.path.join(BUILD, "bundle")
APP_ID = "app.vesk.desktop"  # the GtkApplication id, badge and login item use it
ENTRY = APP_ID + ".desktop"
ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256, 512)


def read_entry(path: str) -> configparser.ConfigParser:
    entry = configparser.ConfigParser(interpolation=None, strict=False)
    entry.optionxform = str  # keys are case-sensitive
    entry.read(path, encoding="utf-8")
    return entry


def png_size(path: str) -> tuple[int, int]:
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n":
        raise AssertionError(f"{path} is not a PNG")
    return struct.unpack(">II", head[16:24])


def no_display_env() -> dict[str, str]:
    env = dict(os.environ)
    for key in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"):
        env.pop(key, None)
    return env


def visible_windows(pid: int) -> list[str]:
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)],
                         capture_output=True, text=True, timeout=20).stdout.split()
    return [w for w in out if w]


def wait_until(condition, timeout: float = 30.0):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = condition()
        if value:
            return value
        time.sleep(0.1)
    return condition()


def stop(process: subprocess.Popen) -> None:
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(15)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait(15)
    for stream in (process.stdout, process.stderr):
        if stream:
            stream.close()


class DesktopMetadata(unittest.TestCase):
    """The desktop entry and the AppStream metadata, as the build installs them."""

    def test_desktop_entry_validates_cleanly(self):
        path = os.path.join(SOURCE, "resources", "desktop", ENTRY)
        run = subprocess.run(["desktop-file-validate", path], capture_output=True, text=True)
        self.assertEqual((run.returncode, run.stdout + run.stderr), (0, ""))

    def test_metainfo_validates_cleanly(self):
        path = os.path.join(BUILD, APP_ID + ".metainfo.xml")
        run = subprocess.run(["appstreamcli", "validate", "--no-net", "--pedantic", path],
                             capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        issues = [line for line in (run.stdout + run.stderr).splitlines() if line[:2] in ("E:", "W:", "I:", "P:")]
        self.assertEqual(issues, [])

    def test_entry_metainfo_and_app_agree_on_the_id(self):
        entry = read_entry(os.path.join(SOURCE, "resources", "desktop", ENTRY))["Desktop Entry"]
        self.assertEqual(entry["Icon"], APP_ID)
        self.assertEqual(entry["Exec"], "vesk")
        for key in ("Name", "Comment", "GenericName"):
            self.assertIn(f"{key}[zh_CN]", entry)
        self.assertEqual(entry["Actions"], "quick-chat;settings;")
        with open(os.path.join(BUILD, APP_ID + ".metainfo.xml"), encoding="utf-8") as f:
            metainfo = f.read()
        self.assertIn(f"<id>{APP_ID}</id>", metainfo)
        self.assertIn(f'<launchable type="desktop-id">{ENTRY}</launchable>', metainfo)
        self.assertNotIn("@", metainfo.replace("xml:lang", ""), "an unconfigured placeholder is left")
        with open(os.path.join(SOURCE, "src", "linux", "main.cpp"), encoding="utf-8") as f:
            main = f.read()
        self.assertIn(f'std::string id = "{APP_ID}";', main)
        self.assertIn(f'kOwnDesktopEntry = "{ENTRY}"', main)


class Package(unittest.TestCase):
    """The Debian package, built once from the finished build."""

    deb: str
    root: str
    seconds: float

    @classmethod
    def setUpClass(cls):
        out = os.path.join(BUILD, "packages")
        shutil.rmtree(out, ignore_errors=True)
        started = time.monotonic()
        run = subprocess.run([os.path.join(SOURCE, "scripts", "package.sh"), BUILD, "--no-build"],
                             capture_output=True, text=True, timeout=600)
        cls.seconds = time.monotonic() - started
        if run.returncode != 0:
            raise AssertionError(f"package.sh failed:\n{run.stdout}\n{run.stderr}")
        debs = glob.glob(os.path.join(out, "vesk_*.deb"))
        if len(debs) != 1:
            raise AssertionError(f"expected one package in {out}: {debs}")
        cls.deb = debs[0]
        print(f"\npackage built in {cls.seconds:.1f} s: {cls.deb}", file=sys.stderr)
        cls.root = tempfile.mkdtemp(prefix="vesk-deb-root-")
        subprocess.run(["dpkg", "-x", cls.deb, cls.root], check=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def field(self, name: str) -> str:
        return subprocess.run(["dpkg-deb", "-f", self.deb, name], capture_output=True, text=True,
                              check=True).stdout.strip()

    def test_every_file_is_where_the_desktop_looks(self):
        usr = os.path.join(self.root, "usr")
        expected = {
            "bin/vesk": "exec",
            f"share/applications/{ENTRY}": "file",
            f"share/metainfo/{APP_ID}.metainfo.xml": "file",
            f"share/icons/hicolor/scalable/apps/{APP_ID}.svg": "file",
            "share/vesk/info.json": "file",
            "share/vesk/web/index.html": "file",
            "share/vesk/strings/zh-Hans.json": "file",
            "lib/vesk/web-extensions/libvesk-web-extension.so": "file",
            "share/doc/vesk/copyright": "file",
            "share/doc/vesk/changelog.gz": "file",
            "share/man/man1/vesk.1.gz": "file",
        }
        for size in ICON_SIZES:
            expected[f"share/icons/hicolor/{size}x{size}/apps/{APP_ID}.png"] = f"png {size}"
        for rel, kind in expected.items():
            with self.subTest(rel):
                path = os.path.join(usr, rel)
                self.assertTrue(os.path.isfile(path), f"{rel} is missing")
                if kind == "exec":
                    self.assertTrue(os.access(path, os.X_OK))
                if kind.startswith("png"):
                    size = int(kind.split()[1])
                    self.assertEqual(png_size(path), (size, size))
        # Nothing but /usr, and no signed manifest: the package manager owns
        # updates of this copy.
        self.assertEqual(sorted(os.listdir(self.root)), ["usr"])
        self.assertFalse(os.path.exists(os.path.join(usr, "share/vesk/manifest.json")))
        # The installed entry is the validated one.
        installed = read_entry(os.path.join(usr, "share/applications", ENTRY))
        source = read_entry(os.path.join(SOURCE, "resources", "desktop", ENTRY))
        self.assertEqual({s: dict(installed[s]) for s in installed.sections()},
                         {s: dict(source[s]) for s in source.sections()})

    def test_cmake_install_into_any_prefix_lays_out_the_same_files(self):
        prefix = tempfile.mkdtemp(prefix="vesk-prefix-")
        self.addCleanup(shutil.rmtree, prefix, True)
        subprocess.run(["cmake", "--install", BUILD, "--prefix", prefix], check=True, capture_output=True)

        def files(root: str) -> set[str]:
            return {os.path.relpath(os.path.join(folder, name), root)
                    for folder, _, names in os.walk(root) for name in names}

        self.assertEqual(files(prefix), files(os.path.join(self.root, "usr")))
        # The prefix is a bundle of its own: its binary finds its resources.
        run = subprocess.run([os.path.join(prefix, "bin", "vesk"), "--version"], capture_output=True, text=True,
                             env=no_display_env(), timeout=30)
        self.assertEqual(run.returncode, 0, run.stderr)

    def test_control_fields(self):
        depends = self.field("Depends")
        for library in ("libgtk-3-0", "libwebkit2gtk-4.1-0", "libsodium23", "libarchive13"):
            self.assertIn(library, depends)
        self.assertEqual(self.field("Recommends"),
                         "gnome-keyring | keepassxc, evolution-data-server, geoclue-2.0, "
                         "pulseaudio | pipewire-pulse, speech-dispatcher")
        self.assertEqual(self.field("Package"), "vesk")
        self.assertEqual(self.field("Section"), "utils")

    def test_lintian_reports_no_errors(self):
        run = subprocess.run(["lintian", "--no-tag-display-limit", self.deb], capture_output=True, text=True,
                             timeout=600)
        errors = [line for line in run.stdout.splitlines() if line.startswith("E:")]
        self.assertEqual(errors, [], run.stdout + run.stderr)

    def test_unpacked_binary_answers_help_and_version_without_a_display(self):
        binary = os.path.join(self.root, "usr", "bin", "vesk")
        with open(os.path.join(self.root, "usr", "share", "vesk", "info.json"), encoding="utf-8") as f:
            version = json.load(f)["CFBundleShortVersionString"]
        run = subprocess.run([binary, "--version"], capture_output=True, text=True, env=no_display_env(),
                             timeout=30)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertTrue(run.stdout.startswith(f"Vesk {version} (build "), run.stdout)
        run = subprocess.run([binary, "--help"], capture_output=True, text=True, env=no_display_env(), timeout=30)
        self.assertEqual(run.returncode, 0, run.stderr)
        for option in ("--vesk-profile", "--quick-chat", "--settings", "--version"):
            self.assertIn(option, run.stdout)


class DamagedBundle(unittest.TestCase):
    """A bundle whose share/vesk is missing or damaged says so on standard error
    and in a dialog, and never opens an empty window."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="vesk-damaged-")
        self.bundle = os.path.join(self.folder, "Vesk")
        shutil.copytree(BUNDLE, self.bundle, symlinks=True)
        self.resources = os.path.join(self.bundle, "share", "vesk")
        self.addCleanup(shutil.rmtree, self.folder, True)

    def damage(self, how: str) -> str:
        if how == "no share/vesk":
            shutil.rmtree(self.resources)
            return "the folder is missing"
        if how == "info.json cut short":
            with open(os.path.join(self.resources, "info.json"), "r+b") as f:
                f.truncate(20)
            return "info.json is damaged"
        if how == "no web app":
            shutil.rmtree(os.path.join(self.resources, "web"))
            return "the web app is missing"
        raise ValueError(how)

    CASES = ("no share/vesk", "info.json cut short", "no web app")

    def test_message_on_standard_error_without_a_display(self):
        for how in self.CASES:
            with self.subTest(how):
                self.setUp()
                problem = self.damage(how)
                run = subprocess.run([os.path.join(self.bundle, "bin", "vesk")], capture_output=True, text=True,
                                     env=no_display_env(), timeout=30)
                self.assertEqual(run.returncode, 1)
                self.assertIn(f"Vesk cannot start: its files in {self.resources} are missing or damaged "
                              f"({problem})", run.stderr)

    def test_dialog_with_a_display(self):
        for how in self.CASES:
            with self.subTest(how):
                self.setUp()
                problem = self.damage(how)
                app = subprocess.Popen([os.path.join(self.bundle, "bin", "vesk")], stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE, text=True)
                self.addCleanup(stop, app)
                windows = wait_until(lambda: visible_windows(app.pid))
                self.assertEqual(len(windows), 1, "one dialog, no other window")
                self.assertIsNone(app.poll(), "the app waits for the person to read the dialog")
                texts = subprocess.run(["xprop", "-id", windows[0], "_NET_WM_WINDOW_TYPE", "WM_NAME"],
                                       capture_output=True, text=True).stdout
                self.assertIn("_NET_WM_WINDOW_TYPE_DIALOG", texts)
                # Closing the dialog ends the app with a failure status.
                subprocess.run(["xdotool", "windowactivate", "--sync", windows[0]], timeout=20)
                subprocess.run(["xdotool", "key", "Escape"], timeout=20)
                self.assertEqual(app.wait(30), 1)
                self.assertIn(problem, app.stderr.read())


class RunningApp:
    """The app from the build's bundle, started as a launcher starts it: a
    single instance on the session bus, with private folders."""

    def __init__(self, case: unittest.TestCase, *args: str):
        home = tempfile.mkdtemp(prefix="vesk-actions-")
        case.addCleanup(shutil.rmtree, home, True)
        self.env = dict(os.environ)
        for name in ("CONFIG", "DATA", "CACHE", "STATE"):
            path = os.path.join(home, name.lower())
            os.makedirs(path)
            self.env[f"XDG_{name}_HOME"] = path
        self.binary = os.path.join(BUNDLE, "bin", "vesk")
        self.process = subprocess.Popen([self.binary, *args], env=self.env, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        case.addCleanup(stop, self.process)
        case.assertTrue(wait_until(lambda: visible_windows(self.process.pid), 90), "no window")

    def window_names(self) -> list[str]:
        names = []
        for window in visible_windows(self.process.pid):
            out = subprocess.run(["xprop", "-id", window, "WM_NAME"], capture_output=True, text=True).stdout
            names.append(out.split("=", 1)[-1].strip())
        return sorted(names)


class LauncherActions(unittest.TestCase):
    """The desktop entry's actions, run as a launcher runs them, reach the
    instance that is already running."""

    def setUp(self):
        self.entry = read_entry(os.path.join(SOURCE, "resources", "desktop", ENTRY))
        self.app = RunningApp(self)

    def run_action(self, action: str) -> None:
        command = self.entry[f"Desktop Action {action}"]["Exec"].split()
        self.assertEqual(command[0], "vesk")
        run = subprocess.run([self.app.binary] + command[1:], env=self.app.env, capture_output=True, text=True,
                             timeout=60)
        self.assertEqual(run.returncode, 0, run.stderr)

    def test_window_class_and_icon(self):
        window = visible_windows(self.app.process.pid)[0]
        wm_class = subprocess.run(["xprop", "-id", window, "WM_CLASS"], capture_output=True, text=True).stdout
        # WM_CLASS(STRING) = "vesk", "Vesk": StartupWMClass names the class.
        self.assertIn(f'"{self.entry["Desktop Entry"]["StartupWMClass"]}"', wm_class.split("=", 1)[1])
        # The window carries the app's icon (from the bundle: the test's
        # session has no Vesk icon in its theme).
        icon = subprocess.run(["xprop", "-id", window, "-notype", "_NET_WM_ICON"], capture_output=True,
                              text=True).stdout
        self.assertNotIn("not found", icon)
        self.assertTrue(re.findall(r"Icon \((\d+) x (\d+)\)", icon), icon[:200])

    def test_actions_open_their_windows_in_the_running_instance(self):
        pid = self.app.process.pid
        for action in ("settings", "quick-chat"):
            with self.subTest(action):
                before = set(visible_windows(pid))
                self.run_action(action)
                opened = wait_until(lambda: set(visible_windows(pid)) - before, 60)
                self.assertTrue(opened, f"{action} opened no window in the running instance")
        self.assertIsNone(self.app.process.poll())
        self.assertIn('"Settings"', self.app.window_names())

    def test_an_action_on_the_first_launch_runs_once_the_app_is_up(self):
        stop(self.app.process)
        first = RunningApp(self, "--settings")
        self.assertEqual(wait_until(lambda: first.window_names() if len(first.window_names()) == 2 else None, 60),
                         ['"Settings"', '"Vesk"'])


if __name__ == "__main__":
    unittest.main()
