// sway's window tree as a window source. Two IPC connections: one asks
// (get_tree, get_outputs), one listens for window, workspace and output
// events and keeps the cached lists fresh between requests.
#include <algorithm>

#include "linux/wlroots/sway_ipc.h"
#include "linux/wlroots/windows.h"

namespace vesk::linux_ui {

namespace {

using nlohmann::json;

std::string text(const json& node, const char* key) {
  if (!node.is_object()) return {};
  auto it = node.find(key);
  return it != node.end() && it->is_string() ? it->get<std::string>() : std::string();
}

int number(const json& node, const char* key) {
  if (!node.is_object()) return 0;
  auto it = node.find(key);
  return it != node.end() && it->is_number_integer() ? it->get<int>() : 0;
}

bool flag(const json& node, const char* key, bool otherwise) {
  if (!node.is_object()) return otherwise;
  auto it = node.find(key);
  return it != node.end() && it->is_boolean() ? it->get<bool>() : otherwise;
}

// The node's children under `key`; none when sway left the key out or it is
// not a list.
const json& children_of(const json& node, const char* key) {
  static const json none = json::array();
  if (!node.is_object()) return none;
  auto it = node.find(key);
  return it != node.end() && it->is_array() ? *it : none;
}

platform::PixelRect rect_of(const json& node, const char* key) {
  auto it = node.find(key);
  if (it == node.end() || !it->is_object()) return {};
  return {number(*it, "x"), number(*it, "y"), number(*it, "width"), number(*it, "height")};
}

platform::PixelRect unite(const platform::PixelRect& a, const platform::PixelRect& b) {
  if (b.width <= 0 || b.height <= 0) return a;
  if (a.width <= 0 || a.height <= 0) return b;
  const int x1 = std::min(a.x, b.x), y1 = std::min(a.y, b.y);
  const int x2 = std::max(a.x + a.width, b.x + b.width), y2 = std::max(a.y + a.height, b.y + b.height);
  return {x1, y1, x2 - x1, y2 - y1};
}

enum class Layer { tiled = 0, floating = 1, fullscreen = 2 };

struct Found {
  WlrWindow window;
  Layer layer;
  int order;  // painting order within the walk
};

struct Walk {
  std::vector<Found> found;
  int order = 0;
};

void walk(const json& node, bool shown, Layer layer, const platform::PixelRect& parent, Walk& out) {
  const platform::PixelRect own = rect_of(node, "rect");
  if (!node.is_object()) return;
  if (node.contains("pid")) {
    WlrWindow w;
    w.pid = number(node, "pid");
    w.app_id = text(node, "app_id");
    w.title = text(node, "name");
    if (auto props = node.find("window_properties"); props != node.end() && props->is_object()) {
      if (w.app_id.empty()) w.app_id = text(*props, "class");
      w.instance = text(*props, "instance");
    }
    // The title bar, placed relative to the parent, belongs to the window:
    // it shows the window's title.
    platform::PixelRect deco = rect_of(node, "deco_rect");
    deco.x += parent.x;
    deco.y += parent.y;
    w.rect = unite(own, deco);
    w.focused = flag(node, "focused", false);
    auto visible = node.find("visible");
    w.visible = shown && (visible == node.end() || !visible->is_boolean() || visible->get<bool>());
    const Layer at = number(node, "fullscreen_mode") != 0 ? Layer::fullscreen : layer;
    out.found.push_back({std::move(w), at, out.order++});
  }
  for (const char* key : {"nodes", "floating_nodes"}) {
    const Layer child_layer = std::string_view(key) == "floating_nodes" ? Layer::floating : layer;
    for (const json& child : children_of(node, key)) walk(child, shown, child_layer, own, out);
  }
}

}  // namespace

std::vector<WlrWindow> windows_from_sway_tree(const std::string& tree_json) {
  const json root = json::parse(tree_json, nullptr, false);
  if (root.is_discarded() || !root.is_object()) return {};
  Walk walked;
  for (const json& output : children_of(root, "nodes")) {
    // "__i3" holds the scratchpad: windows there are hidden.
    const bool scratch = text(output, "name") == "__i3";
    for (const json& workspace : children_of(output, "nodes")) {
      // Each window says whether it shows; a workspace may say so too.
      auto visible = workspace.find("visible");
      const bool shown = !scratch && (visible == workspace.end() || !visible->is_boolean() || visible->get<bool>());
      walk(workspace, shown, Layer::tiled, rect_of(workspace, "rect"), walked);
    }
  }
  // Front to back: what shows before what is hidden; higher layers first;
  // later-painted (raised) floating windows before earlier ones; the focused
  // window first among tiled ones, which never overlap each other.
  std::stable_sort(walked.found.begin(), walked.found.end(), [](const Found& a, const Found& b) {
    if (a.window.visible != b.window.visible) return a.window.visible;
    if (a.layer != b.layer) return a.layer > b.layer;
    if (a.layer == Layer::tiled && a.window.focused != b.window.focused) return a.window.focused;
    return a.layer == Layer::tiled ? a.order < b.order : a.order > b.order;
  });
  std::vector<WlrWindow> out;
  for (auto& f : walked.found) out.push_back(std::move(f.window));
  return out;
}

namespace {

class SwayWindows final : public WlrWindowSource {
 public:
  SwayWindows(std::unique_ptr<SwayIpc> ask, std::unique_ptr<SwayIpc> listen)
      : ask_(std::move(ask)), listen_(std::move(listen)) {
    listen_->listen({"window", "workspace", "output"}, [this](std::uint32_t type, const json&) {
      // Event types: 0 workspace, 1 output, 3 window (with the high bit removed).
      if (type == 1) read_outputs();
      refresh([](Listing) {});
    });
    read_outputs();
    refresh([](Listing) {});
  }

  bool has_rectangles() const override { return true; }
  std::vector<WlrWindow> windows() const override { return windows_; }
  std::string main_output() const override { return main_output_; }
  void on_focus_change(std::function<void()> changed) override { focus_watchers_.push_back(std::move(changed)); }

  void refresh(std::function<void(Listing)> done) override {
    ask_->request(SwayIpc::get_tree, {}, [this, done = std::move(done)](std::optional<json> tree) {
      if (!tree) {
        windows_.clear();
        done(std::nullopt);
        return;
      }
      std::vector<WlrWindow> now = windows_from_sway_tree(tree->dump());
      auto focused = [](const std::vector<WlrWindow>& list) -> std::pair<int, std::string> {
        for (const auto& w : list)
          if (w.focused) return {w.pid, w.app_id};
        return {0, {}};
      };
      const bool focus_moved = focused(now) != focused(windows_) && focused(now).first != 0;
      windows_ = now;
      done(std::move(now));
      if (focus_moved)
        for (auto& fn : focus_watchers_) fn();
    });
  }

 private:
  void read_outputs() {
    ask_->request(SwayIpc::get_outputs, {}, [this](std::optional<json> outputs) {
      if (!outputs || !outputs->is_array()) return;
      std::string primary, focused;
      for (const json& o : *outputs) {
        if (!flag(o, "active", true)) continue;
        if (flag(o, "primary", false) && primary.empty()) primary = text(o, "name");
        if (flag(o, "focused", false) && focused.empty()) focused = text(o, "name");
      }
      main_output_ = !primary.empty() ? primary : focused;
    });
  }

  std::unique_ptr<SwayIpc> ask_;
  std::unique_ptr<SwayIpc> listen_;
  std::vector<WlrWindow> windows_;
  std::string main_output_;
  std::vector<std::function<void()>> focus_watchers_;
};

}  // namespace

std::unique_ptr<WlrWindowSource> make_sway_windows(const std::string& socket_path) {
  auto ask = SwayIpc::connect(socket_path);
  auto listen = ask ? SwayIpc::connect(socket_path) : nullptr;
  if (!ask || !listen) return nullptr;
  return std::make_unique<SwayWindows>(std::move(ask), std::move(listen));
}

}  // namespace vesk::linux_ui
