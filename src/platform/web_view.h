#pragma once
// What the system needs of one embedded web view.
#include <functional>
#include <optional>
#include <string>

#include "base/json.h"

namespace vesk::platform {

class WebView {
 public:
  virtual ~WebView() = default;

  // The current address, empty when the view has none.
  virtual std::string uri() const = 0;
  // Runs a script in the main frame; errors are ignored.
  virtual void evaluate(const std::string& script) = 0;
  // Runs a script and hands its result (as JSON) to `done` on the main
  // thread; nullopt when the script failed or its value cannot be read.
  virtual void evaluate(const std::string& script, std::function<void(std::optional<Json>)> done) = 0;
  virtual void load(const std::string& uri) = 0;
  virtual void reload() = 0;

  // Moves the window with the pointer if the button pressed last in this
  // view is still held.
  virtual void drag_window() {}
  // Width of the view in points.
  virtual double width() const { return 0; }
  // PNG of the view scaled to `width`; nullopt when it fails.
  virtual void snapshot(double width, std::function<void(std::optional<std::string>)> done) { done(std::nullopt); }
};

}  // namespace vesk::platform
