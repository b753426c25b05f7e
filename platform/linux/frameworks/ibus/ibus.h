#pragma once
// Where IBus listens and what it is called there: IBus runs a bus of its own
// beside the session bus.

#include <optional>
#include <string>
#include <string_view>

#include "platform/linux/dbus/dbus.h"

namespace platform::linux_backend {

inline constexpr const char* kIBusName = "org.freedesktop.IBus";
inline constexpr const char* kIBusPath = "/org/freedesktop/IBus";
inline constexpr const char* kIBusInterface = "org.freedesktop.IBus";
inline constexpr const char* kConfigName = "org.freedesktop.IBus.Config";
inline constexpr const char* kConfigPath = "/org/freedesktop/IBus/Config";
inline constexpr const char* kConfigInterface = "org.freedesktop.IBus.Config";
inline constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";

// The address of IBus's bus: IBUS_ADDRESS, else the one in the file the
// running daemon wrote; empty when there is none or its daemon has died.
std::string ibusAddress();

// The fields of an IBus object as IBus serialises it, (type name,
// attachments, fields…), past its type name and attachments; nothing when
// it is not a `typeName`.
inline std::optional<dbus::Reader> enterIBusObject(dbus::Reader& reader,
                                                   std::string_view typeName) {
  std::optional<dbus::Reader> fields = reader.enter();
  if (!fields) return std::nullopt;
  std::optional<std::string> type = fields->readString();
  if (!type || *type != typeName || !fields->skip()) return std::nullopt;
  return fields;
}

}  // namespace platform::linux_backend
