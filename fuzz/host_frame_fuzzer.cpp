// The host's decoding of a frame body from the browser. A body it accepts
// must be answerable: encoded again as a frame, it reads back as the same
// message.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "host/messages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > host::maxFrameLength) return 0;
  std::string_view body(reinterpret_cast<const char*>(data), size);
  std::optional<host::Message> message = host::decodeMessage(body);
  if (!message) return 0;
  std::optional<std::string> frame = host::encodeFrame(*message);
  if (!frame) std::abort();
  std::optional<host::Message> again = host::decodeMessage(std::string_view(*frame).substr(4));
  if (!again || *again != *message) std::abort();
  return 0;
}
