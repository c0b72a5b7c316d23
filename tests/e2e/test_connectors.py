"""The local connectors through "veskComputer", end to end: the calendar
tool reading the session's Evolution Data Server, its switches and checks,
and location failing cleanly where no location service answers."""

import json
import os
import subprocess
import time
import unittest

from vesk_e2e import VeskTestCase

READY = "document.readyState === 'complete' && location.href.startsWith('vesk://app/')"

SOURCE_UID = "vesk-e2e-calendar"

CALENDAR = "\r\n".join([
    "BEGIN:VCALENDAR", "VERSION:2.0", "PRODID:-//Vesk e2e//EN",
    "BEGIN:VEVENT", "UID:review@vesk.e2e", "DTSTAMP:20250101T000000Z",
    "DTSTART;TZID=Europe/Berlin:20250305T100000", "DTEND;TZID=Europe/Berlin:20250305T113000",
    "SUMMARY:Design review", "LOCATION:Room 4/2", "END:VEVENT",
    "BEGIN:VEVENT", "UID:weekly@vesk.e2e", "DTSTAMP:20250101T000000Z",
    "DTSTART:20250303T080000Z", "DTEND:20250303T083000Z", "RRULE:FREQ=WEEKLY;COUNT=3",
    "SUMMARY:Standup", "DESCRIPTION:" + "n" * 600, "END:VEVENT",
    "BEGIN:VTODO", "UID:todo@vesk.e2e", "DTSTAMP:20250101T000000Z", "SUMMARY:File taxes",
    "DUE:20250310T090000Z", "PRIORITY:3", "END:VTODO",
    "END:VCALENDAR", ""])


def add_calendar_source() -> None:
    """Registers a local calendar with the session's source registry."""
    data = os.environ["XDG_DATA_HOME"]
    folder = os.path.join(data, "evolution", "calendar", SOURCE_UID)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "calendar.ics"), "w", encoding="utf-8") as f:
        f.write(CALENDAR)
    keyfile = ("[Data Source]\nDisplayName=E2E\nEnabled=true\nParent=local-stub\n\n"
               "[Calendar]\nBackendName=local\n")
    argument = "{%s: %s}" % (json.dumps(SOURCE_UID), json.dumps(keyfile))
    subprocess.run(["gdbus", "call", "--session", "--dest", "org.gnome.evolution.dataserver.Sources5",
                    "--object-path", "/org/gnome/evolution/dataserver/SourceManager",
                    "--method", "org.gnome.evolution.dataserver.SourceManager.CreateSources", argument],
                   check=True, capture_output=True, timeout=30)


class ConnectorsTest(VeskTestCase):
    @classmethod
    def setUpClass(cls):
        add_calendar_source()
        super().setUpClass()

    @classmethod
    def app_env(cls):
        env = super().app_env()
        # Dates are written on the desktop's clock; fix it for the byte checks.
        env["TZ"] = "Europe/Berlin"
        # The person already said yes to everything (the dialog is not driven
        # here); answers live beside the settings file.
        folder = os.path.join(cls.dirs.config, "vesk")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "consent.json"), "w", encoding="utf-8") as f:
            json.dump({"events": "allowed", "reminders": "allowed", "location": "allowed"}, f)
        # No GeoClue answers on this bus: location must fail, not hang.
        env["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=" + os.path.join(cls.dirs.root, "no-system-bus")
        return env

    def setUp(self):
        self.wait_for(READY, timeout=30)

    def computer(self, body, timeout=30.0):
        return self.call("veskComputer", body, timeout=timeout)

    def run_tool(self, tool, tool_input="{}"):
        return self.computer({"operation": "run", "tool": tool, "input": tool_input}, timeout=60.0)

    def switch(self, operation, on):
        kind, state = self.computer({"operation": operation, "value": "true" if on else "false"})
        self.assertEqual(kind, "value", state)
        return state

    def test_1_switches_are_off_and_answers_are_read(self):
        kind, state = self.computer({"operation": "status"})
        self.assertEqual(kind, "value", state)
        self.assertEqual(state["calendar"], {"enabled": False, "events": "allowed",
                                             "remindersEnabled": False, "reminders": "allowed"})
        self.assertEqual(state["location"], {"enabled": False, "permission": "allowed"})
        self.assertEqual(self.run_tool("mac_calendar", '{"kind":"events"}'),
                         ("error", "Calendar is off on this Mac."))
        self.assertEqual(self.run_tool("mac_location"), ("error", "Location is off on this Mac."))

    def test_2_events_are_read_from_the_store(self):
        self.switch("calendar-enable", True)
        kind, reply = self.run_tool(
            "mac_calendar", '{"kind":"events","from":"2025-03-05","to":"2025-03-06","query":"review"}')
        self.assertEqual(kind, "value", reply)
        self.assertEqual(reply["image"], "")
        self.assertTrue(reply["ok"], reply)
        self.assertEqual(reply["text"],
                         '{"from":"2025-03-05T00:00:00+01:00","items":[{"all_day":false,"calendar":"E2E",'
                         '"end":"2025-03-05T11:30:00+01:00","location":"Room 4\\/2",'
                         '"start":"2025-03-05T10:00:00+01:00","title":"Design review"}],"kind":"events",'
                         '"time_zone":"Europe\\/Berlin","to":"2025-03-06T00:00:00+01:00","total":1}')

        kind, reply = self.run_tool("mac_calendar", '{"kind":"events","from":"2025-03-01","to":"2025-03-31",'
                                                    '"query":"standup","limit":2}')
        doc = json.loads(reply["text"])
        self.assertEqual(doc["total"], 3)  # the weekly series, expanded
        self.assertEqual(len(doc["items"]), 2)
        self.assertEqual(doc["items"][1]["start"], "2025-03-10T09:00:00+01:00")
        self.assertEqual(len(doc["items"][0]["notes"]), 500)

    def test_3_bad_input_reads_nothing_and_says_why(self):
        self.switch("calendar-enable", True)
        cases = [
            ('{"kind":"Events"}', "kind must be events or reminders."),
            ('{"kind":"events","from":""}', "from and to must be ISO 8601 dates."),
            ('{"kind":"events","from":"2025-01-01","to":"2025-04-04"}',
             "The range must end after it starts and span at most 92 days."),
        ]
        for tool_input, message in cases:
            kind, reply = self.run_tool("mac_calendar", tool_input)
            self.assertEqual(kind, "value", reply)
            self.assertEqual(reply["text"], json.dumps({"error": message, "ok": False}, separators=(",", ":")),
                             tool_input)
        self.assertEqual(self.run_tool("mac_calendar", "[]"), ("error", "Invalid calendar request"))
        self.assertEqual(self.run_tool("mac_calendar", '{"kind":"reminders"}'),
                         ("error", "Reminders are off on this Mac."))

    def test_4_location_without_a_service_fails_without_hanging(self):
        self.switch("location-enable", True)
        kind, reply = self.run_tool("mac_location")
        self.assertEqual(kind, "value", reply)
        self.assertEqual(reply, {"ok": False, "image": "",
                                 "text": '{"error":"macOS could not find this Mac\'s location right now.",'
                                         '"ok":false}'})


def vesk_windows() -> set[str]:
    """The visible windows of the app under test."""
    exe = os.path.realpath(os.environ["VESK_APP"])
    found: set[str] = set()
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            if os.readlink(f"/proc/{name}/exe") != exe:
                continue
        except OSError:
            continue
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", name],
                             capture_output=True, text=True).stdout
        found.update(out.split())
    return found


class ConsentDialogTest(VeskTestCase):
    """The person is asked in the app's own dialog, answered with the keyboard
    as a person would; the answer is kept."""

    def setUp(self):
        self.wait_for(READY, timeout=30)

    def ask_and_answer(self, body, keys):
        before = vesk_windows()
        self.js("window.__asked = null; vesk.call('veskComputer', arguments[0]).then("
                "r => window.__asked = ['value', r], e => window.__asked = ['error', String(e)])", body)
        deadline = time.monotonic() + 20
        dialog = None
        while dialog is None and time.monotonic() < deadline:
            new = vesk_windows() - before
            dialog = next(iter(new), None)
            time.sleep(0.1)
        self.assertIsNotNone(dialog, "no dialog showed")
        title = subprocess.run(["xdotool", "getwindowname", dialog], capture_output=True, text=True).stdout
        self.assertEqual(title.strip(), "Vesk")
        subprocess.run(["xdotool", "windowactivate", "--sync", dialog], check=True, timeout=10)
        subprocess.run(["xdotool", "key", "--clearmodifiers", *keys], check=True, timeout=10)
        kind, state = self.wait_for("window.__asked", timeout=20)
        self.assertEqual(kind, "value", state)
        self.assertTrue(wait_for_gone(dialog), "the dialog stayed")
        return state

    def test_answers_are_asked_once_and_kept(self):
        kind, state = self.call("veskComputer", {"operation": "status"})
        self.assertEqual((state["calendar"]["events"], state["location"]["permission"]), ("not-asked", "not-asked"))
        # Escape is "Don't Allow"; "no" is kept and reported as denied.
        state = self.ask_and_answer({"operation": "calendar-request", "kind": "events"}, ["Escape"])
        self.assertEqual(state["calendar"]["events"], "denied")
        # Tab moves from the default "Don't Allow" to "Allow".
        state = self.ask_and_answer({"operation": "location-request"}, ["Tab", "Return"])
        self.assertEqual(state["location"]["permission"], "allowed")
        with open(os.path.join(self.dirs.config, "vesk", "consent.json"), encoding="utf-8") as f:
            stored = json.load(f)
        self.assertEqual((stored.get("events"), stored.get("location")), ("denied", "allowed"))
        # A known answer is not asked again.
        kind, state = self.call("veskComputer", {"operation": "calendar-request", "kind": "events"})
        self.assertEqual((kind, state["calendar"]["events"]), ("value", "denied"))


def wait_for_gone(window: str, timeout: float = 10.0) -> bool:
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if window not in vesk_windows():
            return True
        time.sleep(0.1)
    return False


if __name__ == "__main__":
    unittest.main()
