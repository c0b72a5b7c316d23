"""Computer use through "veskComputer", end to end: who may run tools, the
switch, the size of a tool's input, a real screenshot of the session's
screen, the assistant's input kept off Vesk's own windows, and Stop ending
typing midway."""

import base64
import json
import os
import re
import subprocess
import tempfile
import time
import unittest

from vesk_e2e import VeskTestCase, geometry, wait_until

OWN_WINDOW = ("That place shows a window of Vesk itself, and the assistant may not operate Vesk. "
              "Ask the person to do it.")
BUILD = os.path.abspath(os.environ.get("VESK_BUILD_DIR",
                                       os.path.join(os.path.dirname(__file__), "..", "..", "build")))

READY = "document.readyState === 'complete' && location.href.startsWith('vesk://app/')"
SETTINGS_READY = "document.readyState === 'complete' && location.href.startsWith('vesk://app/#/settings')"


def jpeg_size(data: bytes) -> tuple[int, int]:
    """(width, height) from a JPEG's start-of-frame header."""
    if data[:2] != b"\xff\xd8":
        raise ValueError("not a JPEG")
    i = 2
    while i + 4 <= len(data):
        if data[i] != 0xFF:
            raise ValueError(f"no marker at {i}")
        marker = data[i + 1]
        if marker == 0xFF:  # fill byte
            i += 1
            continue
        length = int.from_bytes(data[i + 2:i + 4], "big")
        # SOF0..SOF15, leaving out DHT (C4), JPG (C8) and DAC (CC).
        if 0xC0 <= marker <= 0xCF and marker not in (0xC4, 0xC8, 0xCC):
            height = int.from_bytes(data[i + 5:i + 7], "big")
            width = int.from_bytes(data[i + 7:i + 9], "big")
            return width, height
        i += 2 + length
    raise ValueError("no start-of-frame header")


class ComputerUseTest(VeskTestCase):
    workspace_handle = None

    def setUp(self):
        if ComputerUseTest.workspace_handle is None:
            ComputerUseTest.workspace_handle = self.wd.window_handle()
        self.wd.switch_to_window(self.workspace_handle)
        self.wait_for(READY, timeout=30)

    def tearDown(self):
        self.wd.switch_to_window(self.workspace_handle)

    def computer(self, body):
        return self.call("veskComputer", body)

    def enable(self, on: bool):
        kind, state = self.computer({"operation": "enable", "value": "true" if on else "false"})
        self.assertEqual(kind, "value", state)
        self.assertIs(state["enabled"], on)
        return state

    def run_tool(self, tool, tool_input="{}"):
        return self.computer({"operation": "run", "tool": tool, "input": tool_input})

    def open_settings_view(self):
        """Opens the settings window and moves the session to its web view."""
        self.call("veskWindow", {"name": "settings"})
        deadline = time.monotonic() + 30
        while True:
            others = [h for h in self.wd.window_handles() if h != self.workspace_handle]
            if others:
                break
            if time.monotonic() > deadline:
                self.fail("the settings web view never appeared to the driver")
            time.sleep(0.1)
        self.wd.switch_to_window(others[0])
        self.wait_for(SETTINGS_READY, timeout=30)

    def test_a_fresh_install_reports_computer_use_off(self):
        kind, state = self.computer({"operation": "status"})
        self.assertEqual(kind, "value")
        self.assertEqual(set(state), {"enabled", "accessibility", "screen", "keepAwake", "blocked",
                                      "fullDiskAccess", "blockedFolders", "policy", "calendar", "location",
                                      "cutsOutBlockedApps", "route"})
        # The session under test has an X server with XTest and capture.
        self.assertEqual(state["route"], "x11")
        self.assertTrue(state["accessibility"])
        self.assertTrue(state["screen"])
        # X11 paints blocked apps' windows over, so screenshots never pause.
        self.assertIs(state["cutsOutBlockedApps"], True)
        self.assertIs(state["enabled"], False)
        self.assertEqual(state["policy"], "ask")

    def test_runs_are_refused_while_computer_use_is_off(self):
        self.enable(False)
        for tool in ("mac_screenshot", "mac_nothing"):
            with self.subTest(tool=tool):
                self.assertEqual(self.run_tool(tool), ("error", "Computer use is off on this Mac."))
        self.enable(True)
        self.assertEqual(self.run_tool("mac_nothing"), ("error", "Invalid computer use request"))
        self.enable(False)

    def test_tool_input_is_limited_to_16384_bytes(self):
        self.enable(True)
        try:
            head = '{"t":"'
            exact = head + "x" * (16384 - len(head) - 2) + '"}'
            self.assertEqual(len(exact.encode()), 16384)
            kind, reply = self.run_tool("mac_apps", exact)
            self.assertEqual(kind, "value", reply)
            self.assertIs(reply["ok"], True)
            self.assertEqual(reply["image"], "")
            over = head + "x" * (16385 - len(head) - 2) + '"}'
            self.assertEqual(self.run_tool("mac_apps", over), ("error", "Invalid computer use request"))
            # Bytes count, not characters.
            wide = head + "\u00e9" * ((16385 - len(head) - 2) // 2) + 'x"}'
            self.assertEqual(len(wide.encode()), 16385)
            self.assertEqual(self.run_tool("mac_apps", wide), ("error", "Invalid computer use request"))
        finally:
            self.enable(False)

    def test_a_screenshot_is_a_jpeg_at_most_1366_pixels_wide(self):
        self.enable(True)
        try:
            kind, reply = self.run_tool("mac_screenshot")
        finally:
            self.enable(False)
        self.assertEqual(kind, "value", reply)
        self.assertIs(reply["ok"], True, reply["text"])
        text = json.loads(reply["text"])
        width, height = jpeg_size(base64.b64decode(reply["image"], validate=True))
        self.assertLessEqual(width, 1366)
        self.assertEqual((text["width"], text["height"]), (width, height))
        # The session's screen is 1920 x 1080: scaled to 1366 wide, in proportion.
        self.assertEqual((width, height), (1366, 768))

    def test_the_settings_page_changes_switches_but_cannot_run_tools(self):
        log = self.events("vesk-computer-changed")
        self.open_settings_view()
        settings_log = self.events("vesk-computer-changed")
        kind, state = self.computer({"operation": "enable", "value": "true"})
        self.assertEqual(kind, "value", state)
        self.assertIs(state["enabled"], True)
        self.assertEqual(self.run_tool("mac_screenshot"),
                         ("error", "Only the workspace window runs computer use"))
        self.assertEqual(self.computer({"operation": "policy", "value": "deny"})[1]["policy"], "deny")
        self.assertEqual(settings_log.records(), [], "the sender hears of its change from its reply")

        self.wd.switch_to_window(self.workspace_handle)
        log.wait_for_count(2)
        self.assertEqual(self.computer({"operation": "policy", "value": "ask"})[1]["policy"], "ask")
        self.enable(False)
        self.wd.switch_to_window([h for h in self.wd.window_handles() if h != self.workspace_handle][0])
        settings_log.wait_for_count(2)

    def screenshot_scale(self) -> float:
        """Takes a screenshot (actions need one first) and returns the
        screenshot pixels per desktop pixel."""
        kind, reply = self.run_tool("mac_screenshot")
        self.assertEqual(kind, "value", reply)
        self.assertIs(reply["ok"], True, reply["text"])
        return json.loads(reply["text"])["width"] / 1920

    def test_a_tool_click_on_the_settings_window_is_refused_and_the_policy_stays(self):
        self.enable(True)
        try:
            self.assertEqual(self.computer({"operation": "status"})[1]["policy"], "ask")
            self.call("veskWindow", {"name": "settings", "value": "computer"})
            found = []
            self.assertTrue(wait_until(lambda: found.extend(subprocess.run(
                ["xdotool", "search", "--onlyvisible", "--name", "^Settings$"],
                capture_output=True, text=True, timeout=20).stdout.split()) or found, timeout=30),
                "no settings window on screen")
            self.assertTrue(wait_until(lambda: len(self.wd.window_handles()) > 1, timeout=30))
            self.wd.switch_to_window([h for h in self.wd.window_handles() if h != self.workspace_handle][0])
            self.wait_for("document.querySelector(\"label[for='policy-allow']\") && "
                          "document.querySelector('#policy-ask').checked", timeout=30)
            # "Just do it", where the person would click it on the desktop.
            left, top = self.js("const r = document.querySelector(\"label[for='policy-allow']\")"
                                ".getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2];")
            x, y, _, _ = geometry(found[0])
            self.wd.switch_to_window(self.workspace_handle)
            scale = self.screenshot_scale()
            kind, reply = self.run_tool("mac_action", json.dumps(
                {"action": "click", "x": (x + left) * scale, "y": (y + top) * scale}))
            self.assertEqual(kind, "value", reply)
            self.assertEqual(json.loads(reply["text"]), {"error": OWN_WINDOW, "ok": False})
            time.sleep(1)
            self.assertEqual(self.computer({"operation": "status"})[1]["policy"], "ask")
        finally:
            self.enable(False)

    def test_stop_ends_typing_midway(self):
        recorder = os.path.join(BUILD, "bin", "vesk_input_recorder")
        if not os.path.exists(recorder):
            self.skipTest("the input recorder is not built")
        self.enable(True)
        out = tempfile.NamedTemporaryFile(prefix="vesk-recorder-", suffix=".jsonl", delete=False)
        out.close()
        proc = subprocess.Popen([recorder, out.name], stdin=subprocess.PIPE, text=True)

        def lines():
            with open(out.name, encoding="utf-8") as f:
                return [json.loads(line) for line in f if line.strip()]

        def typed():
            texts = [e["text"] for e in lines() if e["event"] == "text"]
            return texts[-1] if texts else ""

        try:
            self.assertTrue(wait_until(lambda: any(e["event"] == "ready" for e in lines()), timeout=30),
                            "the recorder window never became ready")
            # The page's Stop: the loop's signal aborts while the run types.
            reply = self.js_async("""
                const done = arguments[arguments.length - 1];
                const stop = new AbortController();
                const call = {name: 'mac_action', arguments: JSON.stringify({action: 'type', text: 'x'.repeat(2000)})};
                window.VeskTools.run(call, stop.signal).then(done, (e) => done({error: String(e)}));
                setTimeout(() => stop.abort(), 300);
            """, timeout=60)
            self.assertIs(reply.get("ok"), False, reply)
            text = json.loads(reply["text"])["error"]
            match = re.fullmatch(r"The person stopped the assistant after (\d+) of 2000 characters were typed\.", text)
            self.assertIsNotNone(match, text)
            sent = int(match.group(1))
            self.assertLess(sent, 1500)
            # What was sent before the stop arrives; nothing after it.
            time.sleep(2)
            arrived = typed()
            self.assertLessEqual(len(arrived), sent)
            self.assertGreater(len(arrived), 0)
            self.assertEqual(set(arrived), {"x"})
        finally:
            self.enable(False)
            try:
                proc.communicate("quit\n", timeout=10)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
            os.unlink(out.name)


if __name__ == "__main__":
    unittest.main()
