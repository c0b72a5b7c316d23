#pragma once
// JPEG for the screenshot tool.
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/screen.h"

namespace vesk::computer {

// Baseline JPEG, 4:2:0, at the given quality (1..100); nullopt when the
// encoder refuses the picture (for example a side longer than JPEG allows).
std::optional<std::vector<std::uint8_t>> encode_jpeg(const platform::Pixels& pixels, int quality);

}  // namespace vesk::computer
