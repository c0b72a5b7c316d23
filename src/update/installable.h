#pragma once
// Whether the bundle at a path can replace itself: not when the system's
// package manager owns it (under /usr), not from a read-only mount, not when
// the person cannot write the folder that holds it.
#include <filesystem>

namespace vesk::update {

bool bundle_installable(const std::filesystem::path& bundle);

}  // namespace vesk::update
