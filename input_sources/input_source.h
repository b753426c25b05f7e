#pragma once
// zorvel's model of keyboard input sources: one source, the catalogue of
// selectable sources with the selection settings, and the selection itself.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/text_input_sources.h"

namespace input_sources {

class InputSource {
 public:
  // Takes over the reference it is given.
  explicit InputSource(platform::TISInputSourceRef tisInputSource);

  const platform::TISInputSourceRef& tisInputSource() const { return tisInputSource_; }
  std::string id() const;
  bool isCJKV() const;

  // Selects the source. For a CJKV source switched through the service this
  // shows the temporary input window, which ends the process.
  void select() const;

  bool operator==(const InputSource& other) const { return id() == other.id(); }

 private:
  platform::TISInputSourceRef tisInputSource_;
};

class InputSourceManager {
 public:
  InputSourceManager() = delete;

  static std::vector<std::shared_ptr<InputSource>> inputSources;
  static int64_t waitTimeMs;
  static bool useTSM;

  // Rebuilds the catalogue from the enabled, select-capable sources.
  static void initialize();
  // The current source; null when the service reports none.
  static std::shared_ptr<InputSource> getCurrentSource();
  // The first catalogue entry whose id equals `name` exactly; null if none.
  static std::shared_ptr<InputSource> getInputSource(const std::string& name);
};

// Shows a tiny window that takes keyboard focus for the wait and then ends the
// process. Returns at once for a wait of 0 or when there is no main screen.
void showTemporaryInputWindow(int64_t waitTimeMs);

}  // namespace input_sources
