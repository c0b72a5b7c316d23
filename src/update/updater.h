#pragma once
// Keeps the app current: asks the release feeds for a newer build, downloads
// and proves it, and holds the proven copy until the app quits. All state
// lives on the main thread; blocking work goes to the executor.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/executor.h"
#include "base/json.h"
#include "base/loop.h"
#include "bridge/settings.h"
#include "platform/archive_unpacker.h"
#include "platform/http_client.h"
#include "update/download_file.h"
#include "update/phase.h"
#include "update/release.h"

namespace vesk::update {

inline constexpr char kAutomaticKey[] = "updates.automatic";
inline constexpr Duration kFirstCheck = std::chrono::seconds(30);
inline constexpr Duration kInterval = std::chrono::seconds(21600);
inline constexpr Duration kFeedTimeout = std::chrono::seconds(15);
// The archive's name inside the staging root while it downloads.
inline constexpr char kArchiveName[] = "update.tar.zst";

// How slow a download may be. From the end of its first window on (time for
// the connection and the first bytes), the bytes received must keep up with
// `min_rate` bytes per second on average, checked at the end of every
// window; a server that trickles a byte now and then fails the download
// rather than keeping it, and every check, waiting for ever. At 16 KiB/s a
// release of 100 MiB may take up to some two hours.
struct DownloadPace {
  Duration window = std::chrono::seconds(60);
  std::uint64_t min_rate = 16 * 1024;
};

struct UpdaterConfig {
  std::vector<std::string> feeds;         // primary, then mirror
  std::string domain;                     // the update domain
  std::string public_key;                 // raw Ed25519 release key, empty for none
  std::optional<std::string> identifier;  // the running bundle's identifier
  std::int64_t current = 0;               // the running build
  std::string bundle_name;                // the running bundle's folder name
  std::filesystem::path staging_root;
  DownloadPace pace;
  // How long one feed may take to answer before the next is asked.
  Duration feed_timeout = kFeedTimeout;
};

struct UpdaterServices {
  EventLoop& loop;
  Executor& executor;
  bridge::Settings& settings;
  platform::HttpClient& http;
  platform::ArchiveUnpacker& unpacker;
  // Whether this copy can replace itself, asked each time.
  std::function<bool()> installable;
  // Milliseconds since 1970-01-01 UTC.
  std::function<double()> now_ms;
};

class Updater {
 public:
  Updater(UpdaterServices services, UpdaterConfig config);
  ~Updater();
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  // Called on the main thread after every change of the state.
  std::function<void()> on_change;

  // The running build's team once its self-check passed; set once, before
  // start().
  void set_team(std::optional<std::string> team) { team_ = std::move(team); }
  // The first check 30 seconds from now, then one every six hours.
  void start();
  void check(bool user_initiated);
  void download(bool user_initiated);
  void set_automatic(bool on);
  Json state() const;

  bool supported() const { return team_.has_value(); }
  bool automatic() const;
  bool installable() const { return services_.installable(); }
  bool has_staged_update() const { return staged_.has_value(); }
  const std::optional<std::filesystem::path>& staged() const { return staged_; }
  void forget_staged() { staged_.reset(); }
  Phase phase() const { return phase_; }
  const std::optional<Release>& release() const { return release_; }

 private:
  enum class Failure { Download, Verify };
  struct Download;

  void changed();
  void fetch_release(std::size_t index, std::function<void(std::optional<Release>)> done);
  void begin_transfer(std::uint64_t generation, bool user_initiated);
  void transfer_ended(std::uint64_t generation, bool user_initiated, Result<void> result);
  void finish_download(std::uint64_t generation, bool user_initiated, Result<std::filesystem::path> staged,
                       Failure failure);
  void schedule_periodic();
  void watch_pace(std::uint64_t generation, bool user_initiated);

  UpdaterServices services_;
  UpdaterConfig config_;

  Phase phase_ = Phase::Idle;
  std::optional<Release> release_;
  double progress_ = 0;
  std::optional<double> checked_at_;
  std::optional<std::string> failure_;
  std::optional<std::filesystem::path> staged_;
  std::optional<std::string> team_;

  std::optional<TimerId> first_timer_, timer_;
  std::unique_ptr<platform::Transfer> feed_request_;
  std::optional<TimerId> feed_deadline_;
  std::unique_ptr<Download> download_;
  std::uint64_t generation_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vesk::update
