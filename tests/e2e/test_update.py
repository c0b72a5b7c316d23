"""Self-update end to end: a signed build of the app finds a newer signed
release on an HTTPS server of the test's own, stages it, and "restart" swaps
it in place and starts it again.

The app runs in a private mount namespace whose /etc/hosts names the update
domain and whose system trust store holds only a certificate authority made
for this run; nothing in the app is told about either."""

from __future__ import annotations

import json
import re
import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from vesk_e2e import VeskTestCase, wait_until

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER = os.path.join(HERE, "..", "integration", "update", "server.py")


def run(*args: str, cwd: str | None = None) -> str:
    return subprocess.run(args, cwd=cwd, check=True, capture_output=True, text=True).stdout


def processes_running(exe: str) -> list[int]:
    found = []
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                if os.readlink(f"/proc/{name}/exe") == exe:
                    found.append(int(name))
            except OSError:
                pass
    return found


def install_scripts_running() -> list[int]:
    found = []
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                with open(f"/proc/{name}/cmdline", "rb") as f:
                    if b"\0vesk-update\0" in f.read():
                        found.append(int(name))
            except OSError:
                pass
    return found


def menu_titles(pid: int) -> list[str]:
    """Every title in the menu bar of the app with this process id, read as a
    desktop shell reads it: the window names the app's bus connection and
    menu path, and the menus come over GTK's org.gtk.Menus."""
    found = subprocess.run(["xdotool", "search", "--pid", str(pid)], capture_output=True, text=True).stdout
    for window in found.split():
        props = subprocess.run(["xprop", "-id", window, "_GTK_UNIQUE_BUS_NAME", "_GTK_MENUBAR_OBJECT_PATH"],
                               capture_output=True, text=True).stdout
        bus = re.search(r'_GTK_UNIQUE_BUS_NAME\(UTF8_STRING\) = "([^"]+)"', props)
        path = re.search(r'_GTK_MENUBAR_OBJECT_PATH\(UTF8_STRING\) = "([^"]+)"', props)
        if not bus or not path:
            continue
        menus = run("gdbus", "call", "--session", "--dest", bus.group(1), "--object-path", path.group(1),
                    "--method", "org.gtk.Menus.Start", "[" + ", ".join(str(g) for g in range(32)) + "]")
        return re.findall(r"'label': <'([^']*)'>", menus)
    return []


class Release:
    """Keys, certificates, the running bundle (build 5) and the release (build 6)."""

    def __init__(self) -> None:
        build_dir = os.environ.get("VESK_BUILD_DIR", "")
        self.sign_tool = os.path.join(build_dir, "bin", "vesk-sign")
        self.source_bundle = os.path.join(build_dir, "bundle")
        self.dir = tempfile.mkdtemp(prefix="vesk-update-e2e-")
        self.server: subprocess.Popen | None = None

    def ready(self) -> bool:
        return os.access(self.sign_tool, os.X_OK) and os.path.isdir(self.source_bundle)

    def make(self) -> None:
        d = self.dir
        with open(os.path.join(d, "ext.cnf"), "w") as f:
            f.write("subjectAltName=DNS:vesk.test,DNS:*.vesk.test\nbasicConstraints=CA:FALSE\n")
        run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.crt",
            "-days", "2", "-subj", "/CN=Vesk Update Test CA", cwd=d)
        run("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr",
            "-subj", "/CN=vesk.test", cwd=d)
        run("openssl", "x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key",
            "-CAcreateserial", "-out", "server.crt", "-days", "2", "-extfile", "ext.cnf", cwd=d)
        with open(os.path.join(d, "hosts"), "w") as f:
            f.write("127.0.0.1 localhost vesk.test mirror.vesk.test dl.vesk.test\n")
        www = os.path.join(d, "www")
        os.makedirs(os.path.join(www, "download"))
        os.makedirs(os.path.join(www, "r"))
        self.server = subprocess.Popen(["python3", SERVER, www, os.path.join(d, "server.crt"),
                                        os.path.join(d, "server.key")], stdout=subprocess.PIPE, text=True)
        port = int(self.server.stdout.readline())
        public_key = run(self.sign_tool, "keygen", os.path.join(d, "release.key")).strip()

        self.app = os.path.join(d, "apps", "Vesk")
        self.copy_bundle(self.app, public_key, port, "0.5.0", "5")
        run(self.sign_tool, "release", os.path.join(d, "release.key"), self.app, "https://unused.vesk.test/x",
            os.path.join(d, "running.tar.zst"))
        release = os.path.join(d, "release", "Vesk")
        self.copy_bundle(release, public_key, port, "0.6.0", "6")
        url = f"https://dl.vesk.test:{port}/r/vesk-0.6.0.tar.zst"
        entry = run(self.sign_tool, "release", os.path.join(d, "release.key"), release, url,
                    os.path.join(www, "r", "vesk-0.6.0.tar.zst"))
        with open(os.path.join(www, "download", "macos.json"), "w") as f:
            f.write(entry)

        # The app, run in its private namespace.
        self.wrapper = os.path.join(d, "vesk-in-namespace")
        unshare = "unshare -m" if os.geteuid() == 0 else "unshare -rm"
        with open(self.wrapper, "w") as f:
            f.write("#!/bin/sh\n"
                    f"exec {unshare} --propagation private /bin/sh -c "
                    "'mount --bind \"$1\" /etc/hosts && mount --bind \"$2\" /etc/ssl/certs/ca-certificates.crt "
                    "&& shift 2 && exec \"$@\"' sh "
                    f"'{d}/hosts' '{d}/ca.crt' '{self.app}/bin/vesk' \"$@\"\n")
        os.chmod(self.wrapper, 0o755)

    def copy_bundle(self, to: str, public_key: str, port: int, version: str, build: str) -> None:
        shutil.copytree(self.source_bundle, to, symlinks=True)
        for leftover in ("manifest.json", "manifest.sig"):
            path = os.path.join(to, "share", "vesk", leftover)
            if os.path.exists(path):
                os.remove(path)
        info_path = os.path.join(to, "share", "vesk", "info.json")
        with open(info_path) as f:
            info = json.load(f)
        info.update({
            "CFBundleShortVersionString": version,
            "CFBundleVersion": build,
            "VeskUpdateDomain": "vesk.test",
            "VeskUpdateFeeds": [f"https://vesk.test:{port}/download/macos.json",
                                f"https://mirror.vesk.test:{port}/download/macos.json"],
            "VeskDownloadPage": "https://vesk.test/download/macos",
            "VeskUpdatePublicKey": public_key,
        })
        with open(info_path, "w") as f:
            json.dump(info, f)

    def remove(self) -> None:
        if self.server:
            self.server.terminate()
            self.server.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


class UpdateCase(VeskTestCase):
    release: Release

    @classmethod
    def setUpClass(cls) -> None:
        cls.release = Release()
        if not cls.release.ready():
            cls.release.remove()
            raise unittest.SkipTest("needs build/bin/vesk-sign and build/bundle")
        cls.addClassCleanup(cls.release.remove)
        cls.release.make()
        super().setUpClass()

    @classmethod
    def app_binary(cls) -> str | None:
        return cls.release.wrapper

    def state(self) -> dict:
        kind, value = self.call("veskUpdate", {"operation": "read"})
        self.assertEqual(kind, "value", value)
        return value

    def app_pid(self) -> int:
        running = processes_running(os.path.join(self.release.app, "bin", "vesk"))
        self.assertEqual(len(running), 1, running)
        return running[0]

    def stage(self) -> str:
        first = self.state()
        self.assertTrue(first["supported"], first)
        self.assertTrue(first["installable"], first)
        # A supported build offers the check in its menu.
        titles = menu_titles(self.app_pid())
        self.assertIn("Check for Updates…", titles)
        self.assertNotIn("Restart to Update", titles)
        kind, state = self.call("veskUpdate", {"operation": "check"})
        self.assertEqual((kind, state["phase"]), ("value", "checking"))
        self.assertTrue(wait_until(lambda: self.state()["phase"] in ("ready", "failed"), timeout=60))
        state = self.state()
        self.assertEqual(state["phase"], "ready", state)
        self.assertEqual((state["version"], state["build"], state["progress"]), ("0.6.0", 6, 1.0))
        # Staged beside the bundle, on its file system, so that the swap is
        # two renames.
        staged = os.path.join(os.path.dirname(self.release.app), ".Vesk.update", "Vesk")
        self.assertTrue(os.path.isfile(os.path.join(staged, "bin", "vesk")))
        # With a copy staged, the same entry offers the restart instead.
        self.assertTrue(wait_until(lambda: "Restart to Update" in menu_titles(self.app_pid()), timeout=10),
                        menu_titles(self.app_pid()))
        self.assertNotIn("Check for Updates…", menu_titles(self.app_pid()))
        return staged

    def swapped(self) -> bool:
        try:
            with open(os.path.join(self.release.app, "share", "vesk", "info.json")) as f:
                return json.load(f)["CFBundleVersion"] == "6"
        except (OSError, ValueError):
            return False


class RestartTest(UpdateCase):
    def test_check_stage_and_restart_into_the_new_build(self):
        staged = self.stage()
        # "restart" quits the app; the script swaps the copy in and starts it.
        try:
            self.call("veskUpdate", {"operation": "restart"}, timeout=10)
        except Exception:
            pass  # the app may end before the reply arrives
        self.assertTrue(wait_until(self.swapped, timeout=30), "the bundle was not swapped")
        self.assertFalse(os.path.exists(staged))
        # The old build goes last.
        self.assertTrue(wait_until(lambda: not os.path.exists(staged + ".old"), timeout=30))
        exe = os.path.join(self.release.app, "bin", "vesk")
        self.assertTrue(wait_until(lambda: processes_running(exe), timeout=30), "the new build did not start")
        for pid in processes_running(exe):
            os.kill(pid, signal.SIGKILL)
        self.assertTrue(wait_until(lambda: not processes_running(exe), timeout=10))

        # The new build under a new session shows its version to the page.
        self.restart_app()
        self.assertEqual(self.wait_for("window.__VESK_VERSION__", timeout=60), "0.6.0")
        self.assertEqual(self.state()["phase"], "idle")


class QuitTest(UpdateCase):
    def test_an_ordinary_quit_installs_without_reopening(self):
        self.stage()
        exe = os.path.join(self.release.app, "bin", "vesk")
        running = processes_running(exe)
        self.assertEqual(len(running), 1, running)
        # A log-out quits as the person's Quit does.
        os.kill(running[0], signal.SIGTERM)
        self.assertTrue(wait_until(self.swapped, timeout=30), "the bundle was not swapped")
        self.assertTrue(wait_until(lambda: not processes_running(exe), timeout=10))
        # Once the script has ended, a reopened app would have been started.
        self.assertTrue(wait_until(lambda: not install_scripts_running(), timeout=30))
        self.assertEqual(processes_running(exe), [])


class UnsignedBuildTest(VeskTestCase):
    """The build as it comes from the build folder carries no signed manifest."""

    def test_reports_unsupported_and_never_checks(self):
        kind, state = self.call("veskUpdate", {"operation": "check"})
        self.assertEqual(kind, "value", state)
        self.assertEqual((state["supported"], state["phase"]), (False, "idle"))
        self.assertEqual(self.call("veskUpdate", {"operation": "install"}), ("error", "Invalid update request"))
        kind, state = self.call("veskUpdate", {"operation": "restart"})
        self.assertEqual((kind, state["phase"]), ("value", "idle"))
        # Its menu has no update entry at all, the rest of the menu stays.
        # This test's own app: other tests may run the same binary meanwhile.
        pids = self.wd.app_pids()
        self.assertEqual(len(pids), 1, pids)
        titles = menu_titles(pids[0])
        self.assertIn("About Vesk", titles)
        self.assertNotIn("Check for Updates…", titles)
        self.assertNotIn("Restart to Update", titles)


if __name__ == "__main__":
    unittest.main()
