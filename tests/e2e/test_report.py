"""Problem reports end to end: a real snapshot of the workspace, and the
address rule for submitting."""

import base64
import struct
import unittest

from vesk_e2e import VeskTestCase

READY = "document.readyState === 'complete' && location.href.startsWith('vesk://app/')"


class ReportTest(VeskTestCase):
    def setUp(self):
        self.wait_for(READY, timeout=30)

    def test_snapshot_of_the_workspace_is_a_png_no_wider_than_the_view(self):
        kind, value = self.call("veskReport", {"operation": "snapshot"})
        self.assertEqual(kind, "value")
        prefix = "data:image/png;base64,"
        self.assertTrue(value.startswith(prefix))
        png = base64.b64decode(value[len(prefix):], validate=True)
        self.assertEqual(png[:8], b"\x89PNG\r\n\x1a\n")
        width, height = struct.unpack(">II", png[16:24])
        view_width = self.js("return window.innerWidth")
        self.assertLessEqual(width, min(1600, view_width))
        self.assertGreater(height, 0)
        self.assertEqual(self.call("veskReport", {"operation": "discard"}), ("value", True))

    def test_snapshot_is_refused_from_the_settings_page(self):
        workspace, settings = self.open_settings_view()
        self.wd.switch_to_window(settings)
        self.assertEqual(self.call("veskReport", {"operation": "snapshot"}), ("error", "Invalid report request"))
        self.wd.switch_to_window(workspace)

    def test_submit_only_opens_the_projects_new_issue_page(self):
        for url in ["https://example.com/issues/new?title=x", "http://github.com/vesk-app/vesk/issues/new?x",
                    "javascript:alert(1)", ""]:
            with self.subTest(url=url):
                self.assertEqual(self.call("veskReport", {"operation": "submit", "url": url}),
                                 ("error", "Invalid report request"))
        self.assertEqual(self.call("veskReport", {"operation": "other"}), ("error", "Invalid report request"))


if __name__ == "__main__":
    unittest.main()
