#pragma once
// What every assistant tool answers: ok, the tool's JSON text, and for
// screenshots a base64 JPEG.
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace vesk::computer {

struct Output {
  bool ok = false;
  std::string text;
  std::optional<std::string> image;
};

// {"error": message, "ok": false}, no image.
Output failure(std::string_view message);
// The object with "ok": true added, written as tool JSON; the text falls back
// to {"ok":false} if it cannot be written (ok and image stay as given).
Output success(Json object, std::optional<std::string> image = std::nullopt);

}  // namespace vesk::computer
