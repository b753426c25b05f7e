#include "host/reader.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "host/host_state.h"
#include "host/log.h"
#include "host/messages.h"
#include "host/switching.h"
#include "platform/descriptor_io.h"
#include "platform/main_loop.h"

namespace host {
namespace {

std::optional<uint32_t> readLength() {
  auto prefix = readExact(sizeof(uint32_t));
  if (!prefix) return std::nullopt;
  uint32_t length = 0;
  std::memcpy(&length, prefix->data(), sizeof length);
  return length;
}

// However many requests were read before the end of the input, and however
// long each takes, the host ends within this of it: a main thread held
// without end (a browser that stopped reading its replies, a desktop that
// hangs) must not keep it alive.
constexpr std::chrono::seconds lastRequestsBound{5};

// Ends the process while the other thread may be at work: _exit runs no
// destructors of state still in use, and nothing of the host's is buffered
// (the log and frames use write(2)). The output lock is taken first, until
// `deadline`, and never given back: a frame being written is finished and
// none is started, so the browser never gets half a frame unless it has not
// read for the whole bound. Whichever thread comes second waits here for
// the first one's exit.
[[noreturn]] void endConnection(HostState& state, std::chrono::steady_clock::time_point deadline) {
  static std::mutex ending;
  ending.lock();
  log(state.logURL, "브라우저 연결 종료");
  (void)state.outLock.try_lock_until(deadline);
  ::_exit(0);
}

// On the main thread, after every request read before the end: a Korean
// switch is carried out once its re-check, due a moment later, has run.
void endWhenCarriedOut(HostState& state, std::chrono::steady_clock::time_point deadline) {
  if (state.pendingRechecks > 0) {
    platform::dispatchAfterMain(koreanRecheckDelaySeconds,
                                [&state, deadline] { endWhenCarriedOut(state, deadline); });
    return;
  }
  endConnection(state, deadline);
}

// The main queue is served in order, so the end comes after every request
// read before it; the reader ends the host itself once the bound is over.
[[noreturn]] void endAfterTheRequestsRead(HostState& state) {
  auto deadline = std::chrono::steady_clock::now() + lastRequestsBound;
  platform::dispatchAsyncMain([&state, deadline] { endWhenCarriedOut(state, deadline); });
  std::this_thread::sleep_until(deadline);
  endConnection(state, deadline);
}

}  // namespace

// A read error other than an interrupt is taken as the end of the input: the
// browser can no longer reach the host.
std::optional<std::string> readExact(int64_t count) {
  if (count <= 0) return std::string();
  return platform::readExactly(STDIN_FILENO, static_cast<size_t>(count));
}

void readLoop(HostState& state) {
  while (true) {
    auto length = readLength();
    if (!length || *length < minFrameLength || *length > maxFrameLength) break;
    auto body = readExact(*length);
    if (!body) break;
    auto message = decodeMessage(*body);
    if (!message) continue;
    platform::dispatchAsyncMain(
        [&state, message = std::move(*message)] { handle(state, message); });
  }
  endAfterTheRequestsRead(state);
}

}  // namespace host
