// The modes of IBus's engines as the engines announce them: signals built as
// the engine processes send them on IBus's bus, read back into the mode
// they show, and the source names the modes make.

#include "platform/linux/frameworks/ibus/ibus_engine_modes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/linux/dbus/dbus.h"

namespace {

using platform::linux_backend::describeMode;
using platform::linux_backend::EngineMode;
using platform::linux_backend::findModedEngine;
using platform::linux_backend::InputMethod;
using platform::linux_backend::kIBusEngineInterface;
using platform::linux_backend::ModedEngine;
using platform::linux_backend::modeShown;
using platform::linux_backend::modeSourceName;
using platform::linux_backend::parseModeName;
using platform::linux_backend::readInputModeProperty;

namespace dbus = platform::linux_backend::dbus;

// An IBusProperty with what a reader looks at; its sub-properties are the
// items of a menu.
struct Property {
  std::string key;
  uint32_t state = 0;
  std::string symbol;
  std::vector<Property> items;
};

constexpr const char* kTextSignature = "(sa{sv}sv)";
constexpr const char* kListSignature = "(sa{sv}av)";
constexpr const char* kPropertySignature = "(sa{sv}suvsvbbuvv)";

void appendString(DBusMessageIter* into, const std::string& value) {
  const char* text = value.c_str();
  dbus_message_iter_append_basic(into, DBUS_TYPE_STRING, &text);
}

// An IBus object as IBus serialises it: a variant holding (type name,
// attachments, fields…). The fields go into `fields` between openObject()
// and closeObject().
struct ObjectWriter {
  DBusMessageIter variant;
  DBusMessageIter fields;
};

void openObject(DBusMessageIter* into, const char* signature, const char* typeName,
                ObjectWriter& object) {
  dbus_message_iter_open_container(into, DBUS_TYPE_VARIANT, signature, &object.variant);
  dbus_message_iter_open_container(&object.variant, DBUS_TYPE_STRUCT, nullptr, &object.fields);
  appendString(&object.fields, typeName);
  DBusMessageIter attachments;
  dbus_message_iter_open_container(&object.fields, DBUS_TYPE_ARRAY, "{sv}", &attachments);
  dbus_message_iter_close_container(&object.fields, &attachments);
}

void closeObject(DBusMessageIter* into, ObjectWriter& object) {
  dbus_message_iter_close_container(&object.variant, &object.fields);
  dbus_message_iter_close_container(into, &object.variant);
}

void appendList(DBusMessageIter* into, const char* typeName) {
  ObjectWriter list;
  openObject(into, kListSignature, typeName, list);
  DBusMessageIter items;
  dbus_message_iter_open_container(&list.fields, DBUS_TYPE_ARRAY, "v", &items);
  dbus_message_iter_close_container(&list.fields, &items);
  closeObject(into, list);
}

void appendText(DBusMessageIter* into, const std::string& value) {
  ObjectWriter text;
  openObject(into, kTextSignature, "IBusText", text);
  appendString(&text.fields, value);
  appendList(&text.fields, "IBusAttrList");
  closeObject(into, text);
}

void appendProperties(DBusMessageIter* into, const std::vector<Property>& properties);

// ("IBusProperty", attachments, key, type, label, icon, tooltip, sensitive,
// visible, state, sub-properties, symbol)
void appendProperty(DBusMessageIter* into, const Property& property) {
  ObjectWriter object;
  openObject(into, kPropertySignature, "IBusProperty", object);
  appendString(&object.fields, property.key);
  // A menu (3) when it has items, a radio item (2) otherwise.
  dbus_uint32_t type = property.items.empty() ? 2 : 3;
  dbus_message_iter_append_basic(&object.fields, DBUS_TYPE_UINT32, &type);
  appendText(&object.fields, "Input Mode (" + property.symbol + ")");
  appendString(&object.fields, "");
  appendText(&object.fields, "");
  dbus_bool_t yes = TRUE;
  dbus_message_iter_append_basic(&object.fields, DBUS_TYPE_BOOLEAN, &yes);
  dbus_message_iter_append_basic(&object.fields, DBUS_TYPE_BOOLEAN, &yes);
  dbus_uint32_t state = property.state;
  dbus_message_iter_append_basic(&object.fields, DBUS_TYPE_UINT32, &state);
  appendProperties(&object.fields, property.items);
  appendText(&object.fields, property.symbol);
  closeObject(into, object);
}

// ("IBusPropList", attachments, properties)
void appendProperties(DBusMessageIter* into, const std::vector<Property>& properties) {
  ObjectWriter list;
  openObject(into, kListSignature, "IBusPropList", list);
  DBusMessageIter items;
  dbus_message_iter_open_container(&list.fields, DBUS_TYPE_ARRAY, "v", &items);
  for (const Property& property : properties) appendProperty(&items, property);
  dbus_message_iter_close_container(&list.fields, &items);
  closeObject(into, list);
}

dbus::Message engineSignal(const char* member) {
  return dbus::Message(
      dbus_message_new_signal("/org/freedesktop/IBus/Engine/2", kIBusEngineInterface, member));
}

// The engine's RegisterProperties with `properties`, as it sends it on
// gaining the focus.
dbus::Message registerProperties(const std::vector<Property>& properties) {
  dbus::Message signal = engineSignal("RegisterProperties");
  DBusMessageIter args;
  dbus_message_iter_init_append(signal.get(), &args);
  appendProperties(&args, properties);
  return signal;
}

// The engine's UpdateProperty with `property`, as it sends it on a change.
dbus::Message updateProperty(const Property& property) {
  dbus::Message signal = engineSignal("UpdateProperty");
  DBusMessageIter args;
  dbus_message_iter_init_append(signal.get(), &args);
  appendProperty(&args, property);
  return signal;
}

// ibus-mozc's InputMode menu in the mode whose item is `checked`, as it
// announces it: the menu's own state stays 0, its symbol names the mode,
// and the item of the mode is the one checked.
Property mozcInputMode(const std::string& symbol, const std::string& checked) {
  Property menu{"InputMode", 0, symbol, {}};
  for (const char* item : {"InputMode.Direct", "InputMode.Hiragana", "InputMode.Katakana",
                           "InputMode.Latin", "InputMode.WideLatin", "InputMode.HalfWidthKatakana"})
    menu.items.push_back({item, item == checked ? 1u : 0u, "", {}});
  return menu;
}

std::string suffixShown(const ModedEngine& engine, DBusMessage* signal) {
  auto property = readInputModeProperty(signal);
  if (!property) return "(no InputMode)";
  const EngineMode* mode = modeShown(engine, *property);
  return mode != nullptr ? mode->suffix : "(no mode)";
}

TEST(IBusEngineModes, MozcsAnnouncementsReadAsTheModeTheyShow) {
  const ModedEngine* mozc = findModedEngine("mozc-jp");
  ASSERT_NE(mozc, nullptr);
  struct Case {
    std::string symbol, checkedItem, suffix;
  };
  // As ibus-mozc 2.28 (Debian 12) announces each of its modes.
  const std::vector<Case> cases = {
      {"あ", "InputMode.Hiragana", ""},
      {"A", "InputMode.Direct", "latin"},
      {"ア", "InputMode.Katakana", "katakana"},
      {"_ｱ", "InputMode.HalfWidthKatakana", "halfwidth-katakana"},
      {"_A", "InputMode.Latin", "halfwidth-latin"},
      {"Ａ", "InputMode.WideLatin", "wide-latin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.symbol);
    Property menu = mozcInputMode(c.symbol, c.checkedItem);
    // Other top-level properties come first in some engines' lists.
    dbus::Message registered = registerProperties({{"setup", 0, "", {}}, menu});
    EXPECT_EQ(suffixShown(*mozc, registered.get()), c.suffix);
    dbus::Message updated = updateProperty(menu);
    EXPECT_EQ(suffixShown(*mozc, updated.get()), c.suffix);
  }
  // A symbol the engine does not use for any mode is no mode: the reader
  // then takes the engine's own name, and selecting reads the mode anew.
  dbus::Message unknown = updateProperty(mozcInputMode("?", "InputMode.Hiragana"));
  EXPECT_EQ(suffixShown(*mozc, unknown.get()), "(no mode)");
  // An update of another property tells nothing of the mode.
  dbus::Message other = updateProperty({"InputMode.Hiragana", 1, "", {}});
  EXPECT_EQ(suffixShown(*mozc, other.get()), "(no InputMode)");
}

TEST(IBusEngineModes, EveryModesNameParsesBackToItAndNoOtherNameDoes) {
  for (const char* name : {"hangul", "anthy", "libpinyin", "mozc-jp"}) {
    const ModedEngine* engine = findModedEngine(name);
    ASSERT_NE(engine, nullptr) << name;
    for (const EngineMode& mode : engine->modes) {
      std::string source = modeSourceName(*engine, mode);
      auto parsed = parseModeName(source);
      ASSERT_TRUE(parsed.has_value()) << source;
      EXPECT_EQ(parsed->engine, engine) << source;
      EXPECT_EQ(parsed->mode, &mode) << source;
    }
  }
  for (const char* name : {"mozc-jp@", "mozc-jp@direct", "mozc@latin", "xkb:jp::jpn", "Mozc"})
    EXPECT_FALSE(parseModeName(name).has_value()) << name;
}

TEST(IBusEngineModes, OnlyTheModeThatTypesTheLayoutsLettersIsEnglish) {
  const ModedEngine* mozc = findModedEngine("mozc-jp");
  ASSERT_NE(mozc, nullptr);
  InputMethod engine{"mozc-jp", "ja", false, "Mozc"};
  struct Case {
    std::string source, displayName, language;
    bool isKeyboardLayout;
  };
  const std::vector<Case> cases = {
      {"mozc-jp", "Mozc", "ja", false},
      {"mozc-jp@latin", "Mozc (Latin)", "en", true},
      // Its own Latin mode composes the letters, as it composes kana.
      {"mozc-jp@halfwidth-latin", "Mozc (Halfwidth Latin)", "ja", false},
      {"mozc-jp@wide-latin", "Mozc (Wide Latin)", "ja", false},
  };
  for (const Case& c : cases) {
    auto parsed = parseModeName(c.source);
    ASSERT_TRUE(parsed.has_value()) << c.source;
    InputMethod source = describeMode(engine, *mozc, *parsed->mode);
    EXPECT_EQ(source.name, c.source);
    EXPECT_EQ(source.displayName, c.displayName) << c.source;
    EXPECT_EQ(source.language, c.language) << c.source;
    EXPECT_EQ(source.isKeyboardLayout, c.isKeyboardLayout) << c.source;
  }
}

}  // namespace
