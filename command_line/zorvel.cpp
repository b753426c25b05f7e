#include "command_line/zorvel.h"

#include <memory>

#include "command_line/arguments.h"
#include "input_sources/input_source.h"
#include "server/forwarding.h"
#include "server/print_line.h"
#include "server/serve.h"

namespace command_line {

using server::printLine;

void Zorvel::main(const std::vector<std::string>& arguments) {
  if (hasVersionArgument(arguments)) {
    printLine(kVersionText);
    return;
  }
  if (hasArgument(arguments, "--serve")) server::serve();
  if (server::forwardToServer(arguments)) return;
  runLocally(arguments);
}

void Zorvel::runLocally(const std::vector<std::string>& arguments) {
  using input_sources::InputSource;
  using input_sources::InputSourceManager;

  InputSourceManager::initialize();
  if (arguments.size() == 1) {
    std::shared_ptr<InputSource> current = InputSourceManager::getCurrentSource();
    printLine(current ? current->id() : std::string());
    return;
  }

  std::vector<std::string> positional = positionalArguments(arguments);
  if (positional.size() < 2) {
    printLine("No input source name provided!");
    return;
  }
  const std::string& identifier = positional[1];
  std::shared_ptr<InputSource> source = InputSourceManager::getInputSource(identifier);
  if (!source) {
    printLine("Input source " + identifier + " does not exist!");
    return;
  }
  if (positional.size() == 3) {
    if (std::optional<int64_t> waitTimeMs = readWaitTime(positional[2])) {
      InputSourceManager::waitTimeMs = *waitTimeMs;
    }
  }
  if (hasArgument(arguments, "--no-tsm")) InputSourceManager::useTSM = false;
  source->select();
}

}  // namespace command_line
