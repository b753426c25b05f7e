// The resident server's reading of a request datagram: any bytes from any
// local process of the user. Whatever it makes of them, a Select request
// sent back in the client's form must be read as the same request.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "server/protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The server reads at most one buffer's worth of a datagram.
  size = std::min(size, server::kRequestBufferSize);
  std::string_view datagram(reinterpret_cast<const char*>(data), size);
  server::Request request = server::classifyRequest(datagram);
  if (const auto* select = std::get_if<server::SelectRequest>(&request)) {
    std::string again = nlohmann::json{{"select", select->identifier}}.dump();
    if (server::classifyRequest(again) != request) std::abort();
  }
  return 0;
}
