#pragma once
// The stand-in desktop's values as its control (sim_control.h), its driver
// program and the tests that drive it (testing/sim_desktop.h) all name
// them: plain values, no state, and the one table of the focused
// application's behaviours with their names.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::sim {

// One installed input source. An absent property is missing from the source.
struct SourceSpec {
  std::optional<std::string> id;
  std::optional<std::vector<std::string>> languages;
  std::optional<bool> selectCapable;
  std::optional<std::string> category;
  std::optional<std::string> type;
  bool enabled = true;
  // The name the desktop shows its user.
  std::optional<std::string> localizedName = std::nullopt;
  // For an input mode, the input method it belongs to: the service selects
  // the mode only while that method is enabled too.
  std::optional<std::string> inputMethod = std::nullopt;
};

// How the focused application answers the focused-application request.
enum class FocusBehaviour {
  accept,               // selects the source the request describes, replies error 0
  acceptWithoutSwitch,  // replies error 0 and selects nothing
  acceptAfterDelay,     // replies error 0; the switch takes effect `delayMs` later
  errorValue,           // replies with `errorValue` (non-zero)
  noData,               // replies with no data
  notPropertyList,      // replies with bytes that are not a property list
  notDictionary,        // replies with a property list that is not a dictionary
  noErrorKey,           // replies with a dictionary without the error key
  nonNumericError,      // replies with a text as the error value
  timeout,              // does not answer within the receive time-out
  noPort,               // has no message port
  noFocusedProcess,     // no process has keyboard focus
};

struct FocusedApp {
  FocusBehaviour behaviour = FocusBehaviour::accept;
  int32_t pid = 4242;
  int64_t errorValue = 1;
  int64_t delayMs = 0;
};

// How the desktop answers an application that asks to become active.
enum class Activation {
  granted,      // it becomes active, as on macOS 12 and 13
  cooperative,  // refused, as from macOS 14 on when the active application did not yield
  yielded,      // cooperative, and the active application yielded: it becomes active
};

struct ActivationName {
  Activation activation;
  const char* name;  // in the state file and as the driver's "activation" takes it
};

inline constexpr ActivationName kActivations[] = {
    {Activation::granted, "granted"},
    {Activation::cooperative, "cooperative"},
    {Activation::yielded, "yielded"},
};

struct FocusBehaviourNames {
  FocusBehaviour behaviour;
  const char* stateName;    // in the state file and the journal's outcomes
  const char* commandName;  // as the driver's "focus" command takes it
  bool takesValue;          // whether the command takes a number after it
};

inline constexpr FocusBehaviourNames kFocusBehaviours[] = {
    {FocusBehaviour::accept, "accept", "accept", false},
    {FocusBehaviour::acceptWithoutSwitch, "acceptWithoutSwitch", "accept-no-switch", false},
    {FocusBehaviour::acceptAfterDelay, "acceptAfterDelay", "accept-after", true},
    {FocusBehaviour::errorValue, "errorValue", "error", true},
    {FocusBehaviour::noData, "noData", "no-data", false},
    {FocusBehaviour::notPropertyList, "notPropertyList", "not-plist", false},
    {FocusBehaviour::notDictionary, "notDictionary", "not-dict", false},
    {FocusBehaviour::noErrorKey, "noErrorKey", "no-error-key", false},
    {FocusBehaviour::nonNumericError, "nonNumericError", "non-numeric", false},
    {FocusBehaviour::timeout, "timeout", "timeout", false},
    {FocusBehaviour::noPort, "noPort", "no-port", false},
    {FocusBehaviour::noFocusedProcess, "noFocusedProcess", "none", false},
};

}  // namespace platform::sim
