/*
 * Fakes for the platform ports behind dictation; each one records what it was asked. FakeCapture
 * hands out a FakeStream whose constructor and destructor move a shared live counter, so the
 * counter shows how many streams are open. It also keeps the audio and lost callbacks for the test
 * to call. FakeRecognizer stores each report callback next to the FakeRecognition it returned, so
 * reports[i] belongs to recognitions[i].
 */
#pragma once
// A microphone list, capture and recognizer in memory: the test plays the
// audio and the recognizer's reports itself.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/audio_capture.h"
#include "platform/speech_recognizer.h"

namespace vesk::voice {

struct FakeRecognition : platform::Recognition {
  // Counts samples, not calls.
  void feed(std::span<const std::int16_t> samples) override { fed += samples.size(); }
  void end_audio() override { ended = true; }
  void cancel() override { cancelled = true; }
  std::size_t fed = 0;
  bool ended = false;
  bool cancelled = false;
};

struct FakeRecognizer : platform::SpeechRecognizer {
  bool has_model(const std::string& language) const override { return language == "en-US"; }
  std::shared_ptr<platform::Recognition> begin(const std::string& language, Report report) override {
    // With loads false, begin returns nullptr before recording anything, which plays a recognizer
    // that cannot start.
    if (!loads) return nullptr;
    languages.push_back(language);
    reports.push_back(std::move(report));
    recognitions.push_back(std::make_shared<FakeRecognition>());
    return recognitions.back();
  }
  bool loads = true;
  std::vector<std::string> languages;
  std::vector<Report> reports;
  std::vector<std::shared_ptr<FakeRecognition>> recognitions;
};

struct FakeStream : platform::AudioStream {
  explicit FakeStream(int& live) : live_(live) { ++live_; }
  ~FakeStream() override { --live_; }
  int& live_;
};

struct FakeCapture : platform::AudioCapture {
  std::vector<platform::AudioSource> sources() const override { return list; }
  std::unique_ptr<platform::AudioStream> start(const std::string& source, OnAudio audio,
                                               std::function<void()> lost) override {
    // With fails set, start returns nullptr before anything is recorded.
    if (fails) return nullptr;
    started.push_back(source);
    on_audio = std::move(audio);
    on_lost = std::move(lost);
    return std::make_unique<FakeStream>(live);
  }
  // Only the first source has both fields non-empty; the install test expects the other two to be
  // left out of the device list.
  std::vector<platform::AudioSource> list{{"alsa_input.usb", "USB Mic"}, {"", "No name"}, {"bt", ""}};
  bool fails = false;
  int live = 0;
  std::vector<std::string> started;
  OnAudio on_audio;
  std::function<void()> on_lost;
};

}  // namespace vesk::voice
