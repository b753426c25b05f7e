#include "command_line/zorvel.h"

#include <cstdio>
#include <memory>
#include <optional>

#include "input_sources/source_list.h"
#include "platform/text_input_sources.h"
#include "server/forwarding.h"
#include "server/print_line.h"
#include "server/protocol.h"
#include "server/serve.h"

namespace command_line {

using server::printLine;

const std::string_view kHelpText =
    "Usage:\n"
    "  zorvel                         print the current input source\n"
    "  zorvel <identifier>            switch to that source\n"
    "  zorvel <identifier> <wait-ms>  keep the focus window that long\n"
    "                                 (default 150 ms, 0 for none)\n"
    "  zorvel <identifier> --no-tsm   switch without asking the focused application\n"
    "  zorvel --list [--all]          list the enabled input sources\n"
    "                                 (--all: the installed ones too)\n"
    "  zorvel --version               print the version\n"
    "  zorvel --help | -h             print this help\n"
    "\n"
    "--list prints a line per source: a mark (\"* \" the current source, \"  \" another\n"
    "enabled one, \"- \" one installed but not enabled), the identifier, a tab, the\n"
    "name the desktop shows, a tab, the first language.\n";

namespace {

// The request the server can take for this command line; nothing when the
// invocation must run locally: without the focused-application request (the
// server always makes it), or with no identifier, or with more than an
// identifier and a wait time (which stays with the client: only the local
// path shows a window).
std::optional<server::Request> forwardableRequest(const Arguments& arguments) {
  if (arguments.list) return server::ListRequest{arguments.all};
  if (arguments.none) return server::CurrentRequest{};
  if (arguments.noTsm) return std::nullopt;
  if (arguments.positional.empty() || arguments.positional.size() > 2) return std::nullopt;
  return server::SelectRequest{arguments.positional.front()};
}

void printText(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// After the list, on standard error, so that the list stays as scripts read it.
void printServiceAdvice() {
  std::string advice = platform::inputSourceServiceAdvice();
  if (!advice.empty()) std::fprintf(stderr, "%s\n", advice.c_str());
}

}  // namespace

void Zorvel::main(const std::vector<std::string>& arguments) {
  Arguments parsed = parseArguments(arguments);
  if (parsed.version) {
    printLine(kVersionText);
    return;
  }
  if (parsed.help) {
    printText(kHelpText);
    return;
  }
  if (parsed.serve) server::serve();

  input_sources::SelectionOptions options;
  if (std::optional<server::Request> request = forwardableRequest(parsed)) {
    switch (server::forwardToServer(*request)) {
      case server::NextStep::done:
        if (parsed.list) printServiceAdvice();
        return;
      case server::NextStep::runLocallyWithoutFocusedAppRequest:
        options.useTSM = false;
        break;
      case server::NextStep::runLocally:
        break;
    }
  }
  runLocally(parsed, options);
}

void Zorvel::runLocally(const Arguments& arguments, input_sources::SelectionOptions options) {
  using input_sources::InputSource;
  using input_sources::InputSourceManager;

  if (arguments.list) {
    printText(input_sources::formatSourceList(input_sources::listInputSources(arguments.all)));
    printServiceAdvice();
    return;
  }
  // A service that does not answer lists nothing: that is not a missing
  // source, and a selection it did not answer is not done yet.
  const uint64_t unanswered = platform::unansweredServiceCalls();
  auto notAnswered = [&] { return platform::unansweredServiceCalls() != unanswered; };
  InputSourceManager catalogue;
  catalogue.initialize();
  if (arguments.none) {
    std::shared_ptr<InputSource> current = InputSourceManager::getCurrentSource();
    printLine(current ? current->id() : std::string());
    return;
  }
  std::vector<std::string> positional = localPositional(arguments);
  if (positional.empty()) {
    printLine("No input source name provided!");
    return;
  }
  const std::string& identifier = positional.front();
  std::shared_ptr<InputSource> source = catalogue.getInputSource(identifier);
  if (!source) {
    printLine(notAnswered() ? server::notAnsweredReply(identifier)
                            : server::doesNotExistReply(identifier));
    return;
  }
  if (positional.size() == 2) {
    if (std::optional<int64_t> waitTimeMs = readWaitTime(positional[1])) {
      options.waitTimeMs = *waitTimeMs;
    }
  }
  if (arguments.noTsm) options.useTSM = false;
  bool selected = source->select(options);
  if (notAnswered()) {
    printLine(server::notAnsweredReply(identifier));
  } else if (!selected) {
    printLine(server::refusedReply(identifier));
  }
}

}  // namespace command_line
