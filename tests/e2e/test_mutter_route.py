"""The built app on a GNOME (mutter) Wayland session, end to end: it runs as a
Wayland client of the session's headless mutter, "veskComputer" reports the
GNOME route with the screen and input available, and a screenshot tool run
returns the pixels of a Wayland window of known colours.

Runs in a session that scripts/session.sh starts with --wayland mutter (the
test's name says so to CMake)."""

from __future__ import annotations

import base64
import json
import os
import subprocess
import unittest

from test_computer import jpeg_size
from test_wayland import process_environment
from vesk_e2e import VeskTestCase, wait_until

READY = "document.readyState === 'complete' && location.href.startsWith('vesk://app/')"


def pixel(jpeg: bytes, x: int, y: int) -> tuple[int, int, int]:
    """The (red, green, blue) of one pixel of a JPEG, read by ImageMagick."""
    out = subprocess.run(["convert", "jpg:-", "-format", f"%[fx:int(255*p{{{x},{y}}}.r)],"
                          f"%[fx:int(255*p{{{x},{y}}}.g)],%[fx:int(255*p{{{x},{y}}}.b)]", "info:-"],
                         input=jpeg, capture_output=True, timeout=30, check=True).stdout.decode()
    r, g, b = (int(v) for v in out.strip().split(","))
    return r, g, b


def near(got: tuple[int, int, int], want: tuple[int, int, int]) -> bool:
    return all(abs(a - b) < 48 for a, b in zip(got, want))


class MutterRouteTest(VeskTestCase):
    pattern: subprocess.Popen | None = None

    @classmethod
    def setUpClass(cls) -> None:
        if os.environ.get("XDG_SESSION_TYPE") != "wayland" or not os.environ.get("WAYLAND_DISPLAY"):
            raise unittest.SkipTest("needs scripts/session.sh --wayland mutter")
        super().setUpClass()

    @classmethod
    def app_env(cls) -> dict[str, str]:
        env = super().app_env()
        # Only the compositor: an X server within reach would let a fallback
        # to X11 pass unnoticed.
        env.pop("DISPLAY", None)
        env.pop("XAUTHORITY", None)
        env["GDK_BACKEND"] = "wayland"
        return env

    def setUp(self) -> None:
        type(self).workspace = getattr(type(self), "workspace", None) or self.wd.window_handle()
        self.wd.switch_to_window(self.workspace)
        self.wait_for(READY, timeout=30)

    def computer(self, body):
        return self.call("veskComputer", body)

    def test_the_app_runs_as_a_wayland_client_of_mutter(self):
        pids = self.wd.app_pids()
        self.assertEqual(len(pids), 1, pids)
        env = process_environment(pids[0])
        self.assertNotIn("DISPLAY", env)
        self.assertEqual(env.get("WAYLAND_DISPLAY"), os.environ["WAYLAND_DISPLAY"])

    def test_the_state_names_the_gnome_route_with_screen_and_input(self):
        kind, state = self.computer({"operation": "status"})
        self.assertEqual(kind, "value", state)
        self.assertEqual(state["route"], "gnome")
        self.assertIs(state["screen"], True)
        self.assertIs(state["accessibility"], True)

    def test_a_screenshot_returns_the_windows_pixels(self):
        kind, state = self.computer({"operation": "enable", "value": "true"})
        self.assertEqual(kind, "value", state)
        build = os.environ["VESK_BUILD_DIR"]
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "XAUTHORITY")}
        env["GDK_BACKEND"] = "wayland"
        pattern = subprocess.Popen([os.path.join(build, "bin", "vesk_wayland_pattern"), "0"], env=env,
                                   stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
        self.addCleanup(lambda: (pattern.kill(), pattern.wait(), pattern.stdout.close()))
        self.assertTrue(pattern.stdout.readline().startswith(b"ready"))
        kind, reply = self.computer({"operation": "run", "tool": "mac_screenshot", "input": "{}"})
        self.assertEqual(kind, "value", reply)
        self.assertIs(reply["ok"], True, reply)
        text = json.loads(reply["text"])
        self.assertEqual((text["width"], text["height"]), (1280, 800))
        jpeg = base64.b64decode(reply["image"], validate=True)
        self.assertEqual(jpeg_size(jpeg), (1280, 800))
        for (x, y), colour in (((320, 200), (255, 0, 0)), ((960, 200), (0, 255, 0)),
                               ((320, 600), (0, 0, 255)), ((960, 600), (255, 255, 255))):
            with self.subTest(x=x, y=y):
                got = pixel(jpeg, x, y)
                self.assertTrue(near(got, colour), f"{got} at {x},{y}")


if __name__ == "__main__":
    unittest.main()
