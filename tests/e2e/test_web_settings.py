"""The settings pages of the built-in web app, end to end: each section
changes its service through the page's own controls and reads the state back,
follows the changes other pages make, and shows a handler's error where it
happened. With VESK_SCREENSHOTS set to a folder, every section is also saved
there in light and dark, in English and Chinese, for a person to look at."""

import json
import os
import re
import subprocess
import time
import unittest

from vesk_e2e import VeskTestCase, wait_until
from webdriver import WebDriverError

READY = "document.readyState === 'complete' && location.href.startsWith('vesk://app/')"
SECTIONS = ["general", "computer", "connectors", "voice", "shortcuts", "updates", "provider", "about"]

# WebDriver's key values for the modifiers.
CONTROL, ALT, SHIFT, ESCAPE = "\ue009", "\ue00a", "\ue008", "\ue00c"

BLOCKED_FOLDER = "/srv/vesk-e2e-private"
EDITOR = "[Desktop Entry]\nType=Application\nName=Aardvark Notes\nExec=true\n"


class WebSettingsTest(VeskTestCase):
    workspace = None
    settings = None

    @classmethod
    def app_env(cls):
        env = super().app_env()
        # An app of known name that sorts first in the app chooser.
        apps = os.path.join(cls.dirs.data, "applications")
        os.makedirs(apps, exist_ok=True)
        with open(os.path.join(apps, "aardvark-notes.desktop"), "w", encoding="utf-8") as f:
            f.write(EDITOR)
        # Answers the person gave before, so no consent dialog waits.
        folder = os.path.join(cls.dirs.config, "vesk")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "consent.json"), "w", encoding="utf-8") as f:
            json.dump({"events": "allowed", "reminders": "denied", "location": "allowed"}, f)
        with open(os.path.join(folder, "settings.json"), "w", encoding="utf-8") as f:
            json.dump({"computerUse.blockedFolders": [BLOCKED_FOLDER]}, f)
        return env

    # -- windows ---------------------------------------------------------------

    def setUp(self):
        cls = type(self)
        if cls.workspace is None:
            cls.workspace = self.wd.window_handle()
        self.wd.switch_to_window(cls.workspace)
        self.wait_for(READY, timeout=30)

    def tearDown(self):
        if type(self).workspace in self.wd.window_handles():
            self.wd.switch_to_window(type(self).workspace)

    def open_settings(self, section):
        """Shows settings at `section` and moves the session into its view."""
        cls = type(self)
        self.wd.switch_to_window(cls.workspace)
        self.js("window.webkit.messageHandlers.veskWindow.postMessage({name: 'settings', value: arguments[0]})",
                section)
        if cls.settings not in self.wd.window_handles():
            cls.settings = None
            found = []

            def shown():
                for handle in self.wd.window_handles():
                    if handle == cls.workspace:
                        continue
                    self.wd.switch_to_window(handle)
                    if self.js("return location.hash").startswith("#/settings"):
                        found.append(handle)
                        return True
                return False

            self.assertTrue(wait_until(shown, 20), "the settings window did not open")
            cls.settings = found[0]
        self.wd.switch_to_window(cls.settings)
        self.wait_for("document.readyState === 'complete'", timeout=20)
        self.js("location.hash = '#/settings/' + arguments[0]", section)
        self.wait_for(f"document.querySelector('#section-{section}')", timeout=10)

    def to_workspace(self):
        self.wd.switch_to_window(type(self).workspace)

    def to_settings(self):
        self.wd.switch_to_window(type(self).settings)

    def click(self, selector):
        self.wd.click(self.wd.find_element(selector))

    def keys(self, *presses):
        """Presses each combination in turn: a tuple of keys held together."""
        actions = []
        for combo in presses:
            actions += [{"type": "keyDown", "value": k} for k in combo]
            actions += [{"type": "keyUp", "value": k} for k in reversed(combo)]
        self.wd._session("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": actions}]})
        self.wd._session("DELETE", "/actions")

    def error_in(self, selector):
        return self.js("const g = document.querySelector(arguments[0]);"
                       "const line = g && g.closest('.group').querySelector(':scope > .error-line');"
                       "return line ? line.textContent : null", selector)

    def computer(self, body):
        kind, state = self.call("veskComputer", body)
        self.assertEqual(kind, "value", state)
        return state

    # -- the sections ------------------------------------------------------------

    def test_the_keyboard_alone_moves_between_sections_and_records(self):
        self.open_settings("general")
        self.js("document.querySelector('#settings-nav-general').focus()")
        # Tab from one section link to the next, Enter opens it.
        self.keys(("\ue004",), ("\ue004",), ("\ue004",), ("\ue004",))
        self.assertEqual(self.js("return document.activeElement.id"), "settings-nav-shortcuts")
        self.assertNotEqual(self.js("return getComputedStyle(document.activeElement).outlineStyle"), "none")
        self.keys(("\ue007",))
        self.wait_for("document.querySelector('#section-shortcuts')")
        self.js("document.querySelector('#shortcut-quickChat-record').focus()")
        self.keys((" ",))
        self.wait_for("document.querySelector('#shortcut-quickChat-record').getAttribute('aria-pressed') === 'true'")
        self.keys((ESCAPE,))
        self.wait_for("document.querySelector('#shortcut-quickChat-record').getAttribute('aria-pressed') === 'false'")
        self.assertEqual(self.call("veskShortcut", {"operation": "read"})[1]["code"], 49)

    def test_a_every_section_shows_from_the_side_list_without_an_error(self):
        self.open_settings("general")
        for section in SECTIONS:
            with self.subTest(section=section):
                self.click(f"#settings-nav-{section}")
                self.wait_for(f"location.hash === '#/settings/{section}' && "
                              f"document.querySelector('#section-{section}')")
                self.assertEqual(self.js("return document.querySelector('.settings-nav a.active').dataset.section"),
                                 section)
                # Each section's first read has answered by now.
                time.sleep(0.3)
                self.assertEqual(self.js("return [...document.querySelectorAll('.error-line')]"
                                         ".map((e) => e.textContent)"), [])
        # An unknown section shows the general one.
        self.js("location.hash = '#/settings/nothing'")
        self.wait_for("document.querySelector('#section-general')")

    def test_voice_says_plainly_what_this_build_lacks_and_the_provider_likewise(self):
        self.open_settings("voice")
        self.wait_for("document.querySelector('#dictation-missing, #dictation-device option')")
        if not self.js("return document.querySelector('#dictation-missing')"):
            # Only the workspace and quick chat may dictate: the page sends
            # the person there instead of offering a start that is refused.
            self.assertIn("microphone button in the chat",
                          self.js("return document.querySelector('#dictation-where').textContent"))
            self.assertFalse(self.js("return Boolean(document.querySelector('#dictation-record'))"))
        else:
            self.assertEqual(self.js("return document.querySelector('#dictation-missing .notice').textContent"),
                             "Dictation is not available in this version of Vesk.")
        self.assertTrue(self.js("return Boolean(document.querySelector('#speech-play'))"))
        self.open_settings("provider")
        if not self.js("return Boolean(window.VeskProvider)"):
            self.assertEqual(self.js("return document.querySelector('#provider-missing').textContent"),
                             "The assistant is not available in this version of Vesk.")

    def test_the_computer_switch_policy_and_keep_awake_reach_the_handler_and_come_back(self):
        self.to_workspace()
        changed = self.events("vesk-computer-changed")
        changed.clear()
        self.open_settings("computer")
        self.wait_for("document.querySelector('#policy-ask').checked")
        self.assertFalse(self.js("return document.querySelector('#computer-enabled').checked"))
        self.click("#computer-enabled")
        self.click("label[for='policy-allow']")
        self.click("#computer-keep-awake")
        self.wait_for("document.querySelector('#computer-keep-awake').checked && "
                      "!document.querySelector('#section-computer input:disabled')")
        self.to_workspace()
        changed.wait_for_count(2)
        state = self.computer({"operation": "status"})
        self.assertEqual((state["enabled"], state["policy"], state["keepAwake"]), (True, "allow", True))
        # A change made elsewhere shows in the open page.
        self.computer({"operation": "enable", "value": "false"})
        self.computer({"operation": "policy", "value": "ask"})
        self.to_settings()
        self.wait_for("!document.querySelector('#computer-enabled').checked && "
                      "document.querySelector('#policy-ask').checked")
        self.click("#computer-keep-awake")
        self.wait_for("!document.querySelector('#computer-keep-awake').checked")
        self.to_workspace()
        self.assertIs(self.computer({"operation": "status"})["keepAwake"], False)

    def test_an_app_is_blocked_through_the_chooser_and_unblocked_from_the_list(self):
        self.open_settings("computer")
        self.wait_for("document.querySelector('#blocked-apps li.empty')")
        self.click("#block-app")
        dialog = []
        self.assertTrue(wait_until(lambda: dialog.extend(subprocess.run(
            ["xdotool", "search", "--onlyvisible", "--name", "Choose an Application"],
            capture_output=True, text=True).stdout.split()) or dialog, 20), "no app chooser")
        subprocess.run(["xdotool", "windowactivate", "--sync", dialog[0]], check=True, timeout=20)
        # Into the list, onto its first row ("Aardvark Notes"), and choose it.
        subprocess.run(["xdotool", "key", "--delay", "150", "Tab", "Home", "Return"], check=True, timeout=20)
        self.wait_for("document.querySelector('#blocked-apps li[data-id]')", timeout=20)
        self.assertEqual(self.js("return [...document.querySelectorAll('#blocked-apps li[data-id]')]"
                                 ".map((li) => [li.dataset.id, li.querySelector('.item-text').textContent])"),
                         [["aardvark-notes.desktop", "Aardvark Notes"]])
        self.to_workspace()
        self.assertEqual(self.computer({"operation": "status"})["blocked"],
                         [{"id": "aardvark-notes.desktop", "name": "Aardvark Notes"}])
        self.to_settings()
        self.click("#blocked-apps li[data-id] button")
        self.wait_for("document.querySelector('#blocked-apps li.empty')")
        self.to_workspace()
        self.assertEqual(self.computer({"operation": "status"})["blocked"], [])

    def test_a_stored_blocked_folder_is_listed_and_unblocked_from_the_page(self):
        # The folder chooser is not driven here: the folder was stored before start.
        self.open_settings("computer")
        self.wait_for("document.querySelector('#blocked-folders li[data-path]')")
        self.assertEqual(self.js("return [...document.querySelectorAll('#blocked-folders li[data-path]')]"
                                 ".map((li) => li.dataset.path)"), [BLOCKED_FOLDER])
        self.click("#blocked-folders li[data-path] button")
        self.wait_for("document.querySelector('#blocked-folders li.empty')")
        self.to_workspace()
        self.assertEqual(self.computer({"operation": "status"})["blockedFolders"], [])

    def test_connectors_switch_and_show_the_answers_given(self):
        self.open_settings("connectors")
        self.wait_for("document.querySelector('#connector-calendar-permission [data-state]')")
        states = self.js("return ['calendar', 'reminders', 'location'].map((c) => document.querySelector("
                         "'#connector-' + c + '-permission [data-state]').dataset.state)")
        self.assertEqual(states, ["allowed", "denied", "allowed"])
        self.click("#connector-calendar")
        self.click("#connector-location")
        self.wait_for("document.querySelector('#connector-calendar').checked && "
                      "document.querySelector('#connector-location').checked")
        self.to_workspace()
        state = self.computer({"operation": "status"})
        self.assertEqual((state["calendar"]["enabled"], state["location"]["enabled"]), (True, True))
        self.computer({"operation": "calendar-enable", "value": "false"})
        self.computer({"operation": "location-enable", "value": "false"})
        self.to_settings()
        self.wait_for("!document.querySelector('#connector-calendar').checked && "
                      "!document.querySelector('#connector-location').checked")

    def test_a_shortcut_is_recorded_by_pressing_it(self):
        self.open_settings("shortcuts")
        self.wait_for("document.querySelector('#shortcut-dictationToggle').dataset.code === '-1'")
        # Escape cancels and changes nothing.
        self.click("#shortcut-dictationToggle-record")
        self.keys((ESCAPE,))
        self.wait_for("document.querySelector('#shortcut-dictationToggle-record').getAttribute('aria-pressed')"
                      " === 'false'")
        # Shift alone is not enough: said on the spot, still recording.
        self.click("#shortcut-dictationToggle-record")
        self.keys((SHIFT, "k"))
        self.assertEqual(self.error_in("#shortcut-dictationToggle"), "Hold Ctrl, Alt or Super together with the key.")
        # Ctrl+Alt+K: key code 40, Control and Option.
        self.keys((CONTROL, ALT, "k"))
        self.wait_for("document.querySelector('#shortcut-dictationToggle').dataset.code === '40'")
        self.assertEqual(self.js("return document.querySelector('#shortcut-dictationToggle').textContent"),
                         "Ctrl + Alt + K")
        self.assertEqual(self.error_in("#shortcut-dictationToggle"), None)
        self.assertEqual(self.js("return document.querySelector('#shortcut-dictationToggle-state')"
                                 ".dataset.registered"), "true")
        self.assertEqual(self.call("veskShortcut", {"id": "dictationToggle", "operation": "read"}),
                         ("value", {"code": 40, "modifiers": 6144, "registered": True}))
        # The same keys for another shortcut: the handler's refusal shows there.
        self.click("#shortcut-dictationHold-record")
        self.keys((CONTROL, ALT, "k"))
        self.wait_for("document.querySelector('#shortcut-dictationHold').closest('.group')"
                      ".querySelector('.error-line')")
        self.assertEqual(self.error_in("#shortcut-dictationHold"), "Another Vesk shortcut already uses these keys.")
        self.assertEqual(self.error_in("#shortcut-dictationToggle"), None)
        self.assertEqual(self.call("veskShortcut", {"id": "dictationHold", "operation": "read"}),
                         ("value", {"code": -1, "modifiers": 0, "registered": False}))
        self.click("#shortcut-dictationToggle-reset")
        self.wait_for("document.querySelector('#shortcut-dictationToggle').dataset.code === '-1'")

    def test_appearance_is_applied_remembered_and_reaches_the_other_pages(self):
        self.to_workspace()
        seen = self.events("vesk-appearance-changed")
        seen.clear()
        self.open_settings("general")
        self.wait_for("document.querySelector('#appearance-system').checked")
        self.click("label[for='appearance-dark']")
        self.to_workspace()
        seen.wait_for_count(1)
        self.wait_for("matchMedia('(prefers-color-scheme: dark)').matches")
        self.assertEqual(self.js("return localStorage.getItem('vesk.appearance')"), "dark")
        self.to_settings()
        self.click("label[for='appearance-system']")
        self.to_workspace()
        seen.wait_for_count(2)
        self.wait_for("!matchMedia('(prefers-color-scheme: dark)').matches")

    def test_presence_switches_write_and_follow_the_other_pages(self):
        self.open_settings("general")
        self.wait_for("document.querySelector('#presence-floating').checked")
        self.assertEqual(self.js("return document.querySelector('#startup-state').textContent"),
                         "Vesk does not start by itself.")
        self.click("#presence-floating")
        self.wait_for("!document.querySelector('#presence-floating').checked && "
                      "!document.querySelector('#presence-floating').disabled")
        self.to_workspace()
        kind, state = self.call("veskPresence", {"operation": "read"})
        self.assertIs(state["floatingButton"], False)
        self.call("veskPresence", {"operation": "write", "key": "floatingButton", "value": "true"})
        self.call("veskPresence", {"operation": "write", "key": "menuBar", "value": "false"})
        self.to_settings()
        self.wait_for("document.querySelector('#presence-floating').checked && "
                      "!document.querySelector('#presence-menubar').checked")
        self.click("#presence-menubar")
        self.wait_for("document.querySelector('#presence-menubar').checked")
        self.click("#presence-startup")
        self.wait_for("document.querySelector('#startup-state').textContent === 'Vesk starts when you log in.'")
        self.assertTrue(os.path.exists(os.path.join(self.dirs.config, "autostart", "app.vesk.desktop.desktop")))
        self.click("#presence-startup")
        self.wait_for("document.querySelector('#startup-state').textContent === 'Vesk does not start by itself.'")

    def test_updates_show_the_phase_and_switch_automatic_updates(self):
        self.open_settings("updates")
        self.wait_for("document.querySelector('#update-phase').textContent !== ''")
        kind, state = self.call("veskUpdate", {"operation": "read"})
        self.assertEqual(self.js("return document.querySelector('.group[data-phase]').dataset.phase"), state["phase"])
        self.assertEqual(self.js("return document.querySelector('#update-automatic').checked"), state["automatic"])
        self.click("#update-automatic")
        self.wait_for(f"document.querySelector('#update-automatic').checked === {str(not state['automatic']).lower()}")
        self.assertIs(self.call("veskUpdate", {"operation": "read"})[1]["automatic"], not state["automatic"])
        self.click("#update-automatic")
        self.wait_for(f"document.querySelector('#update-automatic').checked === {str(state['automatic']).lower()}")
        # "Check for Updates…" opens settings and reveals this section.
        self.js("location.hash = '#/settings/general'")
        self.wait_for("document.querySelector('#section-general')")
        self.js("window.dispatchEvent(new Event('vesk-update-reveal'))")
        self.wait_for("document.querySelector('#section-updates')")

    def test_about_shows_the_shells_globals(self):
        self.open_settings("about")
        facts = self.js("return Object.fromEntries([...document.querySelectorAll('#about-facts dd')]"
                        ".map((d) => [d.dataset.fact, d.textContent]))")
        globals_ = self.js("return [window.__VESK_VERSION__, window.__VESK_DEVICE__.name, window.__VESK_SYSTEM__]")
        self.assertEqual([facts["version"], facts["device"], facts["system"]], globals_)

    def test_y_language_is_stored_for_the_shell_and_remembered_by_the_page(self):
        self.open_settings("general")
        self.js("const s = document.querySelector('#language'); s.value = 'zh-CN';"
                "s.dispatchEvent(new Event('change'))")
        path = os.path.join(self.dirs.config, "vesk", "settings.json")

        def stored():
            with open(path, encoding="utf-8") as f:
                return json.load(f).get("AppleLanguages")

        self.assertTrue(wait_until(lambda: stored() == ["zh-Hans"], 10))
        # Every page reloads; the choice shows again once settings is back.
        self.wait_for("document.readyState === 'complete' && document.querySelector('#language') && "
                      "document.querySelector('#language').value === 'zh-CN'", timeout=30)
        self.js("const s = document.querySelector('#language'); s.value = 'system';"
                "s.dispatchEvent(new Event('change'))")
        self.assertTrue(wait_until(lambda: stored() is None, 10))

    def test_z_reset_asks_first_and_then_restores_the_defaults(self):
        self.call("veskPresence", {"operation": "write", "key": "menuBar", "value": "false"})
        self.open_settings("general")
        self.click("#reset")
        self.wait_for("!document.querySelector('#reset-confirm').hidden")
        self.assertEqual(self.js("return document.activeElement.id"), "reset-cancel")
        self.keys((ESCAPE,))
        self.wait_for("document.querySelector('#reset-confirm').hidden")
        self.to_workspace()
        self.assertIs(self.call("veskPresence", {"operation": "read"})[1]["menuBar"], False)
        self.js("window.__vesk_before_reset = true")
        self.to_settings()
        self.click("#reset")
        try:
            self.click("#reset-now")
        except WebDriverError as e:
            # The window may close before the click is answered.
            if e.error != "no such window":
                raise
        self.assertTrue(wait_until(lambda: type(self).settings not in self.wd.window_handles(), 20))
        self.to_workspace()
        self.wait_for("document.readyState === 'complete' && !window.__vesk_before_reset", timeout=30)
        self.assertIs(self.call("veskPresence", {"operation": "read"})[1]["menuBar"], True)


class StringTablesTest(unittest.TestCase):
    def test_both_tables_hold_the_same_keys(self):
        path = os.path.join(os.path.dirname(__file__), "..", "..", "resources", "web", "js", "settings", "strings.js")
        with open(path, encoding="utf-8") as f:
            text = f.read()
        english, chinese = text.split("'zh-Hans': {")
        keys = lambda part: set(re.findall(r"^\s*'(settings\.[^']+)':", part, re.M))
        self.assertGreater(len(keys(english)), 100)
        self.assertEqual(keys(english), keys(chinese))


class SettingsLookTest(VeskTestCase):
    """Every section in both appearances, in this class's language: no raw
    string key, no English left in the Chinese pages' headings, no error."""
    language = "en_US"
    tag = "en"

    @classmethod
    def app_env(cls):
        env = super().app_env()
        # The desktop's language list, which the page's tables follow.
        env["LANGUAGE"] = cls.language
        return env

    def click(self, selector):
        self.wd.click(self.wd.find_element(selector))

    def save_window(self, path):
        """The settings window as the X server shows it. (WebKitWebDriver's
        own screenshot never answers for a page shorter than its view.)"""
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^(Settings|\u8bbe\u7f6e)$"],
                               capture_output=True, text=True, timeout=20).stdout.split()
        self.assertTrue(found, "no settings window on screen")
        subprocess.run(["import", "-window", found[0], path], check=True, timeout=60)

    def test_each_section_in_light_and_dark(self):
        workspace = self.wd.window_handle()
        self.wait_for(READY, timeout=30)
        _, settings = self.open_settings_view("general")
        folder = os.environ.get("VESK_SCREENSHOTS")
        for appearance in ("light", "dark"):
            self.wd.switch_to_window(workspace)
            self.js("window.webkit.messageHandlers.veskWindow.postMessage({name: 'appearance', value: arguments[0]})",
                    appearance)
            self.wd.switch_to_window(settings)
            self.wait_for(f"matchMedia('(prefers-color-scheme: dark)').matches === {str(appearance == 'dark').lower()}")
            for section in SECTIONS:
                with self.subTest(appearance=appearance, section=section):
                    self.js("location.hash = '#/settings/' + arguments[0]", section)
                    self.wait_for(f"document.querySelector('#section-{section}')")
                    time.sleep(0.4)
                    text = self.js("return document.querySelector('#settings').innerText")
                    self.assertNotIn("settings.", text)
                    self.assertEqual(self.js("return document.querySelectorAll('#settings .error-line').length"), 0)
                    if self.tag == "zh":
                        heads = self.js("return [...document.querySelectorAll('#settings h1, #settings h2, "
                                        "#settings .row-label')].map((e) => e.textContent)")
                        english = [h for h in heads if h and re.fullmatch(r"[ -~]+", h)
                                   and h not in ("Ctrl", "Alt", "Shift", "Super")]
                        self.assertEqual(english, [])
                    if folder:
                        os.makedirs(folder, exist_ok=True)
                        name = f"{self.tag}-{appearance}-{section}.png"
                        self.save_window(os.path.join(folder, name))
                        if self.js("window.scrollTo(0, document.body.scrollHeight); return scrollY > 0"):
                            time.sleep(0.3)
                            self.save_window(os.path.join(folder, name.replace(".png", "-end.png")))
                            self.js("window.scrollTo(0, 0)")
                        if section == "general":
                            self.click("#reset")
                            self.js("window.scrollTo(0, document.body.scrollHeight)")
                            time.sleep(0.3)
                            self.save_window(os.path.join(folder, name.replace(".png", "-confirm.png")))
                            self.click("#reset-cancel")
        self.wd.switch_to_window(workspace)
        self.js("window.webkit.messageHandlers.veskWindow.postMessage({name: 'appearance', value: 'system'})")


class SettingsLookChineseTest(SettingsLookTest):
    language = "zh_CN"
    tag = "zh"


if __name__ == "__main__":
    unittest.main()
