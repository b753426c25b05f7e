// The resident server's reading of a request datagram: any bytes from any
// local process of the user. Whatever it makes of them, a Select or List
// request sent back in the client's form must be read as the same request.
// The same bytes as a reply to a list request, as the client reads it: a
// list it accepts, sent again in the server's form, is read as the same list.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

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
  if (const auto* list = std::get_if<server::ListRequest>(&request)) {
    if (server::classifyRequest(server::requestJson(*list).dump()) != request) std::abort();
  }
  if (auto sources = server::readSourceListReply(datagram)) {
    if (server::readSourceListReply(server::sourceListReply(*sources)) != sources) std::abort();
  }
  return 0;
}
