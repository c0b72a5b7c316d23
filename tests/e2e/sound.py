"""The session's sound server as a microphone for dictation tests: a source
that hears whatever the null sink plays, speech played into that sink, and
the person's answers that let dictation run."""

import json
import os
import subprocess

from vesk_e2e import VeskTestCase

SINK = "vesk_null"


def pactl(*args: str) -> str:
    return subprocess.run(["pactl", *args], check=True, capture_output=True, text=True, timeout=30).stdout.strip()


def load_microphone(name: str, description: str) -> str:
    """Adds a source `name` that hears the null sink; returns its module id."""
    return pactl("load-module", "module-remap-source", f"master={SINK}.monitor", f"source_name={name}",
                 f"source_properties=device.description={description}")


def unload(module: str) -> None:
    subprocess.run(["pactl", "unload-module", module], capture_output=True, timeout=30)


def speak(phrase: str) -> None:
    """Says `phrase` with espeak-ng into the null sink; returns when it is played."""
    speech = subprocess.run(["espeak-ng", "-v", "en-us", "-s", "130", "--stdout", phrase],
                            check=True, capture_output=True, timeout=60).stdout
    subprocess.run(["paplay", "-d", SINK], input=speech, check=True, timeout=60)


def allow_dictation(config_dir: str) -> str:
    """Writes the answers "allowed" for the microphone and speech recognition
    into the app's folder under `config_dir`; returns that folder."""
    folder = os.path.join(config_dir, "vesk")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "consent.json"), "w", encoding="utf-8") as f:
        json.dump({"microphone": "allowed", "speech": "allowed"}, f)
    return folder


class MicrophoneTestCase(VeskTestCase):
    """An app whose person allowed dictation, beside a microphone named
    MICROPHONE (described as DESCRIPTION) that hears the null sink."""

    MICROPHONE = "vesk_test_mic"
    DESCRIPTION = "Test_Mic"

    @classmethod
    def setUpClass(cls):
        cls.module = load_microphone(cls.MICROPHONE, cls.DESCRIPTION)
        super().setUpClass()

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        unload(cls.module)

    @classmethod
    def app_env(cls):
        env = super().app_env()
        cls.app_folder = allow_dictation(cls.dirs.config)
        return env
