#pragma once
// A WebKitGTK web view filling a shell window. Each view has its own content
// manager, so a script message always names the view that posted it.
#include <webkit2/webkit2.h>

#include "bridge/script_queue.h"
#include "linux/gobject_ptr.h"
#include "linux/gtk_window.h"
#include "platform/ui.h"
#include "platform/web_view.h"

namespace vesk::linux_ui {

using namespace vesk::platform;

using GdkEventPtr = std::unique_ptr<GdkEvent, FreeWith<gdk_event_free>>;
using UserScriptRef = BoxedRef<WebKitUserScript, webkit_user_script_ref, webkit_user_script_unref>;
using ScriptDialogRef = BoxedRef<WebKitScriptDialog, webkit_script_dialog_ref, webkit_script_dialog_unref>;
using ScriptMessageReplyRef =
    BoxedRef<WebKitScriptMessageReply, webkit_script_message_reply_ref, webkit_script_message_reply_unref>;

struct WebViewSetup {
  WebKitWebContext* context = nullptr;
  bool automation = false;
  const std::vector<std::string>* user_scripts = nullptr;
};

class GtkShellWebView final : public platform::WebView {
 public:
  GtkShellWebView(GtkShellWindow& window, const WebViewSetup& setup, WebViewHooks hooks);
  ~GtkShellWebView() override;

  WebKitWebView* gtk() const { return view_.get(); }

  std::string uri() const override;
  void evaluate(const std::string& script) override;
  void evaluate(const std::string& script, std::function<void(std::optional<Json>)> done) override;
  void load(const std::string& uri) override;
  void reload() override;
  void drag_window() override;
  double width() const override;
  void snapshot(double width, std::function<void(std::optional<std::string>)> done) override;

 private:
  static void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
  static gboolean on_message_with_reply(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                        gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self);
  static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog*, gpointer self);
  static gboolean on_file_chooser(WebKitWebView*, WebKitFileChooserRequest*, gpointer self);
  static gboolean on_button_press(GtkWidget*, GdkEventButton*, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void on_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
  static gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer self);

  void run_script(const std::string& script, bridge::ScriptQueue::Done finished);

  void handle(const std::string& handler, JSCValue* value, WebKitScriptMessageReply* reply);

  GtkShellWindow& window_;
  WebViewHooks hooks_;
  GObjectPtr<WebKitUserContentManager> content_;
  GObjectPtr<WebKitWebView> view_;
  GdkEventPtr last_press_;
  std::string requested_uri_;  // the address last asked for
  bool committed_ = false;     // a page of it has been committed
  // The web-process extension has announced itself for this view's page:
  // only then are its frames kept away from the bridge, and only then is
  // the bridge open. Each new web process announces itself again.
  bool extension_ready_ = false;
  bool told_closed_ = false;  // the closed bridge has been reported
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  // Scripts wait here while a page loads, and fail when its process ends.
  bridge::ScriptQueue queue_{[this](const std::string& script, bridge::ScriptQueue::Done finished) {
    run_script(script, std::move(finished));
  }};
};

// The body of a script message as a bridge request: a plain object whose own
// values are all strings, checked on the value itself before any conversion
// (a Date or a number would otherwise become text). nullopt for anything else.
std::optional<Json> request_body(JSCValue* value);

// The text an answer that cannot be handed to the page is replaced with.
inline constexpr char kReplyNotEncodable[] = "The reply could not be encoded";

}  // namespace vesk::linux_ui
