#pragma once
// Creates the shell's windows and web views.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/web_view.h"
#include "platform/window.h"

namespace vesk::platform {

struct WindowSpec {
  double width = 0;
  double height = 0;
  double min_width = 0;
  double min_height = 0;
  bool resizable = true;
  bool minimizable = true;
  std::string title;
  // Where the frame is saved and restored from; empty for none.
  std::string autosave_name;
};

enum class MenuAction {
  About, CheckForUpdates, Settings, Hide, Quit,
  NewSideChat, CloseWindow,
  Undo, Cut, Copy, Paste, SelectAll,
  Search, MainChat,
  Minimize, Zoom,
};

struct MenuItem {
  std::string title;  // empty for a separator
  MenuAction action = MenuAction::About;
  std::string key;    // key equivalent with the primary modifier, empty for none
  bool hidden = false;
};

struct Menu {
  std::string title;  // empty for the application menu
  std::vector<MenuItem> items;
};

// Answers a reply-style message: a value, an error text, or neither.
using ReplySink = std::function<void(std::optional<Json> value, std::optional<std::string> error)>;

// What a web view asks of the shell. Every call arrives on the main thread.
struct WebViewHooks {
  // A script message to `handler`; `reply` is set for reply-style handlers.
  // Only the main frame of a page shown from vesk://app can post at all.
  std::function<void(WebView& from, const std::string& handler, std::optional<Json> body,
                     std::optional<ReplySink> reply)> message;
  // true lets the navigation proceed inside the view.
  std::function<bool(const std::string& url, bool is_link_activation)> navigation;
  std::function<void(const std::string& url)> new_window;
  std::function<void(WebView& from, const std::string& message, std::function<void()> done)> alert;
  std::function<void(WebView& from, const std::string& message, std::function<void(bool)> done)> confirm;
  std::function<void(WebView& from, bool multiple,
                     std::function<void(std::optional<std::vector<std::string>>)> done)> choose_files;
  // The view's web process ended (a crash, the memory killer): its page is
  // gone until the view loads again. Scripts waiting for a result have failed.
  std::function<void(WebView& view)> process_ended;
};

class Ui {
 public:
  virtual ~Ui() = default;
  virtual std::unique_ptr<Window> create_window(const WindowSpec& layout) = 0;
  // A web view filling `window`, on the shared configuration.
  virtual std::unique_ptr<WebView> create_web_view(Window& window, WebViewHooks hooks) = 0;
  virtual void install_menu(const std::vector<Menu>& menus, std::function<void(MenuAction)> activate) = 0;
  virtual void set_menu_item_visible(MenuAction action, bool visible) = 0;
};

}  // namespace vesk::platform
