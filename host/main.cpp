// morvanty-host: the browser extension's native-messaging host.

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "host/about.h"
#include "host/changes.h"
#include "host/host_state.h"
#include "host/log.h"
#include "host/lookup.h"
#include "host/reader.h"
#include "host/run_zorvel.h"
#include "platform/application.h"
#include "platform/main_loop.h"
#include "platform/text_input_sources.h"

int main(int argc, char** argv) {
  // Made here and never destroyed: the process ends by _exit, and the
  // reader thread and the main loop use it until then.
  static host::HostState state;

  // A person at a terminal would otherwise face a host waiting in silence
  // for frames that never come.
  if (host::runByHand(std::vector<std::string>(argv, argv + argc), ::isatty(STDIN_FILENO) == 1)) {
    std::string about = host::aboutText(state.logURL);
    std::fwrite(about.data(), 1, about.size(), stdout);
    return 0;
  }

  state.zorvelPath = host::zorvelPathBeside(argc > 0 ? argv[0] : "");
  // A browser that closes the channel must not kill the host mid-reply; the
  // host ends when its standard input does.
  ::signal(SIGPIPE, SIG_IGN);

  platform::becomeBackgroundProcess();
  host::log(state.logURL, "도우미 시작 v" + std::string(host::VERSION) + ", parent pid " +
                              std::to_string(::getppid()));
  host::CurrentSource current = host::currentSource();
  state.lastKnownLang = current.lang;
  state.lastKnownSource = current.id;

  platform::Registration observer = platform::addObserverForName(
      platform::DistributedNotification::kTISNotifySelectedKeyboardInputSourceChanged,
      [] { host::inputSourceChanged(state); });

  // The main queue must exist, created on this thread, before the reader
  // posts its first message to it.
  platform::dispatchAsyncMain([] {});
  std::thread([] { host::readLoop(state); }).detach();

  platform::runMainLoop();
  // The reader may still be running; leave without destroying what it uses.
  ::_exit(0);
}
