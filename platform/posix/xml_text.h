#pragma once
// The characters an XML property list may hold, for every backend's writer
// and reader: UTF-8 that is well formed and only XML's characters.

#include <cstddef>
#include <string_view>

namespace platform::xml_text {

// Decodes one UTF-8 sequence at `text[at]` and moves `at` past it; the code
// point, or -1 when it is malformed, overlong, a surrogate or beyond Unicode.
long decodeUtf8(std::string_view text, size_t& at);

// Whether XML allows the code point as a character.
bool isXmlChar(long point);

// Whether `text` is UTF-8 of XML characters only.
bool isValidXmlText(std::string_view text);

}  // namespace platform::xml_text
