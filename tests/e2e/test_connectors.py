"""The local connectors through "veskComputer", end to end: the calendar
tool reading the session's Evolution Data Server, its switches and checks,
and location failing cleanly where no location service answers."""

import json
import os
import subprocess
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


if __name__ == "__main__":
    unittest.main()
