#pragma once
// Standard Base64 (RFC 4648 alphabet, with padding, no line breaks).
#include <string>
#include <string_view>

namespace vesk {

std::string base64_encode(std::string_view bytes);

}  // namespace vesk
