// morvanty-host: the browser extension's native-messaging host.

#include <signal.h>
#include <unistd.h>

#include <string>
#include <thread>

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
  host::initializeState();
  host::rememberProgramPath(argc > 0 ? argv[0] : "");
  // A browser that closes the channel must not kill the host mid-reply; the
  // host ends when its standard input does.
  ::signal(SIGPIPE, SIG_IGN);

  platform::becomeBackgroundProcess();
  host::log("도우미 시작 v" + std::string(host::VERSION) + ", parent pid " +
            std::to_string(::getppid()));
  host::lastKnownLang = host::currentLang();

  platform::Registration observer = platform::addObserverForName(
      platform::DistributedNotification::kTISNotifySelectedKeyboardInputSourceChanged,
      host::inputSourceChanged);

  // The main queue must exist, created on this thread, before the reader
  // posts its first message to it.
  platform::dispatchAsyncMain([] {});
  std::thread(host::readLoop).detach();

  platform::runMainLoop();
  // The reader may still be running; leave without destroying what it uses.
  ::_exit(0);
}
