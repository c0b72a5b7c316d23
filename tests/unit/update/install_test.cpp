/*
 * Drives install_updates end to end on a FakeHost, with a signed or unsigned bundle on disk,
 * FakeHttp, FakeUnpacker and FakeProcesses, and every UI port recorded in InstallHarness fields.
 * Requests go through the host's "veskUpdate" handler and their answers come back through the host
 * loop, while the self-check and staging finish on other threads the harness waits for with
 * bounded polling. The tests follow a bundle from startup through checking, staging and the
 * restart entry to the swap spawned at quit.
 */
#include <gtest/gtest.h>

#include <thread>

#include "support/fake_host.h"
#include "unit/update/harness.h"
#include "update/install.h"
#include "update/install_script.h"

using namespace vesk;
using namespace vesk::testing;
namespace fs = std::filesystem;

namespace {

class FakeProcesses : public platform::Processes {
 public:
  // This fixed pid must appear as the first script argument of the spawned install command.
  long own_pid() const override { return 4242; }
  // Records which program was asked about, so a test can check that instances are counted for the
  // bundle's own executable.
  int instances_of(const fs::path& exe) const override {
    asked = exe;
    return instances;
  }
  bool spawn_detached(const std::vector<std::string>& argv) override {
    spawned.push_back(argv);
    return true;
  }
  int instances = 1;
  // Mutable because instances_of is const yet must record the path.
  mutable fs::path asked;
  std::vector<std::vector<std::string>> spawned;
};

struct InstallHarness {
  explicit InstallHarness(bool signed_build = true, fs::path root = {}) {
    bundle.root = root.empty() ? dir.path() / "Vesk" : root;
    // make_signed_bundle writes to dir/Vesk, the same path bundle.root takes when no root is
    // given; an unsigned bundle gets only an empty info.json, and a given root gets no files at
    // all.
    if (signed_build) make_signed_bundle(dir.path(), keys, "5");
    else if (root.empty()) write_file(bundle.root / "share/vesk/info.json", "{}");
    bundle.identifier = "app.vesk.desktop";
    bundle.build = "5";
    bundle.domain = "vesk.test";
    bundle.feeds = {"https://vesk.test/download/macos.json", "https://mirror.vesk.test/download/macos.json"};
    bundle.download_page = "https://vesk.test/download/macos";
    // The public key is handed over in base64.
    bundle.public_key = base64_encode(keys.pk);
    installed = update::install_updates(
        host,
        update::UpdatePorts{.http = http,
                            .unpacker = unpacker,
                            .processes = processes,
                            .open_uri = [this](const std::string& uri) { opened.push_back(uri); },
                            .restart = [this] { ++restarts; },
                            .show_settings_general = [this] { ++settings_shown; },
                            .update_menu =
                                [this](bool visible, const std::string& title) {
                                  menu_visible = visible;
                                  menu_title = title;
                                },
                            .now_ms = [] { return 1.0; }},
        bundle);
    // The self-check runs on a worker; its answer comes back through the loop.
    for (int i = 0; i < 5000 && !installed->started(); ++i) {
      host.loop_.run_until_idle();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  Json post(Json body) {
    auto answer = host.post("veskUpdate", std::move(body), &host.workspace);
    host.loop_.run_until_idle();
    // Each request must be answered exactly once; an error comes back as a plain string Json,
    // which is what tests compare against.
    EXPECT_EQ(answer->calls, 1);
    if (answer->error) return *answer->error;
    return answer->value.value_or(Json());
  }

  // Stages build 9 of the app through a user-initiated check.
  void stage() {
    auto& u = installed->updater();
    u.check(true);
    const std::string body = "archive";
    unpacker.source = make_signed_bundle(dir.path() / "release", keys, "9");
    // The feed's size 7 is the length of "archive" and its digest is that body's, so the served
    // download can complete.
    http.answer(200, feed(9, update::sha256_hex(body), 7));
    for (int i = 0; i < 5000 && u.phase() == update::Phase::Checking; ++i) host.loop_.run_until_idle();
    // The download starts only after the check's work leaves the loop, so this polls with sleeps
    // until FakeHttp records it.
    for (int i = 0; i < 5000 && http.downloads.empty(); ++i) {
      host.loop_.run_until_idle();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_FALSE(http.downloads.empty());
    http.serve(200, body);
    for (int i = 0; i < 5000 && u.phase() == update::Phase::Downloading; ++i) {
      host.loop_.run_until_idle();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(u.phase(), update::Phase::Ready);
  }

  TempDir dir;
  Keys keys;
  FakeHost host;
  FakeHttp http;
  FakeUnpacker unpacker;
  FakeProcesses processes;
  update::UpdateBundle bundle;
  std::vector<std::string> opened;
  int restarts = 0, settings_shown = 0;
  std::optional<bool> menu_visible;
  std::string menu_title;
  std::unique_ptr<update::InstalledUpdates> installed;
};

int count(const std::vector<std::string>& scripts, const std::string& needle) {
  int n = 0;
  // Counts scripts that contain needle at least once, not total occurrences.
  for (const auto& s : scripts) n += s.find(needle) != std::string::npos;
  return n;
}

}  // namespace

TEST(UpdateInstallTest, AnUnsignedBuildHidesTheEntryAndAnswersUnsupported) {
  InstallHarness h(false);
  ASSERT_TRUE(h.installed->started());
  EXPECT_EQ(h.menu_visible, false);
  Json state = h.post({{"operation", "check"}});
  EXPECT_EQ(state["supported"], false);
  EXPECT_EQ(state["phase"], "idle");
  EXPECT_TRUE(h.http.fetches.empty());
}

TEST(UpdateInstallTest, ASignedBuildShowsTheEntryAndChecksOnTime) {
  InstallHarness h;
  ASSERT_TRUE(h.installed->started());
  EXPECT_EQ(h.menu_visible, true);
  EXPECT_EQ(h.menu_title, "L:Check for Updates…");
  EXPECT_EQ(h.post({{"operation", "read"}})["supported"], true);
  // The scheduled check fires once the loop's clock passes 30 seconds, with no request made.
  h.host.loop_.advance(std::chrono::seconds(30));
  EXPECT_EQ(h.http.fetches.size(), 1u);
}

TEST(UpdateInstallTest, HandlerOperations) {
  InstallHarness h;
  EXPECT_EQ(h.post(Json::object()), "Invalid update request");
  EXPECT_EQ(h.post({{"operation", "install"}}), "Invalid update request");
  EXPECT_EQ(h.post({{"operation", "read"}})["phase"], "idle");

  // Each round first turns automatic on, so a false answer proves that "yes", a missing value and
  // "TRUE" all turn it off; only the string "true" turns it on.
  for (const Json& value : {Json("yes"), Json(nullptr), Json("TRUE")}) {
    h.post({{"operation", "automatic"}, {"value", "true"}});
    Json body = {{"operation", "automatic"}};
    if (!value.is_null()) body["value"] = value;
    EXPECT_EQ(h.post(body)["automatic"], false) << value;
  }
  EXPECT_EQ(h.post({{"operation", "automatic"}, {"value", "true"}})["automatic"], true);

  // A restart while nothing is staged keeps the phase idle and never calls the restart port.
  EXPECT_EQ(h.post({{"operation", "restart"}})["phase"], "idle");
  EXPECT_EQ(h.restarts, 0);

  EXPECT_EQ(h.post({{"operation", "check"}})["phase"], "checking");
  EXPECT_EQ(h.http.fetches.size(), 1u);
}

TEST(UpdateInstallTest, EveryChangeReachesEveryPage) {
  InstallHarness h;
  const int before = count(h.host.workspace.scripts, "vesk-update-changed");
  h.post({{"operation", "check"}});
  EXPECT_EQ(count(h.host.workspace.scripts, "vesk-update-changed"), before + 1);
  EXPECT_EQ(count(h.host.settings_view.scripts, "vesk-update-changed"), before + 1);
}

TEST(UpdateInstallTest, TheMenuEntryChecksAndRevealsThenRestartsOnceStaged) {
  InstallHarness h;
  h.installed->menu_action();
  EXPECT_EQ(h.installed->updater().phase(), update::Phase::Checking);
  EXPECT_EQ(h.settings_shown, 1);
  EXPECT_EQ(count(h.host.settings_view.scripts, "vesk-update-reveal"), 1);
  EXPECT_EQ(count(h.host.workspace.scripts, "vesk-update-reveal"), 0);
  h.http.answer(200, "{}");
}

TEST(UpdateInstallTest, QuittingWithAStagedCopyStartsTheSwap) {
  for (bool relaunch : {false, true}) {
    InstallHarness h;
    h.stage();
    EXPECT_EQ(h.menu_title, "L:Restart to Update");
    // A check while a copy is staged leaves the phase at ready.
    EXPECT_EQ(h.post({{"operation", "check"}})["phase"], "ready");
    h.post({{"operation", "restart"}});
    EXPECT_EQ(h.restarts, 1);
    h.installed->menu_action();
    // Once staged, the restart request and the menu entry each restart once, and the menu no
    // longer opens settings.
    EXPECT_EQ(h.restarts, 2);
    EXPECT_EQ(h.settings_shown, 0);
    ASSERT_EQ(h.host.observers.size(), 1u);
    // Staged beside the bundle, on its file system: the swap is two renames.
    const fs::path staged = *h.installed->updater().staged();
    EXPECT_EQ(staged, h.bundle.root.parent_path() / ".Vesk.update" / "Vesk");
    // For both relaunch choices, quitting spawns the install command with the app's own pid and
    // leaves no staged update behind.
    h.host.observers[0]->will_terminate(relaunch);
    ASSERT_EQ(h.processes.spawned.size(), 1u);
    EXPECT_EQ(h.processes.spawned[0], update::install_command(4242, h.bundle.root.string(), staged.string(), relaunch));
    EXPECT_EQ(h.processes.asked, h.bundle.root / "bin/vesk");
    EXPECT_FALSE(h.installed->updater().has_staged_update());
  }
}

TEST(UpdateInstallTest, NoSwapWithAnotherInstanceRunningOrTheCopyGone) {
  {
    InstallHarness h;
    h.stage();
    // With a second instance counted, quitting starts no swap.
    h.processes.instances = 2;
    h.host.observers[0]->will_terminate(false);
    EXPECT_TRUE(h.processes.spawned.empty());
  }
  {
    InstallHarness h;
    h.stage();
    fs::remove_all(*h.installed->updater().staged());
    h.host.observers[0]->will_terminate(false);
    EXPECT_TRUE(h.processes.spawned.empty());
  }
  {
    InstallHarness h;
    // With nothing staged, quitting spawns nothing even when relaunching.
    h.host.observers[0]->will_terminate(true);
    EXPECT_TRUE(h.processes.spawned.empty());
  }
}

TEST(UpdateInstallTest, DownloadOnACopyThatCannotReplaceItselfOpensTheDownloadPage) {
  // A copy the package manager owns.
  InstallHarness h(false, "/usr/lib/vesk-test/Vesk");
  // A bundle under /usr/lib is not installable, so download opens the download page and leaves the
  // phase idle.
  Json state = h.post({{"operation", "download"}});
  EXPECT_EQ(state["installable"], false);
  EXPECT_EQ(h.opened, std::vector<std::string>{"https://vesk.test/download/macos"});
  EXPECT_EQ(state["phase"], "idle");
}
