#pragma once
// A GTK 3 window of a process of its own, for the tests and benchmarks of the
// window in front.

#include <memory>
#include <string>
#include <vector>

#include "testing/programs.h"

namespace platform::linux_backend::test_support {

// Shown and presented, on the compositor's Wayland display or through its
// Xwayland (`backend`: "wayland" or "x11"); its process ends when the window
// is closed, or with the returned child.
inline std::unique_ptr<testing_support::Child> showWindow(
    const std::string& backend, const std::string& title = "zorvel test") {
  return std::make_unique<testing_support::Child>(
      "/usr/bin/env",
      std::vector<std::string>{
          "GDK_BACKEND=" + backend, "/usr/bin/python3", "-c",
          "import gi; gi.require_version('Gtk', '3.0'); from gi.repository import Gtk; "
          "w = Gtk.Window(title='" +
              title +
              "'); w.connect('destroy', Gtk.main_quit); "
              "w.show_all(); w.present(); Gtk.main()"});
}

}  // namespace platform::linux_backend::test_support
