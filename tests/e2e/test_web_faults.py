"""What a person notices first on the assistant page and around its windows,
end to end: a provider saved in Settings reaches the open workspace at once,
an export names the file the person chose, the settings window is an
ordinary window that goes behind the workspace while quick chat stays above
both, and an answer that arrived while Settings had the focus is no longer
unread once the person is back on it."""

import json
import os
import subprocess
import time
import unittest

from model_server import ModelServer, text
from vesk_e2e import VeskTestCase, wait_until, workspace_window

READY = "document.readyState === 'complete' && location.href.startsWith('vesk://app/') && window.VeskWorkspace"


def run(*args: str) -> str:
    return subprocess.run(list(args), capture_output=True, text=True, timeout=20).stdout


def windows_named(pattern: str) -> list[str]:
    return [w for w in run("xdotool", "search", "--onlyvisible", "--name", pattern).split() if w]


def stacking() -> list[int]:
    """The managed windows from bottom to top, as the window manager stacks them."""
    out = run("xprop", "-root", "_NET_CLIENT_LIST_STACKING")
    return [int(x.strip(), 16) for x in out.split("#", 1)[1].split(",")] if "#" in out else []


def activate(window: str) -> None:
    subprocess.run(["xdotool", "windowactivate", "--sync", window], timeout=20)
    wait_until(lambda: run("xdotool", "getactivewindow").strip() == window, 10)


class WebFaultsTest(VeskTestCase):
    server: ModelServer
    workspace = None
    settings = None

    @classmethod
    def setUpClass(cls):
        cls.server = ModelServer().start()
        cls.addClassCleanup(cls.server.stop)
        super().setUpClass()

    def setUp(self):
        cls = type(self)
        if cls.workspace is None:
            cls.workspace = self.wd.window_handle()
        self.wd.switch_to_window(cls.workspace)
        self.wait_for(READY, timeout=30)
        self.wait_for("!VeskWorkspace.running()", timeout=20)
        self.pid = self.wd.app_pids()[0]

    def tearDown(self):
        self.wd.switch_to_window(type(self).workspace)

    # -- helpers ---------------------------------------------------------------

    def configure(self):
        config = {"kind": "openai", "baseUrl": self.server.base_url, "model": "test-model",
                  "timeoutSeconds": 20, "maxSteps": 20}
        self.js("localStorage.setItem('vesk.chat.provider', arguments[0])", json.dumps(config))

    def settings_view(self, section: str) -> str:
        """Shows settings at `section`; returns its X window. The session stays
        on the workspace."""
        cls = type(self)
        self.js("window.webkit.messageHandlers.veskWindow.postMessage({name: 'settings', value: arguments[0]})",
                section)
        if cls.settings not in self.wd.window_handles():
            self.assertTrue(wait_until(lambda: [h for h in self.wd.window_handles() if h != cls.workspace], 20),
                            "the settings window did not open")
            cls.settings = [h for h in self.wd.window_handles() if h != cls.workspace][0]
        self.wd.switch_to_window(cls.settings)
        self.wait_for("document.readyState === 'complete' && location.hash.startsWith('#/settings')", timeout=20)
        self.js("location.hash = '#/settings/' + arguments[0]", section)
        self.wait_for(f"document.querySelector('#section-{section}')", timeout=10)
        self.wd.switch_to_window(cls.workspace)
        self.assertTrue(wait_until(lambda: windows_named("^Settings$"), 10), "no Settings window is shown")
        return windows_named("^Settings$")[0]

    def welcome(self):
        return self.js("const w = document.querySelector('#chat-log .welcome');"
                       "return w && {text: w.textContent, button: !!w.querySelector('.open-provider')}")

    # -- tests -----------------------------------------------------------------

    def test_a_provider_saved_in_settings_reaches_the_workspace_at_once(self):
        self.js("localStorage.removeItem('vesk.chat.provider'); VeskWorkspace.newChat()")
        # The page's storage events need not cross views: the shell's page
        # event is what the workspace must hear.
        told = self.events("vesk-provider-changed")
        told.clear()
        self.assertTrue(self.welcome()["button"])
        settings = self.settings_view("provider")
        self.wd.switch_to_window(type(self).settings)
        self.wait_for("document.querySelector('#provider-form')", timeout=10)
        for field, value in (("#provider-address", self.server.base_url), ("#provider-model", "test-model")):
            box = self.wd.find_element(field)
            self.js("arguments[0].value = ''", box)
            self.wd.send_keys(box, value)
        self.wd.click(self.wd.find_element("#provider-save"))
        self.wait_for("document.querySelector('#provider-status').textContent === 'Saved.'", timeout=10)
        # Back on the workspace, as a person returns to it, nothing else reloaded.
        self.wd.switch_to_window(type(self).workspace)
        activate(workspace_window(self.pid))
        self.wait_for("document.querySelector('#chat-log .welcome') && "
                      "!document.querySelector('#chat-log .welcome .open-provider')", timeout=5)
        self.assertNotIn("Choose a model provider first", self.welcome()["text"])
        self.assertEqual(len(told.wait_for_count(1, timeout=5)), 1)
        self.assertTrue(settings)

    def test_an_export_names_the_file_the_person_chose(self):
        self.configure()
        self.js("VeskWorkspace.newChat()")
        self.server.play(text("Worth keeping."))
        self.wd.send_keys(self.wd.find_element("#chat-input"), "Keep this")
        self.wd.click(self.wd.find_element("#chat-send"))
        self.wait_for("!VeskWorkspace.running() && VeskWorkspace.current()", timeout=30)
        conv = self.js("return VeskWorkspace.current().id")
        target = os.path.join(self.dirs.root, "my own name.md")
        before = set(windows_named("^Export$"))
        item = f"#chat-list li[data-id='{conv}']"
        self.wd.click(self.wd.find_element(item + " .conv-open"))
        self.wd.click(self.wd.find_element(item + " .conv-export"))
        self.assertTrue(wait_until(lambda: set(windows_named("^Export$")) - before, 20), "no save dialog appeared")
        activate((set(windows_named("^Export$")) - before).pop())
        subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+a"], timeout=20)
        subprocess.run(["xdotool", "type", "--delay", "20", target], timeout=60)
        subprocess.run(["xdotool", "key", "Return"], timeout=20)
        note = self.wait_for("[...document.querySelectorAll('#chat-log .notice.ok')].map(n => n.textContent)"
                             ".find(t => t.includes('Exported'))", timeout=20)
        self.assertTrue(os.path.exists(target))
        self.assertIn("Exported to my own name.md", note)
        self.assertNotIn("Keep this.md", note)

    def test_settings_is_an_ordinary_window_behind_the_workspace_and_below_quick_chat(self):
        settings = self.settings_view("general")
        window_type = run("xprop", "-id", settings, "_NET_WM_WINDOW_TYPE")
        self.assertIn("_NET_WM_WINDOW_TYPE_NORMAL", window_type)
        # Still not one to minimise: the window manager is asked through the
        # Motif hints, listing the functions it offers (openbox keeps its own
        # minimise action whatever they say).
        hints = run("xprop", "-id", settings, "_MOTIF_WM_HINTS").split("=", 1)[1].split(",")
        flags, functions = int(hints[0], 16), int(hints[1], 16)
        self.assertTrue(flags & 1, "no functions are listed")
        self.assertFalse(functions & (1 | 8), f"all or minimise is offered: {functions:#x}")
        workspace = workspace_window(self.pid)
        activate(workspace)
        self.assertTrue(wait_until(lambda: stacking().index(int(workspace)) > stacking().index(int(settings)), 5),
                        f"Settings stays above the workspace: {stacking()}")

        # Quick chat on its shortcut, over both whichever comes forward.
        kind, state = self.call("veskShortcut", {"operation": "write", "code": "49", "modifiers": "6144"})
        self.assertEqual(state["registered"], True)
        known = {workspace, settings}
        subprocess.run(["xdotool", "key", "ctrl+alt+space"], check=True, timeout=20)

        def quick():
            return [w for w in run("xdotool", "search", "--onlyvisible", "--pid", str(self.pid)).split()
                    if w not in known and "vesk-floating-button" not in run("xprop", "-id", w, "WM_WINDOW_ROLE")
                    and int(w) in stacking()]
        self.assertTrue(wait_until(quick, 20), "the quick chat panel never appeared")
        panel = int(quick()[0])
        self.js("window.webkit.messageHandlers.veskWindow.postMessage({name: 'settings', value: 'general'})")
        time.sleep(0.5)
        # Opening settings from the workspace hides quick chat; bring it back
        # and put Settings forward under it.
        if not quick():
            subprocess.run(["xdotool", "key", "ctrl+alt+space"], check=True, timeout=20)
            self.assertTrue(wait_until(quick, 20))
            panel = int(quick()[0])
        subprocess.run(["xdotool", "windowraise", settings], timeout=20)
        time.sleep(0.3)
        order = stacking()
        self.assertGreater(order.index(panel), order.index(int(settings)), f"Settings covers quick chat: {order}")
        self.assertGreater(order.index(panel), order.index(int(workspace)))
        subprocess.run(["xdotool", "key", "ctrl+alt+space"], timeout=20)
        wait_until(lambda: not quick(), 10)

    def test_an_answer_read_after_settings_had_the_focus_is_no_longer_unread(self):
        self.configure()
        self.js("VeskWorkspace.newChat()")
        settings = self.settings_view("general")
        activate(settings)
        self.server.play(text("Answered while you were away."))
        # Sent by the page itself: the person is in Settings meanwhile.
        self.js("document.querySelector('#chat-input').value = 'While away';"
                "document.querySelector('#chat-composer').requestSubmit()")
        self.wait_for("!VeskWorkspace.running() && VeskWorkspace.current()", timeout=30)
        conv = self.js("return VeskWorkspace.current().id")
        self.assertTrue(self.js("return VeskWorkspace.current().unread"), "the answer was not marked unread")
        # The engine may tell the page that it has the focus before its window
        # is active, so that document.hasFocus() is still false in that
        # event, and nothing fires after it: the event alone must do.
        self.assertFalse(self.js("return document.hasFocus()"))
        self.js("window.dispatchEvent(new FocusEvent('focus'))")
        self.wait_for(f"!document.querySelector(\"#chat-list li[data-id='{conv}'] .dot\")", timeout=5)
        self.js("const c = VeskWorkspace.current(); c.unread = true; localStorage.setItem('vesk.chat.c.' + c.id, "
                "JSON.stringify(c))")
        # The person comes back to the workspace, where the conversation is open.
        activate(workspace_window(self.pid))
        self.wait_for(f"!document.querySelector(\"#chat-list li[data-id='{conv}'] .dot\")", timeout=5)
        self.assertFalse(self.js("return JSON.parse(localStorage.getItem('vesk.chat.c.' + arguments[0])).unread",
                                 conv))


if __name__ == "__main__":
    unittest.main()
