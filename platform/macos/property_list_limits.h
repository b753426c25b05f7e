#pragma once
// The limits every platform keeps on property lists. Core Foundation would
// write texts that XML cannot hold (control characters) and silently merge
// duplicate keys, and its reader recurses as deeply as its input nests.

#include <string_view>

#include "platform/property_list.h"

namespace platform::macos {

// How deeply containers may nest in a property list read or written.
inline constexpr int kMaxPropertyListDepth = 64;

// Whether the XML form can hold the value: every text and key is UTF-8 of
// characters XML allows, the keys of each dictionary are unique, and
// containers nest no deeper than the limit.
bool isRepresentableAsXml(const PropertyListValue& value);

// Whether the containers of an XML document nest no deeper than the limit,
// judged from its tags alone. Comments, CDATA sections, declarations and
// processing instructions are skipped; anything else malformed is left to
// the reader to refuse.
bool nestsWithinLimit(std::string_view xml);

}  // namespace platform::macos
