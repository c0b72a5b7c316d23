"""Closing the workspace and quitting ask the page about unsaved documents,
driven through the window manager and the keyboard as a person would."""

import subprocess
import time
import unittest

from vesk_e2e import READY, VeskTestCase, visible_windows, wait_until


def x(*args):
    return subprocess.run(list(args), capture_output=True, text=True, timeout=20)


def gone(pid):
    """The process has ended (or is only waiting to be reaped)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except FileNotFoundError:
        return True


class CloseGuardTest(VeskTestCase):
    def setUp(self):
        self.restart_app()
        self.wait_for(READY, timeout=30)
        self.pid = self.wd.app_pids()[0]
        self.assertTrue(wait_until(lambda: len(visible_windows(self.pid)) == 1), "the workspace is not shown")
        self.discards = self.events("vesk-discard-document")

    def set_document(self, dirty, saving):
        self.js("window.__VESK_HAS_UNSAVED_DOCUMENT__ = arguments[0]; window.__VESK_DOCUMENT_SAVING__ = arguments[1];",
                dirty, saving)

    def close_workspace(self):
        self.assertEqual(x("wmctrl", "-c", "Vesk").returncode, 0)

    def wait_for_alert(self):
        self.assertTrue(wait_until(lambda: len(visible_windows(self.pid)) == 2), "no alert appeared")

    def test_closes_at_once_without_a_document(self):
        self.set_document(False, True)  # saving alone never blocks
        self.close_workspace()
        self.assertTrue(wait_until(lambda: visible_windows(self.pid) == []))
        self.assertEqual(self.discards.records(), [])
        # The page keeps running behind the hidden window.
        self.assertEqual(self.js("return 1 + 1"), 2)

    def test_keep_editing_keeps_the_window(self):
        self.set_document(True, False)
        self.close_workspace()
        self.wait_for_alert()
        x("xdotool", "key", "Escape")
        self.assertTrue(wait_until(lambda: len(visible_windows(self.pid)) == 1))
        time.sleep(0.5)
        self.assertEqual(len(visible_windows(self.pid)), 1)
        self.assertEqual(self.discards.records(), [])

    def test_discard_sends_the_event_then_closes(self):
        self.set_document(True, False)
        self.close_workspace()
        self.wait_for_alert()
        # From the default "Keep Editing" to "Discard Draft".
        x("xdotool", "key", "Right", "Return")
        self.discards.wait_for_count(1)
        self.assertTrue(wait_until(lambda: visible_windows(self.pid) == []))

    def test_a_saving_document_only_offers_keep_open(self):
        self.set_document(True, True)
        self.close_workspace()
        self.wait_for_alert()
        x("xdotool", "key", "Right", "Return")
        self.assertTrue(wait_until(lambda: len(visible_windows(self.pid)) == 1))
        time.sleep(0.5)
        self.assertEqual(len(visible_windows(self.pid)), 1)
        self.assertEqual(self.discards.records(), [])

    def test_quit_waits_for_the_page(self):
        self.set_document(True, False)
        x("xdotool", "key", "ctrl+q")
        self.wait_for_alert()
        x("xdotool", "key", "ctrl+q")  # a second quit while the alert is up is refused
        time.sleep(0.5)
        self.assertEqual(len(visible_windows(self.pid)), 2)
        x("xdotool", "key", "Escape")
        self.assertTrue(wait_until(lambda: len(visible_windows(self.pid)) == 1))
        self.assertFalse(gone(self.pid))
        self.set_document(False, False)
        x("xdotool", "key", "ctrl+q")
        self.assertTrue(wait_until(lambda: gone(self.pid), timeout=15))


if __name__ == "__main__":
    unittest.main()
