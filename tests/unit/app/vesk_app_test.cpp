// The application delegate on fakes: close and quit guards, problem reports.
#include "app/vesk_app.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/manual_loop.h"
#include "support/fake_web_view.h"

namespace vesk::app {
namespace {

using testing::FakeWebView;

// close() asks events.should_close first, so the app can hold the close open while it asks the
// page.
class FakeWindow : public platform::Window {
 public:
  void set_events(platform::WindowEvents e) override { events = std::move(e); }
  void set_title(const std::string& t) override { title = t; }
  void present() override { shown = true; ++presents; }
  bool visible() const override { return shown; }
  bool minimized() const override { return false; }
  void minimize() override {}
  void unminimize() override {}
  void zoom() override {}
  bool resizable() const override { return true; }
  platform::Rect frame() const override { return {0, 0, 1152, 768}; }
  void move_to(double, double) override {}
  platform::Rect work_area() const override { return {0, 0, 1920, 1080}; }
  void close() override {
    if (events.should_close && !events.should_close()) return;
    shown = false;
    ++closes;
  }
  bool sheet_attached() const override { return false; }
  void show_notice(const platform::Notice& n) override { notice = n; }
  void hide_notice() override { notice.reset(); }

  platform::WindowEvents events;
  std::optional<platform::Notice> notice;
  std::string title;
  bool shown = false;
  int presents = 0;
  int closes = 0;
};

class FakeDesktop : public platform::Desktop {
 public:
  void open_uri(const std::string& uri) override { opened.push_back(uri); }
  void copy_png(const std::string& png) override { clipboard = png; }
  // An empty host name makes the app use its fallback device name.
  std::string host_name() const override { return ""; }
  std::string system_version() const override { return "Linux 6.1.0"; }
  std::vector<std::string> preferred_languages() const override { return {"en-US"}; }
  std::string double_click_action() const override { return "Maximize"; }
  std::optional<std::string> mime_type_for_extension(std::string_view) const override { return std::nullopt; }
  void activate_app() override {}
  void quit() override { ++quits; }
  // Only one alert callback is kept; a new alert replaces any earlier one that was not answered.
  void alert(platform::Window&, const platform::AlertSpec& layout, std::function<void(int)> done) override {
    alerts.push_back(layout);
    pending_alert = std::move(done);
  }
  void choose_files(platform::Window&, bool, std::function<void(std::optional<std::vector<std::string>>)>) override {}
  void about(const std::string&) override {}

  void answer(int button) {
    // Clears the pending callback before calling it, so the callback can raise a new alert. An
    // alert must be pending.
    auto done = std::move(pending_alert);
    pending_alert = nullptr;
    done(button);
  }

  std::vector<std::string> opened;
  std::optional<std::string> clipboard;
  int quits = 0;
  std::vector<platform::AlertSpec> alerts;
  std::function<void(int)> pending_alert;
};

class FakeUi : public platform::Ui {
 public:
  // The app owns what is created here, and the fake keeps only raw pointers to it.
  std::unique_ptr<platform::Window> create_window(const platform::WindowSpec& layout) override {
    auto w = std::make_unique<FakeWindow>();
    w->title = layout.title;
    windows.push_back(w.get());
    return w;
  }
  std::unique_ptr<platform::WebView> create_web_view(platform::Window&, platform::WebViewHooks h) override {
    // Views start with an empty address until the app loads one.
    auto v = std::make_unique<FakeWebView>("");
    views.push_back(v.get());
    // Keeps the hooks of the most recent view only.
    hooks = std::move(h);
    return v;
  }
  void install_menu(const std::vector<platform::Menu>&, std::function<void(platform::MenuAction)> a) override {
    activate = std::move(a);
  }
  void set_menu_item_visible(platform::MenuAction, bool) override {}

  std::vector<FakeWindow*> windows;
  std::vector<FakeWebView*> views;
  platform::WebViewHooks hooks;
  std::function<void(platform::MenuAction)> activate;
};

class FakeSnapshotView : public FakeWebView {};

class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Launching creates window 0 and view 0. The kPage option is the prefix that the report URLs
    // below are built on.
    app = std::make_unique<VeskApp>(loop, ui, desktop, settings, BundleInfo{}, AppOptions{std::nullopt, kPage});
    app->launch();
    window = ui.windows.at(0);
    view = ui.views.at(0);
    // Forgets the scripts run at launch, so each test sees only its own.
    view->scripts.clear();
  }
  // Answers the page's close probe.
  void probe_answers(std::optional<Json> result) {
    ASSERT_FALSE(view->pending.empty());
    // rfind at 0 checks that the last script starts with the close probe.
    EXPECT_EQ(view->scripts.back().rfind("({dirty: Boolean(window.__VESK_HAS_UNSAVED_DOCUMENT__)", 0), 0u);
    view->complete(std::move(result));
  }
  static constexpr const char* kPage = "https://github.com/vesk-app/vesk/issues/new?";

  ManualLoop loop;
  FakeUi ui;
  FakeDesktop desktop;
  bridge::Settings settings;
  std::unique_ptr<VeskApp> app;
  FakeWindow* window = nullptr;
  FakeWebView* view = nullptr;
};

TEST_F(AppTest, LaunchShowsTheWorkspaceAtTheApp) {
  EXPECT_EQ(window->title, "Vesk");
  EXPECT_TRUE(window->shown);
  EXPECT_EQ(view->loads, std::vector<std::string>{"vesk://app/"});
  EXPECT_TRUE(settings.get_bool(bridge::keys::kMenuBar));
}

TEST(VeskAppSettings, AnUnsavableSettingsFileIsToldOnTheWorkspaceWindowOnce) {
  // The settings folder is a regular file: the launch's own first write fails.
  const auto dir = std::filesystem::temp_directory_path() / ("vesk-app-settings-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "config") << "not a folder";
  ManualLoop loop;
  FakeUi ui;
  FakeDesktop desktop;
  bridge::Settings settings(dir / "config" / "settings.json");
  VeskApp app(loop, ui, desktop, settings, BundleInfo{}, AppOptions{});
  app.launch();
  settings.set(bridge::keys::kComputerEnabled, false);
  // Runs the deferred save that fails and raises the alert.
  loop.run_until_idle();
  ASSERT_EQ(desktop.alerts.size(), 1u);
  EXPECT_EQ(desktop.alerts[0].message, "Vesk could not save your settings.");
  EXPECT_NE(desktop.alerts[0].informative.find((dir / "config" / "settings.json").string()), std::string::npos);
  std::filesystem::remove(dir / "config");
  // Two seconds later the save is tried again, and now it succeeds, because the blocking file is
  // gone.
  loop.advance(std::chrono::seconds(2));
  EXPECT_TRUE(bridge::Settings(dir / "config" / "settings.json").has(bridge::keys::kComputerEnabled));
  std::filesystem::remove_all(dir);
}

// The window closes only when the probe is a map whose fields are booleans and dirty is not true.
// Saving does not block a clean document, and an empty map counts as clean.
TEST_F(AppTest, CloseProceedsWithoutADocumentAndStaysForAnythingUnexpected) {
  struct Case {
    std::optional<Json> probe;
    bool closes;
  } cases[] = {
      {Json{{"dirty", false}, {"saving", false}}, true},
      {Json{{"dirty", false}, {"saving", true}}, true},
      {Json::object(), true},
      {std::nullopt, false},                              // the script failed
      {Json("nope"), false},                              // not a map
      {Json{{"dirty", "yes"}, {"saving", false}}, false},  // not booleans
  };
  for (const auto& c : cases) {
    // Resets the window for each case; the view's pending queue is already empty after each probe.
    window->shown = true;
    window->closes = 0;
    window->close();
    EXPECT_EQ(window->closes, 0);  // never before the page answered
    probe_answers(c.probe);
    EXPECT_EQ(window->closes, c.closes ? 1 : 0) << (c.probe ? c.probe->dump() : "failed");
    EXPECT_TRUE(desktop.alerts.empty());
  }
}

TEST_F(AppTest, DiscardingDispatchesTheEventBeforeClosing) {
  window->close();
  probe_answers(Json{{"dirty", true}, {"saving", false}});
  ASSERT_EQ(desktop.alerts.size(), 1u);
  EXPECT_EQ(desktop.alerts[0].message, "This document has unsaved changes.");
  EXPECT_EQ(desktop.alerts[0].buttons, (std::vector<std::string>{"Keep Editing", "Discard Draft"}));
  // A second close while the alert is up is refused without a second alert.
  window->close();
  // The first probe is already done, so nothing pending means the second close sent no probe.
  EXPECT_EQ(view->pending.size(), 0u);
  // Button 1 is Discard Draft. The close then waits for the discard script to finish.
  desktop.answer(1);
  EXPECT_EQ(view->scripts.back(), "window.dispatchEvent(new Event('vesk-discard-document'))");
  EXPECT_EQ(window->closes, 0);
  view->complete(Json(nullptr));
  EXPECT_EQ(window->closes, 1);
}

TEST_F(AppTest, KeepEditingOrSavingNeverCloses) {
  window->close();
  probe_answers(Json{{"dirty", true}, {"saving", false}});
  // Button 0 is Keep Editing.
  desktop.answer(0);
  EXPECT_EQ(window->closes, 0);

  window->close();
  probe_answers(Json{{"dirty", true}, {"saving", true}});
  ASSERT_EQ(desktop.alerts.size(), 2u);
  EXPECT_EQ(desktop.alerts[1].message, "The document is still being saved.");
  EXPECT_EQ(desktop.alerts[1].buttons, std::vector<std::string>{"Keep Open"});
  desktop.answer(0);
  EXPECT_EQ(window->closes, 0);
  EXPECT_FALSE(app->discard_prompt_open());
}

TEST_F(AppTest, QuitAsksThePageAndAPendingAlertCancelsItAndTheRelaunch) {
  struct Terminating : bridge::ShellObserver {
    void will_terminate(bool relaunch) override {
      ++installs;
      installed_with = relaunch;
    }
    int installs = 0;
    bool installed_with = true;
  } observer;
  app->add_observer(observer);
  app->set_relaunch_after_update(true);
  // Pressing Quit while the alert is up clears the relaunch flag. The first quit goes ahead after
  // the discard, and observers hear will_terminate(false).
  ui.activate(platform::MenuAction::Quit);
  probe_answers(Json{{"dirty", true}, {"saving", false}});
  ui.activate(platform::MenuAction::Quit);  // while the alert is up
  EXPECT_FALSE(app->relaunch_after_update());
  EXPECT_EQ(desktop.quits, 0);
  desktop.answer(1);
  view->complete(Json(nullptr));
  EXPECT_EQ(desktop.quits, 1);
  EXPECT_EQ(observer.installs, 1);
  EXPECT_FALSE(observer.installed_with);
  app->remove_observer(observer);
}

TEST_F(AppTest, ObserversHearOfTheWorkspaceBeingMinimisedAndRestored) {
  struct Watching : bridge::ShellObserver {
    void workspace_visibility_changed() override { ++changes; }
    int changes = 0;
  } observer;
  app->add_observer(observer);
  // Both minimising and restoring count as a visibility change; after remove_observer, nothing
  // more is heard.
  window->events.did_minimize();
  window->events.did_deminimize();
  EXPECT_EQ(observer.changes, 2);
  app->remove_observer(observer);
  window->events.did_minimize();
  EXPECT_EQ(observer.changes, 2);
}

TEST_F(AppTest, BringingAWindowOfTheShellForwardHidesQuickChat) {
  struct Watching : bridge::ShellObserver {
    void quick_chat_should_hide() override { ++hides; }
    int hides = 0;
  } observer;
  app->add_observer(observer);
  // Showing the workspace, showing settings and a menu command each bring a window forward; a
  // minimise does not.
  app->show_workspace();
  EXPECT_EQ(observer.hides, 1);
  app->show_settings(std::nullopt);
  EXPECT_EQ(observer.hides, 2);
  ui.activate(platform::MenuAction::Search);
  EXPECT_EQ(observer.hides, 3) << "a menu command brings the workspace forward";
  window->events.did_minimize();
  EXPECT_EQ(observer.hides, 3) << "minimising brings nothing forward";
  app->remove_observer(observer);
}

// The workspace's web process ends; the view fails what waited on the page,
// as the adapter does, after telling the app.
void end_process(FakeUi& ui, FakeWebView& view) {
  // Tells the app first, then fails every pending script, in that order.
  ui.hooks.process_ended(view);
  while (!view.pending.empty()) view.complete(std::nullopt);
}

TEST_F(AppTest, ObserversHearOfTheWorkspaceClosingAndOfAPageWhoseProcessEnded) {
  // Computer use stops a running action on these: nothing else can then.
  struct Watching : bridge::ShellObserver {
    void workspace_closed() override { ++closed; }
    void page_ended(const platform::WebView& v) override { ended.push_back(&v); }
    int closed = 0;
    std::vector<const platform::WebView*> ended;
  } observer;
  app->add_observer(observer);
  window->events.did_minimize();
  EXPECT_EQ(observer.closed, 0);
  window->events.will_close();
  // Minimising is not a close; only will_close counts.
  EXPECT_EQ(observer.closed, 1);
  end_process(ui, *view);
  EXPECT_EQ(observer.ended, std::vector<const platform::WebView*>{view});
  app->remove_observer(observer);
}

TEST_F(AppTest, APageWhoseProcessEndedHoldsNoDocumentSoCloseAndQuitGoAhead) {
  // A close asked while the page is dying: its probe fails with the page.
  window->close();
  ASSERT_EQ(view->pending.size(), 1u);
  // The failed probe lets the close through, where a failed probe on a live page would keep the
  // window open.
  end_process(ui, *view);
  EXPECT_EQ(window->closes, 1);

  // Asked after it died, before the reload: no probe at all.
  window->shown = true;
  view->scripts.clear();
  window->close();
  EXPECT_EQ(window->closes, 2);
  ui.activate(platform::MenuAction::Quit);
  EXPECT_EQ(desktop.quits, 1);
  EXPECT_TRUE(view->scripts.empty());
  EXPECT_TRUE(desktop.alerts.empty());

  // Once reloaded, the page is asked again, and a failed probe keeps it open.
  loop.run_until_idle();
  EXPECT_EQ(view->reloads, 1);
  window->close();
  probe_answers(std::nullopt);
  EXPECT_EQ(window->closes, 2);
}

TEST_F(AppTest, ACrashedPageReloadsOnceWithANoticeThenOffersAReloadButton) {
  // The first automatic reload is at time 0. Ends at 59 s and at 59.5 s do not reload by
  // themselves; the 59 s end offers a Reload button. The end at 60.5 s does reload, because the
  // minute counts from the last automatic reload, not from the button press.
  end_process(ui, *view);
  loop.run_until_idle();
  EXPECT_EQ(view->reloads, 1);
  ASSERT_TRUE(window->notice);
  EXPECT_EQ(window->notice->text, "The page stopped unexpectedly and was reloaded.");
  EXPECT_TRUE(window->notice->action.empty());

  // Ending again within the minute: no reload by itself, the person decides.
  loop.advance(std::chrono::seconds(59));
  end_process(ui, *view);
  loop.run_until_idle();
  EXPECT_EQ(view->reloads, 1);
  ASSERT_TRUE(window->notice);
  EXPECT_EQ(window->notice->text, "The page stopped unexpectedly.");
  EXPECT_EQ(window->notice->action, "Reload");
  auto press = window->notice->on_action;
  press();
  EXPECT_EQ(view->reloads, 2);
  EXPECT_FALSE(window->notice);

  // The page that came back ends right away again: still no loop.
  loop.advance(std::chrono::milliseconds(500));
  end_process(ui, *view);
  loop.run_until_idle();
  EXPECT_EQ(view->reloads, 2);
  EXPECT_EQ(window->notice->action, "Reload");

  // A minute after the last automatic reload, a new end reloads by itself.
  loop.advance(std::chrono::seconds(1));
  end_process(ui, *view);
  loop.run_until_idle();
  EXPECT_EQ(view->reloads, 3);
}

TEST_F(AppTest, DiscardingADraftWhosePageDiedStillCloses) {
  window->close();
  probe_answers(Json{{"dirty", true}, {"saving", false}});
  // The page dies while the alert is up, so the discard script below completes with no result.
  ui.hooks.process_ended(*view);
  desktop.answer(1);
  // The discard event cannot run in a page that is gone; the draft went with it.
  view->complete(std::nullopt);
  EXPECT_EQ(window->closes, 1);
}

// The reply a report request got, and how many times the reply was called.
struct ReportAnswer {
  std::optional<Json> value;
  std::optional<std::string> error;
  int calls = 0;
};

TEST_F(AppTest, ReportSnapshotSubmitAndDiscard) {
  // Sends `r` as a veskReport message from `from`, as the app's main frame, and keeps what the
  // reply gives.
  auto call = [&](bridge::Request r, platform::WebView* from) {
    auto a = std::make_shared<ReportAnswer>();
    bridge::ScriptMessage m{"veskReport", Json(r), from, {true, "vesk", "app"}};
    app->router().receive_with_reply(m, bridge::Reply([a](std::optional<Json> v, std::optional<std::string> e) {
                                       ++a->calls;
                                       a->value = v;
                                       a->error = e;
                                     }));
    return a;
  };
  view->set_uri("vesk://app/");
  FakeWebView settings_view("vesk://app/#/settings");
  // A snapshot asked from the settings view is refused.
  EXPECT_EQ(call({{"operation", "snapshot"}}, &settings_view)->error, "Invalid report request");
  // FakeWebView's snapshot fails: neither value nor error.
  auto failed = call({{"operation", "snapshot"}}, view);
  EXPECT_EQ(failed->calls, 1);
  EXPECT_FALSE(failed->value);
  EXPECT_FALSE(failed->error);

  // A submit URL must start with kPage exactly and be at most 8000 characters long, so the
  // 8001-character case is refused and the 8000-character case is accepted.
  const std::string good = std::string(kPage) + "title=Crash&body=x";
  struct Case {
    std::string url;
    bool ok;
  } cases[] = {
      {good, true},
      {"https://evil.example/vesk-app/vesk/issues/new?x", false},
      {"https://github.com/vesk-app/vesk/issues/new", false},
      {std::string(kPage) + std::string(8001 - std::string(kPage).size(), 'a'), false},
      {std::string(kPage) + std::string(8000 - std::string(kPage).size(), 'a'), true},
  };
  for (const auto& c : cases) {
    desktop.opened.clear();
    auto a = call({{"operation", "submit"}, {"url", c.url}, {"image", "true"}}, &settings_view);
    EXPECT_EQ(a->value == Json(true), c.ok) << c.url.substr(0, 60);
    EXPECT_EQ(desktop.opened.size(), c.ok ? 1u : 0u);
    if (!c.ok) {
      EXPECT_EQ(a->error, "Invalid report request");
    }
  }
  // The snapshot failed, so nothing was ever copied, even though the submit asked for an image.
  EXPECT_FALSE(desktop.clipboard);  // no snapshot was ever stored
  EXPECT_EQ(call({{"operation", "discard"}}, view)->value, Json(true));
  // An unknown operation and an empty request both get the same error.
  EXPECT_EQ(call({{"operation", "print"}}, view)->error, "Invalid report request");
  EXPECT_EQ(call({}, view)->error, "Invalid report request");
}

}  // namespace
}  // namespace vesk::app
