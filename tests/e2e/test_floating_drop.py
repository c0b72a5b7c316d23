"""Files dropped on the floating button of the built app, end to end: a drag
source in a process of its own (as a file manager is) offers two files and a
web address, the pointer carries them onto the button, and the workspace
comes back and receives the two files' names, types and contents."""

import base64
import os
import pathlib
import select
import subprocess
import tempfile
import time
import unittest

from vesk_e2e import READY, VeskTestCase, floating_button, geometry, visible_windows, wait_until, workspace_window

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "integration", "presence",
                      "uri_drag_source.py")


class DragSource:
    """The drag source process; `ready()` gives the middle of its window."""

    def __init__(self, uris):
        self.process = subprocess.Popen(["/usr/bin/python3", SOURCE, *uris], stdout=subprocess.PIPE,
                                        stdin=subprocess.DEVNULL, text=True)

    def line(self, timeout=20.0):
        ready, _, _ = select.select([self.process.stdout], [], [], timeout)
        return self.process.stdout.readline().strip() if ready else None

    def ready(self):
        line = self.line()
        if not line or not line.startswith("ready "):
            raise AssertionError(f"the drag source did not show: {line!r}")
        x, y = line.split()[1:]
        return int(x), int(y)

    def close(self):
        self.process.kill()
        self.process.wait(timeout=10)
        self.process.stdout.close()


def xdotool(*args):
    subprocess.run(["xdotool", *args], check=True, timeout=20)


class FloatingDropTest(VeskTestCase):
    def setUp(self):
        self.wait_for(READY, timeout=30)
        self.pid = self.wd.app_pids()[0]
        self.assertTrue(wait_until(lambda: workspace_window(self.pid) is not None), "the workspace is not shown")
        self.folder = tempfile.mkdtemp(prefix="vesk-drop-")
        self.addCleanup(lambda: subprocess.run(["rm", "-rf", self.folder], timeout=20))



    def file(self, name, data):
        path = os.path.join(self.folder, name)
        with open(path, "wb") as f:
            f.write(data)
        return pathlib.Path(path).as_uri()

    def test_files_dropped_on_the_button_reach_the_workspace_page(self):
        notes = self.file("notes.txt", b"first line\n")
        image = self.file("tiny picture.png", b"\x89PNG\r\n\x1a\nnot really")
        dropped = self.events("vesk-dropped-files")
        workspace = workspace_window(self.pid)
        xdotool("windowminimize", workspace)
        self.assertTrue(wait_until(lambda: floating_button(self.pid) is not None), "the floating button did not appear")
        x, y, w, h = geometry(floating_button(self.pid))
        tx, ty = x + w // 2, y + h // 2

        source = DragSource([notes, "https://example.com/page", image])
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

        records = dropped.wait_for_count(1, timeout=20)
        self.assertEqual(records[0], [
            {"name": "notes.txt", "type": "text/plain", "data": base64.b64encode(b"first line\n").decode()},
            {"name": "tiny picture.png", "type": "image/png",
             "data": base64.b64encode(b"\x89PNG\r\n\x1a\nnot really").decode()},
        ])
        self.assertTrue(wait_until(lambda: floating_button(self.pid) is None), "the workspace did not come back")
        self.assertIn(workspace, visible_windows(self.pid))


if __name__ == "__main__":
    unittest.main()
