#pragma once
// The person's answers to "may Vesk read your calendar / tasks / location"
// (and later microphone and speech). Linux keeps no such answers for an
// unsandboxed app, so Vesk keeps them itself, in a JSON file of its own beside
// the settings file but outside it: resetting the settings keeps them, as a
// reset keeps the system's permissions elsewhere.
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace vesk::bridge {

class ConsentStore {
 public:
  // The states as the page reads them.
  static constexpr const char* kAllowed = "allowed";
  static constexpr const char* kDenied = "denied";
  static constexpr const char* kNotAsked = "not-asked";

  // An empty path keeps the answers in memory (tests). A file that cannot be
  // read as answers counts as no answers: the person is asked again.
  explicit ConsentStore(std::filesystem::path file = {});

  // "allowed", "denied" or "not-asked" for `what` ("events", "reminders",
  // "location", ...).
  std::string state(std::string_view what) const;

  // Keeps the person's answer, written through at once. False when the file
  // could not be written: the answer then holds for this run only.
  bool set(std::string_view what, bool allowed);

  // Back to "not-asked" (the privacy window's "ask again").
  bool forget(std::string_view what);

  // Called after every change, with the name that changed.
  void on_change(std::function<void(std::string_view what)> observer) { observer_ = std::move(observer); }

 private:
  bool save() const;

  std::filesystem::path file_;
  std::map<std::string, bool, std::less<>> answers_;
  std::function<void(std::string_view)> observer_;
};

}  // namespace vesk::bridge
