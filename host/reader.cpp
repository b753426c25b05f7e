#include "host/reader.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/host_state.h"
#include "host/log.h"
#include "host/messages.h"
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

// Ends the process from the reader while the main thread may be at work:
// _exit runs no destructors of state the main thread is still using, and
// nothing of the host's is buffered (the log and frames use write(2)). The
// output lock is taken first and never given back: a frame being written is
// finished, and none is started, so the browser never gets half a frame.
[[noreturn]] void endConnection(HostState& state) {
  log(state.logURL, "브라우저 연결 종료");
  state.outLock.lock();
  ::_exit(0);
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
  endConnection(state);
}

}  // namespace host
