// The smallest GTK + WebKitGTK window to compare the app's start against: a
// 1152x768 window with one web view that loads bench://page/, served through a
// custom URI scheme on the default web context from the same web folder the
// app ships, so both windows lay out and paint the same content.
//
//   minimal_webview [WEB_FOLDER]    (default: the source tree's resources/web)
//
// It does nothing else; bench/launch_bench.py starts it, watches the screen and
// ends it.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

namespace {

std::string web_folder;

void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = "/index.html";
  const std::string file = web_folder + path;
  gchar* contents = nullptr;
  gsize length = 0;
  if (path.find("..") != std::string::npos || !g_file_get_contents(file.c_str(), &contents, &length, nullptr)) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  gchar* type = g_content_type_guess(file.c_str(), nullptr, 0, nullptr);
  gchar* mime = g_content_type_get_mime_type(type);
  GInputStream* stream = g_memory_input_stream_new_from_data(contents, gssize(length), g_free);
  webkit_uri_scheme_request_finish(request, stream, gint64(length), mime);
  g_object_unref(stream);
  g_free(mime);
  g_free(type);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  web_folder = argc > 1 ? argv[1] : VESK_SOURCE_DIR "/resources/web";

  webkit_web_context_register_uri_scheme(webkit_web_context_get_default(), "bench", on_scheme_request, nullptr,
                                         nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Bench");
  gtk_window_set_default_size(GTK_WINDOW(window), 1152, 768);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bench://page/");

  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
