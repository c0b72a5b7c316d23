"""Items dropped on the floating button that are not attached are named with
the reason, end to end: a folder, a FIFO, a link into a folder blocked for
the assistant and a fifth item are left out and said so under the composer,
while the one ordinary file is attached; the blocked file's contents never
reach the page."""

import base64
import json
import os
import pathlib
import subprocess
import tempfile
import time
import unittest

from test_floating_drop import DragSource, xdotool
from vesk_e2e import READY, VeskTestCase, floating_button, geometry, wait_until, workspace_window

SECRET = b"the blocked folder's secret\n"


class DropNotesTest(VeskTestCase):
    @classmethod
    def app_env(cls):
        env = super().app_env()
        cls.folder = tempfile.mkdtemp(prefix="vesk-drop-notes-")
        os.makedirs(os.path.join(cls.folder, "private"))
        config = os.path.join(cls.dirs.config, "vesk")
        os.makedirs(config, exist_ok=True)
        with open(os.path.join(config, "settings.json"), "w", encoding="utf-8") as f:
            json.dump({"computerUse.blockedFolders": [os.path.join(cls.folder, "private")]}, f)
        return env

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        subprocess.run(["rm", "-rf", cls.folder], timeout=20)

    def setUp(self):
        self.wait_for(READY, timeout=30)
        self.wait_for("window.VeskWorkspace", timeout=30)
        self.pid = self.wd.app_pids()[0]
        self.assertTrue(wait_until(lambda: workspace_window(self.pid) is not None), "the workspace is not shown")

    def path(self, *parts):
        return os.path.join(self.folder, *parts)

    def drop(self, paths):
        workspace = workspace_window(self.pid)
        xdotool("windowminimize", workspace)
        self.assertTrue(wait_until(lambda: floating_button(self.pid) is not None), "the floating button did not appear")
        x, y, w, h = geometry(floating_button(self.pid))
        tx, ty = x + w // 2, y + h // 2
        source = DragSource([pathlib.Path(p).as_uri() for p in paths])
        self.addCleanup(source.close)
        fx, fy = source.ready()
        xdotool("mousemove", str(fx), str(fy))
        time.sleep(0.1)
        xdotool("mousedown", "1")
        for i in range(1, 21):
            xdotool("mousemove", str(fx + (tx - fx) * i // 20), str(fy + (ty - fy) * i // 20))
            time.sleep(0.03)
        xdotool("mousemove", str(tx + 1), str(ty))
        time.sleep(0.4)
        xdotool("mouseup", "1")
        self.assertEqual(source.line(), "ended")

    def test_items_left_out_are_named_with_their_reason(self):
        os.makedirs(self.path("a folder"))
        os.mkfifo(self.path("pipe"))
        with open(self.path("private", "key.txt"), "wb") as f:
            f.write(SECRET)
        os.symlink(self.path("private", "key.txt"), self.path("notes.txt"))
        with open(self.path("plain.txt"), "wb") as f:
            f.write(b"plain words\n")
        with open(self.path("fifth.txt"), "wb") as f:
            f.write(b"5\n")
        dropped = self.events("vesk-dropped-files")
        dropped.clear()
        self.drop([self.path("a folder"), self.path("pipe"), self.path("notes.txt"), self.path("plain.txt"),
                   self.path("fifth.txt")])
        records = dropped.wait_for_count(1, timeout=20)
        self.assertNotIn(base64.b64encode(SECRET).decode(), json.dumps(records))
        note = self.wait_for("document.querySelector('#chat-composer .composer-error').textContent", timeout=10)
        self.assertEqual([r.get("skipped") for r in records[0]], ["folder", "special", "blocked", None, "too-many"],
                         records)
        for expected in ("Folders cannot be attached: a folder.",
                         "Only ordinary files can be attached: pipe.",
                         "These files are in a folder blocked for the assistant: notes.txt.",
                         "Only four files are taken at a time; left out: fifth.txt."):
            self.assertIn(expected, note)
        chips = self.js("return [...document.querySelectorAll('#chat-attachments .chip-name')].map(e => e.textContent)")
        self.assertEqual(chips, ["plain.txt"])


if __name__ == "__main__":
    unittest.main()
