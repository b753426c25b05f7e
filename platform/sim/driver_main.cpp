// sim-desktop: acts on the stand-in desktop as its user and as the rest
// of the desktop would, and shows its state and journal.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/sim/desktop_state.h"
#include "platform/sim/sim_control.h"

namespace {

using nlohmann::json;
using platform::sim::FocusBehaviour;
using platform::sim::FocusedApp;

// Exit statuses: 0 when a command was carried out, 1 when it was well formed but the desktop has
// no source to apply it to, 2 when the command line itself is wrong.
constexpr int kFailed = 1;
constexpr int kBadUsage = 2;

const char kUsage[] =
    "usage: sim-desktop COMMAND [ARGUMENTS]\n"
    "commands:\n"
    "  state                      print the desktop's state as JSON\n"
    "  journal [--clear]          print the journal, one JSON entry per line (or clear it)\n"
    "  select ID                  select an enabled input source as the user\n"
    "  enable ID | disable ID     enable or disable an installed input source\n"
    "  sources JSON [--no-current] replace the installed sources (an array of objects with\n"
    "                             id, localizedName, languages, selectCapable, category,\n"
    "                             type, enabled, inputMethod (a mode's input method)\n"
    "                             and optionally \"current\": true; else the first\n"
    "                             enabled source is current; with --no-current none is)\n"
    "  focus MODE [VALUE] [--pid PID]\n"
    "                             how the focused application answers: accept |\n"
    "                             accept-no-switch | accept-after MS | error N | no-data |\n"
    "                             not-plist | not-dict | no-error-key | non-numeric |\n"
    "                             timeout | no-port | none\n"
    "  missing-function NAME|none make a looked-up function missing, or none\n"
    "  screen on|off|X Y W H      the main screen's visible frame, or no screen\n"
    "  front PID|none             the frontmost application\n"
    "  activation granted|cooperative|yielded\n"
    "                             how a request to become active is answered: granted (as\n"
    "                             on macOS 12 and 13), refused (cooperative, as from 14 on\n"
    "                             when nobody yielded), or granted after a yield\n"
    "  service stop|continue      stop the text input service (it answers nothing and keeps\n"
    "                             the selections sent to it), or let it go on and carry\n"
    "                             them out in order\n"
    "  reset                      forget everything: the default desktop and an empty journal\n";

// Returns the exit status so that a caller can refuse and leave in one statement, `return
// usage("...")`. The text goes to stderr here, which keeps stdout free for the JSON a script may
// be reading.
int usage(const char* problem = nullptr) {
  if (problem != nullptr) std::fprintf(stderr, "sim-desktop: %s\n", problem);
  std::fputs(kUsage, stderr);
  return kBadUsage;
}

int failed(const std::string& message) {
  std::fprintf(stderr, "sim-desktop: %s\n", message.c_str());
  return kFailed;
}

// Accepts a decimal number only when it takes up the whole text: "250" gives 250, while "250ms"
// stops at the 'm' and gives nothing. The empty text needs its own check, since strtoll would
// return 0 with `end` at the terminator, as if it had read a number. errno is cleared first
// because strtoll sets it on overflow but never resets it.
std::optional<int64_t> parseNumber(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  long long value = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0') return std::nullopt;
  return value;
}

// An indent of -1 puts the whole value on one line, which the journal's one entry per line relies
// on. The replace handler matters for strings that are not valid UTF-8: by default dump() throws
// on them, here the bad bytes are printed as replacement characters.
void printJson(const json& value, int indent) {
  std::string text = value.dump(indent, ' ', false, json::error_handler_t::replace);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
}

int showJournal(const std::vector<std::string>& args) {
  if (args.size() == 1 && args[0] == "--clear") {
    platform::sim::clearJournal();
    return 0;
  }
  if (!args.empty()) return usage("journal takes no argument but --clear");
  for (const auto& entry : platform::sim::journal()) printJson(entry, -1);
  return 0;
}

// Checks and collects the whole list before the one call of setSources, so a bad entry anywhere
// leaves the installed sources as they were.
int replaceSources(const std::vector<std::string>& args) {
  bool noCurrent = args.size() == 2 && args[1] == "--no-current";
  if (args.size() != 1 && !noCurrent) return usage("sources takes one JSON array");
  // With exceptions off, malformed text parses to a discarded value, which is not an array either,
  // so both mistakes end in the same message.
  json list = json::parse(args[0], nullptr, false);
  if (!list.is_array()) return usage("sources takes one JSON array of source objects");
  std::vector<platform::sim::SourceSpec> sources;
  std::optional<size_t> current;
  std::optional<size_t> firstEnabled;
  for (const auto& entry : list) {
    auto source = platform::sim::sourceFromJson(entry);
    if (!source)
      return usage(
          "a source must be an object with id, languages, selectCapable, "
          "category, type and enabled of the proper types");
    // sources.size() is read before the push_back below and so is this entry's own index. When
    // several entries are marked current, the last one wins; a "current" that is not a boolean
    // counts as unmarked.
    auto flag = entry.find("current");
    if (flag != entry.end() && flag->is_boolean() && flag->get<bool>()) current = sources.size();
    if (source->enabled && !firstEnabled) firstEnabled = sources.size();
    sources.push_back(std::move(*source));
  }
  // Without a source marked current, the first enabled one is, unless the
  // desktop is to have none.
  size_t none = sources.size();
  // The index one past the end stands for no current source. For three sources of which only the
  // second and third are enabled and none is marked, this passes 1; with --no-current it passes 3,
  // even if one is marked. A marked source is taken whether or not it is enabled.
  platform::sim::setSources(sources,
                            noCurrent ? none : current.value_or(firstEnabled.value_or(none)));
  return 0;
}

// Starts from the application as it is now, so what the command does not name is kept: "focus
// accept" after "focus error 5 --pid 7" leaves the pid at 7 and the error value at 5. `args` is a
// copy because the --pid pair, recognised only as the last two arguments, is cut off before the
// mode is read.
int setFocus(std::vector<std::string> args) {
  FocusedApp app = platform::sim::focusedApp();
  if (args.size() >= 2 && args[args.size() - 2] == "--pid") {
    auto pid = parseNumber(args.back());
    // The range is checked before the cast to 32 bits, which could otherwise turn a large number
    // into a different pid.
    if (!pid || *pid < INT32_MIN || *pid > INT32_MAX) return usage("--pid takes a process id");
    app.pid = static_cast<int32_t>(*pid);
    args.resize(args.size() - 2);
  }
  // Must follow the cut above: "focus --pid 7" has arguments at first but no mode left after it.
  if (args.empty()) return usage("focus takes a mode");
  for (const auto& mode : platform::sim::kFocusBehaviours) {
    if (args[0] != mode.commandName) continue;
    // The count includes the mode itself, so "accept-after 200" must have two arguments and
    // "accept" one.
    if (args.size() != (mode.takesValue ? 2u : 1u))
      return usage(mode.takesValue ? "this focus mode takes one number"
                                   : "this focus mode takes no value");
    app.behaviour = mode.behaviour;
    if (mode.takesValue) {
      auto value = parseNumber(args[1]);
      if (!value) return usage("this focus mode takes one number");
      // Only two rows of kFocusBehaviours take a value, so the else branch means accept-after.
      // Another behaviour with takesValue set would store its number in delayMs unless it gets a
      // branch here. Zero is refused for "error" because a reply of error 0 is what the accepting
      // behaviours give.
      if (mode.behaviour == FocusBehaviour::errorValue) {
        if (*value == 0) return usage("error takes a non-zero number");
        app.errorValue = *value;
      } else {
        if (*value < 0) return usage("accept-after takes milliseconds, 0 or more");
        app.delayMs = *value;
      }
    }
    platform::sim::setFocusedApp(app);
    return 0;
  }
  return usage(("unknown focus mode: " + args[0]).c_str());
}

int setScreen(const std::vector<std::string>& args) {
  if (args.size() == 1 && args[0] == "on") {
    // "on" brings back the default desktop's frame, not the one set before "off".
    platform::sim::setMainScreen(platform::sim::defaultDesktop().mainScreen);
  } else if (args.size() == 1 && args[0] == "off") {
    platform::sim::setMainScreen(std::nullopt);
  } else if (args.size() == 4) {
    // All four numbers are parsed before the screen is set, so a bad one changes nothing.
    double numbers[4];
    for (size_t i = 0; i < 4; ++i) {
      char* end = nullptr;
      numbers[i] = std::strtod(args[i].c_str(), &end);
      if (args[i].empty() || *end != '\0') return usage("screen takes on, off or X Y W H");
    }
    platform::sim::setMainScreen(platform::Rect{numbers[0], numbers[1], numbers[2], numbers[3]});
  } else {
    return usage("screen takes on, off or X Y W H");
  }
  return 0;
}

int setFront(const std::vector<std::string>& args) {
  if (args.size() != 1) return usage("front takes a process id or none");
  if (args[0] == "none") {
    platform::sim::setFrontmost(std::nullopt);
    return 0;
  }
  auto pid = parseNumber(args[0]);
  // Unlike --pid of "focus", zero and negative numbers are refused here.
  if (!pid || *pid <= 0 || *pid > INT32_MAX) return usage("front takes a process id or none");
  platform::sim::setFrontmost(static_cast<pid_t>(*pid));
  return 0;
}

int runCommand(const std::string& command, const std::vector<std::string>& args) {
  // Gives 0 for exactly one argument, otherwise the status of the usage message it has printed, so
  // `if (int status = ...) return status` leaves only on a mistake.
  auto oneArgument = [&](const char* problem) { return args.size() == 1 ? 0 : usage(problem); };
  if (command == "state") {
    if (!args.empty()) return usage("state takes no argument");
    printJson(platform::sim::stateAsJson(), 2);
    return 0;
  }
  if (command == "journal") return showJournal(args);
  if (command == "select") {
    if (int status = oneArgument("select takes one input source id")) return status;
    if (!platform::sim::selectAsUser(args[0]))
      return failed("no enabled input source has the id " + args[0]);
    return 0;
  }
  if (command == "enable" || command == "disable") {
    if (int status = oneArgument("enable and disable take one input source id")) return status;
    if (!platform::sim::setEnabled(args[0], command == "enable"))
      return failed("no installed input source has the id " + args[0]);
    return 0;
  }
  if (command == "sources") return replaceSources(args);
  if (command == "focus") return setFocus(args);
  if (command == "missing-function") {
    if (int status = oneArgument("missing-function takes a function name or none")) return status;
    // The word "none" is taken for clearing, so a function of that name cannot be made missing.
    platform::sim::setMissingFunction(args[0] == "none" ? std::nullopt
                                                        : std::optional<std::string>(args[0]));
    return 0;
  }
  if (command == "screen") return setScreen(args);
  if (command == "front") return setFront(args);
  if (command == "activation") {
    // A wrong number of arguments and an unknown name both end as an empty optional and share one
    // message.
    auto activation = args.size() == 1 ? platform::sim::activationFromName(args[0]) : std::nullopt;
    if (!activation) return usage("activation takes granted, cooperative or yielded");
    platform::sim::setActivation(*activation);
    return 0;
  }
  if (command == "service") {
    if (args.size() != 1 || (args[0] != "stop" && args[0] != "continue"))
      return usage("service takes stop or continue");
    if (args[0] == "stop") {
      platform::sim::stopService();
    } else {
      platform::sim::continueService();
    }
    return 0;
  }
  if (command == "reset") {
    if (!args.empty()) return usage("reset takes no argument");
    platform::sim::reset();
    return 0;
  }
  return usage(("unknown command: " + command).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  std::string command = argv[1];
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  // With a command alone argc is 2 and the range is empty; the check of argc above keeps argv + 2
  // from passing the end.
  std::vector<std::string> args(argv + 2, argv + argc);
  int status = runCommand(command, args);
  std::fflush(stdout);
  return status;
}
