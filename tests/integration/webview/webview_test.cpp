// The bridge and the asset scheme in a real WebKitGTK web view, with the
// web-process extension from the build.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "linux/gtk_desktop.h"
#include "linux/gobject_ptr.h"
#include "linux/gtk_ui.h"
#include "test_paths.h"

namespace vesk::linux_ui {

using namespace vesk::platform;
namespace {

namespace fs = std::filesystem;

// Returns one GtkApplication shared by every test in the process. The static is built on the first
// call, so each fixture's GtkUi and the GtkDesktop below attach to the same registered
// application. G_APPLICATION_NON_UNIQUE lets it register without checking for other running
// instances, and passing no error slot ignores a failed registration.
GtkApplication* application() {
  static GtkApplication* app = [] {
    auto* a = gtk_application_new("app.vesk.desktop.tests", G_APPLICATION_NON_UNIQUE);
    g_application_register(G_APPLICATION(a), nullptr, nullptr);
    return a;
  }();
  return app;
}

// Drives the default GLib main context by hand, because script results, message hooks and process
// ends all reach the test through it. Each pass runs one non-blocking iteration and then sleeps 1
// ms. It returns true as soon as done holds, and false once the limit has passed with done still
// false. Given a condition that never holds, it simply pumps events for the whole limit.
bool spin_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(20)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return true;
}

// One call of the message hook: the handler name, the body as the shell handed it over (nullopt
// when it was refused), and whether the post came with a reply sink.
struct Received {
  std::string handler;
  std::optional<Json> body;
  bool had_reply = false;
};

class RealWebView : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vesk-webview-" + std::to_string(::getpid()));
    // Clears anything left by an earlier run with the same pid before the page files are written.
    fs::remove_all(dir_);
    // The page counts 'vesk-test' events in window.heard, and it embeds frame.html so tests can
    // compare the main frame with an embedded one.
    write("res/web/index.html",
          "<!doctype html><meta charset=utf-8><body>app"
          "<script>window.heard = 0; addEventListener('vesk-test', () => window.heard++);</script>"
          "<iframe id=f src='frame.html'></iframe></body>");
    write("res/web/frame.html", "<!doctype html><meta charset=utf-8><body>frame</body>");
    write("res/web/js/a.js", "window.fromScript = 1;");
    // Lies outside res/web, so only a path that climbs out of the served folder could reach it.
    write("res/secret.txt", "secret");

    // Declared before ui_, which takes it by reference, so it is destroyed after the UI.
    bridge_settings_ = std::make_unique<bridge::Settings>();
    UiConfig config;
    config.resources = dir_ / "res";
    config.extensions_dir = extensions_dir();
    config.data_dir = dir_ / "data";
    config.cache_dir = dir_ / "cache";
    // Tests read window.__VESK_DESKTOP__ to tell whether the shell's user scripts reached a page.
    config.user_scripts = {"window.__VESK_DESKTOP__ = true;"};
    app::BundleAssets assets(dir_ / "res", [](std::string_view) { return std::nullopt; });
    ui_ = std::make_unique<GtkUi>(application(), *bridge_settings_, config, std::move(assets));
    WindowSpec layout{800, 600};
    window_ = ui_->create_window(layout);

    WebViewHooks hooks;
    hooks.navigation = [](const std::string&, bool) { return true; };
    hooks.message = [this](WebView&, const std::string& handler, std::optional<Json> body,
                           std::optional<ReplySink> reply) {
      // Recorded before any reply, so the test sees the call even when the reply fails.
      received_.push_back({handler, body, reply.has_value()});
      // Posts without a sink end here. The others get their body echoed back inside an "echo"
      // object, or null when the body was refused.
      if (!reply) return;
      // One handler answers with text that cannot reach the page as JSON.
      if (handler == "veskPresence") return (*reply)(Json{{"bad", std::string("\xFF")}}, std::nullopt);
      (*reply)(Json{{"echo", body ? *body : Json(nullptr)}}, std::nullopt);
    };
    hooks.new_window = [this](const std::string& url) { new_windows_.push_back(url); };
    hooks.process_ended = [this](WebView&) { ++process_ends_; };
    view_ = ui_->create_web_view(*window_, hooks);
    window_->present();
  }
  // Virtual so a subclass can point the UI at another extension folder. It is called inside SetUp
  // after dir_ is set, so an override may build its path under dir_.
  virtual fs::path extensions_dir() { return fs::path(VESK_BUNDLE_DIR) / "lib/vesk/web-extensions"; }
  // Resets the view, then the window that holds it, then the UI that made both, and removes the
  // folder last.
  void TearDown() override {
    view_.reset();
    window_.reset();
    ui_.reset();
    fs::remove_all(dir_);
  }
  // Creates the parent folders as needed. The temporary ofstream is flushed and closed at the end
  // of the statement.
  void write(const std::string& rel, const std::string& body) {
    fs::create_directories((dir_ / rel).parent_path());
    std::ofstream(dir_ / rel) << body;
  }
  // The outer optional tells "answered" from "not yet"; the inner one is the answer itself,
  // nullopt when the script gave no JSON value. A timeout records a failure and returns nullopt.
  std::optional<Json> eval(const std::string& script) {
    std::optional<std::optional<Json>> result;
    view_->evaluate(script, [&](std::optional<Json> r) { result = std::move(r); });
    EXPECT_TRUE(spin_until([&] { return result.has_value(); }));
    return result ? *result : std::nullopt;
  }
  // Waits until an expression is true in the page.
  bool page_until(const std::string& expression) {
    // Wrapping the expression in Boolean() makes any truthy value compare equal to Json(true).
    // Each poll runs a fresh evaluation.
    return spin_until([&] { return eval("Boolean(" + expression + ")") == Json(true); });
  }
  // Waits for both the page and its iframe to finish loading, so tests that touch the frame find
  // its document in place. An ASSERT here only returns from this helper, not from the test.
  void load_app() {
    view_->load("vesk://app/");
    ASSERT_TRUE(page_until("document.readyState === 'complete' && document.getElementById('f') && "
                           "document.getElementById('f').contentDocument && "
                           "document.getElementById('f').contentDocument.readyState === 'complete'"));
  }

  fs::path dir_;
  std::unique_ptr<bridge::Settings> bridge_settings_;
  std::unique_ptr<GtkUi> ui_;
  std::unique_ptr<platform::Window> window_;
  std::unique_ptr<platform::WebView> view_;
  // Filled by the message hook in arrival order; tests index it by the order of their posts.
  std::vector<Received> received_;
  std::vector<std::string> new_windows_;
  int process_ends_ = 0;
};

TEST_F(RealWebView, MainFrameRepliesReachThePagePromise) {
  load_app();
  EXPECT_EQ(eval("window.__VESK_DESKTOP__"), Json(true));
  // The trailing 0 makes the evaluation's own result plain JSON rather than the promise; the reply
  // is read later from window.reply.
  eval("window.webkit.messageHandlers.veskUpdate.postMessage({operation: 'check'})"
       ".then(v => window.reply = v, e => window.reply = 'error: ' + e.message); 0");
  ASSERT_TRUE(page_until("window.reply !== undefined"));
  EXPECT_EQ(eval("window.reply"), (Json{{"echo", {{"operation", "check"}}}}));
  ASSERT_EQ(received_.size(), 1u);
  EXPECT_EQ(received_[0].handler, "veskUpdate");
  EXPECT_TRUE(received_[0].had_reply);

  eval("window.webkit.messageHandlers.veskWindow.postMessage({name: 'window-zoom'}); 0");
  // This post has no promise to wait on, so the test waits on the hook count instead.
  ASSERT_TRUE(spin_until([&] { return received_.size() == 2; }));
  EXPECT_EQ(received_[1].handler, "veskWindow");
  EXPECT_FALSE(received_[1].had_reply);
}

TEST_F(RealWebView, EmbeddedFrameCannotReachTheBridge) {
  load_app();
  const std::string frame = "document.getElementById('f').contentWindow";
  EXPECT_EQ(eval("typeof " + frame + ".webkit"), Json("undefined"));
  // Deleting the emptied property does not bring the engine's back.
  EXPECT_EQ(eval("(() => { const w = " + frame + "; w.eval('delete window.webkit'); return typeof w.webkit; })()"),
            Json("undefined"));
  // The frame cannot restore it or borrow the main frame's accessor.
  EXPECT_EQ(eval("(() => { const d = Object.getOwnPropertyDescriptor(window, 'webkit');"
                 " return d && typeof d.get; })()"),
            Json("undefined"));
  // In the frame, window.webkit is undefined, so the post throws and the catch stores the error in
  // the main window.
  eval("(() => { const w = " + frame + "; try { w.eval(\"window.webkit.messageHandlers.veskUpdate"
       ".postMessage({operation:'check'})\"); } catch (e) { window.frameError = String(e); } })(); 0");
  ASSERT_TRUE(page_until("window.frameError !== undefined"));
  // Only the page's own messages ever arrive.
  spin_until([] { return false; }, std::chrono::seconds(1));
  EXPECT_TRUE(received_.empty());
}

// The web-process extension is what keeps embedded frames and other pages
// away from the bridge. An installation without it (here an empty folder)
// must not fall back to an open bridge.
class WebViewWithoutExtension : public RealWebView {
 protected:
  // An empty folder that exists, so the UI finds no extension to load.
  fs::path extensions_dir() override {
    fs::create_directories(dir_ / "no-extensions");
    return dir_ / "no-extensions";
  }
};

TEST_F(WebViewWithoutExtension, TheBridgeStaysClosedAndSaysWhy) {
  ::testing::internal::CaptureStderr();
  load_app();
  // Unguarded: the engine's namespace is there for every frame.
  ASSERT_EQ(eval("typeof document.getElementById('f').contentWindow.webkit"), Json("object"));
  // Posts from `window` and keeps how the promise ended in window.<into>.
  const auto post = [&](const std::string& window, const std::string& into) {
    eval(window + ".webkit.messageHandlers.veskUpdate.postMessage({operation: 'check'}).then(v => window." + into +
         " = 'value', e => window." + into + " = 'error: ' + e.message); 0");
  };
  post("window", "mainReply");
  post("document.getElementById('f').contentWindow", "frameReply");
  eval("window.webkit.messageHandlers.veskWindow.postMessage({name: 'window-zoom'}); 0");
  // Both promises must settle, with the veskWindow post sent between them, before the stderr text
  // is read.
  ASSERT_TRUE(page_until("window.mainReply !== undefined && window.frameReply !== undefined"));
  spin_until([] { return false; }, std::chrono::seconds(1));
  const std::string said = ::testing::internal::GetCapturedStderr();
  // The main frame is refused in the same way as the embedded one.
  EXPECT_EQ(eval("window.mainReply"), Json("error: Untrusted credential request"));
  EXPECT_EQ(eval("window.frameReply"), Json("error: Untrusted credential request"));
  EXPECT_TRUE(received_.empty()) << "a message reached the shell through an unguarded page";
  EXPECT_NE(said.find("web-process extension did not load"), std::string::npos) << said;
  // Said once, not once per message.
  EXPECT_EQ(said.find("vesk:"), said.rfind("vesk:")) << said;
}

// about:blank gets neither the bridge namespace nor the user script.
TEST_F(RealWebView, OtherPagesHaveNoBridge) {
  view_->load("about:blank");
  ASSERT_TRUE(page_until("document.readyState === 'complete'"));
  EXPECT_EQ(eval("typeof window.webkit"), Json("undefined"));
  EXPECT_EQ(eval("typeof window.__VESK_DESKTOP__"), Json("undefined"));
}

TEST_F(RealWebView, SchemeServesTypesAndRefusesClimbing) {
  load_app();
  EXPECT_EQ(eval("document.contentType"), Json("text/html"));
  eval("fetch('vesk://app/js/a.js').then(r => r.text().then(t => window.js = t), e => window.js = 'failed'); 0");
  ASSERT_TRUE(page_until("window.js !== undefined"));
  EXPECT_EQ(eval("window.js"), Json("window.fromScript = 1;"));
  // A script served from a subfolder runs as a script.
  eval("const s = document.createElement('script'); s.src = 'js/a.js'; document.body.append(s); 0");
  EXPECT_TRUE(page_until("window.fromScript === 1"));

  // %2e%2e is a percent-encoded "..", so this request would reach res/secret.txt if the scheme
  // followed it. A failed fetch stores 'failed'.
  eval("fetch('vesk://app/%2e%2e/secret.txt').then(r => r.text().then(t => window.climb = 'served: ' + t),"
       " e => window.climb = 'failed'); 0");
  ASSERT_TRUE(page_until("window.climb !== undefined"));
  EXPECT_EQ(eval("window.climb"), Json("failed"));
}

TEST_F(RealWebView, GlobalsAndBridgeBelongToTheAppOriginWhateverThePath) {
  // Each form of the app address, with or without a slash, query or fragment, must get the globals
  // and the bridge.
  for (const char* address : {"vesk://app", "vesk://app?x=1", "vesk://app#/quick", "vesk://app/", "vesk://app/?q"}) {
    SCOPED_TRACE(address);
    view_->load(address);
    ASSERT_TRUE(page_until("document.readyState === 'complete' && window.__VESK_DESKTOP__ === true"));
    EXPECT_EQ(eval("typeof window.webkit"), Json("object"));
  }
}

TEST_F(RealWebView, EventsForALoadingViewReachThePageOnceItRuns) {
  // Sent before the view has any page, and right after a load started: the
  // page's listener exists only once its own scripts have run.
  const std::string event = "window.dispatchEvent(new Event('vesk-test'))";
  // The first script goes to a view with no page, the second right after the load starts. Both
  // must wait until the page's own script has added its listener, so heard ends at 2. window.order
  // takes heard when the third script runs; 2 there shows the scripts ran in the order sent.
  view_->evaluate(event);
  view_->load("vesk://app/");
  view_->evaluate(event);
  view_->evaluate("window.order = window.heard");
  ASSERT_TRUE(page_until("document.readyState === 'complete'"));
  EXPECT_EQ(eval("window.heard"), Json(2));
  EXPECT_EQ(eval("window.order"), Json(2));  // in the order they were sent
}

TEST_F(RealWebView, BodiesThatAreNotMapsOfStringsNeverBecomeText) {
  load_app();
  eval("(() => { const h = window.webkit.messageHandlers;"
       " h.veskWindow.postMessage({name: new Date(0)});"
       " h.veskWindow.postMessage({name: 'window-zoom', n: 1});"
       " h.veskWindow.postMessage(new Date(0));"
       " h.veskWindow.postMessage(['window-zoom']);"
       " h.veskWindow.postMessage({name: new String('x')});"
       " h.veskWindow.postMessage({name: 'window-zoom', value: ''});"
       " return 0; })()");
  ASSERT_TRUE(spin_until([&] { return received_.size() == 6; }));
  // A Date value, a number value, a Date body, an array and a String object all arrive as nullopt.
  // Only the last body, an object whose values are all strings, comes through.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(received_[i].body, std::nullopt) << i;
  EXPECT_EQ(received_[5].body, (Json{{"name", "window-zoom"}, {"value", ""}}));
}

TEST_F(RealWebView, StringsKeepTheirNulCharactersAndNamesWithOneAreRefused) {
  load_app();
  eval("(() => { const h = window.webkit.messageHandlers;"
       " h.veskWindow.postMessage({name: 'a\\u0000b', value: '\\u00e9\\u0000\\ud83d\\ude00'});"
       " h.veskWindow.postMessage({['name\\u0000x']: 'window-zoom'});"
       " return 0; })()");
  ASSERT_TRUE(spin_until([&] { return received_.size() == 2; }));
  // 'a\0b' keeps all three bytes. The value is é as 2 UTF-8 bytes, a NUL, and the emoji as 4
  // bytes, 7 in all.
  EXPECT_EQ(received_[0].body, (Json{{"name", std::string("a\0b", 3)}, {"value", std::string("\xC3\xA9\0\xF0\x9F\x98\x80", 7)}}));
  // A key holding a NUL refuses the whole body.
  EXPECT_EQ(received_[1].body, std::nullopt);
}

TEST_F(RealWebView, AReplyThatCannotBeEncodedRejectsThePromise) {
  load_app();
  eval("window.webkit.messageHandlers.veskPresence.postMessage({operation: 'state'})"
       ".then(v => window.outcome = 'value ' + typeof v, e => window.outcome = 'error ' + e.message); 0");
  ASSERT_TRUE(page_until("window.outcome !== undefined"));
  // The veskPresence hook replies with a lone 0xFF byte, which is not valid UTF-8, so the page's
  // promise rejects with kReplyNotEncodable.
  EXPECT_EQ(eval("window.outcome"), Json(std::string("error ") + kReplyNotEncodable));
}

TEST_F(RealWebView, WindowOpenAfterATimerReachesTheNewWindowPolicy) {
  load_app();
  // Long enough after the script that started it to count as no click.
  eval("setTimeout(() => window.open('https://example.com/later'), 1500); 0");
  ASSERT_TRUE(spin_until([&] { return !new_windows_.empty(); }, std::chrono::seconds(10)));
  // The new_window hook gets exactly the URL the timer opened, once.
  EXPECT_EQ(new_windows_, std::vector<std::string>{"https://example.com/later"});
}

TEST_F(RealWebView, AnEndedProcessFailsWaitingScriptsUntilTheViewReloads) {
  load_app();
  // The cast relies on create_web_view having made a GtkShellWebView; gtk() gives the engine's
  // view.
  auto* gtk_view = static_cast<GtkShellWebView*>(view_.get())->gtk();
  std::optional<std::optional<Json>> waiting;
  // A promise that never settles leaves this callback pending until the process ends.
  view_->evaluate("new Promise(() => {})", [&](std::optional<Json> r) { waiting = std::move(r); });
  webkit_web_view_terminate_web_process(gtk_view);
  ASSERT_TRUE(spin_until([&] { return process_ends_ == 1 && waiting.has_value(); }));
  EXPECT_EQ(*waiting, std::nullopt);
  std::optional<std::optional<Json>> after;
  view_->evaluate("1", [&](std::optional<Json> r) { after = std::move(r); });
  // With no process behind the view, the callback runs during the evaluate call itself.
  ASSERT_TRUE(after.has_value());  // at once: nothing would ever answer
  EXPECT_EQ(*after, std::nullopt);
  // Reloading starts a new process, with the bridge and user scripts back.
  view_->reload();
  ASSERT_TRUE(page_until("document.readyState === 'complete' && window.__VESK_DESKTOP__ === true"));
}

TEST_F(RealWebView, AProcessThatEndsBeforeTheFirstPageReloadsTheAddressAskedFor) {
  view_->load("vesk://app/");
  webkit_web_view_terminate_web_process(static_cast<GtkShellWebView*>(view_.get())->gtk());
  ASSERT_TRUE(spin_until([&] { return process_ends_ == 1; }));
  view_->reload();
  EXPECT_TRUE(page_until("document.readyState === 'complete' && window.__VESK_DESKTOP__ === true"));
}

TEST_F(RealWebView, APageThatOutlivesItsViewObjectReachesNoHooks) {
  load_app();
  constexpr char kPost[] = "window.webkit.messageHandlers.veskWindow.postMessage({name: 'window-zoom'}); 0";
  eval(kPost);
  ASSERT_TRUE(spin_until([&] { return received_.size() == 1; }));

  // The engine's view stays in the window a while after the shell's object
  // for it is gone; its page can still post.
  auto page = GObjectPtr<WebKitWebView>::ref(static_cast<GtkShellWebView*>(view_.get())->gtk());
  view_.reset();
  bool ran = false;
  // Script messages travel before the script's own result, so once it has
  // answered, any message it posted has been handled.
  webkit_web_view_evaluate_javascript(
      page.get(), kPost, -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // The result and error are released by their wrappers; only the flag matters here.
        GErrorSlot error;
        GObjectPtr<JSCValue> value(
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, error.out()));
        *static_cast<bool*>(data) = true;
      },
      &ran);
  ASSERT_TRUE(spin_until([&] { return ran; }));
  // Still one: the post from the page that outlived its view reached no hook.
  EXPECT_EQ(received_.size(), 1u);
}

TEST_F(RealWebView, AnOpenFileChooserCountsAsTheWindowsSheet) {
  GtkDesktop desktop(application());
  std::optional<std::optional<std::vector<std::string>>> chosen;
  EXPECT_FALSE(window_->sheet_attached());
  desktop.choose_files(*window_, false, [&](auto files) { chosen = std::move(files); });
  EXPECT_TRUE(window_->sheet_attached());
  GtkWidget* dialog = nullptr;
  // g_list_free frees only the list's nodes, not the windows in it.
  ASSERT_TRUE(spin_until([&] {
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l; l = l->next) {
      if (GTK_IS_FILE_CHOOSER_DIALOG(l->data)) dialog = GTK_WIDGET(l->data);
    }
    g_list_free(all);
    return dialog != nullptr;
  }));
  // Cancelling must answer the callback with nullopt and detach the sheet.
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(spin_until([&] { return chosen.has_value(); }));
  EXPECT_EQ(*chosen, std::nullopt);
  EXPECT_FALSE(window_->sheet_attached());
}

}  // namespace
}  // namespace vesk::linux_ui

int main(int argc, char** argv) {
  // GTK is set up before any fixture runs; gtk_init may remove GTK's own options from argv before
  // gtest reads it.
  gtk_init(&argc, &argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
