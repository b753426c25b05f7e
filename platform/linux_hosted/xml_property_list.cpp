// A small XML property-list (version 1.0) writer and a strict reader. The
// reader takes replies from other applications, so it accepts only what the
// format allows, bounds nesting and never reads past its input.

#include <cctype>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string_view>

#include "platform/posix/xml_text.h"
#include "platform/property_list.h"

namespace platform {

using xml_text::decodeUtf8;
using xml_text::isValidXmlText;
using xml_text::isXmlChar;

namespace {

// Bounds the recursion of both Writer::write and Reader::element. The root has depth 0, so a value
// at depth 64 still passes and one at 65 is refused.
constexpr int kMaxDepth = 64;
constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// ---- UTF-8 and XML characters ----

void appendUtf8(std::string& out, long point) {
  // The caller has already put the point through isXmlChar, so no range is checked here. Example:
  // 0x20AC takes the three-byte branch and gives E2 82 AC.
  if (point < 0x80) {
    out += static_cast<char>(point);
  } else if (point < 0x800) {
    out += static_cast<char>(0xC0 | (point >> 6));
    out += static_cast<char>(0x80 | (point & 0x3F));
  } else if (point < 0x10000) {
    out += static_cast<char>(0xE0 | (point >> 12));
    out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (point >> 18));
    out += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (point & 0x3F));
  }
}

// ---- Writer ----

std::string base64Encode(const PropertyListData& data) {
  std::string out;
  // Four characters for each started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((data.size() + 2) / 3 * 4);
  for (size_t at = 0; at < data.size(); at += 3) {
    uint32_t chunk = static_cast<uint32_t>(data[at]) << 16;
    size_t count = std::min<size_t>(3, data.size() - at);
    if (count > 1) chunk |= static_cast<uint32_t>(data[at + 1]) << 8;
    if (count > 2) chunk |= data[at + 2];
    // A group of `count` bytes fills count + 1 digits and the rest is padding. The single byte
    // 0x4D makes the chunk 0x4D0000, whose first digits are 19 and 16, so it comes out as "TQ==".
    for (size_t i = 0; i < 4; ++i)
      out += i <= count ? kBase64Alphabet[(chunk >> (18 - 6 * i)) & 0x3F] : '=';
  }
  return out;
}

// Returns false, with `out` untouched, for text that XML cannot carry even when escaped. The check
// must come before the loop, which copies all other bytes as they are.
bool appendEscaped(std::string& out, std::string_view text) {
  if (!isValidXmlText(text)) return false;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '\r':
        out += "&#13;";
        break;  // a raw CR would be read back as LF
      default:
        out += c;
    }
  }
  return true;
}

// 17 significant digits are enough to read any double back unchanged; 0.1 becomes
// 0.10000000000000001. The words for NaN and the infinities are ones parseReal accepts.
std::string realText(double number) {
  if (std::isnan(number)) return "nan";
  if (std::isinf(number)) return number > 0 ? "+infinity" : "-infinity";
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%.17g", number);
  return buffer;
}

// Serializes a value tree into `out` by recursion: write() checks the depth and picks the
// writeValue overload for the type held, and the container overloads call write() again one level
// deeper. Each overload ends its own line, while the indentation before a value is the container's
// job. After a false result `out` holds a broken fragment and must be thrown away.
class Writer {
 public:
  bool write(const PropertyListValue& value, int depth) {
    if (depth > kMaxDepth) return false;
    return std::visit([&](const auto& v) { return writeValue(v, depth); }, value.value);
  }
  std::string out;

 private:
  void indent(int depth) { out.append(static_cast<size_t>(depth), '\t'); }

  bool writeValue(const std::string& text, int) {
    out += "<string>";
    if (!appendEscaped(out, text)) return false;
    out += "</string>\n";
    return true;
  }
  bool writeValue(int64_t number, int) {
    out += "<integer>" + std::to_string(number) + "</integer>\n";
    return true;
  }
  bool writeValue(double number, int) {
    out += "<real>" + realText(number) + "</real>\n";
    return true;
  }
  bool writeValue(bool flag, int) {
    out += flag ? "<true/>\n" : "<false/>\n";
    return true;
  }
  bool writeValue(const PropertyListData& data, int) {
    out += "<data>" + base64Encode(data) + "</data>\n";
    return true;
  }
  bool writeValue(const PropertyListArray& array, int depth) {
    // An empty container takes the short form, which the reader sees as an element that is already
    // closed.
    if (array.empty()) {
      out += "<array/>\n";
      return true;
    }
    out += "<array>\n";
    for (const auto& element : array) {
      indent(depth + 1);
      if (!write(element, depth + 1)) return false;
    }
    // The closing tag lines up with the opening one, which the enclosing container indented to
    // `depth`; the elements stand one tab further in.
    indent(depth);
    out += "</array>\n";
    return true;
  }
  bool writeValue(const PropertyListDictionary& dictionary, int depth) {
    if (dictionary.empty()) {
      out += "<dict/>\n";
      return true;
    }
    out += "<dict>\n";
    // Holds views into the dictionary's own keys, which stay unchanged while it is being written,
    // so no key is copied.
    std::set<std::string_view> keys;
    for (size_t i = 0; i < dictionary.size(); ++i) {
      if (!keys.insert(dictionary[i].key).second) return false;  // keys are unique
      indent(depth + 1);
      out += "<key>";
      if (!appendEscaped(out, dictionary[i].key)) return false;
      out += "</key>\n";
      indent(depth + 1);
      if (!write(dictionary[i].value, depth + 1)) return false;
    }
    indent(depth);
    out += "</dict>\n";
    return true;
  }
};

// ---- Reader ----

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Returns a view into the same characters, so the result must not outlive the text it came from.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

// Reads an optional sign, an optional 0x prefix and then digits only: "-0x10" gives -16. The
// magnitude is gathered unsigned and fitted to the signed range at the end, so INT64_MIN can be
// read as well.
std::optional<int64_t> parseInteger(std::string_view text) {
  text = trimmed(text);
  bool negative = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  // The prefix counts only when something follows it; a bare "0x" stays decimal and is refused at
  // the 'x'.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  // Catches blank text as well as a sign with nothing after it.
  if (text.empty()) return std::nullopt;
  uint64_t magnitude = 0;
  for (char c : text) {
    int digit = c >= '0' && c <= '9'                 ? c - '0'
                : base == 16 && c >= 'a' && c <= 'f' ? c - 'a' + 10
                : base == 16 && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : -1;
    if (digit < 0) return std::nullopt;
    // Tested before multiplying, because unsigned arithmetic would wrap silently. For the digit 6
    // in base 10 the limit is 1844674407370955160, so 18446744073709551616 is refused at its last
    // digit.
    if (magnitude > (UINT64_MAX - static_cast<uint64_t>(digit)) / static_cast<uint64_t>(base))
      return std::nullopt;
    magnitude = magnitude * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
  }
  if (negative) {
    // The negative range reaches one further than the positive one. That extreme value is returned
    // as INT64_MIN directly, since its magnitude does not fit in an int64_t to be negated.
    if (magnitude > static_cast<uint64_t>(INT64_MAX) + 1) return std::nullopt;
    return magnitude == static_cast<uint64_t>(INT64_MAX) + 1 ? INT64_MIN
                                                             : -static_cast<int64_t>(magnitude);
  }
  if (magnitude > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  return static_cast<int64_t>(magnitude);
}

// The special values are matched as whole words first. The character filter below then keeps
// strtod from accepting its own extra forms, such as hexadecimal floats or other spellings of NaN.
std::optional<double> parseReal(std::string_view text) {
  text = trimmed(text);
  if (text == "nan") return NAN;
  if (text == "+infinity" || text == "infinity" || text == "inf" || text == "+inf") return INFINITY;
  if (text == "-infinity" || text == "-inf") return -INFINITY;
  if (text.empty() || text.size() > 64) return std::nullopt;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E'))
      return std::nullopt;
  // strtod needs a terminated string, which a view does not promise.
  std::string copy(text);
  char* end = nullptr;
  double number = std::strtod(copy.c_str(), &end);
  // strtod stops at the first character it cannot use. For "1.2.3" it stops after "1.2", so `end`
  // falls short of the end and the text is refused.
  if (end != copy.c_str() + copy.size()) return std::nullopt;
  return number;
}

// Shifts six bits into `chunk` for each digit and takes a byte out whenever eight are waiting;
// `bits` counts those not yet taken. Whitespace may stand anywhere, since property lists often
// wrap their data over several lines.
std::optional<PropertyListData> base64Decode(std::string_view text) {
  PropertyListData out;
  uint32_t chunk = 0;
  int bits = 0;
  size_t padding = 0;
  for (char c : text) {
    if (isSpace(c)) continue;
    if (c == '=') {
      ++padding;
      continue;
    }
    if (padding > 0) return std::nullopt;  // nothing but padding after padding
    const char* found = std::strchr(kBase64Alphabet, c);
    // strchr also finds the terminating zero of the alphabet, so a zero character needs its own
    // test.
    if (c == '\0' || found == nullptr) return std::nullopt;
    // Old bits fall off the top of the 32-bit chunk; that is harmless, as only the lowest `bits`
    // bits are still unread.
    chunk = (chunk << 6) | static_cast<uint32_t>(found - kBase64Alphabet);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>((chunk >> bits) & 0xFF));
    }
  }
  // Six bits left over mean a lone last digit, too little for a byte, and any leftover bits must
  // be zero. "TQ==" leaves four zero bits and passes; "TR==" leaves 0001 and is refused, so two
  // spellings cannot stand for one byte.
  if (padding > 2 || bits >= 6 || (chunk & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

// A recursive-descent parser with one cursor, `at_`, which the methods advance past what they
// match. element() reads an opening tag and hands over to array(), dictionary() or the text
// elements, and the two containers call element() again. An empty optional or false at any level
// ends the whole read; there is no backtracking. The text is only viewed, so it must outlive the
// reader, and one reader reads one document.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  std::optional<PropertyListValue> document() {
    // A UTF-8 byte order mark is neither whitespace nor markup to skipMisc, so it is stepped over
    // first.
    if (text_.substr(0, 3) == "\xEF\xBB\xBF") at_ = 3;
    skipMisc(true);
    if (!startsWith("<plist")) return std::nullopt;
    // Skips the six characters of "<plist". skipAttributes wants whitespace, '>' or '/' next, so a
    // longer name such as "<plistx>" is refused.
    at_ += 6;
    if (!skipAttributes()) return std::nullopt;
    if (!consume(">")) return std::nullopt;
    skipMisc(false);
    auto value = element(0);
    if (!value || failed_) return std::nullopt;
    skipMisc(false);
    if (!consume("</plist>")) return std::nullopt;
    skipMisc(false);
    // Nothing may follow the closing tag but whitespace and comments. The flag must be tested too:
    // fail() moves the cursor to the end, so the position alone would look like success.
    if (at_ != text_.size() || failed_) return std::nullopt;
    return value;
  }

 private:
  // `at_` never passes text_.size(), as substr requires. Near the end substr gives a shorter view,
  // which simply does not match.
  bool startsWith(std::string_view prefix) const {
    return text_.substr(at_, prefix.size()) == prefix;
  }

  // Moves the cursor only on a full match, so callers can try one token after another.
  bool consume(std::string_view token) {
    if (!startsWith(token)) return false;
    at_ += token.size();
    return true;
  }

  void skipSpace() {
    while (at_ < text_.size() && isSpace(text_[at_])) ++at_;
  }

  // Whitespace, comments, and in the prolog the declaration and doctype.
  void skipMisc(bool prolog) {
    for (;;) {
      skipSpace();
      if (startsWith("<!--")) {
        // The search starts behind the opening "<!--", so its own dashes cannot serve as the end:
        // "<!-->" is not a whole comment.
        size_t end = text_.find("-->", at_ + 4);
        if (end == std::string_view::npos) return fail();
        at_ = end + 3;
      } else if (prolog && startsWith("<?xml")) {
        size_t end = text_.find("?>", at_);
        if (end == std::string_view::npos) return fail();
        at_ = end + 2;
      } else if (prolog && startsWith("<!DOCTYPE")) {
        size_t end = text_.find('>', at_);
        // An internal subset could declare entities: not accepted.
        if (end == std::string_view::npos ||
            text_.substr(at_, end - at_).find('[') != std::string_view::npos)
          return fail();
        at_ = end + 1;
      } else {
        return;
      }
    }
  }

  // Records an error for skipMisc, which returns nothing. With the cursor at the end no later
  // token matches, and callers test `failed_` to tell this from a real end of input.
  void fail() {
    failed_ = true;
    at_ = text_.size();
  }

  // Checks the form of the attributes and drops their values. On success the cursor rests on '>'
  // or '/', which is left for the caller.
  bool skipAttributes() {
    for (;;) {
      size_t before = at_;
      skipSpace();
      if (at_ >= text_.size()) return false;
      if (text_[at_] == '>' || text_[at_] == '/') return true;
      if (at_ == before) return false;  // attributes are separated by whitespace
      while (at_ < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[at_])) ||
                                    text_[at_] == '-' || text_[at_] == '_' || text_[at_] == ':'))
        ++at_;
      skipSpace();
      if (!consume("=")) return false;
      skipSpace();
      if (at_ >= text_.size() || (text_[at_] != '"' && text_[at_] != '\'')) return false;
      char quote = text_[at_++];
      size_t end = text_.find(quote, at_);
      if (end == std::string_view::npos) return false;
      at_ = end + 1;
    }
  }

  // The name of the element opened here; `empty` when it is "<name/>".
  std::optional<std::string_view> openTag(bool& empty) {
    // Only letters make up a name, and just whitespace may follow it, so an element with
    // attributes is refused here. A closing tag fails as well, because its '/' is neither part of
    // a name nor "/>".
    if (!consume("<")) return std::nullopt;
    size_t start = at_;
    while (at_ < text_.size() && std::isalpha(static_cast<unsigned char>(text_[at_]))) ++at_;
    std::string_view name = text_.substr(start, at_ - start);
    skipSpace();
    empty = consume("/>");
    if (!empty && !consume(">")) return std::nullopt;
    return name;
  }

  bool closeTag(std::string_view name) {
    // A longer name that merely begins with `name` matches here but fails at the final '>'.
    if (!consume("</") || !consume(name)) return false;
    skipSpace();
    return consume(">");
  }

  // Character data up to the next tag, with references and CDATA decoded.
  std::optional<std::string> characterData() {
    // Gathers pieces across comments and CDATA: "a<!--x-->b" gives "ab", and "a<![CDATA[<b>]]>c"
    // gives "a<b>c". It stops in front of any other '<' without judging it; the caller's closeTag
    // decides whether the right tag follows.
    std::string out;
    while (at_ < text_.size()) {
      if (startsWith("<![CDATA[")) {
        size_t end = text_.find("]]>", at_ + 9);
        if (end == std::string_view::npos) return std::nullopt;
        out.append(text_.substr(at_ + 9, end - at_ - 9));
        at_ = end + 3;
      } else if (startsWith("<!--")) {
        size_t end = text_.find("-->", at_ + 4);
        if (end == std::string_view::npos) return std::nullopt;
        at_ = end + 3;
      } else if (text_[at_] == '<') {
        break;
      } else if (text_[at_] == '&') {
        if (!reference(out)) return std::nullopt;
      } else if (text_[at_] == '\r') {
        out += '\n';  // XML reads CR and CR LF as LF
        at_ += text_.substr(at_, 2) == "\r\n" ? 2 : 1;
      } else {
        out += text_[at_++];
      }
    }
    return out;
  }

  // Decodes the reference at the cursor and appends it to `out`. The five named ones are built
  // into XML; any other name fails, since no declared entities are supported. "&#65;" and "&#x41;"
  // both give 'A'.
  bool reference(std::string& out) {
    static constexpr std::pair<std::string_view, char> kNamed[] = {
        {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}};
    for (const auto& [name, character] : kNamed) {
      if (consume(name)) {
        out += character;
        return true;
      }
    }
    if (!consume("&#")) return false;
    bool hex = consume("x");
    long point = 0;
    size_t digits = 0;
    while (at_ < text_.size() && text_[at_] != ';') {
      char c = text_[at_];
      int digit = c >= '0' && c <= '9'          ? c - '0'
                  : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                  : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                : -1;
      // Eight digits, leading zeros included, keep the point at or below 0xFFFFFFFF, so a 64-bit
      // long cannot overflow.
      if (digit < 0 || ++digits > 8) return false;
      point = point * (hex ? 16 : 10) + digit;
      ++at_;
    }
    // Refuses "&#;", a reference that the input cuts off, and numbers that are not XML characters;
    // the check of the raw input could not see those.
    if (digits == 0 || !consume(";") || !isXmlChar(point)) return false;
    appendUtf8(out, point);
    return true;
  }

  // Also consumes the closing tag. "<string/>" counts as empty text, which scalar() accepts for a
  // string or data but not for a number.
  std::optional<std::string> textElement(std::string_view name, bool empty) {
    if (empty) return std::string();
    auto text = characterData();
    if (!text || !closeTag(name)) return std::nullopt;
    return text;
  }

  std::optional<PropertyListValue> element(int depth) {
    if (depth > kMaxDepth) return std::nullopt;
    bool empty = false;
    auto name = openTag(empty);
    if (!name) return std::nullopt;
    if (*name == "array") return array(empty, depth);
    if (*name == "dict") return dictionary(empty, depth);
    if (*name == "true" || *name == "false") {
      if (!empty && !closeTag(*name)) return std::nullopt;
      return boolean(*name == "true");
    }
    // Unknown names are read as text too and are turned down afterwards by scalar().
    auto text = textElement(*name, empty);
    if (!text) return std::nullopt;
    return scalar(*name, std::move(*text));
  }

  static std::optional<PropertyListValue> boolean(bool flag) {
    std::optional<PropertyListValue> result(std::in_place);
    result->value = flag;
    return result;
  }

  // One value of a text element.
  static std::optional<PropertyListValue> scalar(std::string_view name, std::string text) {
    // Each parser runs only for its own element name. When it fails, the remaining names do not
    // match either, so control reaches the reset and the result is empty.
    std::optional<PropertyListValue> result(std::in_place);
    if (name == "string") {
      result->value = std::move(text);
    } else if (auto number = name == "integer" ? parseInteger(text) : std::nullopt) {
      result->value = *number;
    } else if (auto real = name == "real" ? parseReal(text) : std::nullopt) {
      result->value = *real;
    } else if (auto data = name == "data" ? base64Decode(text) : std::nullopt) {
      result->value = std::move(*data);
    } else {
      result.reset();
    }
    return result;
  }

  std::optional<PropertyListValue> array(bool empty, int depth) {
    PropertyListArray elements;
    if (!empty) {
      for (;;) {
        skipMisc(false);
        if (failed_) return std::nullopt;
        // Any closing tag ends the loop; closeTag below then insists that it is the right one.
        if (startsWith("</")) break;
        auto element = this->element(depth + 1);
        if (!element) return std::nullopt;
        elements.push_back(std::move(*element));
      }
      if (!closeTag("array")) return std::nullopt;
    }
    return PropertyListValue{std::move(elements)};
  }

  // Reads strict pairs of a key and a value and keeps them in document order. A key with no value
  // fails, because element() finds "</dict>" where an opening tag must be.
  std::optional<PropertyListValue> dictionary(bool empty, int depth) {
    PropertyListDictionary entries;
    std::set<std::string> keys;
    if (!empty) {
      for (;;) {
        skipMisc(false);
        if (failed_) return std::nullopt;
        if (startsWith("</")) break;
        bool keyEmpty = false;
        auto name = openTag(keyEmpty);
        if (!name || *name != "key") return std::nullopt;
        auto key = textElement("key", keyEmpty);
        if (!key) return std::nullopt;
        // The set keeps its own copy, since the key itself is moved into `entries` below.
        if (!keys.insert(*key).second) return std::nullopt;  // keys are unique
        skipMisc(false);
        if (failed_) return std::nullopt;
        auto value = element(depth + 1);
        if (!value) return std::nullopt;
        entries.push_back({std::move(*key), std::move(*value)});
      }
      if (!closeTag("dict")) return std::nullopt;
    }
    return PropertyListValue{std::move(entries)};
  }

  std::string_view text_;
  size_t at_ = 0;
  // Set by fail() and never cleared.
  bool failed_ = false;
};

// Opens the plist element; writePropertyList adds the matching end tag after the value.
const char kHeader[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n";

}  // namespace

// Gives nothing when the tree is too deep, a text cannot be written as XML or a dictionary repeats
// a key; the partial output goes away with the writer.
std::optional<PropertyListData> writePropertyList(const PropertyListValue& plist) {
  Writer writer;
  writer.out = kHeader;
  if (!writer.write(plist, 0)) return std::nullopt;
  writer.out += "</plist>\n";
  return PropertyListData(writer.out.begin(), writer.out.end());
}

// The whole input is checked once up front, which lets characterData copy raw bytes without
// looking at them again. The reader's views point into `data`, but the strings and bytes in the
// result are copies and may outlive it.
std::optional<PropertyListValue> readPropertyList(const PropertyListData& data) {
  std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  if (!isValidXmlText(text)) return std::nullopt;
  return Reader(text).document();
}

}  // namespace platform
