#include "computer/apps_paths.h"

#include <deque>
#include <filesystem>
#include <system_error>

namespace vesk::computer {
namespace fs = std::filesystem;

namespace {

// More links than this on one path is a loop (the kernel's own limit).
constexpr int kMaxLinks = 40;

std::deque<std::string> components(std::string_view path) {
  std::deque<std::string> out;
  std::size_t i = 0;
  while (i < path.size()) {
    auto slash = path.find('/', i);
    if (slash == std::string_view::npos) slash = path.size();
    if (slash > i) out.emplace_back(path.substr(i, slash - i));
    i = slash + 1;
  }
  return out;
}

void pop_last(std::string& path) {
  auto slash = path.rfind('/');
  path.erase(slash == std::string::npos ? 0 : slash);
}

// "." and ".." removed as written, before any link is looked at.
std::deque<std::string> standardized(std::string_view path) {
  std::deque<std::string> out;
  for (auto& c : components(path)) {
    if (c == ".") continue;
    if (c == "..") {
      if (!out.empty()) out.pop_back();
      continue;
    }
    out.push_back(std::move(c));
  }
  return out;
}

bool within(const std::string& path, const std::string& folder) {
  if (folder == "/") return true;
  return path == folder || (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/');
}

}  // namespace

std::string resolve_path(std::string_view path) {
  auto queue = standardized(path);
  std::string result;  // "" is the root
  // While `missing` is set, components are appended as written; it clears
  // again when ".." (from a link target) climbs back above the first missing
  // component, since everything up to there was resolved.
  bool missing = false;
  std::size_t resolved_length = 0;
  int links = 0;

  while (!queue.empty()) {
    auto c = std::move(queue.front());
    queue.pop_front();
    if (c == ".") continue;
    if (c == "..") {
      pop_last(result);
      if (missing && result.size() <= resolved_length) missing = false;
      continue;
    }
    std::string candidate = result + "/" + c;
    if (!missing) {
      std::error_code ec;
      // A NUL cannot be part of a name on disk; never hand it to the system.
      auto st = c.find('\0') == std::string::npos ? fs::symlink_status(candidate, ec) : fs::file_status{};
      if (ec || !fs::exists(st) || (fs::is_symlink(st) && ++links > kMaxLinks)) {
        missing = true;
        resolved_length = result.size();
      } else if (fs::is_symlink(st)) {
        auto target = fs::read_symlink(candidate, ec);
        if (ec) {
          missing = true;
          resolved_length = result.size();
        } else {
          auto parts = components(target.native());
          queue.insert(queue.begin(), parts.begin(), parts.end());
          if (target.native().starts_with('/')) result.clear();
          continue;
        }
      }
    }
    result = std::move(candidate);
  }
  return result.empty() ? "/" : result;
}

bool inside_blocked_folder(const std::string& path, const std::vector<std::string>& folders) {
  for (const auto& folder : folders) {
    if (!folder.starts_with('/')) continue;
    auto blocked = resolve_path(folder);
    if (within(path, blocked)) return true;

    std::error_code ec;
    if (blocked.find('\0') != std::string::npos || !fs::is_directory(blocked, ec)) continue;
    // The same directory reached under another name.
    for (std::string ancestor = path; !ancestor.empty(); pop_last(ancestor)) {
      if (ancestor.find('\0') != std::string::npos) continue;
      if (fs::equivalent(ancestor, blocked, ec) && !ec) return true;
    }
  }
  return false;
}

}  // namespace vesk::computer
