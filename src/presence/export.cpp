// "veskExport": a document saved where the person chooses, written whole or
// not at all, the outcome told to the page that asked.
#include "bridge/page_events.h"
#include "bridge/settings.h"
#include "presence/presence.h"

namespace vesk::presence {

namespace {

constexpr std::size_t kMaxExportBytes = 20'000'000;

}  // namespace

std::string last_path_component(std::string_view name) {
  // Trailing separators do not make a component; a path of only separators
  // is the root.
  while (name.size() > 1 && name.ends_with('/')) name.remove_suffix(1);
  if (name == "/") return "/";
  const auto slash = name.rfind('/');
  return std::string(slash == std::string_view::npos ? name : name.substr(slash + 1));
}

void Presence::export_document(const bridge::Request& request, platform::WebView* from) {
  auto id = bridge::field(request, "id");
  auto name = bridge::field(request, "name");
  auto content = bridge::field(request, "content");
  // A file name cannot hold a NUL; the save dialog would offer a cut name.
  if (!id || !name || !content || content->size() > kMaxExportBytes || name->find('\0') != std::string::npos) return;
  auto* window = host_.window_of(from);
  if (!from || !window) return;

  // The page names the file that was written, which the person may have
  // renamed in the dialog: "name" is that file's name, and only on success.
  auto finish = [this, alive = std::weak_ptr<bool>(alive_), from, id = *id](bool success, bool cancelled,
                                                                               const std::string& written = {}) {
    if (!alive.lock() || !still_shown(from)) return;
    Json result{{"id", id}, {"success", success}, {"cancelled", cancelled}};
    if (success) result["name"] = written;
    bridge::send_json_event(from, "vesk-export-result", result);
  };
  ports_.save_dialog.ask(*window, last_path_component(*name),
                         [this, alive = std::weak_ptr<bool>(alive_), finish,
                          content = std::move(*content)](std::optional<std::filesystem::path> path) mutable {
                           if (!alive.lock()) return;
                           if (!path) return finish(false, true);
                           // Up to 20 MB: written off the main thread.
                           auto written_name = path->filename().string();
                           executor_.run<bool>(
                               [path = std::move(*path), content = std::move(content)] {
                                 return bridge::write_file_atomically(path, content).has_value();
                               },
                               [finish, written_name = std::move(written_name)](bool written) {
                                 finish(written, false, written_name);
                               });
                         });
}

bool Presence::still_shown(const platform::WebView* view) const {
  const auto views = host_.web_views();
  return view && (view == views.workspace || view == views.settings || view == views.quick);
}

}  // namespace vesk::presence
