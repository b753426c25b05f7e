// Property lists: values survive a round trip through the XML form, and the
// reader refuses anything that is not a well-formed property list.

#include "platform/property_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

using platform::PropertyListArray;
using platform::PropertyListData;
using platform::PropertyListDictionary;
using platform::PropertyListValue;

PropertyListData bytes(const std::string& text) {
  return PropertyListData(text.begin(), text.end());
}
std::string text(const PropertyListData& data) { return std::string(data.begin(), data.end()); }

std::optional<PropertyListValue> read(const std::string& xml) {
  return platform::readPropertyList(bytes(xml));
}

// The body follows the opening tag directly, with no newline between, so a test that compares
// whole documents puts the line breaks into `body` itself.
std::string plist(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">" +
         body + "</plist>\n";
}

bool sameValue(const PropertyListValue& a, const PropertyListValue& b);

// Equality for the tests, strict about type: the integer 1 and the real 1.0 differ. Containers are
// compared by recursion, all other values directly.
bool sameValue(const PropertyListValue& a, const PropertyListValue& b) {
  // Once the indexes agree, each std::get on `b` below names the alternative it holds and cannot
  // throw.
  if (a.value.index() != b.value.index()) return false;
  if (const auto* x = std::get_if<double>(&a.value)) {
    double y = std::get<double>(b.value);
    // NaN is unequal even to itself, so without the first test the NaN case could never pass its
    // round trip.
    return (std::isnan(*x) && std::isnan(y)) || *x == y;
  }
  if (const auto* x = std::get_if<PropertyListArray>(&a.value)) {
    const auto& y = std::get<PropertyListArray>(b.value);
    if (x->size() != y.size()) return false;
    for (size_t i = 0; i < x->size(); ++i)
      if (!sameValue((*x)[i], y[i])) return false;
    return true;
  }
  if (const auto* x = std::get_if<PropertyListDictionary>(&a.value)) {
    const auto& y = std::get<PropertyListDictionary>(b.value);
    if (x->size() != y.size()) return false;
#ifndef PLATFORM_LINUX_HOSTED
    // Core Foundation's dictionaries keep no order: entries match by key.
    for (const auto& entry : *x) {
      // The sizes are equal and keys are unique, so finding each key of `x` in `y` leaves no entry
      // of `y` unmatched.
      auto match = std::find_if(y.begin(), y.end(),
                                [&](const auto& other) { return other.key == entry.key; });
      if (match == y.end() || !sameValue(entry.value, match->value)) return false;
    }
#else
    // The XML codec keeps the document's order.
    for (size_t i = 0; i < x->size(); ++i)
      if ((*x)[i].key != y[i].key || !sameValue((*x)[i].value, y[i].value)) return false;
#endif
    return true;
  }
  return std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        // The visitor is instantiated for every alternative, containers too. PropertyListValue has
        // no operator==, so the comparison in the other branch must be discarded at compile time
        // for them.
        if constexpr (std::is_same_v<T, PropertyListArray> ||
                      std::is_same_v<T, PropertyListDictionary>) {
          return false;  // compared above
        } else {
          return x == std::get<T>(b.value);
        }
      },
      a.value);
}

// A string inside `depth` arrays: nested(2) is [["leaf"]], and nested(0) is the bare string. The
// depth counts arrays only, not the leaf.
PropertyListValue nested(int depth) {
  PropertyListValue value{std::string("leaf")};
  for (int i = 0; i < depth; ++i) value = PropertyListValue{PropertyListArray{value}};
  return value;
}

PropertyListValue str(const char* s) { return PropertyListValue{std::string(s)}; }

TEST(PropertyList, ValuesSurviveARoundTrip) {
  // The edges of each type: markup characters, "]]>" and a carriage return in text, both ends of
  // int64_t, infinities and NaN, empty containers, and data of 0, 1, 2 and 7 bytes, which covers
  // each remainder of base64's groups of three. nested(64) is the deepest value accepted.
  const std::vector<PropertyListValue> cases = {
      str(""),
      str("com.apple.inputmethod.Korean.2SetKorean"),
      str("a < b && c > d; \"quoted\" 'single' ]]> tab\tnewline\ncr\r"),
      str("한국어 日本語 Tiếng Việt 🙂"),
      PropertyListValue{int64_t{0}},
      PropertyListValue{int64_t{-7}},
      PropertyListValue{INT64_MAX},
      PropertyListValue{INT64_MIN},
      PropertyListValue{0.5},
      PropertyListValue{-1.25e300},
      PropertyListValue{0.1},
      PropertyListValue{INFINITY},
      PropertyListValue{-INFINITY},
      PropertyListValue{NAN},
      PropertyListValue{true},
      PropertyListValue{false},
      PropertyListValue{PropertyListData{}},
      PropertyListValue{PropertyListData{0}},
      PropertyListValue{PropertyListData{0xff, 0x00}},
      PropertyListValue{PropertyListData{1, 2, 3, 4, 5, 6, 7}},
      PropertyListValue{PropertyListArray{}},
      PropertyListValue{PropertyListDictionary{}},
      PropertyListValue{PropertyListDictionary{
          {"tsmInputSourceSelectedInpSrcKey",
           PropertyListValue{PropertyListDictionary{
               {"TISInputSourceID", str("com.apple.inputmethod.SCIM.ITABC")},
               {"TISInputSourceLanguages", PropertyListValue{PropertyListArray{str("zh-Hans")}}}}}},
          {"<&>", PropertyListValue{PropertyListArray{PropertyListValue{true}, str("x")}}}}},
      nested(64),
  };
  for (const auto& value : cases) {
    auto xml = platform::writePropertyList(value);
    // The assertions end the test at the first failure because the next line dereferences the
    // result; the comparison after them only records one and lets the remaining cases run.
    ASSERT_TRUE(xml) << "value " << value.value.index();
    auto back = platform::readPropertyList(*xml);
    ASSERT_TRUE(back) << text(*xml);
    EXPECT_TRUE(sameValue(value, *back)) << text(*xml);
  }
}

TEST(PropertyList, WritesTheStandardDocument) {
  auto xml = platform::writePropertyList(PropertyListValue{PropertyListDictionary{
      {"tsmInputModeReplyToServerErrorKey", PropertyListValue{int64_t{0}}}}});
  ASSERT_TRUE(xml);
  // Compares the exact text, so layout is part of the contract here: the outer dictionary is not
  // indented, and its entries are indented by one tab.
  EXPECT_EQ(text(*xml), plist("\n<dict>\n\t<key>tsmInputModeReplyToServerErrorKey</key>\n"
                              "\t<integer>0</integer>\n</dict>\n"));
}

TEST(PropertyList, RefusesValuesXmlCannotHold) {
  // The explicit length 5 keeps the NUL and the "x" behind it, where a plain C string would end at
  // "nul". The two "k" entries break the rule of unique keys, and nested(65) is one array past the
  // limit.
  const std::vector<PropertyListValue> cases = {
      str("bell\a"),
      PropertyListValue{std::string("nul\0x", 5)},
      str("\xff\xfe not utf-8"),
      str("\xed\xa0\x80 surrogate"),
      PropertyListValue{PropertyListDictionary{{"k", str("1")}, {"k", str("2")}}},
      PropertyListValue{PropertyListDictionary{{"\x01", str("1")}}},
      nested(65),
  };
  for (const auto& value : cases)
    EXPECT_FALSE(platform::writePropertyList(value)) << value.value.index();
}

TEST(PropertyList, ReadsWhatOtherWritersProduce) {
  struct Case {
    std::string xml;
    PropertyListValue expected;
  };
  // Forms a reader must accept beyond the writer's own. The character references 0x41 and 66 are
  // "A" and "B"; 0x1F is 31; the data "AAEC" and "Aw==" joined across whitespace gives 0, 1, 2, 3;
  // and "\r\n" in text is read as a single "\n", as XML's line-end rule asks.
  const std::vector<Case> cases = {
      {"<plist><string>bare</string></plist>", str("bare")},
      {"\xEF\xBB\xBF<plist version=\"1.0\"><true/></plist>", PropertyListValue{true}},
      {plist("<!-- c --><string>a&#x41;&#66;&lt;&amp;&quot;&apos;</string>"), str("aAB<&\"'")},
      {plist("<string><![CDATA[<raw> & ]]>x</string>"), str("<raw> & x")},
      {plist("<string/>"), str("")},
      {plist("<integer> 42 </integer>"), PropertyListValue{int64_t{42}}},
      {plist("<integer>0x1F</integer>"), PropertyListValue{int64_t{31}}},
      {plist("<integer>+5</integer>"), PropertyListValue{int64_t{5}}},
      {plist("<real>1e3</real>"), PropertyListValue{1000.0}},
      {plist("<data>\n  AAEC\n  Aw==\n</data>"), PropertyListValue{PropertyListData{0, 1, 2, 3}}},
      {plist("<dict><key>a</key><!-- c --><integer>1</integer>\n<key/><false/></dict>"),
       PropertyListValue{PropertyListDictionary{{"a", PropertyListValue{int64_t{1}}},
                                                {"", PropertyListValue{false}}}}},
      {plist("<array><array/><dict/></array>"),
       PropertyListValue{PropertyListArray{PropertyListValue{PropertyListArray{}},
                                           PropertyListValue{PropertyListDictionary{}}}}},
      {plist("<string>line\r\nend</string>"), str("line\nend")},
  };
  for (const auto& c : cases) {
    // `expected` is built by hand rather than written and read back, so an error shared by the
    // writer and the reader would still show.
    auto value = read(c.xml);
    ASSERT_TRUE(value) << c.xml;
    EXPECT_TRUE(sameValue(*value, c.expected)) << c.xml;
  }
}

TEST(PropertyList, RefusesMalformedInput) {
  // Arrays opened 100000 times and never closed: a reader that recursed without a bound could
  // exhaust the stack before it noticed the missing end tags.
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<array>";
  // Many cases sit just past a limit: 9223372036854775808 is INT64_MAX + 1, 0x110000 follows the
  // last code point, and 0xD800 is the first surrogate. "AB==" decodes to one zero byte but leaves
  // the bits 0001 over, which must be zero.
  const std::vector<std::string> cases = {
      "",
      "   ",
      "\x01\x02 this is no property list <plist",
      "<plist>",
      "<plist></plist>",
      "<string>no plist element</string>",
      plist("<string>unterminated"),
      plist("<string>a</strin>"),
      plist("<string>a</string><string>two values</string>"),
      plist("<string>a & b</string>"),
      plist("<string>&bogus;</string>"),
      plist("<string>&#0;</string>"),
      plist("<string>&#xD800;</string>"),
      plist("<string>&#x110000;</string>"),
      plist("<string>&#99999999999;</string>"),
      plist("<string>\xC3</string>"),
      plist("<string>\xC0\x80</string>"),
      plist("<string>ctrl\x01</string>"),
      plist("<integer></integer>"),
      plist("<integer>12x</integer>"),
      plist("<integer>9223372036854775808</integer>"),
      plist("<integer>-9223372036854775809</integer>"),
      plist("<integer>0x</integer>"),
      plist("<real>1.0.0</real>"),
      plist("<real>abc</real>"),
      plist("<data>A</data>"),
      plist("<data>AA=A</data>"),
      plist("<data>A===</data>"),
      plist("<data>AB==</data>"),
      plist("<data>@@@@</data>"),
      plist("<date>2024-01-01T00:00:00Z</date>"),
      plist("<dict><string>no key</string></dict>"),
      plist("<dict><key>a</key></dict>"),
      plist("<dict><key>a</key><true/><key>a</key><false/></dict>"),
      plist("<dict><key><string>x</string></key><true/></dict>"),
      plist("<array>text<true/></array>"),
      plist("<true>x</true>"),
      plist("<true/>") + "trailing",
      plist("<key>lonely</key>"),
      plist("<!-- unterminated comment <true/>"),
      "<!DOCTYPE plist [<!ENTITY e \"boom\">]><plist><string>&e;</string></plist>",
      plist(deep),
      "<plist " + std::string(1000, 'a'),
      "<plist a=\"x><true/></plist>",
      plist("<array><array><true/></array>"),
  };
  // The message is cut to 300 characters, since the deeply nested case alone runs to more than
  // 700000.
  for (const auto& c : cases) EXPECT_FALSE(read(c)) << c.substr(0, 300);
}

// The writer and the reader must share one limit, or a document could be written that cannot be
// read back.
TEST(PropertyList, NestingIsBounded) {
  auto atLimit = platform::writePropertyList(nested(64));
  ASSERT_TRUE(atLimit);
  EXPECT_TRUE(platform::readPropertyList(*atLimit));
  // Written out by hand because the writer refuses 65 levels itself, and the reader's own check
  // would then go untested. All tags are closed, so depth is the only reason to refuse.
  std::string tooDeep;
  for (int i = 0; i < 65; ++i) tooDeep += "<array>";
  tooDeep += "<true/>";
  for (int i = 0; i < 65; ++i) tooDeep += "</array>";
  EXPECT_FALSE(read(plist(tooDeep)));
}

TEST(PropertyList, FindLooksUpDictionaryEntries) {
  PropertyListValue dictionary{PropertyListDictionary{{"a", PropertyListValue{int64_t{1}}}}};
  // Asserted, not merely expected, because the next line dereferences the pointer.
  ASSERT_NE(dictionary.find("a"), nullptr);
  EXPECT_EQ(std::get<int64_t>(dictionary.find("a")->value), 1);
  EXPECT_EQ(dictionary.find("b"), nullptr);
  // A lookup in a value that is no dictionary gives null, the same answer as for a missing key.
  EXPECT_EQ(str("a").find("a"), nullptr);
}

}  // namespace

namespace {

// Mutations of a sound document, with a fixed seed: the reader never fails
// hard, and whatever it accepts it can write and read back.
TEST(PropertyList, SurvivesMutatedInput) {
  // Holds each of the seven value types, along with an entity, a character reference, a comment
  // and a CDATA section, so that edits can land in each kind of syntax.
  const std::string seed = plist(
      "<dict><key>tsmInputSourceSelectedInpSrcKey</key><dict><key>TISInputSourceID</key>"
      "<string>com.apple.inputmethod.Korean.2SetKorean&amp;&#x41;</string>"
      "<key>TISInputSourceLanguages</key><array><string>ko</string></array></dict>"
      "<key>n</key><integer>-12</integer><key>r</key><real>2.5e3</real>"
      "<key>d</key><data>AAECAw==</data><key>t</key><true/><key>f</key><false/>"
      "<!-- note --><key>c</key><string><![CDATA[<x>]]></string></dict>");
  // Weighted towards markup, digits and letters of the tag names. The last two bytes form one
  // UTF-8 character together, but are drawn singly, so they often make the text malformed.
  const std::string alphabet = "<>/&;#x=\"'[]!-?abdefgiklnrstuy0123456789 \t\n\r\xC3\xBF";
  // Must not be zero: shifts and exclusive-ors of zero give zero, and every draw would then be the
  // same.
  uint64_t state = 0x2545F4914F6CDD1Dull;
  auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  int accepted = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string mutated = seed;
    // One to four edits. The check for an empty string matters because erasing can use up the
    // text, and the remainder by its size below would then divide by zero.
    for (int edits = 1 + static_cast<int>(next() % 4); edits > 0 && !mutated.empty(); --edits) {
      size_t at = next() % mutated.size();
      switch (next() % 4) {
        case 0:
          mutated[at] = alphabet[next() % alphabet.size()];
          break;
        case 1:
          // Removes one to eight bytes; near the end, erase() stops at the last one.
          mutated.erase(at, 1 + next() % 8);
          break;
        case 2:
          mutated.insert(at, 1, alphabet[next() % alphabet.size()]);
          break;
        case 3:
          // Copies up to 15 bytes from one place to another, which can repeat or misplace whole
          // tags. substr() returns a string of its own, so the insertion does not read from the
          // text it is changing.
          mutated.insert(at, mutated.substr(next() % mutated.size(), next() % 16));
          break;
      }
    }
    auto value = read(mutated);
    // Refusing a mutation is a good outcome; the checks below bind only what the reader accepted.
    if (!value) continue;
    ++accepted;
    auto written = platform::writePropertyList(*value);
    // A failure here means the reader let through a value the writer will not represent, such as a
    // duplicate key or a forbidden character.
    ASSERT_TRUE(written) << mutated;
    auto back = platform::readPropertyList(*written);
    ASSERT_TRUE(back) << mutated;
    EXPECT_TRUE(sameValue(*value, *back)) << mutated;
  }
  // Without this the test would also pass if the reader refused every mutation and the round trip
  // never ran.
  EXPECT_GT(accepted, 0);
}

}  // namespace
