/*
 * Keeps consent answers as a name-to-bool map, loaded from the file once at construction and
 * rewritten in full after each change. state() reports a missing name as not-asked. set() and
 * forget() change memory first, then save, then notify the observer, so an unwritable file still
 * changes the answer for this run.
 */
#include "bridge/consent_store.h"

#include <fstream>
#include <sstream>

#include "base/json.h"
#include "bridge/settings.h"

namespace vesk::bridge {

namespace {

// The file holds {"events": "allowed", "location": "denied", ...}; anything
// else in it is ignored.
std::map<std::string, bool, std::less<>> load(const std::filesystem::path& file) {
  std::map<std::string, bool, std::less<>> answers;
  if (file.empty()) return answers;
  std::ifstream in(file, std::ios::binary);
  if (!in) return answers;
  std::ostringstream text;
  text << in.rdbuf();
  auto json = parse_json(text.str());
  // A missing, unreadable or non-object file leaves every name not asked, and so does any value
  // other than the two answer strings for its own name.
  if (!json || !json->is_object()) return answers;
  for (const auto& [key, value] : json->items()) {
    if (!value.is_string()) continue;
    if (value == ConsentStore::kAllowed) answers[key] = true;
    if (value == ConsentStore::kDenied) answers[key] = false;
  }
  return answers;
}

}  // namespace

ConsentStore::ConsentStore(std::filesystem::path file) : file_(std::move(file)), answers_(load(file_)) {}

std::string ConsentStore::state(std::string_view what) const {
  auto found = answers_.find(what);
  if (found == answers_.end()) return kNotAsked;
  return found->second ? kAllowed : kDenied;
}

bool ConsentStore::set(std::string_view what, bool allowed) {
  // The same answer again (a request that waited behind the question it
  // repeats) changes nothing.
  if (auto known = answers_.find(what); known != answers_.end() && known->second == allowed) return true;
  answers_[std::string(what)] = allowed;
  bool saved = save();
  // The observer runs even when the save failed, because the answer in memory has already changed.
  if (observer_) observer_(what);
  return saved;
}

bool ConsentStore::forget(std::string_view what) {
  auto found = answers_.find(what);
  // Forgetting a name that was never answered neither saves nor notifies.
  if (found == answers_.end()) return true;
  answers_.erase(found);
  bool saved = save();
  if (observer_) observer_(what);
  return saved;
}

bool ConsentStore::save() const {
  if (file_.empty()) return true;
  Json json = Json::object();
  for (const auto& [key, allowed] : answers_) json[key] = allowed ? kAllowed : kDenied;
  // Written with two-space indentation and a trailing newline; the result reports whether the
  // write succeeded.
  return write_file_atomically(file_, json.dump(2) + "\n").has_value();
}

}  // namespace vesk::bridge
