// The bridge and the asset scheme in a real WebKitGTK web view, with the
// web-process extension from the build.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "linux/gtk_desktop.h"
#include "linux/gtk_ui.h"

namespace vesk::linux_ui {

using namespace vesk::platform;
namespace {

namespace fs = std::filesystem;

GtkApplication* application() {
  static GtkApplication* app = [] {
    auto* a = gtk_application_new("app.vesk.desktop.tests", G_APPLICATION_NON_UNIQUE);
    g_application_register(G_APPLICATION(a), nullptr, nullptr);
    return a;
  }();
  return app;
}

bool spin_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(20)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return true;
}

struct Received {
  std::string handler;
  std::optional<Json> body;
  bool had_reply = false;
};

class RealWebView : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vesk-webview-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    write("res/web/index.html",
          "<!doctype html><meta charset=utf-8><body>app"
          "<iframe id=f src='frame.html'></iframe></body>");
    write("res/web/frame.html", "<!doctype html><meta charset=utf-8><body>frame</body>");
    write("res/web/js/a.js", "window.fromScript = 1;");
    write("res/secret.txt", "secret");

    bridge_settings_ = std::make_unique<bridge::Settings>();
    UiConfig config;
    config.resources = dir_ / "res";
    config.extensions_dir = fs::path(VESK_BUNDLE_DIR) / "lib/vesk/web-extensions";
    config.data_dir = dir_ / "data";
    config.cache_dir = dir_ / "cache";
    config.user_scripts = {"window.__VESK_DESKTOP__ = true;"};
    app::BundleAssets assets(dir_ / "res", [](std::string_view) { return std::nullopt; });
    ui_ = std::make_unique<GtkUi>(application(), *bridge_settings_, config, std::move(assets));
    WindowSpec layout{800, 600};
    window_ = ui_->create_window(layout);

    WebViewHooks hooks;
    hooks.navigation = [](const std::string&, bool) { return true; };
    hooks.message = [this](WebView&, const std::string& handler, std::optional<Json> body,
                           std::optional<ReplySink> reply) {
      received_.push_back({handler, body, reply.has_value()});
      if (reply) (*reply)(Json{{"echo", body ? *body : Json(nullptr)}}, std::nullopt);
    };
    view_ = ui_->create_web_view(*window_, hooks);
    window_->present();
  }
  void TearDown() override {
    view_.reset();
    window_.reset();
    ui_.reset();
    fs::remove_all(dir_);
  }
  void write(const std::string& rel, const std::string& body) {
    fs::create_directories((dir_ / rel).parent_path());
    std::ofstream(dir_ / rel) << body;
  }
  std::optional<Json> eval(const std::string& script) {
    std::optional<std::optional<Json>> result;
    view_->evaluate(script, [&](std::optional<Json> r) { result = std::move(r); });
    EXPECT_TRUE(spin_until([&] { return result.has_value(); }));
    return result ? *result : std::nullopt;
  }
  // Waits until an expression is true in the page.
  bool page_until(const std::string& expression) {
    return spin_until([&] { return eval("Boolean(" + expression + ")") == Json(true); });
  }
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
  std::vector<Received> received_;
};

TEST_F(RealWebView, MainFrameRepliesReachThePagePromise) {
  load_app();
  EXPECT_EQ(eval("window.__VESK_DESKTOP__"), Json(true));
  eval("window.webkit.messageHandlers.veskUpdate.postMessage({operation: 'check'})"
       ".then(v => window.reply = v, e => window.reply = 'error: ' + e.message); 0");
  ASSERT_TRUE(page_until("window.reply !== undefined"));
  EXPECT_EQ(eval("window.reply"), (Json{{"echo", {{"operation", "check"}}}}));
  ASSERT_EQ(received_.size(), 1u);
  EXPECT_EQ(received_[0].handler, "veskUpdate");
  EXPECT_TRUE(received_[0].had_reply);

  eval("window.webkit.messageHandlers.veskWindow.postMessage({name: 'window-zoom'}); 0");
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
  eval("(() => { const w = " + frame + "; try { w.eval(\"window.webkit.messageHandlers.veskUpdate"
       ".postMessage({operation:'check'})\"); } catch (e) { window.frameError = String(e); } })(); 0");
  ASSERT_TRUE(page_until("window.frameError !== undefined"));
  // Only the page's own messages ever arrive.
  spin_until([] { return false; }, std::chrono::seconds(1));
  EXPECT_TRUE(received_.empty());
}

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

  eval("fetch('vesk://app/%2e%2e/secret.txt').then(r => r.text().then(t => window.climb = 'served: ' + t),"
       " e => window.climb = 'failed'); 0");
  ASSERT_TRUE(page_until("window.climb !== undefined"));
  EXPECT_EQ(eval("window.climb"), Json("failed"));
}

}  // namespace
}  // namespace vesk::linux_ui

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
