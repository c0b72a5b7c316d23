"""Presence end to end: the window messages and their senders, the
"veskPresence" switches, the autostart entry, appearance and the reset,
driven from the workspace and settings pages of the built app."""

import os
import subprocess
import time
import unittest

from vesk_e2e import VeskTestCase, wait_until

READY = "document.readyState === 'complete' && location.href.startsWith('vesk://app/')"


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


if __name__ == "__main__":
    unittest.main()
