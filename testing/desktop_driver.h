#pragma once
// Acting on the desktop as its user would, for the platform conformance suite
// and the black-box program tests. Each backend provides one driver; the
// conformance suite is written against this interface only.

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/application.h"

namespace testing_support {

class DesktopDriver {
 public:
  virtual ~DesktopDriver() = default;

  // Identifiers of enabled sources the suite may use: a Korean input method,
  // an English keyboard layout, and any further ones (at least two in all).
  virtual std::string koreanInputMethod() const = 0;
  virtual std::string englishLayout() const = 0;
  virtual std::vector<std::string> enabledIds() = 0;
  // An identifier the desktop does not have at all.
  virtual std::string unknownId() const { return "no.such.input.source"; }

  // Selects an enabled source as the user would (not through the layer
  // under test); false when the desktop refused.
  virtual bool selectAsUser(const std::string& id) = 0;
  // The current source as the desktop itself reports it ("" when none).
  virtual std::string currentId() = 0;
  // Turns an enabled source off or back on, as the user would in the
  // desktop's settings; false when the desktop refused.
  virtual bool setEnabled(const std::string& id, bool enabled) = 0;
  // Whether setEnabled() can work on this desktop at all, so that a refusal
  // where it can is a failure, not a reason to skip.
  virtual bool canSetEnabled() const { return true; }
  // Whether the desktop still offers a source the user turned off, as an
  // installed one (GNOME Shell keeps only the sources the user enabled).
  virtual bool knowsDisabledSources() const { return true; }
  // Whether the desktop refuses to make a source current once the user
  // turned it off (IBus makes any installed engine current).
  virtual bool refusesDisabledSources() const { return true; }

  // An enabled input mode and the input method it belongs to, on a desktop
  // whose sources have modes (an Apple desktop); nothing elsewhere.
  struct InputMode {
    std::string mode;
    std::string inputMethod;
  };
  virtual std::optional<InputMode> inputModeOfAMethod() const { return std::nullopt; }
  // An enabled palette (the character viewer), on a desktop that has one;
  // "" elsewhere.
  virtual std::string palette() const { return ""; }

  // What only some desktops can be told; false when this one cannot.
  virtual bool setMainScreen(const std::optional<platform::Rect>& visibleFrame) = 0;
  virtual bool setFrontmost(const std::optional<pid_t>& pid) = 0;
};

// The driver of the desktop this build's backend runs on, set up for a fresh
// test (the stand-in: a seeded desktop under the test's home directory).
std::unique_ptr<DesktopDriver> makeDesktopDriver();

}  // namespace testing_support
