/*
 * Drives update checks and downloads as a phase machine on the event loop. check() asks the feeds
 * in turn through fetch_release until one answers; a newer build becomes Available and, when
 * installable and automatic or asked for, goes to download(). A download empties the staging root
 * on the executor, streams the archive in begin_transfer with watch_pace guarding its rate,
 * verifies and stages it from transfer_ended, and every attempt ends in finish_download. Callbacks
 * carry a weak copy of alive_ and the attempt's generation, so late ones after destruction or
 * after a newer attempt do nothing.
 */
#include "update/updater.h"

#include <cmath>

#include "update/staging.h"

namespace fs = std::filesystem;

namespace vesk::update {

// The download in flight: its transfer, its file and what it has seen.
struct Updater::Download {
  std::unique_ptr<platform::Transfer> transfer;
  std::optional<DownloadFile> file;
  // The HTTP status seen by on_status; transfer_ended requires 200.
  int status = 0;
  bool stopped = false;  // ended by us: a wrong status, too many bytes, a write error
  bool ended = false;    // the transfer has reported its end
  std::optional<TimerId> pace_timer;
  std::uint64_t windows = 0;  // pace windows passed
};

namespace {

constexpr std::size_t kMaxFeedBytes = 1 << 20;

}  // namespace

Updater::Updater(UpdaterServices services, UpdaterConfig config)
    : services_(std::move(services)), config_(std::move(config)) {
  // Automatic updates are on until the user turns the setting off.
  services_.settings.register_defaults({{kAutomaticKey, true}});
}

// The token goes dead first, so any callback already queued on the loop returns at once; then
// every pending timer is cancelled.
Updater::~Updater() {
  *alive_ = false;
  if (download_ && download_->pace_timer) services_.loop.cancel(*download_->pace_timer);
  if (first_timer_) services_.loop.cancel(*first_timer_);
  if (timer_) services_.loop.cancel(*timer_);
  if (feed_deadline_) services_.loop.cancel(*feed_deadline_);
}

void Updater::changed() {
  if (on_change) on_change();
}

bool Updater::automatic() const { return services_.settings.get_bool(kAutomaticKey); }

void Updater::start() {
  // Without a verified team nothing is ever scheduled.
  if (!team_) return;
  std::weak_ptr<bool> alive = alive_;
  first_timer_ = services_.loop.schedule(kFirstCheck, [this, alive] {
    if (!alive.lock()) return;
    // Cleared before the check, so the destructor does not cancel a timer that has already fired.
    first_timer_.reset();
    check(false);
  });
  schedule_periodic();
}

void Updater::schedule_periodic() {
  std::weak_ptr<bool> alive = alive_;
  timer_ = services_.loop.schedule(kInterval, [this, alive] {
    if (!alive.lock()) return;
    // Rescheduled before checking, so a check that returns early still keeps the cycle going.
    schedule_periodic();
    check(false);
  });
}

void Updater::check(bool user_initiated) {
  if (!team_) return;
  // A check in flight, a download or a staged copy blocks a new check; other phases, such as
  // Available or Failed, allow one.
  if (phase_ == Phase::Checking || phase_ == Phase::Downloading || phase_ == Phase::Ready) return;
  // Kept so a failed background check restores the earlier phase instead of showing an error.
  const Phase earlier = phase_;
  phase_ = Phase::Checking;
  failure_.reset();
  changed();
  fetch_release(0, [this, earlier, user_initiated](std::optional<Release> found) {
    if (!found) {
      if (user_initiated) {
        phase_ = Phase::Failed;
        failure_ = "check";
      } else {
        phase_ = earlier;
      }
      changed();
      return;
    }
    // Only a feed that answered with a release records the check time.
    checked_at_ = services_.now_ms();
    // Only a strictly higher build counts; an equal or older build clears the release and reports
    // Current.
    if (config_.current < found->build) {
      release_ = std::move(*found);
      phase_ = Phase::Available;
      changed();
      // download() checks its own preconditions again; this only skips background downloads when
      // automatic is off.
      if (installable() && (automatic() || user_initiated)) download(user_initiated);
    } else {
      release_.reset();
      phase_ = Phase::Current;
      changed();
    }
  });
}

// Tries the feeds from `index` on. Past the last one the failure is posted rather than called, so
// `done` never runs inside the caller and is skipped if the updater is gone.
void Updater::fetch_release(std::size_t index, std::function<void(std::optional<Release>)> done) {
  std::weak_ptr<bool> alive = alive_;
  if (index >= config_.feeds.size()) {
    services_.loop.post([alive, done = std::move(done)] {
      if (alive.lock()) done(std::nullopt);
    });
    return;
  }
  // One answer per feed: the response, or the deadline, whichever comes
  // first; the other is dropped with the request.
  auto settle = std::make_shared<std::function<void(std::optional<Release>)>>();
  // Shared by the deadline and the response, so only the first of them counts.
  auto settled = std::make_shared<bool>(false);
  *settle = [this, alive, index, done, settled](std::optional<Release> release) {
    // The answer and the deadline may both arrive before the request is gone.
    if (!alive.lock() || *settled) return;
    *settled = true;
    if (feed_deadline_) services_.loop.cancel(*feed_deadline_);
    feed_deadline_.reset();
    // Dropped on a later turn: this may run inside the request's own callback.
    services_.loop.post([request = std::shared_ptr<platform::Transfer>(std::move(feed_request_))] {});
    // A timeout, an error, a non-200 status or no parsed release moves on to the next feed.
    if (release) return done(std::move(release));
    fetch_release(index + 1, done);
  };
  const std::string domain = config_.domain;
  // The deadline and the request both answer through the same `settle`.
  feed_deadline_ = services_.loop.schedule(config_.feed_timeout, [settle] { (*settle)(std::nullopt); });
  // Each URL the fetch would use is passed to on_update_domain with the configured domain.
  feed_request_ = services_.http.fetch(
      config_.feeds[index], config_.feed_timeout, kMaxFeedBytes,
      [domain](const std::string& url) { return on_update_domain(url, domain); },
      [settle, domain](Result<platform::HttpResponse> response) {
        std::optional<Release> release;
        // Only a 200 answer is parsed; anything else leaves the release empty.
        if (response && response->status == 200) release = parse_release(response->body, domain);
        (*settle)(std::move(release));
      });
}

void Updater::set_automatic(bool on) {
  services_.settings.set(kAutomaticKey, on);
  // Turning automatic on while an update waits starts it at once, as a background attempt whose
  // failure falls back to Available.
  if (on && phase_ == Phase::Available) download(false);
  changed();
}

void Updater::download(bool user_initiated) {
  if (!release_) return;
  if (!installable()) return;
  // Failed allows a retry; a check in flight, a running download or a staged copy does not.
  if (phase_ != Phase::Available && phase_ != Phase::Failed) return;
  phase_ = Phase::Downloading;
  progress_ = 0;
  failure_.reset();
  changed();

  // Each attempt gets a new generation; callbacks of earlier attempts compare against it and drop
  // out.
  const std::uint64_t generation = ++generation_;
  download_ = std::make_unique<Download>();
  const fs::path root = config_.staging_root;
  std::weak_ptr<bool> alive = alive_;
  // The root is emptied first, so at most one staged copy ever exists.
  services_.executor.run_in_order<Result<void>>(
      "staging",
      [root]() -> Result<void> {
        std::error_code ec;
        fs::remove_all(root, ec);
        fs::create_directories(root, ec);
        if (ec) return fail("cannot create " + root.string());
        return {};
      },
      [this, alive, generation, user_initiated](Result<void> ready) {
        if (!alive.lock() || generation != generation_) return;
        // A staging root that cannot be created is reported as a verify failure.
        if (!ready) return finish_download(generation, user_initiated, std::unexpected(ready.error()), Failure::Verify);
        begin_transfer(generation, user_initiated);
      });
}

void Updater::begin_transfer(std::uint64_t generation, bool user_initiated) {
  // The archive file is sized from the release's announced size, which progress below is also
  // measured against.
  auto file = DownloadFile::create(config_.staging_root / kArchiveName, static_cast<std::uint64_t>(release_->size));
  if (!file) return finish_download(generation, user_initiated, std::unexpected(file.error()), Failure::Verify);
  download_->file.emplace(std::move(*file));
  std::weak_ptr<bool> alive = alive_;
  const std::string domain = config_.domain;
  platform::DownloadHandlers handlers;
  handlers.on_status = [this, alive, generation](int status) {
    // Returning false asks the transfer to stop; a non-200 status stops it and marks the stop as
    // ours.
    if (!alive.lock() || generation != generation_ || !download_) return false;
    download_->status = status;
    if (status == 200) return true;
    download_->stopped = true;
    return false;
  };
  handlers.on_data = [this, alive, generation](std::string_view chunk) {
    if (!alive.lock() || generation != generation_ || !download_) return false;
    // A failed append stops the transfer and marks the stop as ours.
    if (!download_->file->append(chunk)) {
      download_->stopped = true;
      return false;
    }
    // Outside Downloading the data is still written, but progress is not reported.
    if (phase_ != Phase::Downloading) return true;
    const double fraction = static_cast<double>(download_->file->received()) / static_cast<double>(release_->size);
    // Progress moves in hundredths, so on_change fires at most about a hundred times: 0.374 rounds
    // to 0.37, and repeats are skipped.
    const double stepped = std::round(fraction * 100) / 100;
    if (stepped != progress_) {
      progress_ = stepped;
      changed();
    }
    return true;
  };
  handlers.on_end = [this, alive, generation, user_initiated](Result<void> result) {
    if (!alive.lock() || generation != generation_ || !download_) return;
    // The pace no longer counts once the body has ended.
    download_->ended = true;
    if (download_->pace_timer) services_.loop.cancel(*download_->pace_timer);
    download_->pace_timer.reset();
    // On a later turn: the transfer that calls this is dropped on the way.
    services_.loop.post([this, alive, generation, user_initiated, result = std::move(result)] {
      if (!alive.lock() || generation != generation_) return;
      transfer_ended(generation, user_initiated, result);
    });
  };
  download_->transfer = services_.http.download(
      release_->url, [domain](const std::string& url) { return on_update_domain(url, domain); }, std::move(handlers));
  // Pace watching starts with the transfer, so the first window also covers connecting.
  watch_pace(generation, user_initiated);
}

void Updater::watch_pace(std::uint64_t generation, bool user_initiated) {
  std::weak_ptr<bool> alive = alive_;
  download_->pace_timer = services_.loop.schedule(config_.pace.window, [this, alive, generation, user_initiated] {
    if (!alive.lock() || generation != generation_ || !download_ || download_->ended) return;
    download_->pace_timer.reset();
    const auto windows = ++download_->windows;
    // Only completed windows before this one count toward the bytes needed, so the end of the
    // first window requires nothing; with 60 s windows at 16 KiB/s, the third check needs 2 × 60 ×
    // 16384 = 1966080 bytes.
    const double counted =
        std::chrono::duration<double>(config_.pace.window).count() * static_cast<double>(windows - 1);
    const double needed = counted * static_cast<double>(config_.pace.min_rate);
    if (static_cast<double>(download_->file->received()) < needed) {
      return finish_download(generation, user_initiated, fail("the download is too slow"), Failure::Download);
    }
    // Each window schedules the next; on_end's cancel or finish_download ends the chain.
    watch_pace(generation, user_initiated);
  });
}

void Updater::transfer_ended(std::uint64_t generation, bool user_initiated, Result<void> result) {
  if (!download_) return;
  // The transfer is dropped here, a turn after on_end rather than inside its callback.
  download_->transfer.reset();
  // A transport error counts as a download failure only when we did not stop the transfer
  // ourselves; our own stops are judged by the status and digest check below instead.
  if (!result && !download_->stopped) {
    return finish_download(generation, user_initiated, std::unexpected(result.error()), Failure::Download);
  }
  // A wrong status, or a file that does not complete against the announced SHA-256, is a verify
  // failure.
  if (download_->status != 200 || !download_->file->complete(release_->sha256)) {
    return finish_download(generation, user_initiated, fail("the download is not the announced file"), Failure::Verify);
  }
  StagePlan plan{.root = config_.staging_root,
                 .archive = config_.staging_root / kArchiveName,
                 .name = config_.bundle_name,
                 .identifier = config_.identifier,
                 .build = release_->build,
                 .team = *team_,
                 .public_key = config_.public_key};
  std::weak_ptr<bool> alive = alive_;
  platform::ArchiveUnpacker* unpacker = &services_.unpacker;
  // The plan is copied into the work, so nothing off the main thread touches the updater; it runs
  // in order under the same "staging" name as the emptying in download() and the cleanup below.
  services_.executor.run_in_order<Result<fs::path>>(
      "staging", [plan, unpacker] { return stage_release(plan, *unpacker); },
      [this, alive, generation, user_initiated](Result<fs::path> staged) {
        if (!alive.lock() || generation != generation_) return;
        finish_download(generation, user_initiated, std::move(staged), Failure::Verify);
      });
}

void Updater::finish_download(std::uint64_t generation, bool user_initiated, Result<fs::path> staged, Failure failure) {
  // The transfer and the file close now; whatever the attempt wrote goes
  // before the phase says it failed, so a failed attempt never leaves
  // anything behind.
  if (download_ && download_->pace_timer) services_.loop.cancel(*download_->pace_timer);
  // Dropping the download releases its transfer and file before any cleanup is queued.
  download_.reset();
  // A staged copy stays in place, and no cleanup runs, until the app uses or forgets it.
  if (staged) {
    staged_ = std::move(*staged);
    phase_ = Phase::Ready;
    changed();
    return;
  }
  std::weak_ptr<bool> alive = alive_;
  // The cleanup's outcome is ignored; the whole staging root goes, whatever the attempt managed to
  // write.
  services_.executor.run_in_order<bool>(
      "staging",
      [root = config_.staging_root] {
        std::error_code ec;
        fs::remove_all(root, ec);
        return true;
      },
      [this, alive, generation, user_initiated, failure](bool) {
        if (!alive.lock() || generation != generation_) return;
        // A background failure quietly returns to Available, so a later check or an automatic
        // download can try again; only a user's attempt shows Failed with its kind.
        if (user_initiated) {
          phase_ = Phase::Failed;
          failure_ = failure == Failure::Download ? "download" : "verify";
        } else {
          phase_ = Phase::Available;
        }
        changed();
      });
}

// Version and build appear only while a newer release is known, and checkedAt and failure only
// once they are set.
Json Updater::state() const {
  Json s = {{"supported", supported()},
            {"phase", phase_name(phase_)},
            {"automatic", automatic()},
            {"installable", installable()},
            {"progress", progress_}};
  if (release_) {
    s["version"] = release_->version;
    s["build"] = release_->build;
  }
  if (checked_at_) s["checkedAt"] = *checked_at_;
  if (failure_) s["failure"] = *failure_;
  return s;
}

}  // namespace vesk::update
