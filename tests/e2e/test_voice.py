"""Voice end to end: the page speaks through Speech Dispatcher and hears how
each utterance ended, and dictates from a microphone of the session's sound
server through PocketSphinx."""

import unittest

import sound
from vesk_e2e import VeskTestCase, wait_until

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


class DictationTest(sound.MicrophoneTestCase):
    """A microphone that hears what the session's null sink plays: the test
    plays a person's recorded sentence into the sink and the page gets its
    transcript."""

    MICROPHONE = "vesk_dictation_mic"
    DESCRIPTION = "Dictation_Mic"

    def setUp(self):
        self.wait_for(READY, timeout=30)

    def dictation(self, body):
        return self.call("veskDictation", body, timeout=60)

    def test_the_status_names_the_sound_servers_microphones_and_the_answers(self):
        kind, status = self.dictation({"operation": "status"})
        self.assertEqual(kind, "value", status)
        self.assertEqual((status["microphone"], status["speech"], status["running"]), ("allowed", "allowed", False))
        self.assertTrue(status["onDevice"])
        self.assertIn({"id": "vesk_dictation_mic", "name": "Dictation_Mic"}, status["devices"])
        self.assertFalse(any(d["id"].endswith(".monitor") for d in status["devices"]))
        self.assertEqual(self.dictation({"operation": "device", "device": "no-such-mic"}),
                         ("error", "Invalid dictation operation"))

    def test_a_spoken_phrase_reaches_the_page_as_text(self):
        kind, status = self.dictation({"operation": "device", "device": "vesk_dictation_mic"})
        self.assertEqual((kind, status["device"]), ("value", "vesk_dictation_mic"), status)
        log = self.events("vesk-dictation")
        log.clear()
        kind, status = self.dictation({"operation": "start", "language": "en-US", "cues": "true"})
        self.assertEqual(kind, "value", status)
        self.assertTrue(status["running"])

        sound.play_recording()
        self.assertTrue(wait_until(lambda: any(not r.get("final") and r.get("text") for r in log.records()), 30),
                        f"no partial text while speaking: {log.records()}")

        kind, status = self.dictation({"operation": "stop"})
        self.assertEqual(kind, "value", status)
        self.assertTrue(wait_until(lambda: any(r.get("ended") for r in log.records()), 30), log.records())
        records = log.records()
        texts = [r["text"] for r in records if "text" in r]
        finals = [r for r in records if r.get("final")]
        self.assertEqual(len(finals), 1, records)
        self.assertEqual(records[-2:], [finals[0], {"ended": True}], "the final text comes last, then the end")
        # Words that carry the sentence in what the page saw, not necessarily
        # all of them, nor in the last text.
        heard = {word for text in texts for word in text.split()} & sound.RECORDING_WORDS
        self.assertTrue(heard, records)
        self.assertFalse(self.dictation({"operation": "status"})[1]["running"])

    def test_dictation_is_refused_from_the_settings_window(self):
        workspace, settings = self.open_settings_view("voice")
        try:
            self.wd.switch_to_window(settings)
            self.assertEqual(self.dictation({"operation": "start"}), ("error", "Dictation is not available here"))
        finally:
            self.wd.switch_to_window(workspace)


if __name__ == "__main__":
    unittest.main()
