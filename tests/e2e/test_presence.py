"""Presence end to end: the window messages and their senders, the
"veskPresence" switches, the autostart entry, appearance and the reset,
driven from the workspace and settings pages of the built app."""

import os
import subprocess
import time
import unittest

from vesk_e2e import READY, VeskTestCase, floating_button, geometry, visible_windows, wait_until, workspace_window


class PresenceTest(VeskTestCase):
    def setUp(self):
        self.workspace = self.wd.window_handle() if not hasattr(type(self), "ws") else type(self).ws
        type(self).ws = self.workspace
        self.wd.switch_to_window(self.workspace)
        self.wait_for(READY, timeout=30)

    def tearDown(self):
        self.wd.switch_to_window(self.workspace)

    def settings_handle(self):
        """Opens settings and returns its handle; the quick chat view may be
        there too, so each other view is asked where it is."""
        self.js("window.webkit.messageHandlers.veskWindow.postMessage({name: 'settings', value: 'general'})")
        found = []

        def settings_shown():
            for handle in self.wd.window_handles():
                if handle == self.workspace:
                    continue
                self.wd.switch_to_window(handle)
                try:
                    if self.js("return location.hash").startswith("#/settings"):
                        found.append(handle)
                        return True
                finally:
                    self.wd.switch_to_window(self.workspace)
            return False

        self.assertTrue(wait_until(settings_shown, 20), "the settings window did not open")
        self.in_settings(found[0], lambda: self.wait_for("document.readyState === 'complete'", timeout=20))
        return found[0]

    def in_settings(self, settings, fn):
        self.wd.switch_to_window(settings)
        try:
            return fn()
        finally:
            self.wd.switch_to_window(self.workspace)

    def autostart_entry(self):
        return os.path.join(self.dirs.config, "autostart", "app.vesk.desktop.desktop")

    def test_a_read_answers_the_defaults_of_a_fresh_installation(self):
        kind, state = self.call("veskPresence", {"operation": "read"})
        self.assertEqual(kind, "value", state)
        self.assertEqual(state, {"startup": "not-registered", "menuBar": True, "floatingButton": True})

    def test_bad_requests_answer_their_errors(self):
        self.assertEqual(self.call("veskPresence", {}), ("error", "Invalid presence operation"))
        self.assertEqual(self.call("veskPresence", {"operation": "write", "key": "menuBar", "value": "TRUE"}),
                         ("error", "Invalid presence value"))
        self.assertEqual(self.call("veskPresence", {"operation": "write", "value": "true"}),
                         ("error", "Invalid presence key"))
        self.assertEqual(self.call("veskPresence", {"operation": "reset"}),
                         ("error", "Only Settings resets this Mac"))

    def test_a_switch_changed_in_settings_reaches_the_workspace_but_not_settings(self):
        settings = self.settings_handle()
        changed_here = self.events("vesk-presence-changed")
        changed_there = self.in_settings(settings, lambda: self.events("vesk-presence-changed"))
        kind, state = self.in_settings(settings, lambda: self.call(
            "veskPresence", {"operation": "write", "key": "floatingButton", "value": "false"}))
        self.assertEqual(kind, "value", state)
        self.assertIs(state["floatingButton"], False)
        changed_here.wait_for_count(1)
        time.sleep(0.3)
        self.assertEqual(self.in_settings(settings, changed_there.records), [])
        self.call("veskPresence", {"operation": "write", "key": "floatingButton", "value": "true"})

    def test_startup_writes_an_autostart_entry_that_starts_this_bundle(self):
        kind, state = self.call("veskPresence", {"operation": "write", "key": "startup", "value": "true"})
        self.assertEqual(kind, "value", state)
        self.assertEqual(state["startup"], "enabled")
        with open(self.autostart_entry(), encoding="utf-8") as f:
            text = f.read()
        exec_line = [line for line in text.splitlines() if line.startswith("Exec=")]
        self.assertEqual(exec_line, ["Exec=" + os.path.realpath(self.app_binary())])
        kind, state = self.call("veskPresence", {"operation": "write", "key": "startup", "value": "false"})
        self.assertEqual(state["startup"], "not-registered")
        self.assertFalse(os.path.exists(self.autostart_entry()))

    def test_draft_and_report_come_from_settings_only(self):
        drafts = self.events("vesk-draft")
        reports = self.events("vesk-report-problem")
        self.js("window.webkit.messageHandlers.veskWindow.postMessage({name: 'draft', value: 'from here'})")
        self.js("window.webkit.messageHandlers.veskWindow.postMessage({name: 'report'})")
        settings = self.settings_handle()
        self.in_settings(settings, lambda: self.js(
            "window.webkit.messageHandlers.veskWindow.postMessage({name: 'draft', value: 'hello \"there\"'});"
            "window.webkit.messageHandlers.veskWindow.postMessage({name: 'report'})"))
        self.assertEqual(drafts.wait_for_count(1), ['hello "there"'])
        self.assertEqual(len(reports.wait_for_count(1)), 1)

    def test_appearance_reaches_the_other_pages_and_their_colour_scheme(self):
        settings = self.settings_handle()
        seen = self.events("vesk-appearance-changed")
        self.in_settings(settings, lambda: self.js(
            "window.webkit.messageHandlers.veskWindow.postMessage({name: 'appearance', value: 'dark'})"))
        seen.wait_for_count(1)
        self.wait_for("matchMedia('(prefers-color-scheme: dark)').matches", timeout=10)
        self.in_settings(settings, lambda: self.js(
            "window.webkit.messageHandlers.veskWindow.postMessage({name: 'appearance', value: 'light'})"))
        seen.wait_for_count(2)
        self.wait_for("!matchMedia('(prefers-color-scheme: dark)').matches", timeout=10)
        # A word other than the three changes nothing and tells nobody.
        self.in_settings(settings, lambda: self.js(
            "window.webkit.messageHandlers.veskWindow.postMessage({name: 'appearance', value: 'auto'})"))
        time.sleep(0.3)
        self.assertEqual(len(seen.records()), 2)

    def test_z_reset_from_settings_restores_every_default_and_reloads_the_workspace(self):
        self.call("veskPresence", {"operation": "write", "key": "menuBar", "value": "false"})
        self.call("veskPresence", {"operation": "write", "key": "startup", "value": "true"})
        kind, state = self.call("veskShortcut", {"operation": "write", "code": "0", "modifiers": "4352"})
        self.assertEqual((kind, state["code"], state["modifiers"]), ("value", 0, 4352))
        self.js("localStorage.setItem('vesk-test', 'kept?'); window.__vesk_before_reset = true")
        settings = self.settings_handle()
        kind, value = self.in_settings(settings, lambda: self.call("veskPresence", {"operation": "reset"}))
        self.assertEqual((kind, value), ("value", True))
        # The settings window and its view are gone; the workspace loads afresh.
        self.assertTrue(wait_until(lambda: settings not in self.wd.window_handles(), 20))
        self.wait_for("document.readyState === 'complete' && !window.__vesk_before_reset", timeout=30)
        self.assertIsNone(self.js("return localStorage.getItem('vesk-test')"))
        kind, state = self.call("veskPresence", {"operation": "read"})
        self.assertEqual(state, {"startup": "not-registered", "menuBar": True, "floatingButton": True})
        self.assertFalse(os.path.exists(self.autostart_entry()))
        kind, state = self.call("veskShortcut", {"operation": "read"})
        self.assertEqual((state["code"], state["modifiers"]), (49, 2048))

    def test_shortcuts_are_read_written_and_registered_on_the_x_server(self):
        kind, state = self.call("veskShortcut", {"id": "dictationHold", "operation": "read"})
        self.assertEqual(state, {"code": -1, "modifiers": 0, "registered": False})
        kind, state = self.call("veskShortcut", {"id": "dictationToggle", "operation": "write",
                                                 "code": "2", "modifiers": "6144"})
        self.assertEqual(state, {"code": 2, "modifiers": 6144, "registered": True})
        self.assertEqual(self.call("veskShortcut", {"id": "dictationHold", "operation": "write",
                                                    "code": "2", "modifiers": "6144"}),
                         ("error", "Another Vesk shortcut already uses these keys."))
        self.assertEqual(self.call("veskShortcut", {"operation": "write", "code": "12", "modifiers": "512"}),
                         ("error", "Invalid shortcut"))
        kind, state = self.call("veskShortcut", {"id": "dictationToggle", "operation": "reset"})
        self.assertEqual(state, {"code": -1, "modifiers": 0, "registered": False})

    def test_quick_chat_opens_on_its_hot_key_and_its_page_drives_the_panel(self):
        # Option+Space is the window manager's own in the test session.
        kind, state = self.call("veskShortcut", {"operation": "write", "code": "49", "modifiers": "6144"})
        self.assertEqual(state, {"code": 49, "modifiers": 6144, "registered": True})
        before = set(self.wd.window_handles())
        subprocess.run(["xdotool", "key", "ctrl+alt+space"], check=True, timeout=20)
        self.assertTrue(wait_until(lambda: set(self.wd.window_handles()) - before, 20),
                        "the quick chat panel never appeared")
        quick = (set(self.wd.window_handles()) - before).pop()
        self.wd.switch_to_window(quick)
        self.wait_for("document.readyState === 'complete' && location.hash === '#/quick'", timeout=30)
        self.assertEqual(self.call("veskPresence", {"operation": "reset"}),
                         ("error", "Only Settings resets this Mac"))
        # Sent from quick chat, the workspace hears of the new message.
        self.wd.switch_to_window(self.workspace)
        changed = self.events("vesk-conversations-changed")
        self.wd.switch_to_window(quick)
        self.js("window.webkit.messageHandlers.veskWindow.postMessage({name: 'quick-sent'})")
        self.wd.switch_to_window(self.workspace)
        changed.wait_for_count(1)
        self.call("veskShortcut", {"operation": "reset"})


# -- The floating button ------------------------------------------------------

def xprop(window: str, *names: str) -> str:
    return subprocess.run(["xprop", "-id", window, *names], capture_output=True, text=True, timeout=20).stdout


class FloatingButtonTest(VeskTestCase):
    """The floating button of the built app: it follows the workspace window
    and its switch, shows the companion, opens the workspace on a click and
    keeps the place it is dragged to across a restart."""

    def setUp(self):
        self.workspace = self.wd.window_handle()
        self.wait_for(READY, timeout=30)
        self.pid = self.wd.app_pids()[0]
        self.assertTrue(wait_until(lambda: workspace_window(self.pid) is not None), "the workspace is not shown")
        self.ws_xid = workspace_window(self.pid)



    def minimise_workspace(self):
        subprocess.run(["xdotool", "windowminimize", self.ws_xid], check=True, timeout=20)
        self.assertTrue(wait_until(lambda: floating_button(self.pid) is not None), "the floating button did not appear")
        return floating_button(self.pid)

    def restore_workspace(self):
        subprocess.run(["xdotool", "windowactivate", self.ws_xid], timeout=20)
        self.assertTrue(wait_until(lambda: floating_button(self.pid) is None), "the floating button stayed")

    def switch(self, on: bool):
        kind, state = self.call("veskPresence", {"operation": "write", "key": "floatingButton",
                                                 "value": "true" if on else "false"})
        self.assertEqual(kind, "value", state)
        self.assertIs(state["floatingButton"], on)

    def test_it_shows_while_the_workspace_is_minimised_and_follows_its_switch(self):
        self.assertIsNone(floating_button(self.pid), "the workspace is showing")
        button = self.minimise_workspace()
        state = xprop(button, "_NET_WM_STATE")
        self.assertIn("_NET_WM_STATE_ABOVE", state)
        self.assertIn("_NET_WM_STATE_SKIP_TASKBAR", state)
        self.assertIn("_NET_WM_STATE_SKIP_PAGER", state)
        x, y, width, height = geometry(button)
        self.assertEqual(height, 66)
        self.assertLessEqual(width, 250)

        self.switch(False)
        self.assertTrue(wait_until(lambda: floating_button(self.pid) is None), "the switch did not hide it")
        self.switch(True)
        self.assertTrue(wait_until(lambda: floating_button(self.pid) is not None), "the switch did not bring it back")
        self.assertEqual(geometry(floating_button(self.pid))[:2], (x, y), "it came back where it was")
        self.restore_workspace()

    def test_the_companion_widens_it_and_a_click_opens_the_workspace(self):
        button = self.minimise_workspace()
        width = geometry(button)[2]
        self.js("window.webkit.messageHandlers.veskWindow.postMessage("
                "{name: 'companion', value: 'Ada the Analytical Engine', state: 'thinking'})")
        self.assertTrue(wait_until(lambda: geometry(button)[2] > width), "the longer name did not widen it")
        self.js("window.webkit.messageHandlers.veskWindow.postMessage({name: 'badge', value: '3'})")
        x, y, w, h = geometry(button)
        subprocess.run(["xdotool", "mousemove", str(x + w // 2), str(y + h // 2), "click", "1"],
                       check=True, timeout=20)
        self.assertTrue(wait_until(lambda: floating_button(self.pid) is None), "a click did not bring the workspace back")
        self.assertIn(self.ws_xid, visible_windows(self.pid))
        self.js("window.webkit.messageHandlers.veskWindow.postMessage({name: 'companion', value: '', state: ''})")
        self.js("window.webkit.messageHandlers.veskWindow.postMessage({name: 'badge', value: ''})")

    def test_z_a_dragged_button_keeps_its_place_across_a_restart(self):
        button = self.minimise_workspace()
        x, y, w, h = geometry(button)
        cx, cy = x + w // 2, y + h // 2
        subprocess.run(["xdotool", "mousemove", str(cx), str(cy), "mousedown", "1"], check=True, timeout=20)
        for i in range(1, 11):
            subprocess.run(["xdotool", "mousemove", str(cx - 20 * i), str(cy - 10 * i)], check=True, timeout=20)
        subprocess.run(["xdotool", "mouseup", "1"], check=True, timeout=20)
        self.assertTrue(wait_until(lambda: geometry(button)[:2] == (x - 200, y - 100)),
                        f"the drag did not move it: {geometry(button)}")
        self.assertIsNotNone(floating_button(self.pid), "a drag does not open the workspace")

        self.restart_app()
        self.setUp()
        moved = self.minimise_workspace()
        self.assertEqual(geometry(moved)[:2], (x - 200, y - 100))
        self.restore_workspace()


if __name__ == "__main__":
    unittest.main()
