// The stand-in desktop's reading of its state file, which any program of the
// user (and the user by hand) may have written. A state it accepts must be
// written and read back as the same state.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "platform/sim/desktop_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  nlohmann::json text = nlohmann::json::parse(data, data + size, nullptr, false);
  if (text.is_discarded()) return 0;
  std::optional<platform::sim::DesktopState> state = platform::sim::desktopFromJson(text);
  if (!state) return 0;
  nlohmann::json written = platform::sim::toJson(*state);
  std::optional<platform::sim::DesktopState> again =
      platform::sim::desktopFromJson(nlohmann::json::parse(written.dump()));
  if (!again || platform::sim::toJson(*again) != written) std::abort();
  return 0;
}
