#include "linux/gtk_web_view.h"

#include <cstdio>
#include <cstring>

#include "app/globals.h"
#include "bridge/router.h"
#include "linux/gobject_ptr.h"
#include "linux/web_extension_ready.h"

namespace vesk::linux_ui {

using namespace vesk::platform;

namespace {

using CairoSurfacePtr = std::unique_ptr<cairo_surface_t, FreeWith<cairo_surface_destroy>>;
using CairoPtr = std::unique_ptr<cairo_t, FreeWith<cairo_destroy>>;

struct HandlerBinding {
  GtkShellWebView* view;
  std::string name;
};

std::optional<Json> to_json(JSCValue* value) {
  if (!value || jsc_value_is_undefined(value)) return std::nullopt;
  GCharPtr text(jsc_value_to_json(value, 0));
  if (!text) return std::nullopt;
  return parse_json(text.get());
}

// Runs in the context the message's value was received in, never in a page.
constexpr char kIsStringMap[] =
    "(function(v){if(v===null||typeof v!=='object'||Array.isArray(v))return false;"
    "const p=Object.getPrototypeOf(v);if(p!==Object.prototype&&p!==null)return false;"
    "if(Object.getOwnPropertySymbols(v).length)return false;"
    "for(const k of Object.getOwnPropertyNames(v)){if(k.includes('\\0'))return false;"
    "const d=Object.getOwnPropertyDescriptor(v,k);"
    "if(!('value' in d)||typeof d.value!=='string')return false;}return true;})";

}  // namespace

std::optional<Json> request_body(JSCValue* value) {
  if (!value || !jsc_value_is_object(value) || jsc_value_is_array(value) || jsc_value_is_function(value)) {
    return std::nullopt;
  }
  JSCContext* context = jsc_value_get_context(value);
  GObjectPtr<JSCValue> check(jsc_context_evaluate(context, kIsStringMap, -1));
  bool is_map = false;
  if (check && jsc_value_is_function(check.get())) {
    GObjectPtr<JSCValue> answer(jsc_value_function_call(check.get(), JSC_TYPE_VALUE, value, G_TYPE_NONE));
    is_map = answer && jsc_value_is_boolean(answer.get()) && jsc_value_to_boolean(answer.get());
  }
  jsc_context_clear_exception(context);
  if (!is_map) return std::nullopt;
  Json map = Json::object();
  GStrvPtr names(jsc_value_object_enumerate_properties(value));
  for (gchar** name = names.get(); name && *name; ++name) {
    GObjectPtr<JSCValue> item(jsc_value_object_get_property(value, *name));
    if (!item || !jsc_value_is_string(item.get())) return std::nullopt;
    // Read with its length: a value may hold NUL characters, and cutting it
    // at the first one would change what the page asked for.
    GBytesPtr bytes(jsc_value_to_string_as_bytes(item.get()));
    if (!bytes) return std::nullopt;
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
    map[*name] = std::string(data ? data : "", data ? size : 0);
  }
  return map;
}

GtkShellWebView::GtkShellWebView(GtkShellWindow& window, const WebViewSetup& setup, WebViewHooks hooks)
    : window_(window), hooks_(std::move(hooks)) {
  content_ = GObjectPtr<WebKitUserContentManager>(webkit_user_content_manager_new());
  for (auto name : bridge::kReplyHandlerNames) {
    std::string n(name);
    webkit_user_content_manager_register_script_message_handler_with_reply(content_.get(), n.c_str(), nullptr);
    auto* binding = new HandlerBinding{this, n};
    g_signal_connect_data(content_.get(), ("script-message-with-reply-received::" + n).c_str(),
                          G_CALLBACK(on_message_with_reply), binding,
                          [](gpointer d, GClosure*) { delete static_cast<HandlerBinding*>(d); }, GConnectFlags(0));
  }
  for (auto name : bridge::kPlainHandlerNames) {
    std::string n(name);
    webkit_user_content_manager_register_script_message_handler(content_.get(), n.c_str());
    auto* binding = new HandlerBinding{this, n};
    g_signal_connect_data(content_.get(), ("script-message-received::" + n).c_str(), G_CALLBACK(on_message), binding,
                          [](gpointer d, GClosure*) { delete static_cast<HandlerBinding*>(d); }, GConnectFlags(0));
  }
  if (setup.user_scripts) {
    for (const auto& source : *setup.user_scripts) {
      // The globals belong to the built-in app's pages only, matched by
      // origin inside the script: an address pattern needs a path.
      const std::string guarded = app::for_app_pages(source);
      UserScriptRef script(webkit_user_script_new(guarded.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
      webkit_user_content_manager_add_script(content_.get(), script.get());
    }
  }

  view_ = GObjectPtr<WebKitWebView>::sink(
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", setup.context, "user-content-manager",
                                   content_.get(), "is-controlled-by-automation", setup.automation, nullptr)));
  WebKitSettings* settings = webkit_web_view_get_settings(view_.get());
  // A script may ask for a window at any time (after a timer, an await):
  // every such request reaches the new-window policy below, which never
  // creates a view and only hands https addresses to the browser.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, setup.automation);
  // The app is a document-like page: drawing it without GPU compositing
  // costs nothing visible, paints sooner and saves the GL buffers of every
  // web process (most of all where only a software renderer exists).
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  g_signal_connect(view_.get(), "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_.get(), "create", G_CALLBACK(on_create), this);
  g_signal_connect(view_.get(), "script-dialog", G_CALLBACK(on_script_dialog), this);
  g_signal_connect(view_.get(), "run-file-chooser", G_CALLBACK(on_file_chooser), this);
  g_signal_connect(view_.get(), "button-press-event", G_CALLBACK(on_button_press), this);
  g_signal_connect(view_.get(), "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_.get(), "web-process-terminated", G_CALLBACK(on_process_terminated), this);
  g_signal_connect(view_.get(), "user-message-received", G_CALLBACK(on_user_message), this);

  gtk_box_pack_start(GTK_BOX(window_.content()), GTK_WIDGET(view_.get()), TRUE, TRUE, 0);
  gtk_widget_show(GTK_WIDGET(view_.get()));
}

GtkShellWebView::~GtkShellWebView() {
  *alive_ = false;
  g_signal_handlers_disconnect_by_data(view_.get(), this);
  // The engine's view (and with it this content manager) may live on in its
  // window for a while: its page's messages must not reach a freed object.
  for (auto handler : {G_CALLBACK(on_message), G_CALLBACK(on_message_with_reply)}) {
    g_signal_handlers_disconnect_matched(content_.get(), G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                         reinterpret_cast<gpointer>(handler), nullptr);
  }
}

std::string GtkShellWebView::uri() const {
  const char* uri = webkit_web_view_get_uri(view_.get());
  return uri ? uri : "";
}

void GtkShellWebView::evaluate(const std::string& script) { queue_.evaluate(script, nullptr); }

void GtkShellWebView::evaluate(const std::string& script, std::function<void(std::optional<Json>)> done) {
  queue_.evaluate(script, std::move(done));
}

void GtkShellWebView::run_script(const std::string& script, bridge::ScriptQueue::Done finished) {
  if (!finished) {
    webkit_web_view_evaluate_javascript(view_.get(), script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    return;
  }
  struct Pending {
    std::weak_ptr<bool> alive;
    bridge::ScriptQueue::Done done;
  };
  webkit_web_view_evaluate_javascript(
      view_.get(), script.c_str(), -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
        GErrorSlot error;
        GObjectPtr<JSCValue> value(
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, error.out()));
        // The queue that waits for this answer goes with its view.
        if (!pending->alive.lock()) return;
        if (!value) return pending->done(std::nullopt);
        auto json = to_json(value.get());
        // A script that ran but produced no value answers null.
        pending->done(json ? json : std::optional<Json>(Json(nullptr)));
      },
      new Pending{alive_, std::move(finished)});
}

// A load replaces the page from here on, even before the engine reports its
// start: scripts sent meanwhile wait for the new page (after a crash they
// would otherwise fail at once).
void GtkShellWebView::load(const std::string& uri) {
  queue_.page_loading();
  requested_uri_ = uri;
  committed_ = false;
  webkit_web_view_load_uri(view_.get(), uri.c_str());
}

void GtkShellWebView::reload() {
  queue_.page_loading();
  // A page that never got as far as committing (its process died first)
  // has nothing the engine could reload: ask for it again.
  if (!committed_ && !requested_uri_.empty()) {
    webkit_web_view_load_uri(view_.get(), requested_uri_.c_str());
    return;
  }
  webkit_web_view_reload(view_.get());
}

double GtkShellWebView::width() const { return gtk_widget_get_allocated_width(GTK_WIDGET(view_.get())); }

void GtkShellWebView::drag_window() {
  if (!last_press_) return;
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(view_.get())));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_.gtk()));
  if (!pointer || !gdk) return;
  GdkModifierType mask{};
  gdk_window_get_device_position(gdk, pointer, nullptr, nullptr, &mask);
  // A drag message that arrives after the button went up moves nothing.
  if (!(mask & GDK_BUTTON1_MASK)) return;
  auto* press = reinterpret_cast<GdkEventButton*>(last_press_.get());
  gtk_window_begin_move_drag(window_.gtk(), static_cast<int>(press->button), static_cast<int>(press->x_root),
                             static_cast<int>(press->y_root), press->time);
}

void GtkShellWebView::snapshot(double width, std::function<void(std::optional<std::string>)> done) {
  struct Pending {
    std::function<void(std::optional<std::string>)> done;
    double width;
  };
  webkit_web_view_get_snapshot(
      view_.get(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
        GErrorSlot error;
        CairoSurfacePtr surface(webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, error.out()));
        if (!surface) {
          pending->done(std::nullopt);
          return;
        }
        const int w = cairo_image_surface_get_width(surface.get());
        const int h = cairo_image_surface_get_height(surface.get());
        CairoSurfacePtr scaled;
        if (w > 0 && pending->width > 0 && pending->width < w) {
          const double scale = pending->width / w;
          scaled.reset(
              cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(pending->width), std::max(1, int(h * scale))));
          CairoPtr cr(cairo_create(scaled.get()));
          cairo_scale(cr.get(), scale, scale);
          cairo_set_source_surface(cr.get(), surface.get(), 0, 0);
          cairo_pattern_set_filter(cairo_get_source(cr.get()), CAIRO_FILTER_GOOD);
          cairo_paint(cr.get());
        }
        cairo_surface_t* out = scaled ? scaled.get() : surface.get();
        std::string png;
        auto status = cairo_surface_write_to_png_stream(
            out,
            [](void* closure, const unsigned char* bytes, unsigned int length) {
              static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(bytes), length);
              return CAIRO_STATUS_SUCCESS;
            },
            &png);
        pending->done(status == CAIRO_STATUS_SUCCESS && !png.empty() ? std::optional<std::string>(std::move(png))
                                                                     : std::nullopt);
      },
      new Pending{std::move(done), width});
}

void GtkShellWebView::handle(const std::string& handler, JSCValue* value, WebKitScriptMessageReply* reply) {
  if (!extension_ready_) {
    // Nothing in the web process keeps embedded frames and other pages
    // from posting: the bridge stays closed to this view.
    if (!told_closed_) {
      told_closed_ = true;
      std::fprintf(stderr,
                   "vesk: the web-process extension did not load for this page, so the page cannot use the app's "
                   "native features; reinstall Vesk\n");
    }
    if (reply) webkit_script_message_reply_return_error_message(reply, std::string(bridge::kUntrustedError).c_str());
    return;
  }
  if (!hooks_.message) {
    if (reply) webkit_script_message_reply_return_error_message(reply, std::string(bridge::kUntrustedError).c_str());
    return;
  }
  std::optional<ReplySink> sink;
  if (reply) {
    GObjectPtr<JSCContext> context = GObjectPtr<JSCContext>::ref(jsc_value_get_context(value));
    sink = [reply = ScriptMessageReplyRef::ref(reply), context](std::optional<Json> result,
                                                                std::optional<std::string> error) {
      if (error) {
        webkit_script_message_reply_return_error_message(reply.get(), error->c_str());
        return;
      }
      GObjectPtr<JSCValue> out;
      if (result) {
        // A value the page cannot be given is an error, never undefined.
        auto text = compact_json(*result);
        if (text) out = GObjectPtr<JSCValue>(jsc_value_new_from_json(context.get(), text->c_str()));
        jsc_context_clear_exception(context.get());
        if (!out || jsc_value_is_undefined(out.get())) {
          webkit_script_message_reply_return_error_message(reply.get(), kReplyNotEncodable);
          return;
        }
      } else {
        // Neither value nor error: the page's promise resolves empty.
        out = GObjectPtr<JSCValue>(jsc_value_new_undefined(context.get()));
      }
      webkit_script_message_reply_return_value(reply.get(), out.get());
    };
  }
  hooks_.message(*this, handler, request_body(value), std::move(sink));
}

void GtkShellWebView::on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* b = static_cast<HandlerBinding*>(data);
  b->view->handle(b->name, webkit_javascript_result_get_js_value(result), nullptr);
}

gboolean GtkShellWebView::on_message_with_reply(WebKitUserContentManager*, JSCValue* value,
                                                WebKitScriptMessageReply* reply, gpointer data) {
  auto* b = static_cast<HandlerBinding*>(data);
  b->view->handle(b->name, value, reply);
  return TRUE;
}

gboolean GtkShellWebView::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                           WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<GtkShellWebView*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  const std::string url = uri ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // Never a new web view: https goes to the browser, everything else is dropped.
    if (self->hooks_.new_window && !url.empty()) self->hooks_.new_window(url);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // Sub-frame loads of the built-in app pass the same policy as the page.
  const bool is_link = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  const bool allow = self->hooks_.navigation && self->hooks_.navigation(url, is_link);
  if (allow) webkit_policy_decision_use(decision);
  else webkit_policy_decision_ignore(decision);
  return TRUE;
}

GtkWidget* GtkShellWebView::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  auto* self = static_cast<GtkShellWebView*>(data);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  if (uri && self->hooks_.new_window) self->hooks_.new_window(uri);
  return nullptr;
}

gboolean GtkShellWebView::on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  auto* self = static_cast<GtkShellWebView*>(data);
  const auto type = webkit_script_dialog_get_dialog_type(dialog);
  const std::string message = webkit_script_dialog_get_message(dialog);
  if (type == WEBKIT_SCRIPT_DIALOG_ALERT && self->hooks_.alert) {
    self->hooks_.alert(*self, message, [dialog = ScriptDialogRef::ref(dialog)] {
      webkit_script_dialog_close(dialog.get());
    });
    return TRUE;
  }
  if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM && self->hooks_.confirm) {
    self->hooks_.confirm(*self, message, [dialog = ScriptDialogRef::ref(dialog)](bool ok) {
      webkit_script_dialog_confirm_set_confirmed(dialog.get(), ok);
      webkit_script_dialog_close(dialog.get());
    });
    return TRUE;
  }
  // Prompts and leave-page dialogs are not part of the app: answer them empty.
  if (type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
  return TRUE;
}

gboolean GtkShellWebView::on_file_chooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer data) {
  auto* self = static_cast<GtkShellWebView*>(data);
  if (!self->hooks_.choose_files) return FALSE;
  self->hooks_.choose_files(*self, webkit_file_chooser_request_get_select_multiple(request),
                            [request = GObjectPtr<WebKitFileChooserRequest>::ref(request)](
                                std::optional<std::vector<std::string>> uris) {
                              if (uris && !uris->empty()) {
                                std::vector<std::string> paths;
                                for (const auto& uri : *uris) {
                                  GCharPtr path(g_filename_from_uri(uri.c_str(), nullptr, nullptr));
                                  if (path) paths.emplace_back(path.get());
                                }
                                std::vector<const char*> list;
                                for (const auto& p : paths) list.push_back(p.c_str());
                                list.push_back(nullptr);
                                webkit_file_chooser_request_select_files(request.get(), list.data());
                              } else {
                                webkit_file_chooser_request_cancel(request.get());
                              }
                            });
  return TRUE;
}

void GtkShellWebView::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<GtkShellWebView*>(data);
  // Events for a page that is still loading wait until its scripts have run.
  if (event == WEBKIT_LOAD_STARTED) self->queue_.page_loading();
  if (event == WEBKIT_LOAD_COMMITTED) self->committed_ = true;
  if (event == WEBKIT_LOAD_FINISHED) self->queue_.page_running();
}

gboolean GtkShellWebView::on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
  auto* self = static_cast<GtkShellWebView*>(data);
  const char* name = webkit_user_message_get_name(message);
  if (!name || std::strcmp(name, VESK_EXTENSION_READY) != 0) return FALSE;
  self->extension_ready_ = true;
  return TRUE;
}

void GtkShellWebView::on_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
  auto* self = static_cast<GtkShellWebView*>(data);
  // The next web process must announce its own guard.
  self->extension_ready_ = false;
  // The shell learns first that the page is gone, then what waited on it
  // fails, so a failed close probe is read as "no document".
  if (self->hooks_.process_ended) self->hooks_.process_ended(*self);
  self->queue_.process_ended();
}

gboolean GtkShellWebView::on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* self = static_cast<GtkShellWebView*>(data);
  self->last_press_.reset(gdk_event_copy(reinterpret_cast<GdkEvent*>(event)));
  return FALSE;
}

}  // namespace vesk::linux_ui
