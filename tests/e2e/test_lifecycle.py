"""The app outlives what goes wrong around it: its web process dying, the
session bus going away, and a log-out's SIGTERM, which closes as Quit does."""

import os
import signal
import subprocess
import time
import unittest

from vesk_e2e import READY, AppDirs, VeskTestCase, visible_windows, wait_until
from webdriver import descendants


def web_processes(pid):
    found = []
    for child in descendants(pid):
        try:
            with open(f"/proc/{child}/comm") as f:
                if f.read().strip().startswith("WebKitWebProces"):
                    found.append(child)
        except FileNotFoundError:
            pass
    return found


class SigtermWithDocumentTest(VeskTestCase):
    def test_sigterm_asks_about_an_unsaved_document(self):
        self.wait_for(READY, timeout=30)
        pid = self.wd.app_pids()[0]
        self.assertTrue(wait_until(lambda: len(visible_windows(pid)) == 1))
        self.js("window.__VESK_HAS_UNSAVED_DOCUMENT__ = true;")
        os.kill(pid, signal.SIGTERM)
        self.assertTrue(wait_until(lambda: len(visible_windows(pid)) == 2), "no unsaved-document prompt")
        subprocess.run(["xdotool", "key", "Escape"], timeout=20)
        self.assertTrue(wait_until(lambda: len(visible_windows(pid)) == 1))
        self.assertEqual(self.js("return 1 + 1"), 2)


class StandaloneTest(unittest.TestCase):
    """The app started directly (not under WebDriver), on its own session bus."""

    def setUp(self):
        binary = os.environ.get("VESK_APP")
        if not binary or not os.access(binary, os.X_OK):
            raise RuntimeError("no app to test (set VESK_APP)")
        self.dirs = AppDirs.create()
        self.addCleanup(self.dirs.remove)
        self.bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                    stdout=subprocess.PIPE, text=True)
        self.addCleanup(self._end, self.bus)
        address = self.bus.stdout.readline().strip()
        env = dict(os.environ, XDG_CONFIG_HOME=self.dirs.config, XDG_DATA_HOME=self.dirs.data,
                   XDG_CACHE_HOME=self.dirs.cache, XDG_STATE_HOME=self.dirs.state,
                   DBUS_SESSION_BUS_ADDRESS=address)
        self.app = subprocess.Popen([binary], env=env)
        self.addCleanup(self._end, self.app)
        self.assertTrue(wait_until(lambda: len(visible_windows(self.app.pid)) == 1, timeout=60),
                        "the workspace did not appear")
        time.sleep(1.0)  # let the page load

    @staticmethod
    def _end(process):
        if process.poll() is None:
            process.kill()
            process.wait(timeout=10)

    def test_close_works_after_the_web_process_is_killed_and_the_page_comes_back(self):
        # Run without WebDriver: its session ends with the page it drove.
        victims = web_processes(self.app.pid)
        self.assertTrue(victims, "no web process found")
        for victim in victims:
            os.kill(victim, signal.SIGKILL)
        # The page comes back by itself, in a new web process.
        self.assertTrue(wait_until(lambda: set(web_processes(self.app.pid)) - set(victims), timeout=30),
                        "the page did not come back")
        self.assertEqual(len(visible_windows(self.app.pid)), 1)
        # Close is no longer refused for want of an answer from the dead page.
        subprocess.run(["wmctrl", "-c", "Vesk"], timeout=20)
        self.assertTrue(wait_until(lambda: visible_windows(self.app.pid) == []), "the workspace did not close")
        self.assertIsNone(self.app.poll())
        self.app.send_signal(signal.SIGTERM)
        self.assertEqual(self.app.wait(timeout=20), 0)

    def test_sigterm_without_a_document_exits_cleanly(self):
        self.app.send_signal(signal.SIGTERM)
        self.assertEqual(self.app.wait(timeout=20), 0)

    def test_the_app_stays_up_when_the_session_bus_goes_away(self):
        self.bus.terminate()
        self.bus.wait(timeout=10)
        time.sleep(2.0)
        self.assertIsNone(self.app.poll(), "the app ended with the bus")
        self.assertEqual(len(visible_windows(self.app.pid)), 1)
        self.app.send_signal(signal.SIGTERM)
        self.assertEqual(self.app.wait(timeout=20), 0)


if __name__ == "__main__":
    unittest.main()
