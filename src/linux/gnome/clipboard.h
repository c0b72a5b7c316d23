#pragma once
// Text through the clipboard, for the characters mutter cannot type: the
// keyboard layout has no key for them and mutter drops such keysyms. The
// text is offered as the clipboard's content through the remote-desktop
// session, pasted with Ctrl+V, and once the app has taken it the content the
// clipboard held before is offered again, so the person finds their
// clipboard as they left it.
//
// Why the clipboard: Ctrl+V pastes the clipboard in every toolkit (GTK, Qt,
// Chromium and Electron, Firefox, LibreOffice, Java), and a paste carries any
// character of any script, emoji included. The alternatives reach only some
// apps: GTK's Ctrl+Shift+U hex entry works only in GTK's simple input method,
// and committing text through an input method needs gnome-shell's own IBus
// connection. The shortcut goes by key position (the physical Ctrl and V), so
// it pastes under any layout, Latin or not. Terminals paste with
// Ctrl+Shift+V; there a pasted run arrives as a literal ^V instead.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/loop.h"
#include "linux/gnome/remote_session.h"

typedef struct _GBytes GBytes;

namespace vesk::linux_ui {

class GnomeClipboard {
 public:
  // How long an app has to take a pasted text before typing goes on.
  static constexpr Duration kPasteLimit = std::chrono::milliseconds(1500);

  GnomeClipboard(EventLoop& loop, GnomeRemoteSession& session);
  ~GnomeClipboard();
  GnomeClipboard(const GnomeClipboard&) = delete;
  GnomeClipboard& operator=(const GnomeClipboard&) = delete;

  // Pastes `text` (UTF-8): keeps what the clipboard holds (once per action),
  // offers `text`, and calls `shortcut` to send the paste keys. busy() until
  // the app has read the text or the limit has passed.
  void paste(std::string text, std::function<void()> shortcut);
  bool busy() const { return step_ != Step::idle; }
  // Offers again what the clipboard held before the first paste since the
  // last restore(); nothing when there was no paste.
  void restore();

 private:
  enum class Step { idle, enabling, saving, offering, waiting };
  void ensure_enabled(std::function<void(bool)> then);
  void save_next(std::size_t index, std::function<void()> then);
  void offer(const std::vector<std::string>& types);
  void transfer(const std::string& mime, std::uint32_t serial);
  void finish_paste();

  EventLoop& loop_;
  GnomeRemoteSession& session_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);

  std::uint64_t enabled_generation_ = 0;  // 0: not enabled in any session
  // What the clipboard's owner offers, as mutter last told us (not us).
  std::vector<std::string> owner_types_;
  bool owner_known_ = false;

  Step step_ = Step::idle;
  std::string pasting_;
  std::function<void()> shortcut_;
  TimerId limit_ = 0;
  // What the clipboard held before this action's first paste, by type.
  std::optional<std::map<std::string, GBytes*>> saved_;
  std::vector<std::string> to_save_;
  // What we offer now: the pasted text, or the restored content.
  std::map<std::string, GBytes*> offered_;
};

}  // namespace vesk::linux_ui
