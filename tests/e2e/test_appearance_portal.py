"""Appearance end to end with a desktop that has a settings portal (the
stand-in in tests/support/settings_portal.py on the private bus): the pages
follow the desktop's color-scheme live while the appearance is "system", a
forced "dark" or "light" holds against it, and only the shell's own choice
sends "vesk-appearance-changed"."""

import os
import subprocess
import time
import unittest

from vesk_e2e import READY, VeskTestCase

PORTAL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "settings_portal.py")
DARK = "matchMedia('(prefers-color-scheme: dark)').matches"
LIGHT = "!matchMedia('(prefers-color-scheme: dark)').matches"


class AppearancePortalTest(VeskTestCase):
    portal: subprocess.Popen | None = None

    @classmethod
    def setUpClass(cls):
        # The desktop prefers dark from before the app starts.
        cls.portal = subprocess.Popen(["/usr/bin/python3", PORTAL, "1"], stdin=subprocess.PIPE,
                                      stdout=subprocess.PIPE, text=True)
        cls.addClassCleanup(cls.stop_portal)
        if cls.portal.stdout.readline().strip() != "ready":
            raise RuntimeError("the settings portal stand-in did not start")
        super().setUpClass()
        cls.workspace = cls.driver.window_handle()

    @classmethod
    def stop_portal(cls):
        if cls.portal:
            cls.portal.stdin.close()
            cls.portal.wait(timeout=20)
            cls.portal.stdout.close()

    def desktop_scheme(self, value: int) -> None:
        """The person switches the desktop's style: the portal tells its
        listeners."""
        self.portal.stdin.write(f"color-scheme {value}\n")
        self.portal.stdin.flush()
        self.assertEqual(self.portal.stdout.readline().strip(), f"changed {value}")

    def post_appearance(self, value: str) -> None:
        self.js("window.webkit.messageHandlers.veskWindow.postMessage({name: 'appearance', value: arguments[0]})",
                value)

    def setUp(self):
        self.wd.switch_to_window(self.workspace)
        self.wait_for(READY, timeout=30)

    def test_a_the_page_follows_the_desktop_live(self):
        self.wait_for(DARK, timeout=20)  # read from the portal at launch
        seen = self.events("vesk-appearance-changed")
        for scheme, expected in ((2, LIGHT), (1, DARK), (0, LIGHT)):
            with self.subTest(scheme=scheme):
                self.desktop_scheme(scheme)
                # 0 is "no preference": the GTK theme's own, light in the session.
                self.wait_for(expected, timeout=10)
        # The desktop's own change is no choice of the shell: no event.
        time.sleep(0.3)
        self.assertEqual(seen.records(), [])

    def test_b_a_chosen_appearance_holds_against_the_desktop_until_system(self):
        _, settings = self.open_settings_view()
        seen = self.events("vesk-appearance-changed")
        self.desktop_scheme(1)
        self.wait_for(DARK, timeout=10)

        self.wd.switch_to_window(settings)
        self.post_appearance("light")
        self.wait_for(LIGHT, timeout=10)
        self.wd.switch_to_window(self.workspace)
        self.assertEqual(len(seen.wait_for_count(1)), 1)
        self.wait_for(LIGHT, timeout=10)
        # The desktop switches to dark and back: the chosen light stays.
        self.desktop_scheme(1)
        time.sleep(0.5)
        self.assertTrue(self.js("return " + LIGHT))

        # "system" from settings: the workspace hears of it and follows the
        # desktop again, live.
        self.wd.switch_to_window(settings)
        self.post_appearance("system")
        self.wd.switch_to_window(self.workspace)
        self.assertEqual(len(seen.wait_for_count(2)), 2)
        self.wait_for(DARK, timeout=10)
        self.desktop_scheme(2)
        self.wait_for(LIGHT, timeout=10)
        self.assertEqual(len(seen.records()), 2)


if __name__ == "__main__":
    unittest.main()
