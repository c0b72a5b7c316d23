"""Credentials in the desktop's Secret Service, end to end."""

import os
import subprocess
import time
import unittest

from vesk_e2e import VeskTestCase

READY = "document.readyState === 'complete' && location.href.startsWith('vesk://app/')"


class CredentialsTest(VeskTestCase):
    def setUp(self):
        self.wait_for(READY, timeout=30)

    def tearDown(self):
        # The keyring outlives the app: leave both slots empty for the next test.
        self.wd.switch_to_window(self.wd.window_handles()[-1])
        for handle in self.wd.window_handles():
            self.wd.switch_to_window(handle)
            if self.js("return location.hash") in ("", "#/"):
                break
        self.write("")
        self.write("", "background")

    def write(self, value, namespace=None):
        body = {"operation": "write", "value": value}
        if namespace is not None:
            body["namespace"] = namespace
        return self.call("veskCredentials", body)

    def read(self, namespace=None):
        body = {"operation": "read"}
        if namespace is not None:
            body["namespace"] = namespace
        return self.call("veskCredentials", body)

    def test_slots_read_write_and_delete(self):
        self.assertEqual(self.read(), ("value", ""))
        self.assertEqual(self.write("sign-in \u2713 \"quoted\""), ("value", True))
        self.assertEqual(self.read(), ("value", "sign-in \u2713 \"quoted\""))
        self.assertEqual(self.read("background"), ("value", ""))
        self.assertEqual(self.write("bg", "background"), ("value", True))
        self.assertEqual(self.read("background"), ("value", "bg"))
        self.assertEqual(self.write(""), ("value", True))
        self.assertEqual(self.read(), ("value", ""))
        self.assertEqual(self.read("background"), ("value", "bg"))
        self.assertEqual(self.write("", "background"), ("value", True))

    def test_size_limit_in_utf8_bytes(self):
        exact = "\u00e9" * 32768  # two bytes each: 65,536 bytes
        self.assertEqual(self.write(exact), ("value", True))
        self.assertEqual(self.write(exact + "x"), ("error", "Invalid credential operation"))
        self.assertEqual(self.read(), ("value", exact))
        self.assertEqual(self.write(""), ("value", True))

    def test_invalid_requests_change_nothing(self):
        self.assertEqual(self.write("kept"), ("value", True))
        cases = [
            ({"operation": "read", "namespace": "Background"}, "Invalid credential namespace"),
            ({"operation": "write", "value": "x", "namespace": "foreground"}, "Invalid credential namespace"),
            ({"operation": "write"}, "Invalid credential operation"),
            ({"operation": "erase"}, "Invalid credential operation"),
            ({}, "Invalid credential operation"),
        ]
        for body, error in cases:
            with self.subTest(body=body):
                self.assertEqual(self.call("veskCredentials", body), ("error", error))
        self.assertEqual(self.read(), ("value", "kept"))
        self.assertEqual(self.write(""), ("value", True))

    def test_a_write_from_settings_tells_the_workspace_only(self):
        workspace, settings = self.open_settings_view()
        workspace_log = self.events("vesk-credentials-changed")
        workspace_log.clear()
        self.wd.switch_to_window(settings)
        settings_log = self.events("vesk-credentials-changed")
        settings_log.clear()
        self.assertEqual(self.write("from settings"), ("value", True))
        self.assertEqual(self.read(), ("value", "from settings"))
        # A failed write or a read tells nobody.
        self.assertEqual(self.write("x" * 65537), ("error", "Invalid credential operation"))
        self.wd.switch_to_window(workspace)
        self.assertEqual(len(workspace_log.wait_for_count(1)), 1)
        self.assertEqual(self.read(), ("value", "from settings"))
        self.wd.switch_to_window(settings)
        self.assertEqual(settings_log.records(), [])
        self.assertEqual(self.write(""), ("value", True))
        self.wd.switch_to_window(workspace)
        self.assertEqual(len(workspace_log.wait_for_count(2)), 2)

    def test_the_sender_is_not_told_of_its_own_write(self):
        log = self.events("vesk-credentials-changed")
        log.clear()
        self.assertEqual(self.write("mine"), ("value", True))
        self.assertEqual(self.read(), ("value", "mine"))
        self.assertEqual(log.records(), [])
        self.assertEqual(self.write(""), ("value", True))

    def test_concurrent_mixed_requests_all_succeed_in_arrival_order(self):
        # Writes, deletes and reads on both slots, all in flight at once: a
        # keyring that works must never be reported as failing, and each slot
        # ends with the value of its last write.
        bodies = []
        for round_ in range(12):
            for namespace in (None, "background"):
                extra = {} if namespace is None else {"namespace": namespace}
                bodies.append({"operation": "write", "value": f"v{round_}", **extra})
                bodies.append({"operation": "read", **extra})
                bodies.append({"operation": "write", "value": "", **extra})
                bodies.append({"operation": "read", **extra})
                bodies.append({"operation": "write", "value": f"w{round_}", **extra})
        answers = self.js_async("""
            const done = arguments[arguments.length - 1];
            Promise.all(arguments[0].map(body =>
                window.webkit.messageHandlers.veskCredentials.postMessage(body)
                    .then(v => ['value', v], e => ['error', e.message]))).then(done);""", bodies, timeout=120)
        self.assertEqual(len(answers), len(bodies))
        failures = [(body, answer) for body, answer in zip(bodies, answers) if answer[0] != "value"]
        self.assertEqual(failures, [])
        # Within one slot the requests run in the order they were posted: each
        # read sees the write just before it.
        for index, (body, answer) in enumerate(zip(bodies, answers)):
            if body["operation"] == "read":
                self.assertEqual(answer, ["value", bodies[index - 1]["value"]], body)
        self.assertEqual(self.read(), ("value", "w11"))
        self.assertEqual(self.read("background"), ("value", "w11"))


class ProfileCredentialsTest(VeskTestCase):
    extra_args = ("--vesk-profile", "work")

    def test_profiles_never_share_a_slot(self):
        self.wait_for(READY, timeout=30)
        self.assertEqual(self.call("veskCredentials", {"operation": "write", "value": "work-token"}), ("value", True))
        self.restart_app([])
        self.wait_for(READY, timeout=30)
        self.assertNotEqual(self.call("veskCredentials", {"operation": "read"}), ("value", "work-token"))
        self.restart_app(["--vesk-profile", "home"])
        self.wait_for(READY, timeout=30)
        self.assertEqual(self.call("veskCredentials", {"operation": "read"}), ("value", ""))
        self.restart_app(["--vesk-profile", "work"])
        self.wait_for(READY, timeout=30)
        self.assertEqual(self.call("veskCredentials", {"operation": "read"}), ("value", "work-token"))
        self.assertEqual(self.call("veskCredentials", {"operation": "write", "value": ""}), ("value", True))


class LockedKeyringTest(VeskTestCase):
    """The keyring locked, and its unlock prompt dismissed by the person."""

    COLLECTION = "/org/freedesktop/secrets/collection/login"

    def secrets(self, method, *args):
        return subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.secrets", "--object-path",
                               "/org/freedesktop/secrets", "--method", f"org.freedesktop.Secret.Service.{method}",
                               *args], capture_output=True, text=True, timeout=20)

    def dismiss_prompt_during(self, body, password=None):
        """Posts `body` and answers the unlock prompt it raises: Escape, or the
        password when one is given."""
        self.js("""window.__locked = undefined;
            window.webkit.messageHandlers.veskCredentials.postMessage(arguments[0])
              .then(v => window.__locked = ['value', v], e => window.__locked = ['error', e.message]);""", body)
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "Unlock"], capture_output=True,
                                   text=True).stdout.split()
            if found:
                subprocess.run(["xdotool", "windowactivate", "--sync", found[0]], capture_output=True, timeout=10)
                if password is None:
                    subprocess.run(["xdotool", "key", "Escape"], capture_output=True, timeout=10)
                else:
                    subprocess.run(["xdotool", "type", "--delay", "20", password], capture_output=True, timeout=30)
                    subprocess.run(["xdotool", "key", "Return"], capture_output=True, timeout=10)
                break
            time.sleep(0.2)
        else:
            self.fail("no unlock prompt appeared")
        return tuple(self.wait_for("window.__locked", timeout=20))

    def test_a_dismissed_unlock_prompt_is_an_error_and_changes_nothing(self):
        self.wait_for(READY, timeout=30)
        self.assertEqual(self.call("veskCredentials", {"operation": "write", "value": "kept"}), ("value", True))
        log = self.events("vesk-credentials-changed")
        self.assertEqual(self.secrets("Lock", f"['{self.COLLECTION}']").returncode, 0)
        self.assertEqual(self.dismiss_prompt_during({"operation": "read"}),
                         ("error", "Cannot restore secure credentials"))
        self.assertEqual(self.dismiss_prompt_during({"operation": "write", "value": "replaced"}),
                         ("error", "Cannot save secure credentials"))
        self.assertEqual(log.records(), [])
        # Still there once the person unlocks the keyring.
        password = os.environ.get("VESK_SESSION_KEYRING_PASSWORD")
        if password is None:
            self.skipTest("the session did not say its keyring password")
        self.assertEqual(self.dismiss_prompt_during({"operation": "read"}, password), ("value", "kept"))
        self.assertEqual(self.call("veskCredentials", {"operation": "write", "value": ""}), ("value", True))


class NoSecretServiceTest(VeskTestCase):
    @classmethod
    def app_env(cls):
        env = super().app_env()
        # A session bus nobody listens on: no Secret Service at all.
        env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent/vesk-no-bus"
        return env

    def test_failures_reach_the_page_and_nothing_falls_back(self):
        self.wait_for(READY, timeout=30)
        log = self.events("vesk-credentials-changed")
        self.assertEqual(self.call("veskCredentials", {"operation": "read"}),
                         ("error", "Cannot restore secure credentials"))
        self.assertEqual(self.call("veskCredentials", {"operation": "write", "value": "secret-value"}),
                         ("error", "Cannot save secure credentials"))
        self.assertEqual(log.records(), [])
        # Nothing was written anywhere in the app's own folders.
        found = subprocess.run(["grep", "-rl", "secret-value", self.dirs.root], capture_output=True, text=True)
        self.assertEqual(found.stdout, "")


if __name__ == "__main__":
    unittest.main()
