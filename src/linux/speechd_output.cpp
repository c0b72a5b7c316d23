/*
 * Speaks utterances through Speech Dispatcher on one worker queue, so connecting, speaking and
 * stopping happen in order and off the main thread. Each speak connects if needed, picks a voice
 * language and records the returned message id against the utterance. End and cancel notifications
 * come from libspeechd's callbacks, are routed by client id through a global registry, and report
 * the utterance as finished or not. A duplicated socket descriptor lets the main loop see the
 * service hang up, which queues a drop of that connection generation on the worker.
 */
#include "linux/speechd_output.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "base/text.h"

namespace vesk::linux_ui {

namespace {

constexpr const char* kQueue = "speech";

// Outputs by Speech Dispatcher client id, for its context-free callbacks.
std::mutex registry_mutex;
// A function-local static, so the map exists before any callback uses it; every access holds
// registry_mutex.
std::map<std::size_t, SpeechdOutput*>& registry() {
  static std::map<std::size_t, SpeechdOutput*> outputs;
  return outputs;
}

struct FreeVoices {
  void operator()(SPDVoice** voices) const { free_spd_voices(voices); }
};

// The lowercased primary subtag: "pt-BR" gives "pt", and a tag without '-' is kept whole, since
// find returns npos.
std::string primary(const std::string& language) { return ascii_lower(language.substr(0, language.find('-'))); }

// libspeechd writes to its socket with write(): once the service is gone
// that raises SIGPIPE, which would end the whole app. On this thread the
// write fails with EPIPE instead.
void block_sigpipe_on_this_thread() {
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
}

// The connection's client id, or nullopt when the service gave none.
// spd_get_client_id() reads a missing reply as text and crashes.
std::optional<std::size_t> client_id_of(SPDConnection* connection) {
  char* reply = nullptr;
  spd_execute_command_with_reply(connection, "HISTORY GET CLIENT_ID", &reply);
  std::optional<std::size_t> id;
  // "245-<id>\r\n245 OK ..."
  if (reply && std::strlen(reply) > 4 && reply[3] == '-') {
    char* end = nullptr;
    const long long value = std::strtoll(reply + 4, &end, 10);
    // Only digits right after "245-" and ending at the line break count: "245-17\r\n" gives 17,
    // while "245-x" or a negative value leaves nullopt.
    if (end != reply + 4 && value >= 0 && (*end == '\r' || *end == '\n')) id = static_cast<std::size_t>(value);
  }
  free(reply);  // NOLINT: allocated by libspeechd with malloc.
  return id;
}

// Carries the generation current when the hangup source was made, so a late hangup of an earlier
// connection drops nothing.
struct Hangup {
  SpeechdOutput* output;
  std::uint64_t generation;
};

}  // namespace

SpeechdOutput::SpeechdOutput(EventLoop& loop) : worker_(loop, 1) {}

SpeechdOutput::~SpeechdOutput() {
  {
    std::lock_guard lock(mutex_);
    // Cleared first, so the drop below reports no unfinished utterances to an owner that is going
    // away.
    report_ = nullptr;
  }
  worker_.run_in_order<int>(
      kQueue,
      [this] {
        block_sigpipe_on_this_thread();
        if (connection_ && !service_gone()) spd_cancel(connection_.get());
        drop_connection();
        return 0;
      },
      [](int) {});
  // Waits for the queued cancel and drop to run, since that task still uses this object.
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
        block_sigpipe_on_this_thread();
        speak_now(utterance, text, language);
        return 0;
      },
      [](int) {});
}

void SpeechdOutput::stop() {
  worker_.run_in_order<int>(
      kQueue,
      [this] {
        block_sigpipe_on_this_thread();
        // A dead connection is dropped rather than cancelled, so no command is sent to a service
        // that will not answer.
        if (connection_ && service_gone()) drop_connection();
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
  // Falls back once to en-US; the recursion stops because wanted is then "en-us". For voices
  // {"en-GB", "de"} and "fr-FR": no exact or "fr" match, so en-US is tried and "en-GB" matches by
  // primary language.
  if (wanted != "en-us") return choose_language(voice_languages, "en-US");
  return std::nullopt;
}

bool SpeechdOutput::connect() {
  if (connection_ && service_gone()) drop_connection();
  if (connection_) return true;
  char* error = nullptr;
  connection_.reset(spd_open2("vesk", "speech", nullptr, SPD_MODE_THREADED, nullptr, 1, &error));
  free(error);  // NOLINT: allocated by libspeechd with malloc.
  if (!connection_) return false;
  const auto id = client_id_of(connection_.get());
  // The duplicate stays open even if libspeechd closes its own descriptor, so the main loop never
  // watches a reused number.
  peer_fd_ = fcntl(connection_->socket, F_DUPFD_CLOEXEC, 0);
  if (!id || peer_fd_ < 0) {
    drop_connection();
    return false;
  }
  client_id_ = *id;
  {
    std::lock_guard lock(registry_mutex);
    registry()[client_id_] = this;
  }
  // A new generation turns any pending hangup of an earlier connection into a no-op.
  ++generation_;
  hangup_ = g_unix_fd_source_new(peer_fd_, static_cast<GIOCondition>(G_IO_HUP | G_IO_ERR));
  g_source_set_callback(hangup_, G_SOURCE_FUNC(&SpeechdOutput::on_hangup), new Hangup{this, generation_},
                        [](gpointer data) { delete static_cast<Hangup*>(data); });
  g_source_attach(hangup_, nullptr);
  connection_->callback_end = &SpeechdOutput::on_event;
  connection_->callback_cancel = &SpeechdOutput::on_event;
  spd_set_notification_on(connection_.get(), SPD_END);
  spd_set_notification_on(connection_.get(), SPD_CANCEL);
  // The page's text is read as it stands: markup-like characters are words.
  spd_set_data_mode(connection_.get(), SPD_DATA_TEXT);
  voice_languages_.clear();
  // Read once per connection; voices that name no language are skipped.
  if (std::unique_ptr<SPDVoice*, FreeVoices> voices{spd_list_synthesis_voices(connection_.get())}) {
    for (SPDVoice** v = voices.get(); *v; ++v)
      if ((*v)->language) voice_languages_.emplace_back((*v)->language);
  }
  return true;
}

bool SpeechdOutput::service_gone() const {
  if (peer_fd_ < 0) return true;
  pollfd peer{peer_fd_, 0, 0};
  // A zero timeout polls without blocking; with no events asked for, only hangup, error or an
  // invalid descriptor can be reported.
  return poll(&peer, 1, 0) > 0 && (peer.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

void SpeechdOutput::drop_connection() {
  if (hangup_) {
    g_source_destroy(hangup_);
    g_source_unref(hangup_);
    hangup_ = nullptr;
  }
  if (connection_) {
    {
      std::lock_guard lock(registry_mutex);
      auto it = registry().find(client_id_);
      // Erases the entry only if it still points at this output.
      if (it != registry().end() && it->second == this) registry().erase(it);
    }
    connection_.reset();
  }
  if (peer_fd_ >= 0) close(peer_fd_);
  peer_fd_ = -1;
  ++generation_;
  // Message ids belong to the service that handed them out.
  std::map<std::size_t, platform::UtteranceId> unfinished;
  Report report;
  {
    std::lock_guard lock(mutex_);
    // Taken under the lock; the report runs after the lock is released, on a copy of report_.
    unfinished = std::exchange(messages_, {});
    early_ends_.clear();
    report = report_;
  }
  if (report)
    for (const auto& [message, utterance] : unfinished) report(utterance, false);
}

gboolean SpeechdOutput::on_hangup(gint, GIOCondition, gpointer data) {
  const auto* hangup = static_cast<const Hangup*>(data);
  SpeechdOutput* output = hangup->output;
  const std::uint64_t generation = hangup->generation;
  output->worker_.run_in_order<int>(
      kQueue,
      [output, generation] {
        // Runs on the worker because connection state is touched only there; a stale generation
        // means that connection was already replaced or dropped.
        if (output->generation_ == generation) output->drop_connection();
        return 0;
      },
      [](int) {});
  return G_SOURCE_REMOVE;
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
    drop_connection();
    return not_spoken();
  }
  std::lock_guard lock(mutex_);
  const auto id = static_cast<std::size_t>(message);
  // The end notification can arrive before spd_say returns; early_ends_ holds it, so the utterance
  // is reported here.
  if (auto early = early_ends_.find(id); early != early_ends_.end()) {
    const bool finished = early->second;
    early_ends_.erase(early);
    if (report_) report_(utterance, finished);
    return;
  }
  messages_[id] = utterance;
}

void SpeechdOutput::on_event(std::size_t message, std::size_t client, SPDNotificationType type) {
  // Holding registry_mutex while ended runs keeps drop_connection from unregistering the output
  // during the call.
  std::lock_guard lock(registry_mutex);
  auto it = registry().find(client);
  if (it != registry().end()) it->second->ended(message, type == SPD_EVENT_END);
}

void SpeechdOutput::ended(std::size_t message, bool finished) {
  std::lock_guard lock(mutex_);
  auto it = messages_.find(message);
  if (it == messages_.end()) {
    // An end for an id not yet recorded is kept for speak_now to claim once spd_say returns.
    early_ends_[message] = finished;
    return;
  }
  const auto utterance = it->second;
  messages_.erase(it);
  if (report_) report_(utterance, finished);
}

}  // namespace vesk::linux_ui
