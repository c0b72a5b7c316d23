#pragma once
// The shapes of the page's ids and language identifiers.
#include <string_view>

namespace vesk::voice {

// ^[A-Za-z0-9_-]{1,200}$
bool is_utterance_id(std::string_view s);
// ^[A-Za-z]{2,3}(-[A-Za-z0-9]{2,8}){0,3}$
bool is_language_identifier(std::string_view s);

}  // namespace vesk::voice
