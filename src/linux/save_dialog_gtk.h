#pragma once
// The save dialog: GtkFileChooserNative (the desktop's own dialog through
// the portal where there is one), modal to the asking window.
#include "platform/save_dialog.h"

namespace vesk::linux_ui {

class GtkSaveDialog final : public platform::SaveDialog {
 public:
  // `title` and `accept` are the dialog's texts, already localized.
  GtkSaveDialog(std::string title, std::string accept) : title_(std::move(title)), accept_(std::move(accept)) {}

  void ask(platform::Window& window, const std::string& suggested_name,
           std::function<void(std::optional<std::filesystem::path>)> done) override;

 private:
  std::string title_;
  std::string accept_;
};

}  // namespace vesk::linux_ui
