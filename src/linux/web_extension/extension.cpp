// Runs in every web process. WebKitGTK does not tell the shell which frame
// posted a script message, so the bridge is taken away here from every frame
// that may not use it: any frame but the main one, and any page that is not
// the built-in app. Only the main frame of a vesk://app page keeps
// window.webkit.messageHandlers.
#include <webkit2/webkit-web-extension.h>

#include <cstring>

#include "../gobject_ptr.h"
#include "../web_extension_ready.h"

namespace {

using vesk::linux_ui::GObjectPtr;
using vesk::linux_ui::GUriPtr;

// The app's pages are those of its origin, vesk://app, whatever the path,
// query or fragment (also none at all).
bool is_app_page(const char* uri) {
  if (!uri) return false;
  GUriPtr parsed(g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr));
  if (!parsed) return false;
  const char* scheme = g_uri_get_scheme(parsed.get());
  const char* host = g_uri_get_host(parsed.get());
  return scheme && std::strcmp(scheme, "vesk") == 0 && host && std::strcmp(host, "app") == 0 &&
         g_uri_get_port(parsed.get()) == -1 && !g_uri_get_userinfo(parsed.get());
}

// Removes the page's handle on the bridge before any page script runs. The
// engine brings window.webkit back when it is deleted, so it is overwritten
// and pinned instead: read-only and permanent, no way back to the namespace.
constexpr char kRemove[] =
    "(function(){try{window.webkit=undefined;}catch(e){}"
    "try{Object.defineProperty(window,'webkit',{value:undefined,writable:false,configurable:false});}"
    "catch(e){}})();";
// In the app's main frame the namespace stays, read-only.
constexpr char kPin[] =
    "(function(){try{Object.defineProperty(window,'webkit',{writable:false});}catch(e){}})();";

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage*, WebKitFrame* frame, gpointer) {
  GObjectPtr<JSCContext> context(webkit_frame_get_js_context_for_script_world(frame, world));
  const bool allowed = webkit_frame_is_main_frame(frame) && is_app_page(webkit_frame_get_uri(frame));
  const char* script = allowed ? kPin : kRemove;
  GObjectPtr<JSCValue> result(jsc_context_evaluate(context.get(), script, -1));
}

// Tells the shell that this page's frames are guarded. The shell opens the
// bridge to a view only after hearing this: without it (the extension did
// not load) any frame of the page could post to it.
void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(VESK_EXTENSION_READY, nullptr), nullptr, nullptr,
                                       nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   nullptr);
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
