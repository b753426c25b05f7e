// GET_INPUTS' keyboards and XKB's rules file, for the sway framework.

#include "platform/linux/frameworks/sway/sway_layouts.h"

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <utility>

#include "platform/linux/frameworks/plasma/plasma_layouts.h"
#include "platform/linux/sway/i3_ipc.h"

namespace platform::linux_backend {

namespace {

using nlohmann::json;
using sway::textOf;

// The five entities XML itself defines; the rules file uses no others.
std::string unescapeXml(const std::string& text) {
  static const std::pair<const char*, char> kEntities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  // A single pass over the input, never over its own output: "&amp;lt;" gives "&lt;", not "<".
  std::string plain;
  for (size_t i = 0; i < text.size();) {
    bool replaced = false;
    if (text[i] == '&') {
      for (const auto& [entity, character] : kEntities) {
        if (text.compare(i, std::char_traits<char>::length(entity), entity) == 0) {
          plain += character;
          i += std::char_traits<char>::length(entity);
          replaced = true;
          break;
        }
      }
    }
    // An "&" that begins none of the five entities is copied as it stands, and the scan goes on
    // with the character after it.
    if (!replaced) plain += text[i++];
  }
  return plain;
}

// The text of the element `tag` that starts at `at` (just past its opening
// tag); `at` moves past its end.
std::string elementText(const std::string& xml, size_t& at, const std::string& tag) {
  size_t end = xml.find("</" + tag + ">", at);
  // Without a closing tag there is nothing more to read: `at` at the end makes the caller's next
  // find fail, which ends its loop.
  if (end == std::string::npos) {
    at = xml.size();
    return "";
  }
  std::string text = xml.substr(at, end - at);
  // `at` stops on the "<" of the closing tag, so the caller's loop meets "/name" or "/description"
  // next and passes over it.
  at = end;
  return unescapeXml(text);
}

}  // namespace

std::optional<SwayKeyboard> swayKeyboardOf(const json& input) {
  if (!input.is_object() || textOf(input, "type") != "keyboard") return std::nullopt;
  SwayKeyboard keyboard;
  keyboard.identifier = textOf(input, "identifier");
  auto names = input.find("xkb_layout_names");
  if (names != input.end() && names->is_array()) {
    for (const json& name : *names) {
      if (name.is_string()) keyboard.layoutNames.push_back(name.get<std::string>());
    }
  }
  auto index = input.find("xkb_active_layout_index");
  // The range is checked before the cast, so that -1 or 4294967296 leaves activeIndex empty
  // instead of wrapping to another layout's index.
  if (index != input.end() && index->is_number_integer() && index->get<int64_t>() >= 0 &&
      index->get<int64_t>() <= UINT32_MAX)
    keyboard.activeIndex = static_cast<uint32_t>(index->get<int64_t>());
  return keyboard;
}

std::optional<SwayKeyboard> userKeyboardOf(const json& inputs) {
  if (!inputs.is_array()) return std::nullopt;
  std::optional<SwayKeyboard> virtualKeyboard;
  for (const json& input : inputs) {
    std::optional<SwayKeyboard> keyboard = swayKeyboardOf(input);
    // A keyboard without layout names is passed over even when it is a real one, so that it
    // doesn't hide a later keyboard that has them.
    if (!keyboard || keyboard->layoutNames.empty()) continue;
    if (keyboard->identifier != kSwayVirtualKeyboard) return keyboard;
    // Kept only as the fallback: the loop goes on, since a real keyboard may still follow.
    if (!virtualKeyboard) virtualKeyboard = std::move(keyboard);
  }
  return virtualKeyboard;
}

// The rules file lists each <layout> with its <configItem> (<name>,
// <description>) and a <variantList> of <variant>s, each with a
// <configItem> of its own; models and options come in lists of their own,
// which have names and descriptions too and are passed over.
XkbDescriptions readXkbDescriptions(const std::string& xml) {
  XkbDescriptions descriptions;
  std::string layout, variant;
  bool inLayout = false, inVariant = false;
  // One forward scan from tag to tag, with two flags for the place in the tree. Tags are compared
  // whole, and one that matches no branch changes nothing.
  for (size_t at = xml.find('<'); at != std::string::npos; at = xml.find('<', at)) {
    size_t close = xml.find('>', at);
    if (close == std::string::npos) break;
    std::string tag = xml.substr(at + 1, close - at - 1);
    at = close + 1;
    if (tag == "layout") {
      inLayout = true;
      layout.clear();
    } else if (tag == "/layout") {
      inLayout = false;
    } else if (tag == "variant" && inLayout) {
      inVariant = true;
      variant.clear();
    } else if (tag == "/variant") {
      inVariant = false;
    } else if (tag == "name" && inLayout) {
      std::string name = elementText(xml, at, "name");
      // Only the first name in a layout or variant counts. For a variant, `layout` still holds the
      // name of the layout around it.
      if (inVariant && variant.empty()) {
        variant = name;
      } else if (!inVariant && layout.empty()) {
        layout = name;
      }
    } else if (tag == "description" && inLayout) {
      std::string description = elementText(xml, at, "description");
      // A description can be filed only once the name it stands for is known, so the name has to
      // come first.
      if (layout.empty() || (inVariant && variant.empty())) continue;
      // "German (no dead keys)" in layout "de", variant "nodeadkeys", is filed as
      // "de(nodeadkeys)". If a description comes twice, emplace keeps the first.
      descriptions.emplace(description, inVariant ? layout + "(" + variant + ")" : layout);
    }
  }
  return descriptions;
}

const XkbDescriptions& systemXkbDescriptions() {
  // Built at the first call and never deleted, so the reference stays valid until the process
  // ends; a later change of the variable or the file is not seen. A file that can't be opened
  // gives an empty map, and swayLayouts then falls back to sway's own names.
  static const XkbDescriptions* descriptions = [] {
    const char* root = std::getenv("XKB_CONFIG_ROOT");
    std::string folder = root != nullptr && root[0] == '/' ? root : "/usr/share/X11/xkb";
    std::ifstream file(folder + "/rules/evdev.xml");
    std::ostringstream text;
    text << file.rdbuf();
    return new XkbDescriptions(readXkbDescriptions(text.str()));
  }();
  return *descriptions;
}

std::vector<InputMethod> swayLayouts(const std::vector<std::string>& layoutNames,
                                     const XkbDescriptions& descriptions) {
  std::vector<InputMethod> methods;
  std::set<std::string> names;
  for (size_t i = 0; i < layoutNames.size(); ++i) {
    InputMethod method;
    auto found = descriptions.find(layoutNames[i]);
    method.name = found != descriptions.end() ? found->second : layoutNames[i];
    // The suffix is the place in the list counted from 1, not the number of repeats: a second "de"
    // at index 4 becomes "de#5".
    if (!names.insert(method.name).second) {
      method.name += '#';
      method.name += std::to_string(i + 1);
    }
    // Taken from found->second, as method.name may already carry a "#5". The part before "(" is
    // the layout: "de(nodeadkeys)" gives "de", and "us", with no bracket, stays whole because find
    // returns npos.
    if (found != descriptions.end())
      method.language = languageOfXkbLayout(found->second.substr(0, found->second.find('(')));
    method.isKeyboardLayout = true;
    method.displayName = layoutNames[i];
    methods.push_back(std::move(method));
  }
  return methods;
}

}  // namespace platform::linux_backend
