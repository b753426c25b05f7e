#pragma once
// Where the project's GNOME Shell extension (desktop/gnome-shell) answers on
// the session bus, and the reader of its source descriptions that both the
// framework and the test driver need.

#include <cstddef>
#include <optional>

#include "platform/linux/dbus/dbus.h"
#include "platform/linux/frameworks/input_method_framework.h"

namespace platform::linux_backend {

inline constexpr const char* kGnomeShellBridgeName = "org.morvanty.Zorvel";
inline constexpr const char* kGnomeShellBridgePath = "/org/morvanty/Zorvel";
inline constexpr const char* kGnomeShellBridgeInterface = "org.morvanty.Zorvel.Shell1";
// Activate's answer for an identifier the shell's list does not have.
inline constexpr const char* kGnomeShellUnknownSourceError =
    "org.morvanty.Zorvel.Error.UnknownSource";

// How long a switch waits for the shell: for Activate's answer, which comes
// as soon as the shell has the request, and then for the extension's signal
// that tells where the switch ended. A switch to an engine with modes waits
// for IBus: the engine's new instance registers its properties and, where it
// starts in another mode, answers one property activation (a few
// milliseconds each on an idle machine, 100-250 ms on a loaded one, more for
// an engine's first start). A shell busier than that still has the request
// and carries it out; the switch is then not waited for to its end. The
// shell answers everything else within dbus.h's bound; this one stays well
// inside a forwarding client's 1 s.
inline constexpr int kGnomeShellActivateTimeoutMs = 700;

// The longest identifier a switch is asked for, in bytes, as the extension
// takes it: far past any layout's or engine's name. A longer one is refused
// before anything is sent.
inline constexpr size_t kGnomeShellMaxIdBytes = 256;

// One source as the extension describes it: (s identifier, s display name,
// s language, b is a keyboard layout); nothing for another shape.
std::optional<InputMethod> readGnomeShellSource(dbus::Reader& reader);

}  // namespace platform::linux_backend
