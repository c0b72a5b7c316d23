"""Export end to end through the real save dialog, driven from the keyboard
as a person would: "veskExport" from the workspace opens GTK's file chooser
modal to the workspace; a typed path and Return write the exact bytes there,
Escape cancels, and the page hears the outcome and the name of the file
written."""

import os
import subprocess
import tempfile
import unittest

from vesk_e2e import READY, VeskTestCase, wait_until

# Text with lines, tabs, quotes and characters outside ASCII, as a page would
# export a conversation.
CONTENT = "# Notes\n\n\tLine \"two\" — ü, 你好, 🙂\r\nlast line without newline"


def dialog_windows() -> list[str]:
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Export$"],
                         capture_output=True, text=True, timeout=20).stdout.split()
    return [w for w in out if w]


def keys(*names: str) -> None:
    subprocess.run(["xdotool", "key", "--clearmodifiers", *names], check=True, timeout=20)


class ExportTest(VeskTestCase):
    def setUp(self):
        self.wait_for(READY, timeout=30)
        self.folder = tempfile.mkdtemp(prefix="export-", dir=self.dirs.root)
        self.results = self.events("vesk-export-result")
        self.results.clear()

    def export(self, export_id: str, name: str) -> str:
        """Posts the export and returns the dialog's window once it has the
        keyboard focus."""
        self.js("window.webkit.messageHandlers.veskExport.postMessage("
                "{id: arguments[0], name: arguments[1], content: arguments[2]})", export_id, name, CONTENT)
        self.assertTrue(wait_until(dialog_windows, 20), "the save dialog never appeared")
        dialog = dialog_windows()[0]
        subprocess.run(["xdotool", "windowactivate", "--sync", dialog], timeout=20)
        self.assertTrue(wait_until(lambda: subprocess.run(["xdotool", "getwindowfocus"], capture_output=True,
                                                          text=True, timeout=20).stdout.strip() == dialog, 10))
        return dialog

    def test_a_typed_path_and_return_write_the_exact_bytes(self):
        self.export("first", "../../conversation.md")
        target = os.path.join(self.folder, "saved conversation.md")
        # The name field holds the suggested name, selected: the typed path
        # replaces it.
        keys("ctrl+a")
        subprocess.run(["xdotool", "type", "--delay", "20", target], check=True, timeout=60)
        keys("Return")
        self.assertEqual(self.results.wait_for_count(1, timeout=20),
                         [{"id": "first", "success": True, "cancelled": False, "name": "saved conversation.md"}])
        with open(target, "rb") as f:
            self.assertEqual(f.read(), CONTENT.encode("utf-8"))
        self.assertEqual(os.listdir(self.folder), ["saved conversation.md"], "no temporary file is left")
        self.assertFalse(wait_until(dialog_windows, 1))

    def test_escape_cancels_and_writes_nothing(self):
        self.export("second", "notes.md")
        keys("Escape")
        self.assertEqual(self.results.wait_for_count(1, timeout=20),
                         [{"id": "second", "success": False, "cancelled": True}])
        self.assertTrue(wait_until(lambda: not dialog_windows(), 10), "the dialog stayed")
        self.assertEqual(os.listdir(self.folder), [])

    def test_the_suggested_name_is_the_last_component_of_the_page_name(self):
        self.export("third", "../../conversation.md")
        # The folder typed in front of the suggested name, which stays.
        keys("Home")
        subprocess.run(["xdotool", "type", "--delay", "20", self.folder + "/"], check=True, timeout=60)
        keys("Return")
        self.assertEqual(self.results.wait_for_count(1, timeout=20),
                         [{"id": "third", "success": True, "cancelled": False, "name": "conversation.md"}])
        self.assertEqual(os.listdir(self.folder), ["conversation.md"])


if __name__ == "__main__":
    unittest.main()
