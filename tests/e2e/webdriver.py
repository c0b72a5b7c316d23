"""A small W3C WebDriver client for WebKitWebDriver, standard library only.

`Driver` starts `WebKitWebDriver --port=N` on a free loopback port and opens
one session whose browser is the given binary; `Driver.close()` ends the
session, the browser (and the web processes it started) and the driver, and
never raises. Every HTTP call carries a time-out.
"""

from __future__ import annotations

import base64
import json
import os
import shutil
import signal
import socket
import subprocess
import time
import urllib.error
import urllib.request
from typing import Any, Iterable, Sequence

ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf"
DEFAULT_HTTP_TIMEOUT = 30.0


def end_process(proc: subprocess.Popen, timeout: float) -> None:
    """Asks `proc` to end, and kills it when it has not ended within `timeout` seconds."""
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait(timeout=timeout)


class WebDriverError(Exception):
    """An error the driver answered with (`error` is the W3C error code)."""

    def __init__(self, error: str, message: str, status: int | None = None):
        super().__init__(f"{error}: {message}")
        self.error = error
        self.message = message
        self.status = status


class DriverStartError(RuntimeError):
    """The driver or the browser could not be started."""


# --- processes --------------------------------------------------------------

def _stat_fields(pid: int) -> list[str] | None:
    try:
        with open(f"/proc/{pid}/stat", "r", encoding="utf-8", errors="replace") as f:
            data = f.read()
    except OSError:
        return None
    # The command name sits in parentheses and may hold spaces.
    return data.rsplit(")", 1)[1].split()


def process_start_time(pid: int) -> int | None:
    fields = _stat_fields(pid)
    return int(fields[19]) if fields else None


def process_is_live(pid: int) -> bool:
    fields = _stat_fields(pid)
    return fields is not None and fields[0] not in ("Z", "X")


def descendants(root: int) -> list[int]:
    """Every live process below `root`, parents before children."""
    children: dict[int, list[int]] = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        fields = _stat_fields(int(entry))
        if fields:
            children.setdefault(int(fields[1]), []).append(int(entry))
    found: list[int] = []
    queue = [root]
    while queue:
        pid = queue.pop(0)
        for child in children.get(pid, []):
            found.append(child)
            queue.append(child)
    return found


def process_exe(pid: int) -> str | None:
    try:
        return os.path.realpath(os.readlink(f"/proc/{pid}/exe"))
    except OSError:
        return None


class ProcessRecord:
    """A process remembered with its start time, so a reused id is never hit."""

    def __init__(self, pid: int):
        self.pid = pid
        self.start = process_start_time(pid)

    def same_process_live(self) -> bool:
        return (self.start is not None and process_start_time(self.pid) == self.start
                and process_is_live(self.pid))

    def signal(self, sig: int) -> None:
        if self.same_process_live():
            try:
                os.kill(self.pid, sig)
            except ProcessLookupError:
                pass


def end_processes(records: Iterable[ProcessRecord], grace: float) -> None:
    """SIGTERM, up to `grace` seconds to exit, then SIGKILL."""
    records = list(records)
    for r in records:
        r.signal(signal.SIGTERM)
    deadline = time.monotonic() + grace
    while time.monotonic() < deadline and any(r.same_process_live() for r in records):
        time.sleep(0.05)
    for r in records:
        r.signal(signal.SIGKILL)
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline and any(r.same_process_live() for r in records):
        time.sleep(0.02)


def free_port() -> int:
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# --- the client -------------------------------------------------------------

class Driver:
    """One WebKitWebDriver process with (at most) one session."""

    def __init__(self, binary: str, args: Sequence[str] = ("--automation",), *,
                 env: dict[str, str] | None = None, log_path: str | None = None,
                 startup_timeout: float = 60.0, driver: str | None = None):
        self.binary = os.path.realpath(binary)
        self.args = list(args)
        self.env = dict(os.environ if env is None else env)
        self.log_path = log_path
        self.startup_timeout = startup_timeout
        self.driver_binary = driver or shutil.which("WebKitWebDriver") or "/usr/bin/WebKitWebDriver"
        self.process: subprocess.Popen | None = None
        self.session_id: str | None = None
        self.capabilities: dict[str, Any] = {}
        self.base_url = ""
        self._log_file = None
        self._known: dict[int, ProcessRecord] = {}

    # -- life cycle ----------------------------------------------------------

    def start(self) -> "Driver":
        """Starts the driver and a session; on failure everything is ended."""
        try:
            self._start_driver()
            self._new_session()
        except BaseException:
            self.close()
            raise
        return self

    def _start_driver(self) -> None:
        if not os.access(self.driver_binary, os.X_OK):
            raise DriverStartError(f"{self.driver_binary} is missing (package webkit2gtk-driver)")
        if self.log_path:
            self._log_file = open(self.log_path, "ab")
        out = self._log_file if self._log_file else subprocess.DEVNULL
        last_error = ""
        for _ in range(3):
            port = free_port()
            self.base_url = f"http://127.0.0.1:{port}"
            self.process = subprocess.Popen(
                [self.driver_binary, f"--port={port}"], env=self.env,
                stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
            deadline = time.monotonic() + 20
            while time.monotonic() < deadline:
                if self.process.poll() is not None:
                    last_error = f"WebKitWebDriver exited with {self.process.returncode}"
                    break
                try:
                    status = self._request("GET", "/status", timeout=2)
                    if status.get("ready") is not None:
                        return
                except (OSError, WebDriverError, ValueError):
                    pass
                time.sleep(0.05)
            else:
                last_error = "WebKitWebDriver did not answer on its port"
            self._stop_driver_process()
        raise DriverStartError(last_error + self.log_tail())

    def _new_session(self) -> None:
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": self.binary, "args": self.args}}}}
        try:
            value = self._request("POST", "/session", caps, timeout=self.startup_timeout)
        except (WebDriverError, OSError) as e:
            raise DriverStartError(f"no session with {self.binary}: {e}{self.log_tail()}") from e
        self.session_id = value["sessionId"]
        self.capabilities = value.get("capabilities", {})
        self._remember_processes()

    def _remember_processes(self) -> None:
        if self.process:
            for pid in descendants(self.process.pid):
                if pid not in self._known:
                    self._known[pid] = ProcessRecord(pid)

    def app_pids(self) -> list[int]:
        """Live processes below the driver that run the browser binary."""
        self._remember_processes()
        return [pid for pid, rec in self._known.items()
                if rec.same_process_live() and process_exe(pid) == self.binary]

    def close(self, grace: float = 5.0) -> None:
        """Ends the session, the browser, its helpers and the driver. Never raises."""
        try:
            self._remember_processes()
        except OSError:
            pass
        if self.session_id and self.process and self.process.poll() is None:
            try:
                self._request("DELETE", f"/session/{self.session_id}",
                              timeout=max(2.0, min(10.0, grace * 2)))
            except Exception:
                pass
        self.session_id = None
        # Give the browser a moment to quit by itself after the session ends.
        records = list(self._known.values())
        deadline = time.monotonic() + grace
        while time.monotonic() < deadline and any(r.same_process_live() for r in records):
            time.sleep(0.05)
        end_processes(records, grace=3.0)
        self._stop_driver_process()
        self._known.clear()
        if self._log_file:
            self._log_file.close()
            self._log_file = None

    def _stop_driver_process(self) -> None:
        proc, self.process = self.process, None
        if proc:
            end_process(proc, 5)

    def log_tail(self, lines: int = 40) -> str:
        if not self.log_path or not os.path.exists(self.log_path):
            return ""
        if self._log_file:
            self._log_file.flush()
        with open(self.log_path, "r", encoding="utf-8", errors="replace") as f:
            tail = f.readlines()[-lines:]
        return "\n--- driver and app output ---\n" + "".join(tail) if tail else ""

    def __enter__(self) -> "Driver":
        return self.start()

    def __exit__(self, *exc) -> None:
        self.close()

    # -- HTTP ----------------------------------------------------------------

    def _request(self, method: str, path: str, body: Any = None,
                 timeout: float = DEFAULT_HTTP_TIMEOUT) -> Any:
        data = None
        if method == "POST":
            data = json.dumps({} if body is None else body).encode("utf-8")
        req = urllib.request.Request(self.base_url + path, data=data, method=method,
                                     headers={"Content-Type": "application/json; charset=utf-8"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as resp:
                payload = resp.read()
                status = resp.status
        except urllib.error.HTTPError as e:
            payload = e.read()
            status = e.code
        try:
            decoded = json.loads(payload.decode("utf-8")) if payload else {}
        except ValueError:
            raise WebDriverError("unknown error", f"HTTP {status}: {payload[:200]!r}", status)
        value = decoded.get("value") if isinstance(decoded, dict) else None
        if status >= 400:
            value = value if isinstance(value, dict) else {}
            raise WebDriverError(value.get("error", "unknown error"),
                                 value.get("message", f"HTTP {status}"), status)
        return value

    def _session(self, method: str, path: str, body: Any = None,
                 timeout: float = DEFAULT_HTTP_TIMEOUT) -> Any:
        if not self.session_id:
            raise WebDriverError("invalid session id", "no session")
        return self._request(method, f"/session/{self.session_id}{path}", body, timeout)

    # -- commands ------------------------------------------------------------

    def set_timeouts(self, *, script: float | None = None, page_load: float | None = None,
                     implicit: float | None = None) -> None:
        body = {}
        if script is not None:
            body["script"] = int(script * 1000)
        if page_load is not None:
            body["pageLoad"] = int(page_load * 1000)
        if implicit is not None:
            body["implicit"] = int(implicit * 1000)
        self._session("POST", "/timeouts", body)

    def navigate(self, url: str, timeout: float = 60.0) -> None:
        self._session("POST", "/url", {"url": url}, timeout=timeout)

    def current_url(self) -> str:
        return self._session("GET", "/url")

    def title(self) -> str:
        return self._session("GET", "/title")

    def execute(self, script: str, *args: Any, timeout: float = DEFAULT_HTTP_TIMEOUT) -> Any:
        """Runs `script` as a function body; its `return` value comes back."""
        return self._session("POST", "/execute/sync", {"script": script, "args": list(args)},
                             timeout=timeout)

    def execute_async(self, script: str, *args: Any, timeout: float = DEFAULT_HTTP_TIMEOUT) -> Any:
        """Runs `script` with a callback as its last argument; the value passed to it
        comes back. `timeout` is both the script time-out and the HTTP time-out."""
        self.set_timeouts(script=timeout)
        return self._session("POST", "/execute/async", {"script": script, "args": list(args)},
                             timeout=timeout + 10)

    def find_element(self, selector: str, using: str = "css selector") -> dict:
        return self._session("POST", "/element", {"using": using, "value": selector})

    def find_elements(self, selector: str, using: str = "css selector") -> list[dict]:
        return self._session("POST", "/elements", {"using": using, "value": selector})

    @staticmethod
    def element_id(element: dict) -> str:
        return element[ELEMENT_KEY]

    def click(self, element: dict) -> None:
        self._session("POST", f"/element/{self.element_id(element)}/click")

    def element_text(self, element: dict) -> str:
        return self._session("GET", f"/element/{self.element_id(element)}/text")

    def send_keys(self, element: dict, text: str) -> None:
        self._session("POST", f"/element/{self.element_id(element)}/value", {"text": text})

    def switch_to_frame(self, element: dict | int | None) -> None:
        """Into an iframe (an element or an index), or to the top with None."""
        self._session("POST", "/frame", {"id": element})

    def switch_to_parent_frame(self) -> None:
        self._session("POST", "/frame/parent")

    def window_handle(self) -> str:
        return self._session("GET", "/window")

    def window_handles(self) -> list[str]:
        return self._session("GET", "/window/handles")

    def switch_to_window(self, handle: str) -> None:
        self._session("POST", "/window", {"handle": handle})

    def screenshot_png(self) -> bytes:
        return base64.b64decode(self._session("GET", "/screenshot", timeout=60))

    def delete_session(self) -> None:
        if self.session_id:
            try:
                self._session("DELETE", "", timeout=10)
            finally:
                self.session_id = None
