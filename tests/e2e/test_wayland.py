"""The built app on a Wayland session, end to end: no global key grab exists
there, so every shortcut reports "registered": false, and the rest of the app
still works (the page loads, settings and state reads answer, the X11-only
services report themselves unavailable).

The test starts its own compositor, weston, and ends it afterwards. Weston
runs nested on the session's X server (its x11 backend), which gives it a
seat with a keyboard and a pointer as every real Wayland session has; the
app itself gets no DISPLAY, only the compositor's socket.
"""

from __future__ import annotations

import os
import shutil
import subprocess
import tempfile
import time
import re
import unittest

from test_presence_tray import gdbus_call, menu_entries, own_item
from vesk_e2e import VeskTestCase, wait_until
from webdriver import end_process

READY = "document.readyState === 'complete' && location.href.startsWith('vesk://app/')"
SHORTCUTS = ("quickChat", "dictationHold", "dictationToggle")


class Weston:
    """A private weston compositor with its own runtime folder."""

    def __init__(self) -> None:
        self.root = tempfile.mkdtemp(prefix="vesk-weston-")
        self.runtime = os.path.join(self.root, "runtime")
        os.mkdir(self.runtime, 0o700)
        self.socket = os.path.join(self.runtime, "vesk-wayland")
        self.log_path = os.path.join(self.root, "weston.log")
        self.process: subprocess.Popen | None = None

    def start(self) -> None:
        env = dict(os.environ)
        env["XDG_RUNTIME_DIR"] = self.runtime
        env.pop("WAYLAND_DISPLAY", None)
        with open(self.log_path, "wb") as log:
            self.process = subprocess.Popen(
                ["weston", "--backend=x11-backend.so", "--use-pixman", "--no-config", "--idle-time=0",
                 "--width=1280", "--height=800", f"--socket={os.path.basename(self.socket)}",
                 f"--log={self.log_path}"],
                env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
        if not wait_until(lambda: os.path.exists(self.socket) or self.process.poll() is not None, 20) \
                or self.process.poll() is not None:
            self.stop()
            raise RuntimeError("weston did not start:\n" + self.log_tail())

    def stop(self) -> None:
        process, self.process = self.process, None
        if process is not None:
            end_process(process, 10)
        if os.environ.get("VESK_E2E_KEEP") != "1":
            shutil.rmtree(self.root, ignore_errors=True)

    def log_tail(self, lines: int = 30) -> str:
        try:
            with open(self.log_path, encoding="utf-8", errors="replace") as f:
                return "".join(f.readlines()[-lines:])
        except OSError:
            return ""


def process_environment(pid: int) -> dict[str, str]:
    with open(f"/proc/{pid}/environ", "rb") as f:
        entries = f.read().split(b"\0")
    return dict(e.decode(errors="replace").split("=", 1) for e in entries if b"=" in e)


class WaylandSessionTest(VeskTestCase):
    weston: Weston | None = None

    @classmethod
    def setUpClass(cls) -> None:
        if shutil.which("weston") is None:
            raise unittest.SkipTest("weston is not installed (scripts/deps.sh installs it)")
        cls.weston = Weston()
        cls.weston.start()
        # Class clean-ups run last to first: the app goes before its compositor.
        cls.addClassCleanup(cls._stop_weston)
        super().setUpClass()

    @classmethod
    def _stop_weston(cls) -> None:
        weston, cls.weston = cls.weston, None
        if weston is not None:
            weston.stop()

    @classmethod
    def app_env(cls) -> dict[str, str]:
        assert cls.weston is not None
        env = super().app_env()
        # Only the compositor: an X server within reach would let a fallback
        # to X11 pass unnoticed.
        env.pop("DISPLAY", None)
        env.pop("XAUTHORITY", None)
        env.update({
            "GDK_BACKEND": "wayland",
            "WAYLAND_DISPLAY": cls.weston.socket,
            "XDG_SESSION_TYPE": "wayland",
        })
        return env

    def setUp(self) -> None:
        type(self).workspace = getattr(type(self), "workspace", None) or self.wd.window_handle()
        self.wd.switch_to_window(self.workspace)
        self.wait_for(READY, timeout=30)


    def test_the_app_runs_as_a_wayland_client_of_the_test_compositor(self):
        pids = self.wd.app_pids()
        self.assertEqual(len(pids), 1, pids)
        env = process_environment(pids[0])
        self.assertNotIn("DISPLAY", env)
        self.assertEqual(env.get("WAYLAND_DISPLAY"), self.weston.socket)
        # No window of the app shows on the session's X server.
        found = subprocess.run(["xdotool", "search", "--pid", str(pids[0])],
                               capture_output=True, text=True, timeout=20).stdout.split()
        self.assertEqual(found, [])

    def test_every_shortcut_reports_that_it_is_not_registered(self):
        for shortcut in SHORTCUTS:
            with self.subTest(shortcut=shortcut):
                kind, state = self.call("veskShortcut", {"id": shortcut, "operation": "read"})
                self.assertEqual(kind, "value", state)
                self.assertIs(state["registered"], False)
        kind, state = self.call("veskShortcut", {"operation": "read"})
        self.assertEqual(state, {"code": 49, "modifiers": 2048, "registered": False})

    def test_a_written_shortcut_is_stored_but_not_registered(self):
        # Control+Option+D, free on any X server; there is no grab to take here.
        for shortcut, code in (("dictationHold", "2"), ("dictationToggle", "3"), ("quickChat", "1")):
            with self.subTest(shortcut=shortcut):
                kind, state = self.call("veskShortcut", {"id": shortcut, "operation": "write",
                                                         "code": code, "modifiers": "6144"})
                self.assertEqual(kind, "value", state)
                self.assertEqual(state, {"code": int(code), "modifiers": 6144, "registered": False})
                kind, state = self.call("veskShortcut", {"id": shortcut, "operation": "read"})
                self.assertEqual(state, {"code": int(code), "modifiers": 6144, "registered": False})
        # The validation is the same as anywhere.
        self.assertEqual(self.call("veskShortcut", {"id": "dictationHold", "operation": "write",
                                                    "code": "3", "modifiers": "6144"}),
                         ("error", "Another Vesk shortcut already uses these keys."))
        for shortcut in SHORTCUTS:
            kind, state = self.call("veskShortcut", {"id": shortcut, "operation": "reset"})
            self.assertEqual(kind, "value", state)
            self.assertIs(state["registered"], False)

    def test_settings_and_presence_reads_answer(self):
        kind, state = self.call("veskPresence", {"operation": "read"})
        self.assertEqual(kind, "value", state)
        self.assertEqual(state, {"startup": "not-registered", "menuBar": True, "floatingButton": True})
        kind, state = self.call("veskPresence", {"operation": "write", "key": "floatingButton", "value": "false"})
        self.assertEqual((kind, state["floatingButton"]), ("value", False))
        kind, state = self.call("veskPresence", {"operation": "write", "key": "floatingButton", "value": "true"})
        self.assertEqual((kind, state["floatingButton"]), ("value", True))

    def test_the_x11_only_computer_services_report_themselves_unavailable(self):
        kind, state = self.call("veskComputer", {"operation": "status"})
        self.assertEqual(kind, "value", state)
        self.assertIs(state["accessibility"], False)
        self.assertIs(state["screen"], False)

    def test_the_tray_menu_still_opens_quick_chat(self):
        # Without a hot key, the tray item is the way to quick chat.
        pid = self.wd.app_pids()[0]
        self.assertTrue(wait_until(lambda: own_item(pid), 30), "the app's tray item never registered")
        owner, path = own_item(pid)
        menu = gdbus_call(owner, path, "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem", "Menu")
        menu = re.search(r"objectpath '([^']+)'", menu).group(1)
        entries = menu_entries(owner, menu)
        gdbus_call(owner, menu, "com.canonical.dbusmenu.Event", str(entries["Quick chat"]), "clicked",
                   "<int32 0>", "uint32 0")
        self.assertTrue(wait_until(self.quick_handle, 30), "the quick chat panel never appeared")
        quick = self.quick_handle()
        self.wd.switch_to_window(quick)
        self.wait_for("document.readyState === 'complete'", timeout=30)
        kind, state = self.call("veskShortcut", {"operation": "read"})
        self.assertEqual((kind, state["registered"]), ("value", False))

    def test_the_settings_window_opens_and_its_page_answers(self):
        workspace, settings = self.open_settings_view("general")
        self.wd.switch_to_window(settings)
        try:
            kind, state = self.call("veskShortcut", {"operation": "read"})
            self.assertEqual(kind, "value", state)
            self.assertIs(state["registered"], False)
        finally:
            self.wd.switch_to_window(workspace)


if __name__ == "__main__":
    unittest.main()
