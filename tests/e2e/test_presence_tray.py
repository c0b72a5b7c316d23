"""The tray item of the running app end to end: it registers with the
session's StatusNotifierWatcher, its menu holds the entries, and activating
"Quick chat" and "Show Vesk" through dbusmenu's Event method does what they
say."""

import re
import subprocess
import unittest

from vesk_e2e import READY, VeskTestCase, visible_windows, wait_until

WATCHER = "org.kde.StatusNotifierWatcher"


def gdbus_call(dest: str, path: str, method: str, *args: str) -> str:
    out = subprocess.run(["gdbus", "call", "--session", "--dest", dest, "--object-path", path,
                          "--method", method, "--", *args], capture_output=True, text=True, timeout=20)
    if out.returncode != 0:
        raise AssertionError(f"{method} failed: {out.stderr.strip()}")
    return out.stdout


def registered_items() -> list[str]:
    out = gdbus_call(WATCHER, "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties.Get",
                     WATCHER, "RegisteredStatusNotifierItems")
    return re.findall(r"'([^']+)'", out)


def own_item(pid: int) -> tuple[str, str] | None:
    """The (bus name, object path) of the tray item that process `pid`
    registered, or None."""
    for entry in registered_items():
        owner, _, path = entry.partition("/")
        found = gdbus_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus.GetConnectionUnixProcessID", owner)
        if re.search(rf"\b{pid}\b", found):
            return owner, "/" + path
    return None


def menu_entries(owner: str, menu: str) -> dict[str, int]:
    """The top-level entries of the item's menu, label to id; separators are
    left out."""
    layout = gdbus_call(owner, menu, "com.canonical.dbusmenu.GetLayout", "0", "-1", "[]")
    entries = {}
    for item_id, props in re.findall(r"<\((\d+), \{([^}]*)\}", layout):
        label = re.search(r"'label': <'([^']*)'>", props)
        if label and "'type': <'separator'>" not in props:
            entries[label.group(1)] = int(item_id)
    return entries


class TrayTest(VeskTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.workspace = cls.driver.window_handle()

    def setUp(self):
        self.wd.switch_to_window(self.workspace)
        self.wait_for(READY, timeout=30)
        self.pid = self.wd.app_pids()[0]
        self.assertTrue(wait_until(lambda: own_item(self.pid), 30),
                        f"the app's tray item never registered: {registered_items()}")
        owner, path = own_item(self.pid)
        menu = gdbus_call(owner, path, "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem", "Menu")
        self.owner = owner
        self.menu = re.search(r"objectpath '([^']+)'", menu).group(1)

    def click(self, label: str) -> None:
        entries = menu_entries(self.owner, self.menu)
        self.assertIn(label, entries)
        gdbus_call(self.owner, self.menu, "com.canonical.dbusmenu.Event",
                   str(entries[label]), "clicked", "<int32 0>", "uint32 0")


    def test_the_menu_holds_the_entries_in_order(self):
        layout = gdbus_call(self.owner, self.menu, "com.canonical.dbusmenu.GetLayout", "0", "-1", "[]")
        labels = re.findall(r"'label': <'([^']*)'>", layout)
        self.assertEqual(labels, ["Show Vesk", "Quick chat", "Quit Vesk"])
        self.assertEqual(layout.count("'type': <'separator'>"), 1, layout)
        # The separator stands between "Quick chat" and "Quit Vesk".
        self.assertLess(layout.index("'Quick chat'"), layout.index("separator"))
        self.assertLess(layout.index("separator"), layout.index("'Quit Vesk'"))

    def test_quick_chat_opens_the_panel_and_show_vesk_brings_the_workspace_back_over_it(self):
        shown = visible_windows(self.pid)
        self.assertEqual(len(shown), 1, shown)
        workspace = shown[0]
        subprocess.run(["xdotool", "windowminimize", workspace], check=True, timeout=20)
        self.assertTrue(wait_until(lambda: workspace not in visible_windows(self.pid), 20))

        self.click("Quick chat")
        self.assertTrue(wait_until(self.quick_handle, 30), "the quick chat panel never appeared")
        self.assertTrue(wait_until(lambda: visible_windows(self.pid), 20), "the quick chat panel is not on screen")
        panel = visible_windows(self.pid)[0]

        # "Show Vesk" brings the workspace back, and quick chat makes way.
        self.click("Show Vesk")
        self.assertTrue(wait_until(lambda: workspace in visible_windows(self.pid), 20),
                        "the workspace did not come back")
        self.assertTrue(wait_until(lambda: panel not in visible_windows(self.pid), 20),
                        "quick chat stayed over the workspace")

        # "Quick chat" toggles the kept panel: shown again, then hidden.
        self.click("Quick chat")
        self.assertTrue(wait_until(lambda: panel in visible_windows(self.pid), 20))
        self.click("Quick chat")
        self.assertTrue(wait_until(lambda: panel not in visible_windows(self.pid), 20))


if __name__ == "__main__":
    unittest.main()
