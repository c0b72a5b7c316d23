#pragma once
// Speech output through Speech Dispatcher, the desktop's speech service, so
// the person's chosen output module, voice and rate apply.
#include <glib.h>
#include <libspeechd.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/executor.h"
#include "platform/speech_output.h"

namespace vesk::linux_ui {

class SpeechdOutput final : public platform::SpeechOutput {
 public:
  explicit SpeechdOutput(EventLoop& loop);
  ~SpeechdOutput() override;

  void set_report(Report report) override;
  void speak(platform::UtteranceId utterance, const std::string& text, const std::string& language) override;
  void stop() override;

  // The language Speech Dispatcher is asked for: the first voice whose
  // language is `language`, else one of the same primary language, else
  // "en-US", else nothing (the default voice).
  static std::optional<std::string> choose_language(const std::vector<std::string>& voice_languages,
                                                    const std::string& language);

 private:
  struct CloseConnection {
    void operator()(SPDConnection* connection) const { spd_close(connection); }
  };
  // Speech Dispatcher's callbacks carry the connection's client id only.
  static void on_event(std::size_t message, std::size_t client, SPDNotificationType type);
  void ended(std::size_t message, bool finished);
  // On the worker.
  bool connect();
  void speak_now(platform::UtteranceId utterance, const std::string& text, const std::string& language);
  // True when the service has closed its end of the connection. A dead
  // connection is never asked anything: libspeechd dereferences the missing
  // reply of a broken socket, and can wait forever for it.
  bool service_gone() const;
  // Closes the connection without a word to the service and ends every
  // utterance in flight on it as not spoken; the next speak connects afresh.
  void drop_connection();
  // On the main thread: the service hung up (generation of the connection).
  static gboolean on_hangup(gint fd, GIOCondition condition, gpointer data);

  std::mutex mutex_;
  Report report_;
  // Message ids of utterances being spoken, and ends that arrived before
  // spd_say() returned the id.
  std::map<std::size_t, platform::UtteranceId> messages_;
  std::map<std::size_t, bool> early_ends_;

  // Only touched on the worker.
  std::unique_ptr<SPDConnection, CloseConnection> connection_;
  // The connection's client id, asked once while it was alive.
  std::size_t client_id_ = 0;
  // A second descriptor of the connection's socket, so that the main loop
  // can see the service hang up (libspeechd closes its own on a broken
  // socket, and its number may then be reused).
  int peer_fd_ = -1;
  GSource* hangup_ = nullptr;
  std::uint64_t generation_ = 0;
  std::vector<std::string> voice_languages_;
  // Speech Dispatcher calls block on its socket, so they never run on the
  // main thread; one queue keeps speak and stop in order.
  Executor worker_;
};

}  // namespace vesk::linux_ui
