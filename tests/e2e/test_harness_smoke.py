"""Proves the end-to-end harness (the WebDriver client and VeskTestCase) against
WebKitGTK's MiniBrowser, which WebKitWebDriver drives the same way as the app.
Skips itself when MiniBrowser is not installed."""

from __future__ import annotations

import glob
import os
import unittest
import urllib.parse

import vesk_e2e
from vesk_e2e import VeskTestCase
from webdriver import Driver, DriverStartError, WebDriverError, process_is_live


def minibrowser() -> str | None:
    found = sorted(glob.glob("/usr/lib/*/webkit2gtk-4.1/MiniBrowser"))
    return found[0] if found else None


def data_url(html: str) -> str:
    return "data:text/html;charset=utf-8," + urllib.parse.quote(html)


def process_env(pid: int) -> dict[str, str]:
    with open(f"/proc/{pid}/environ", "rb") as f:
        entries = f.read().split(b"\0")
    env = {}
    for entry in entries:
        key, sep, value = entry.decode("utf-8", "replace").partition("=")
        if sep:
            env[key] = value
    return env


def process_args(pid: int) -> list[str]:
    with open(f"/proc/{pid}/cmdline", "rb") as f:
        return [a.decode() for a in f.read().split(b"\0") if a]


# Stand-ins for the app's message handlers: MiniBrowser registers none.
FAKE_HANDLERS = r"""
window.webkit = {messageHandlers: {
  echo: {postMessage: (b) => Promise.resolve(b)},
  nothing: {postMessage: (b) => Promise.resolve(undefined)},
  refuse: {postMessage: (b) => Promise.reject(new Error('refused: ' + b))},
  refuseText: {postMessage: (b) => Promise.reject('plain text')},
  slow: {postMessage: (b) => new Promise((r) => setTimeout(() => r(b + 1), 300))},
  throws: {postMessage: (b) => { throw new TypeError('broken handler'); }},
}};
return typeof window.webkit.messageHandlers.echo.postMessage;
"""


class MiniBrowserCase(VeskTestCase):
    skip_without_app = True

    @classmethod
    def app_binary(cls) -> str | None:
        return minibrowser()


class HarnessSmokeTest(MiniBrowserCase):
    PAGE = ("<title>harness page</title><h1 id=top>top</h1>"
            "<iframe id=outer srcdoc=\"<p id=mid>middle</p>"
            "<iframe id=inner srcdoc='<p id=deep>deep</p>'></iframe>\"></iframe>")

    def setUp(self) -> None:
        self.url = data_url(self.PAGE)
        self.wd.navigate(self.url)
        self.wait_for("document.readyState === 'complete' && "
                      "document.getElementById('outer').contentDocument.getElementById('mid')")

    def test_navigate_and_read_url_and_title(self) -> None:
        self.assertEqual(self.wd.current_url(), self.url)
        self.assertEqual(self.wd.title(), "harness page")
        other = data_url("<title>second</title>")
        self.wd.navigate(other)
        self.assertEqual(self.wd.current_url(), other)
        self.assertEqual(self.wd.title(), "second")

    def test_execute_sync_returns_values(self) -> None:
        cases = [
            ("return 1 + 1", (), 2),
            ("return 'é中🙂'", (), "é中🙂"),
            ("return [1, null, {a: true, b: 'x'}]", (), [1, None, {"a": True, "b": "x"}]),
            ("return arguments[0] * arguments[1]", (6, 7), 42),
            ("return arguments[0].k.length", ({"k": [1, 2, 3]},), 3),
            ("return undefined", (), None),
            ("return document.getElementById('top').textContent", (), "top"),
        ]
        for script, args, expected in cases:
            with self.subTest(script=script):
                self.assertEqual(self.js(script, *args), expected)

    def test_execute_sync_reports_script_errors(self) -> None:
        with self.assertRaises(WebDriverError) as caught:
            self.js("throw new Error('boom')")
        self.assertEqual(caught.exception.error, "javascript error")
        self.assertIn("boom", caught.exception.message)

    def test_execute_async_waits_for_the_callback(self) -> None:
        value = self.js_async(
            "const done = arguments[arguments.length - 1];"
            "setTimeout(() => done(arguments[0] + '!'), 300);", "later")
        self.assertEqual(value, "later!")

    def test_execute_async_times_out_when_never_called_back(self) -> None:
        with self.assertRaises(WebDriverError) as caught:
            self.js_async("/* never calls back */", timeout=1)
        self.assertEqual(caught.exception.error, "script timeout")
        # The session is still usable afterwards.
        self.assertEqual(self.js("return 5"), 5)

    def test_frames_by_element_and_back_to_parent(self) -> None:
        self.wd.switch_to_frame(self.wd.find_element("#outer"))
        self.assertEqual(self.js("return document.getElementById('mid').textContent"), "middle")
        self.wd.switch_to_frame(self.wd.find_element("#inner"))
        self.assertEqual(self.js("return document.getElementById('deep').textContent"), "deep")
        self.wd.switch_to_parent_frame()
        self.assertEqual(self.js("return document.getElementById('mid').textContent"), "middle")
        self.wd.switch_to_parent_frame()
        self.assertEqual(self.js("return document.getElementById('top').textContent"), "top")
        with self.assertRaises(WebDriverError) as caught:
            self.wd.find_element("#no-such-thing")
        self.assertEqual(caught.exception.error, "no such element")

    def test_window_handles(self) -> None:
        handles = self.wd.window_handles()
        self.assertEqual(len(handles), 1)
        self.assertEqual(handles[0], self.wd.window_handle())
        self.wd.switch_to_window(handles[0])
        self.assertEqual(self.js("return 3"), 3)

    def test_call_reports_replies_and_rejections(self) -> None:
        self.assertEqual(self.js(FAKE_HANDLERS), "function")
        cases = [
            ("echo", {"a": [1, 2], "s": "中"}, ("value", {"a": [1, 2], "s": "中"})),
            ("nothing", 1, ("value", None)),
            ("slow", 41, ("value", 42)),
            ("refuse", "x", ("error", "refused: x")),
            ("refuseText", None, ("error", "plain text")),
            ("throws", None, ("error", "broken handler")),
            ("missing", 1, ("error", "no message handler named missing")),
        ]
        for handler, body, expected in cases:
            with self.subTest(handler=handler):
                self.assertEqual(self.call(handler, body), expected)

    def test_call_without_any_handlers(self) -> None:
        self.js("delete window.webkit; window.webkit = undefined;")
        kind, text = self.call("echo", 1)
        self.assertEqual(kind, "error")
        self.assertIn("no message handlers", text)

    def test_wait_for_returns_the_truthy_value(self) -> None:
        self.js("window.__flag = 0; setTimeout(() => { window.__flag = 'ready'; }, 300);")
        self.assertEqual(self.wait_for("window.__flag", timeout=10), "ready")
        # A condition that throws until the page changes counts as not yet.
        self.js("setTimeout(() => { window.__obj = {n: 7}; }, 200);")
        self.assertEqual(self.wait_for("window.__obj.n", timeout=10), 7)
        # An element comes back as a reference the driver can use.
        element = self.wait_for("document.getElementById('top')")
        self.assertEqual(self.wd.element_text(element), "top")
        # A node of another frame cannot be sent; it still counts as there.
        self.assertIs(self.wait_for(
            "document.getElementById('outer').contentDocument.getElementById('mid')"), True)

    def test_wait_for_fails_after_its_timeout(self) -> None:
        with self.assertRaises(self.failureException) as caught:
            self.wait_for("window.__never === 1", timeout=0.5)
        self.assertIn("window.__never === 1", str(caught.exception))

    def test_events_records_details_once_per_listener(self) -> None:
        log = self.events("vesk-test-ping")
        self.events("vesk-test-ping")  # installing twice must not record twice
        other = self.events("vesk-test-other")
        self.js("window.dispatchEvent(new CustomEvent('vesk-test-ping', {detail: {n: 1}}));"
                "window.dispatchEvent(new Event('vesk-test-ping'));"
                "window.dispatchEvent(new CustomEvent('vesk-test-ping', {detail: 'word'}));"
                "window.dispatchEvent(new CustomEvent('vesk-test-unwatched', {detail: 9}));")
        self.assertEqual(log.wait_for_count(3), [{"n": 1}, None, "word"])
        self.assertEqual(other.records(), [])
        self.assertEqual(self.js("return Object.keys(window.__vesk_test_events).sort()"),
                         ["vesk-test-other", "vesk-test-ping"])
        log.clear()
        self.js("setTimeout(() => window.dispatchEvent("
                "new CustomEvent('vesk-test-ping', {detail: [2]})), 200);")
        self.assertEqual(log.wait_for_count(1), [[2]])
        with self.assertRaises(self.failureException):
            other.wait_for_count(1, timeout=0.3)

    def test_app_runs_with_the_private_folders_and_args(self) -> None:
        pids = self.wd.app_pids()
        self.assertEqual(len(pids), 1)
        env = process_env(pids[0])
        for key, path in (("XDG_CONFIG_HOME", self.dirs.config), ("XDG_DATA_HOME", self.dirs.data),
                          ("XDG_CACHE_HOME", self.dirs.cache)):
            with self.subTest(key=key):
                self.assertEqual(env[key], path)
                self.assertTrue(os.path.isdir(path))
                self.assertNotEqual(env[key], os.environ.get(key))
        self.assertEqual(process_args(pids[0])[1:], ["--automation"])


class ExtraArgsTest(MiniBrowserCase):
    # MiniBrowser opens its last argument as the first page.
    extra_args = (data_url("<title>from the command line</title>"),)

    def test_extra_args_follow_automation(self) -> None:
        pid = self.wd.app_pids()[0]
        self.assertEqual(process_args(pid)[1:], ["--automation", self.extra_args[0]])


class LifecycleTest(MiniBrowserCase):
    def live_processes(self, driver: Driver) -> list[int]:
        pids = list(driver.app_pids())
        if driver.process is not None:
            pids.append(driver.process.pid)
        return [p for p in pids if process_is_live(p)]

    def test_close_ends_the_app_its_helpers_and_the_driver(self) -> None:
        driver = Driver(minibrowser(), env=self.app_env(),
                        log_path=os.path.join(self.dirs.root, "own.log")).start()
        try:
            records = list(driver._known.values())
            self.assertEqual(len(self.live_processes(driver)), 2)
            self.assertGreaterEqual(len(records), 2)  # the browser and its web processes
        finally:
            driver.close()
        self.assertIsNone(driver.process)
        self.assertFalse([r.pid for r in records if r.same_process_live()])

    def test_close_ends_an_app_that_ignores_the_session_end(self) -> None:
        driver = Driver(minibrowser(), env=self.app_env()).start()
        app = driver.app_pids()[0]
        # Stop the browser so it cannot quit by itself when the session ends.
        os.kill(app, 19)  # SIGSTOP
        driver.close(grace=0.5)
        self.assertFalse(process_is_live(app))

    def test_a_browser_that_cannot_start_leaves_nothing_behind(self) -> None:
        driver = Driver("/bin/false", env=self.app_env(), startup_timeout=10)
        with self.assertRaises(DriverStartError):
            driver.start()
        self.assertIsNone(driver.process)
        self.assertIsNone(driver.session_id)

    def test_restart_keeps_or_renews_the_folders(self) -> None:
        first_dirs = self.dirs
        first_pid = self.wd.app_pids()[0]
        marker = os.path.join(first_dirs.config, "marker")
        with open(marker, "w") as f:
            f.write("kept")
        self.restart_app()
        self.assertFalse(process_is_live(first_pid))
        second_pid = self.wd.app_pids()[0]
        self.assertEqual(process_env(second_pid)["XDG_CONFIG_HOME"], first_dirs.config)
        self.assertTrue(os.path.exists(marker))
        self.restart_app(fresh_dirs=True)
        self.assertNotEqual(self.dirs.root, first_dirs.root)
        self.assertFalse(os.path.exists(first_dirs.root))
        self.assertEqual(process_env(self.wd.app_pids()[0])["XDG_CONFIG_HOME"], self.dirs.config)


class SharedFoldersAFirst(MiniBrowserCase):
    dirs_key = "harness-shared"

    def test_leaves_a_file(self) -> None:
        with open(os.path.join(self.dirs.data, "left-behind"), "w") as f:
            f.write("x")


class SharedFoldersBSecond(MiniBrowserCase):
    dirs_key = "harness-shared"

    def test_sees_the_file_the_first_class_left(self) -> None:
        self.assertTrue(os.path.exists(os.path.join(self.dirs.data, "left-behind")))
        self.assertIs(self.dirs, vesk_e2e._shared_dirs["harness-shared"])


class SharedFoldersCNotShared(MiniBrowserCase):
    # Runs after the two classes above and, without their key, gets its own.
    def test_does_not_see_other_classes_files(self) -> None:
        self.assertIn("harness-shared", vesk_e2e._shared_dirs)
        self.assertIsNot(self.dirs, vesk_e2e._shared_dirs["harness-shared"])
        self.assertFalse(os.path.exists(os.path.join(self.dirs.data, "left-behind")))


if __name__ == "__main__":
    unittest.main()
