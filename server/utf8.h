#pragma once
// Turning received bytes into text that is valid UTF-8.

#include <string>
#include <string_view>

namespace server {

// The bytes as UTF-8 text, each invalid sequence (its longest start that
// could still have become a character) replaced by U+FFFD; so a reply cut
// inside a multi-byte character ends in one replacement character.
std::string decodeUtf8Replacing(std::string_view bytes);

}  // namespace server
