"""The session's sound server as a microphone for dictation tests: a source
that hears whatever the null sink plays, recorded speech played into that sink, and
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


# A person reading a sentence, from Debian's pocketsphinx-testdata: "had he
# married a more amiable woman he might have been made still more respectable
# than he was". Recorded speech is what dictation is for; the recognizer hears
# these words of it reliably, where synthetic speech comes out differently
# from run to run on a busy machine.
RECORDING = "/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0920.wav"
RECORDING_WORDS = {"married", "amiable", "woman", "respectable"}


def play_recording() -> None:
    """Plays RECORDING into the null sink; returns when it is played."""
    subprocess.run(["paplay", "-d", SINK, RECORDING], check=True, timeout=60)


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
