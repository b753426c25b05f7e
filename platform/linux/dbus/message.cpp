// Messages and the reader of their arguments.

#include "platform/linux/dbus/dbus.h"
#include "platform/linux/dbus/dbus_internal.h"

namespace platform::linux_backend::dbus {

// Builds outgoing D-Bus messages and walks the arguments of received ones. A request starts in
// methodCall, which yields an empty Message if libdbus cannot make it, and the append functions
// then add arguments at its end, so they must be called in the order of the method's signature. A
// Reader keeps a cursor over a reply: a read of the matching type takes the value and moves on,
// while a mismatch gives nothing and leaves the cursor in place. Readers hold iterators into the
// message and no reference to it, so the message must outlive them.
Message methodCall(const std::string& destination, const std::string& path,
                   const std::string& interface, const std::string& method) {
  Message message(dbus_message_new_method_call(destination.c_str(), path.c_str(), interface.c_str(),
                                               method.c_str()));
  // The session bus would start a framework's daemon for a call to its name;
  // a query must never bring up an input method the user is not running.
  if (message) dbus_message_set_auto_start(message.get(), FALSE);
  return message;
}

bool appendString(DBusMessage* message, const std::string& value) {
  // libdbus treats text that is not UTF-8 as a caller's error, so it is refused here before the
  // message is touched.
  if (!dbus_validate_utf8(value.c_str(), nullptr)) return false;
  const char* text = value.c_str();
  return dbus_message_append_args(message, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID);
}

namespace {

bool appendStringArray(DBusMessageIter* iter, const std::vector<std::string>& values) {
  DBusMessageIter array;
  if (!dbus_message_iter_open_container(iter, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING_AS_STRING, &array))
    return false;
  for (const auto& value : values) {
    const char* text = value.c_str();
    if (!dbus_validate_utf8(text, nullptr) ||
        !dbus_message_iter_append_basic(&array, DBUS_TYPE_STRING, &text)) {
      // An opened container must be closed or abandoned before its parent iterator is used again.
      dbus_message_iter_abandon_container(iter, &array);
      return false;
    }
  }
  return dbus_message_iter_close_container(iter, &array);
}

}  // namespace

bool appendStrings(DBusMessage* message, const std::vector<std::string>& values) {
  DBusMessageIter iter;
  dbus_message_iter_init_append(message, &iter);
  return appendStringArray(&iter, values);
}

bool appendStringsVariant(DBusMessage* message, const std::vector<std::string>& values) {
  DBusMessageIter iter;
  dbus_message_iter_init_append(message, &iter);
  DBusMessageIter variant;
  // The signature "as" has to match what appendStringArray writes inside: one array of strings.
  if (!dbus_message_iter_open_container(&iter, DBUS_TYPE_VARIANT, "as", &variant)) return false;
  if (!appendStringArray(&variant, values)) {
    dbus_message_iter_abandon_container(&iter, &variant);
    return false;
  }
  return dbus_message_iter_close_container(&iter, &variant);
}

// ---- reader ---------------------------------------------------------------

Reader::Reader(DBusMessage* message) {
  valid_ = message != nullptr && dbus_message_iter_init(message, &iter_);
}

// The value at the cursor with any variants around it opened; the cursor
// itself stays on the outer value, so moving on leaves the variants behind.
DBusMessageIter Reader::current() const {
  DBusMessageIter value = iter_;
  while (dbus_message_iter_get_arg_type(&value) == DBUS_TYPE_VARIANT) {
    DBusMessageIter inside;
    dbus_message_iter_recurse(&value, &inside);
    value = inside;
  }
  return value;
}

bool Reader::atEnd() const { return type() == DBUS_TYPE_INVALID; }

// Gives the type inside any variants, so a string wrapped in two variants reads as a string.
int Reader::type() const {
  if (!valid_) return DBUS_TYPE_INVALID;
  DBusMessageIter value = current();
  return dbus_message_iter_get_arg_type(&value);
}

bool Reader::skip() {
  if (atEnd()) return false;
  // Moving past the last value ends the reader but still counts as a skip: with one argument, the
  // first call returns true and the second false.
  if (!dbus_message_iter_next(&iter_)) valid_ = false;
  return true;
}

std::optional<std::string> Reader::readString() {
  int t = type();
  if (t != DBUS_TYPE_STRING && t != DBUS_TYPE_OBJECT_PATH && t != DBUS_TYPE_SIGNATURE)
    return std::nullopt;
  DBusMessageIter value = current();
  const char* text = nullptr;
  dbus_message_iter_get_basic(&value, &text);
  std::string result = nonNull(text);
  skip();
  return result;
}

std::optional<bool> Reader::readBool() {
  if (type() != DBUS_TYPE_BOOLEAN) return std::nullopt;
  DBusMessageIter value = current();
  // libdbus writes a 32-bit dbus_bool_t here, which a C++ bool could not hold.
  dbus_bool_t result = FALSE;
  dbus_message_iter_get_basic(&value, &result);
  skip();
  return result != FALSE;
}

std::optional<uint32_t> Reader::readUint32() {
  if (type() != DBUS_TYPE_UINT32) return std::nullopt;
  DBusMessageIter value = current();
  dbus_uint32_t result = 0;
  dbus_message_iter_get_basic(&value, &result);
  skip();
  return result;
}

std::optional<std::vector<std::string>> Reader::readStrings() {
  if (type() != DBUS_TYPE_ARRAY) return std::nullopt;
  DBusMessageIter value = current();
  // Tested before enter(), which would move the cursor past an array of another type. An empty
  // string array passes and gives an empty list, not nullopt.
  if (dbus_message_iter_get_element_type(&value) != DBUS_TYPE_STRING) return std::nullopt;
  std::optional<Reader> inside = enter();
  std::vector<std::string> values;
  while (inside && !inside->atEnd()) {
    std::optional<std::string> text = inside->readString();
    if (!text) break;
    values.push_back(std::move(*text));
  }
  return values;
}

std::optional<Reader> Reader::enter() {
  int t = type();
  if (t != DBUS_TYPE_STRUCT && t != DBUS_TYPE_ARRAY && t != DBUS_TYPE_DICT_ENTRY)
    return std::nullopt;
  DBusMessageIter value = current();
  Reader inside;
  dbus_message_iter_recurse(&value, &inside.iter_);
  // An empty container is valid too: its iterator has no type, so atEnd() is true at once.
  inside.valid_ = true;
  // The outer cursor moves on straight away, so repeated enter() calls step through an array of
  // structs whether or not each one is read to its end.
  skip();
  return inside;
}

}  // namespace platform::linux_backend::dbus
