#pragma once
// Where IBus listens and what it is called there: IBus runs a bus of its own
// beside the session bus.

#include <string>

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

}  // namespace platform::linux_backend
