"""Speech output end to end: the page speaks through Speech Dispatcher and
hears how each utterance ended."""

import unittest

from vesk_e2e import VeskTestCase

READY = "document.readyState === 'complete' && location.href.startsWith('vesk://app/')"


class SpeechTest(VeskTestCase):
    def setUp(self):
        self.wait_for(READY, timeout=30)

    def speak(self, text, utterance_id, language=None):
        body = {"operation": "speak", "text": text, "id": utterance_id}
        if language is not None:
            body["language"] = language
        return self.call("veskSpeech", body)

    def test_malformed_requests_are_refused(self):
        self.assertEqual(self.call("veskSpeech", {"operation": "pause"}), ("error", "Invalid speech operation"))
        self.assertEqual(self.call("veskSpeech", {}), ("error", "Invalid speech operation"))
        self.assertEqual(self.speak("", "a"), ("error", "Invalid speech request"))
        self.assertEqual(self.speak("x" * 20001, "a"), ("error", "Invalid speech request"))
        self.assertEqual(self.speak("hi", "a.b"), ("error", "Invalid speech request"))
        self.assertEqual(self.speak("hi", "x" * 201), ("error", "Invalid speech request"))

    def test_an_utterance_finishes_and_a_replaced_one_does_not(self):
        log = self.events("vesk-speech")
        log.clear()
        self.assertEqual(self.speak("A long sentence that is still being said when the next one comes.", "first",
                                    "fr_FR"), ("value", True))
        self.assertEqual(self.speak("Done <b>now</b> \U0001F600 \u05e9\u05dc\u05d5\u05dd \u4f60\u597d", "second",
                                    "fr-FR"), ("value", True))
        found = log.wait_for_count(2, timeout=60)
        self.assertEqual(found, [{"id": "first", "finished": False}, {"id": "second", "finished": True}])

    def test_stop_ends_the_utterance_once(self):
        log = self.events("vesk-speech")
        log.clear()
        self.assertEqual(self.speak("A long sentence that will be stopped before its end, surely.", "s1"),
                         ("value", True))
        self.assertEqual(self.call("veskSpeech", {"operation": "stop"}), ("value", True))
        self.assertEqual(self.call("veskSpeech", {"operation": "stop"}), ("value", True))
        self.assertEqual(log.wait_for_count(1), [{"id": "s1", "finished": False}])
        self.wait_for("new Promise(r => setTimeout(() => r(true), 1500))", timeout=10)
        self.assertEqual(log.records(), [{"id": "s1", "finished": False}])


if __name__ == "__main__":
    unittest.main()
