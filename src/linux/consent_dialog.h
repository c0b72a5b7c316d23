#pragma once
// The app's own question "may Vesk read ...?", a GTK dialog in place of the
// system prompt Linux does not have.
#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <string_view>

#include "platform/consent_prompt.h"

namespace vesk::linux_ui {

class GtkConsentPrompt final : public platform::ConsentPrompt {
 public:
  GtkConsentPrompt(GtkApplication* app, std::function<std::string(std::string_view)> localized);

  void ask(platform::ConsentKind kind, std::function<void(bool allowed)> done) override;

  // While `refused()` is true an "Allow" is not taken: the dialog stays up
  // for an answer from the person.
  void refuse_allow_when(std::function<bool()> refused) { refused_ = std::move(refused); }

 private:
  GtkApplication* app_;
  std::function<std::string(std::string_view)> localized_;
  std::function<bool()> refused_;
};

}  // namespace vesk::linux_ui
