/*
 * Declares the GTK implementation of the platform's Desktop interface. It is built around one
 * GtkApplication pointer, which is used for the active window, quitting and the about box's
 * parent. It also declares the locale-to-tag helper that preferred_languages relies on.
 */
#pragma once
// Desktop services through GIO and GTK.
#include <gtk/gtk.h>

#include "platform/desktop.h"

namespace vesk::linux_ui {

using namespace vesk::platform;

class GtkDesktop final : public platform::Desktop {
 public:
  explicit GtkDesktop(GtkApplication* app) : app_(app) {}

  void open_uri(const std::string& uri) override;
  void copy_png(const std::string& png) override;
  std::string host_name() const override;
  std::string system_version() const override;
  std::vector<std::string> preferred_languages() const override;
  std::string double_click_action() const override;
  std::optional<std::string> mime_type_for_extension(std::string_view extension) const override;
  void activate_app() override;
  void quit() override;
  void alert(Window& window, const AlertSpec& content, std::function<void(int)> done) override;
  void choose_files(Window& window, bool multiple,
                    std::function<void(std::optional<std::vector<std::string>>)> done) override;
  void about(const std::string& version) override;

 private:
  // Stored as given and never reffed or unreffed here, so the application must outlive this
  // object.
  GtkApplication* app_;
};

// "zh_CN.UTF-8" -> "zh-CN"; empty for "C" and "POSIX".
std::string locale_to_language_tag(std::string_view locale);

}  // namespace vesk::linux_ui
