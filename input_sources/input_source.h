#pragma once
// zorvel's model of keyboard input sources: one source, the catalogue of
// selectable sources, and the selection itself with its options.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/text_input_sources.h"

namespace input_sources {

// How one selection is made, as the command line asks.
struct SelectionOptions {
  // How long the temporary window stays: negative for the default 150 ms,
  // 0 for no window.
  int64_t waitTimeMs = -1;
  // Whether a CJKV source is first asked of the focused application.
  bool useTSM = true;
};

class InputSource {
 public:
  // Takes over the reference it is given.
  explicit InputSource(platform::TISInputSourceRef tisInputSource);

  const platform::TISInputSourceRef& tisInputSource() const { return tisInputSource_; }
  std::string id() const;
  // The name the desktop shows its user; "" when it has none.
  std::string localizedName() const;
  // The first language; "" when it has none.
  std::string language() const;
  bool isCJKV() const;

  // What came of asking the input method service to make the source
  // current.
  enum class ServiceSwitch { alreadyCurrent, done, notAnswered, refused };
  // Asks the service to make the source current, unless it already is; no
  // focused-application request and no window.
  ServiceSwitch switchThroughService() const;

  // Selects the source. For a CJKV source switched through the service this
  // shows the temporary input window, which ends the process. False when the
  // service refused the switch: nothing changed and no window was shown.
  [[nodiscard]] bool select(const SelectionOptions& options) const;

  bool operator==(const InputSource& other) const { return id() == other.id(); }

 private:
  platform::TISInputSourceRef tisInputSource_;
};

// The catalogue: the sources that can be named on the command line. Empty
// until initialized; owned by whoever looks sources up in it.
class InputSourceManager {
 public:
  // Rebuilds the catalogue from the enabled, select-capable keyboard sources.
  void initialize();
  const std::vector<std::shared_ptr<InputSource>>& inputSources() const { return inputSources_; }
  // The first catalogue entry whose id equals `name` exactly; null if none.
  std::shared_ptr<InputSource> getInputSource(const std::string& name) const;

  // The current source; null when the service reports none.
  static std::shared_ptr<InputSource> getCurrentSource();

 private:
  std::vector<std::shared_ptr<InputSource>> inputSources_;
};

// The keyboard sources that can be selected by name (select-capable, with
// an identifier) in the service's order: the enabled ones, or with
// `includeAllInstalled` every installed one. A palette (the character
// viewer) is no keyboard source: selecting it shows it and switches nothing.
std::vector<std::shared_ptr<InputSource>> selectableInputSources(bool includeAllInstalled);

// Shows a tiny window that takes keyboard focus for the wait and then ends the
// process. Returns at once for a wait of 0 or when there is no main screen.
void showTemporaryInputWindow(int64_t waitTimeMs);

}  // namespace input_sources
