// The limits kept around Core Foundation's property-list reader and writer.
// Plain C++: scripts/check-macos runs these on Linux too.

#include "platform/macos/property_list_limits.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using platform::PropertyListArray;
using platform::PropertyListDictionary;
using platform::PropertyListValue;
using platform::macos::isRepresentableAsXml;
using platform::macos::nestsWithinLimit;

// Takes a std::string rather than a C string, so a case can pass text with a NUL inside it at its
// full length.
PropertyListValue str(std::string text) { return PropertyListValue{std::move(text)}; }

// Wraps the leaf from the inside out: depth 2 gives an array holding an array holding "leaf". The
// leaf adds no level, so `depth` is the number of containers.
PropertyListValue nestedArrays(int depth) {
  PropertyListValue value = str("leaf");
  for (int i = 0; i < depth; ++i) value = PropertyListValue{PropertyListArray{value}};
  return value;
}

// The entries may name one key twice, which the duplicate-key case relies on.
PropertyListValue dictionary(PropertyListDictionary entries) {
  return PropertyListValue{std::move(entries)};
}

std::string repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

TEST(PropertyListLimits, TellsWhatXmlCanHold) {
  struct Case {
    const char* name;
    PropertyListValue value;
    bool representable;
  };
  // Below U+0020, XML 1.0 admits only tab, newline and return, hence the refused bell. The NUL
  // case passes the length 5, as the literal would otherwise end at "nul" and be plain text. The
  // byte cases would decode to U+D800, to U+0000 in two bytes, and to U+FFFE. The last two rows
  // sit on either side of the nesting limit.
  const std::vector<Case> cases = {
      {"plain text", str("com.apple.keylayout.ABC"), true},
      {"tab, newline, return", str("a\tb\nc\rd"), true},
      {"hangul and emoji", str("한국어 🙂"), true},
      {"control character", str("bell\a"), false},
      {"nul", str(std::string("nul\0x", 5)), false},
      {"not utf-8", str("\xff\xfe"), false},
      {"encoded surrogate", str("\xed\xa0\x80"), false},
      {"overlong encoding", str("\xc0\x80"), false},
      {"noncharacter FFFE", str("\xef\xbf\xbe"), false},
      {"numbers and data",
       PropertyListValue{PropertyListArray{PropertyListValue{int64_t{-1}}, PropertyListValue{0.5},
                                           PropertyListValue{platform::PropertyListData{0, 0xff}}}},
       true},
      {"unique keys", dictionary({{"a", str("1")}, {"b", str("2")}}), true},
      {"duplicate keys", dictionary({{"k", str("1")}, {"k", str("2")}}), false},
      {"key with a control character", dictionary({{"\x01", str("1")}}), false},
      {"bad text deep inside", dictionary({{"k", PropertyListValue{PropertyListArray{str("\a")}}}}),
       false},
      {"64 levels", nestedArrays(64), true},
      {"65 levels", nestedArrays(65), false},
  };
  for (const Case& c : cases) EXPECT_EQ(isRepresentableAsXml(c.value), c.representable) << c.name;
}

// This check works on the raw text, so the rows may be unclosed or no XML at all.
TEST(PropertyListLimits, JudgesNestingFromTheTags) {
  struct Case {
    const char* name;
    std::string xml;
    bool within;
  };
  // The plist element is not a level: 64 arrays inside it still pass. 33 pairs of dict and array
  // open 66 levels and are refused without a single end tag. The 200 siblings never go deeper than
  // 2. The empty elements come while 64 arrays are open, so counting one as opened would give 65.
  // Text that is not XML passes, since only depth is judged.
  const std::vector<Case> cases = {
      {"64 arrays", "<plist>" + repeated("<array>", 64) + repeated("</array>", 64) + "</plist>",
       true},
      {"65 arrays", "<plist>" + repeated("<array>", 65) + repeated("</array>", 65) + "</plist>",
       false},
      {"65 dictionaries and arrays",
       "<plist>" + repeated("<dict><key>k</key><array>", 33) + "</plist>", false},
      {"unclosed, very deep", repeated("<array>", 100000), false},
      {"siblings do not add up",
       "<plist><array>" + repeated("<array></array>", 200) + "</array></plist>", true},
      {"empty elements do not open",
       "<plist>" + repeated("<array>", 64) + repeated("<array/><dict />", 10) + "</plist>", true},
      {"comments, CDATA and declarations are skipped",
       "<?xml version=\"1.0\"?><!DOCTYPE plist><plist><!--" + repeated("<array>", 70) +
           "--><string><![CDATA[" + repeated("<dict>", 70) + "]]></string></plist>",
       true},
      {"not XML at all", "\x01\x02 no property list", true},
  };
  for (const Case& c : cases) EXPECT_EQ(nestsWithinLimit(c.xml), c.within) << c.name;
}

}  // namespace
