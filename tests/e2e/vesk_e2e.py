"""The base of Vesk's end-to-end tests: the built app driven through WebKitWebDriver.

A test class derives from `VeskTestCase`. Once per class the app (`$VESK_APP`,
which ctest sets to build/bundle/bin/vesk) is started under a WebDriver session
with fresh private XDG_CONFIG_HOME / XDG_DATA_HOME / XDG_CACHE_HOME /
XDG_STATE_HOME folders; the session controls the workspace web view. The app,
its web processes and the driver are ended when the class is done, whether its
tests passed or not, and also when the test process exits or is terminated.

Class settings:
    extra_args  arguments after "--automation", e.g. ("--vesk-profile", "work")
    dirs_key    classes with the same key share one set of private folders
                (for example to see what an earlier class left behind)
    startup_timeout, skip_without_app

Helpers: `call`, `wait_for`, `events`, `js`, `js_async`, `restart_app`.
Run the tests inside scripts/session.sh (scripts/test.sh does it).
"""

from __future__ import annotations

import atexit
import json
import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest
from dataclasses import dataclass
from typing import Any, ClassVar, Sequence

from webdriver import Driver, WebDriverError


# The workspace page has loaded the built-in app.
READY = "document.readyState === 'complete' && location.href.startsWith('vesk://app/')"


def visible_windows(pid: int) -> list[str]:
    """Ids of the visible X windows of the process, but for the floating
    button, which shows whenever the workspace is closed or minimised."""
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)],
                         capture_output=True, text=True, timeout=20).stdout.split()
    return [w for w in out if w and not is_floating_button(w)]


def is_floating_button(window: str) -> bool:
    role = subprocess.run(["xprop", "-id", window, "WM_WINDOW_ROLE"],
                          capture_output=True, text=True, timeout=20).stdout
    return '"vesk-floating-button"' in role


def shown_windows(pid: int) -> list[str]:
    """Every visible X window of the process, the floating button too."""
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)],
                         capture_output=True, text=True, timeout=20).stdout.split()
    return [w for w in out if w]


def geometry(window: str) -> tuple[int, int, int, int]:
    """x, y, width and height of the window on the desktop."""
    out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window],
                         capture_output=True, text=True, timeout=20).stdout
    values = dict(line.split("=", 1) for line in out.split())
    return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])


def workspace_window(pid: int) -> str | None:
    """The workspace's X window while it is shown (the one wide window)."""
    for w in visible_windows(pid):
        if geometry(w)[2] >= 900:
            return w
    return None


def floating_button(pid: int) -> str | None:
    """The floating button's X window while it is shown, else None."""
    for w in shown_windows(pid):
        if is_floating_button(w):
            return w
    return None


def wait_until(condition, timeout: float = 15.0) -> bool:
    """Polls `condition` until it holds or `timeout` seconds pass."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if condition():
            return True
        time.sleep(0.1)
    return condition()

APP_ENV = "VESK_APP"


@dataclass
class AppDirs:
    """The private folders one app run sees."""
    root: str

    @property
    def config(self) -> str:
        return os.path.join(self.root, "config")

    @property
    def data(self) -> str:
        return os.path.join(self.root, "data")

    @property
    def cache(self) -> str:
        return os.path.join(self.root, "cache")

    @property
    def state(self) -> str:
        return os.path.join(self.root, "state")

    @classmethod
    def create(cls) -> "AppDirs":
        dirs = cls(tempfile.mkdtemp(prefix="vesk-e2e-"))
        for path in (dirs.config, dirs.data, dirs.cache, dirs.state):
            os.makedirs(path, mode=0o700)
        return dirs

    def remove(self) -> None:
        if os.environ.get("VESK_E2E_KEEP") == "1":
            return
        shutil.rmtree(self.root, ignore_errors=True)


# Drivers still running, ended at exit whatever happened to the tests.
_live_drivers: set[Driver] = set()
# Folders shared by classes with the same dirs_key, removed at exit.
_shared_dirs: dict[str, AppDirs] = {}


def _end_everything() -> None:
    for driver in list(_live_drivers):
        driver.close(grace=2.0)
        _live_drivers.discard(driver)
    for dirs in _shared_dirs.values():
        dirs.remove()
    _shared_dirs.clear()


atexit.register(_end_everything)


def _exit_on_signal(signum, _frame) -> None:
    # Turns the signal into SystemExit so class clean-ups and atexit run.
    raise SystemExit(128 + signum)


for _sig in (signal.SIGTERM, signal.SIGHUP):
    if signal.getsignal(_sig) in (signal.SIG_DFL, None):
        signal.signal(_sig, _exit_on_signal)


# Runs window.webkit.messageHandlers[handler].postMessage(body) and reports the
# reply as ["value", v] or the rejection as ["error", text].
_SYNTHETIC_REFUSAL = "Computer use settings cannot be changed by synthetic input"
_CALL_SCRIPT = r"""
const [handler, body, done] = arguments;
const errorText = (e) => (e && typeof e === 'object' && 'message' in e) ? String(e.message) : String(e);
let target;
try {
  target = window.webkit.messageHandlers[handler];
} catch (e) {
  done(['error', 'no message handlers: ' + errorText(e)]);
  return;
}
if (!target || typeof target.postMessage !== 'function') {
  done(['error', 'no message handler named ' + handler]);
  return;
}
Promise.resolve()
  .then(() => target.postMessage(body))
  .then((v) => done(['value', v === undefined ? null : v]),
        (e) => done(['error', errorText(e)]));
"""

# Records every event of one name dispatched on window, once per name.
_EVENTS_SCRIPT = r"""
const name = arguments[0];
const events = window.__vesk_test_events = window.__vesk_test_events || {};
const installed = window.__vesk_test_listeners = window.__vesk_test_listeners || {};
if (!installed[name]) {
  events[name] = events[name] || [];
  window.addEventListener(name, (e) => {
    let detail = ('detail' in e && e.detail !== undefined) ? e.detail : null;
    try {
      detail = JSON.parse(JSON.stringify(detail));
    } catch (_) {
      detail = String(detail);
    }
    (window.__vesk_test_events[name] = window.__vesk_test_events[name] || []).push(detail);
  });
  installed[name] = true;
}
return true;
"""

# The condition goes into the script's text rather than through eval, which a
# page's content security policy may forbid. A truthy value is returned as it
# is (an element of this frame comes back as an element reference), or as true
# when it cannot be sent; anything else comes back wrapped, marked as not ready.
_CONDITION_SCRIPT = """
let value;
try {
  value = (%s
  );
} catch (e) {
  return {__vesk_wait: 'threw', error: String(e && e.message !== undefined ? e.message : e)};
}
if (!value) {
  return {__vesk_wait: 'falsy', value: String(value)};
}
if (typeof value === 'object' && typeof value.nodeType === 'number' && 'nodeName' in value) {
  // Only elements of this frame's document can be sent as references.
  return (value.ownerDocument === document && value.nodeType === 1) ? value : true;
}
try {
  JSON.stringify(value);
  return value;
} catch (_) {
  return true;
}
"""


class EventLog:
    """The events of one name that the page has seen since `events(name)`."""

    def __init__(self, case: "VeskTestCase", name: str):
        self.case = case
        self.name = name

    def records(self) -> list[Any]:
        """The details of the events so far (None for events without one)."""
        found = self.case.js(
            "const e = window.__vesk_test_events; return (e && e[arguments[0]]) || [];", self.name)
        return list(found)

    def clear(self) -> None:
        self.case.js("const e = window.__vesk_test_events; if (e) e[arguments[0]] = [];", self.name)

    def wait_for_count(self, count: int, timeout: float = 10.0) -> list[Any]:
        """Waits until at least `count` events arrived; returns all of them."""
        deadline = time.monotonic() + timeout
        while True:
            found = self.records()
            if len(found) >= count:
                return found
            if time.monotonic() >= deadline:
                raise self.case.failureException(
                    f"{len(found)} '{self.name}' event(s) after {timeout}s, wanted {count}: {found!r}")
            time.sleep(0.05)


class VeskTestCase(unittest.TestCase):
    app_args: ClassVar[Sequence[str]] = ("--automation",)
    extra_args: ClassVar[Sequence[str]] = ()
    dirs_key: ClassVar[str | None] = None
    startup_timeout: ClassVar[float] = 90.0
    skip_without_app: ClassVar[bool] = False

    driver: ClassVar[Driver | None] = None
    dirs: ClassVar[AppDirs | None] = None

    # -- the app -------------------------------------------------------------

    @classmethod
    def app_binary(cls) -> str | None:
        return os.environ.get(APP_ENV)

    @classmethod
    def setUpClass(cls) -> None:
        super().setUpClass()
        binary = cls.app_binary()
        if not binary or not os.access(binary, os.X_OK):
            message = f"no app to test at {binary!r} (set {APP_ENV})"
            if cls.skip_without_app:
                raise unittest.SkipTest(message)
            raise RuntimeError(message)
        if not os.environ.get("DISPLAY"):
            raise RuntimeError("no DISPLAY: run the tests through scripts/session.sh or scripts/test.sh")
        cls.addClassCleanup(cls._release_dirs)
        cls.addClassCleanup(cls.stop_app)
        cls.dirs = cls._dirs_for_class()
        cls.start_app()

    @classmethod
    def _dirs_for_class(cls) -> AppDirs:
        if cls.dirs_key is None:
            return AppDirs.create()
        if cls.dirs_key not in _shared_dirs:
            _shared_dirs[cls.dirs_key] = AppDirs.create()
        return _shared_dirs[cls.dirs_key]

    @classmethod
    def _release_dirs(cls) -> None:
        if cls.dirs is not None and cls.dirs_key is None:
            cls.dirs.remove()
        cls.dirs = None

    @classmethod
    def app_env(cls) -> dict[str, str]:
        """The environment the driver, and through it the app, runs with."""
        assert cls.dirs is not None
        env = dict(os.environ)
        env.update({
            "XDG_CONFIG_HOME": cls.dirs.config,
            "XDG_DATA_HOME": cls.dirs.data,
            "XDG_CACHE_HOME": cls.dirs.cache,
            "XDG_STATE_HOME": cls.dirs.state,
        })
        return env

    @classmethod
    def start_app(cls, extra_args: Sequence[str] | None = None) -> Driver:
        assert cls.dirs is not None
        args = list(cls.app_args) + list(cls.extra_args if extra_args is None else extra_args)
        driver = Driver(cls.app_binary() or "", args, env=cls.app_env(),
                        log_path=os.path.join(cls.dirs.root, "driver.log"),
                        startup_timeout=cls.startup_timeout)
        _live_drivers.add(driver)
        cls.driver = driver
        driver.start()
        return driver

    @classmethod
    def stop_app(cls) -> None:
        driver, cls.driver = cls.driver, None
        if driver is not None:
            driver.close()
            _live_drivers.discard(driver)

    def restart_app(self, extra_args: Sequence[str] | None = None, *,
                    fresh_dirs: bool = False) -> Driver:
        """Quits the app and starts it again, on the same folders unless `fresh_dirs`."""
        cls = type(self)
        cls.stop_app()
        if fresh_dirs:
            cls._release_dirs()
            cls.dirs = AppDirs.create()
            if cls.dirs_key is not None:
                _shared_dirs[cls.dirs_key] = cls.dirs
        return cls.start_app(extra_args)

    @property
    def wd(self) -> Driver:
        if self.driver is None:
            raise RuntimeError("the app is not running")
        return self.driver

    # -- page helpers --------------------------------------------------------

    def quick_handle(self) -> str | None:
        """The driver's handle of the quick chat page, if it is open; the
        driver stays on `self.workspace`."""
        for handle in self.wd.window_handles():
            if handle == self.workspace:
                continue
            self.wd.switch_to_window(handle)
            try:
                if self.js("return location.hash") == "#/quick":
                    return handle
            finally:
                self.wd.switch_to_window(self.workspace)
        return None

    def js(self, script: str, *args: Any, timeout: float = 30.0) -> Any:
        """Runs `script` (a function body; `return` gives the result) in the page."""
        return self.wd.execute(script, *args, timeout=timeout)

    def js_async(self, script: str, *args: Any, timeout: float = 30.0) -> Any:
        """Runs `script` with a callback as the last of `arguments`."""
        return self.wd.execute_async(script, *args, timeout=timeout)

    def call(self, handler: str, body: Any = None, timeout: float = 30.0) -> tuple[str, Any]:
        """Posts `body` to the page's message handler `handler` and waits for the
        reply: ("value", reply) or ("error", message)."""
        kind, value = self.wd.execute_async(_CALL_SCRIPT, handler, body, timeout=timeout)
        # WebDriver's clicks and keys are synthetic input, so while the
        # assistant acts (and for a moment after) computer use takes no change
        # of its settings: wait that moment out, as a person would.
        deadline = time.monotonic() + 8.0
        while (handler == "veskComputer" and kind == "error" and isinstance(value, str)
               and value.startswith(_SYNTHETIC_REFUSAL) and time.monotonic() < deadline):
            time.sleep(0.5)
            kind, value = self.wd.execute_async(_CALL_SCRIPT, handler, body, timeout=timeout)
        return kind, value

    def wait_for(self, js_condition: str, timeout: float = 10.0, interval: float = 0.1) -> Any:
        """Waits until the JavaScript expression `js_condition` is truthy in the page
        and returns its value. Errors thrown by the expression, and a page that is
        being replaced, count as not yet."""
        deadline = time.monotonic() + timeout
        last = "never evaluated"
        while True:
            try:
                result = self.wd.execute(_CONDITION_SCRIPT % js_condition, timeout=max(5.0, interval * 10))
                if isinstance(result, dict) and "__vesk_wait" in result:
                    last = result.get("error") or f"value {result.get('value')}"
                    if result["__vesk_wait"] == "threw":
                        last = f"threw {last}"
                else:
                    return result
            except WebDriverError as e:
                if e.error == "invalid session id":
                    raise
                last = str(e)
            if time.monotonic() >= deadline:
                raise self.failureException(
                    f"timed out after {timeout}s waiting for `{js_condition}` (last: {last})")
            time.sleep(interval)

    def open_settings_view(self, section: str = "general") -> tuple[str, str]:
        """Opens the settings window from the workspace page and returns the
        WebDriver handles (workspace, settings); the session stays on the workspace."""
        workspace = self.wd.window_handle()
        self.js("window.webkit.messageHandlers.veskWindow.postMessage({name: 'settings', value: arguments[0]})",
                section)
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            others = [h for h in self.wd.window_handles() if h != workspace]
            if others:
                self.wd.switch_to_window(others[0])
                self.wait_for("document.readyState === 'complete' && location.hash.startsWith('#/settings')",
                              timeout=20)
                self.wd.switch_to_window(workspace)
                return workspace, others[0]
            time.sleep(0.1)
        raise self.failureException("the settings window did not open")

    def events(self, name: str) -> EventLog:
        """Starts recording events of `name` dispatched on window (into
        window.__vesk_test_events[name]); the log reads them back."""
        self.js(_EVENTS_SCRIPT, name)
        return EventLog(self, name)
