#include "linux/speechd_output.h"

#include <algorithm>

#include "base/text.h"

namespace vesk::linux_ui {

namespace {

constexpr const char* kQueue = "speech";

// Outputs by Speech Dispatcher client id, for its context-free callbacks.
std::mutex registry_mutex;
std::map<std::size_t, SpeechdOutput*>& registry() {
  static std::map<std::size_t, SpeechdOutput*> outputs;
  return outputs;
}

struct FreeVoices {
  void operator()(SPDVoice** voices) const { free_spd_voices(voices); }
};

std::string primary(const std::string& language) { return ascii_lower(language.substr(0, language.find('-'))); }

}  // namespace

SpeechdOutput::SpeechdOutput(EventLoop& loop) : worker_(loop, 1) {}

SpeechdOutput::~SpeechdOutput() {
  worker_.run_in_order<int>(
      kQueue,
      [this] {
        if (connection_) {
          spd_cancel(connection_.get());
          {
            std::lock_guard lock(registry_mutex);
            registry().erase(static_cast<std::size_t>(spd_get_client_id(connection_.get())));
          }
          connection_.reset();
        }
        return 0;
      },
      [](int) {});
  worker_.wait_idle();
}

void SpeechdOutput::set_report(Report report) {
  std::lock_guard lock(mutex_);
  report_ = std::move(report);
}

void SpeechdOutput::speak(platform::UtteranceId utterance, const std::string& text, const std::string& language) {
  worker_.run_in_order<int>(
      kQueue,
      [this, utterance, text, language] {
        speak_now(utterance, text, language);
        return 0;
      },
      [](int) {});
}

void SpeechdOutput::stop() {
  worker_.run_in_order<int>(
      kQueue,
      [this] {
        if (connection_) spd_cancel(connection_.get());
        return 0;
      },
      [](int) {});
}

std::optional<std::string> SpeechdOutput::choose_language(const std::vector<std::string>& voice_languages,
                                                          const std::string& language) {
  const auto wanted = ascii_lower(language);
  for (const auto& l : voice_languages)
    if (ascii_lower(l) == wanted) return l;
  for (const auto& l : voice_languages)
    if (primary(l) == primary(wanted)) return l;
  if (wanted != "en-us") return choose_language(voice_languages, "en-US");
  return std::nullopt;
}

bool SpeechdOutput::connect() {
  if (connection_) return true;
  char* error = nullptr;
  connection_.reset(spd_open2("vesk", "speech", nullptr, SPD_MODE_THREADED, nullptr, 1, &error));
  free(error);  // NOLINT: allocated by libspeechd with malloc.
  if (!connection_) return false;
  {
    std::lock_guard lock(registry_mutex);
    registry()[static_cast<std::size_t>(spd_get_client_id(connection_.get()))] = this;
  }
  connection_->callback_end = &SpeechdOutput::on_event;
  connection_->callback_cancel = &SpeechdOutput::on_event;
  spd_set_notification_on(connection_.get(), SPD_END);
  spd_set_notification_on(connection_.get(), SPD_CANCEL);
  // The page's text is read as it stands: markup-like characters are words.
  spd_set_data_mode(connection_.get(), SPD_DATA_TEXT);
  voice_languages_.clear();
  if (std::unique_ptr<SPDVoice*, FreeVoices> voices{spd_list_synthesis_voices(connection_.get())}) {
    for (SPDVoice** v = voices.get(); *v; ++v)
      if ((*v)->language) voice_languages_.emplace_back((*v)->language);
  }
  return true;
}

void SpeechdOutput::speak_now(platform::UtteranceId utterance, const std::string& text, const std::string& language) {
  const auto not_spoken = [&] {
    std::lock_guard lock(mutex_);
    if (report_) report_(utterance, false);
  };
  if (!connect()) return not_spoken();
  if (auto chosen = choose_language(voice_languages_, language)) spd_set_language(connection_.get(), chosen->c_str());
  const int message = spd_say(connection_.get(), SPD_MESSAGE, text.c_str());
  if (message < 0) {
    // The service went away; the next utterance connects afresh.
    {
      std::lock_guard lock(registry_mutex);
      registry().erase(static_cast<std::size_t>(spd_get_client_id(connection_.get())));
    }
    connection_.reset();
    return not_spoken();
  }
  std::lock_guard lock(mutex_);
  const auto id = static_cast<std::size_t>(message);
  if (auto early = early_ends_.find(id); early != early_ends_.end()) {
    const bool finished = early->second;
    early_ends_.erase(early);
    if (report_) report_(utterance, finished);
    return;
  }
  messages_[id] = utterance;
}

void SpeechdOutput::on_event(std::size_t message, std::size_t client, SPDNotificationType type) {
  std::lock_guard lock(registry_mutex);
  auto it = registry().find(client);
  if (it != registry().end()) it->second->ended(message, type == SPD_EVENT_END);
}

void SpeechdOutput::ended(std::size_t message, bool finished) {
  std::lock_guard lock(mutex_);
  auto it = messages_.find(message);
  if (it == messages_.end()) {
    early_ends_[message] = finished;
    return;
  }
  const auto utterance = it->second;
  messages_.erase(it);
  if (report_) report_(utterance, finished);
}

}  // namespace vesk::linux_ui
