"""Dictation in the chat: the microphone button of the composer listens to a
microphone of the session's sound server and writes what it hears into the
composer while the person speaks; a second press stops it."""

import json
import os
import unittest

import sound
from vesk_e2e import wait_until

READY = "document.readyState === 'complete' && location.href.startsWith('vesk://app/')"


class ChatDictationTest(sound.MicrophoneTestCase):
    MICROPHONE = "vesk_chat_mic"
    DESCRIPTION = "Chat_Mic"

    @classmethod
    def app_env(cls):
        env = super().app_env()
        with open(os.path.join(cls.app_folder, "settings.json"), "w", encoding="utf-8") as f:
            json.dump({"dictation.inputDevice": "vesk_chat_mic"}, f)
        return env

    def setUp(self):
        self.wait_for(READY, timeout=30)
        self.wait_for("document.querySelector('#chat-composer .mic') && "
                      "!document.querySelector('#chat-composer .mic').hidden", timeout=30)

    def composer(self):
        return self.js("return document.getElementById('chat-input').value")

    def test_speaking_fills_the_composer_and_a_second_press_stops(self):
        self.js("const i = document.getElementById('chat-input'); i.value = 'Note:';")
        self.js("document.querySelector('#chat-composer .mic').click()")
        self.wait_for("document.querySelector('#chat-composer .mic').getAttribute('aria-pressed') === 'true'",
                      timeout=20)
        self.assertTrue(wait_until(lambda: self.call("veskDictation", {"operation": "status"})[1]["running"], 20),
                        "the recording did not start")

        sound.play_recording()
        self.assertTrue(wait_until(lambda: len(self.composer()) > len("Note: "), 30),
                        "nothing heard reached the composer")

        self.js("document.querySelector('#chat-composer .mic').click()")
        self.wait_for("document.querySelector('#chat-composer .mic').getAttribute('aria-pressed') === 'false'",
                      timeout=30)
        text = self.composer()
        # What was typed before stays in front of what was heard.
        self.assertTrue(text.startswith("Note: "), text)
        heard = set(text[len("Note: "):].split()) & sound.RECORDING_WORDS
        self.assertTrue(heard, f"none of {sorted(sound.RECORDING_WORDS)} in {text!r}")
        self.assertFalse(self.call("veskDictation", {"operation": "status"})[1]["running"])
        self.assertEqual(self.js("return document.querySelector('#chat-composer .composer-error').textContent"), "")


if __name__ == "__main__":
    unittest.main()
