#include "input_sources/input_source.h"

#include <utility>

#include "input_sources/focused_app_request.h"
#include "platform/application.h"

namespace input_sources {

namespace {

// A property that is missing or of another type reads as its empty value:
// such a source has no id, no languages and cannot be selected.
template <typename Value>
Value property(const platform::TISInputSourceRef& source, platform::PropertyKey key) {
  return platform::propertyAs<Value>(source, key).value_or(Value{});
}

std::string idOf(const platform::TISInputSourceRef& source) {
  return property<std::string>(source, platform::PropertyKey::InputSourceID);
}

std::string localizedNameOf(const platform::TISInputSourceRef& source) {
  return property<std::string>(source, platform::PropertyKey::InputSourceLocalizedName);
}

std::vector<std::string> sourceLanguagesOf(const platform::TISInputSourceRef& source) {
  return property<std::vector<std::string>>(source, platform::PropertyKey::InputSourceLanguages);
}

bool isSelectableSource(const platform::TISInputSourceRef& source) {
  return property<bool>(source, platform::PropertyKey::InputSourceIsSelectCapable);
}

bool isCJKVLanguage(const std::string& language) {
  return language == "ko" || language == "ja" || language == "vi" || language.starts_with("zh");
}

constexpr int64_t kDefaultWindowMs = 150;
// Keeps the window clear of the screen's right edge: its 3-point width plus
// an 8-point margin, and the same margin above the bottom edge.
constexpr double kWindowSize = 3;
constexpr double kWindowMargin = 8;

platform::Rect focusWindowPlace(const platform::Rect& screen) {
  return {screen.maxX() - kWindowSize - kWindowMargin, screen.minY() + kWindowMargin, kWindowSize,
          kWindowSize};
}

}  // namespace

InputSource::InputSource(platform::TISInputSourceRef tisInputSource)
    : tisInputSource_(std::move(tisInputSource)) {}

std::string InputSource::id() const { return idOf(tisInputSource_); }

std::string InputSource::localizedName() const { return localizedNameOf(tisInputSource_); }

std::string InputSource::language() const {
  std::vector<std::string> languages = sourceLanguagesOf(tisInputSource_);
  return languages.empty() ? std::string() : languages.front();
}

bool InputSource::isCJKV() const {
  std::vector<std::string> languages = sourceLanguagesOf(tisInputSource_);
  return !languages.empty() && isCJKVLanguage(languages.front());
}

InputSource::ServiceSwitch InputSource::switchThroughService() const {
  std::shared_ptr<InputSource> current = InputSourceManager::getCurrentSource();
  if (current && *current == *this) return ServiceSwitch::alreadyCurrent;
  const uint64_t unanswered = platform::unansweredServiceCalls();
  const int32_t status = platform::TISSelectInputSource(tisInputSource_);
  if (platform::unansweredServiceCalls() != unanswered) return ServiceSwitch::notAnswered;
  return status == platform::noErr ? ServiceSwitch::done : ServiceSwitch::refused;
}

bool InputSource::select(const SelectionOptions& options) const {
  if (isCJKV() && options.useTSM && selectInFocusedApp(tisInputSource_)) return true;
  // A switch the service did not answer has not happened yet, and one it
  // refused never will: either way the window has nothing to carry to the
  // application. The first is no refusal; the caller sees it by the count.
  switch (switchThroughService()) {
    case ServiceSwitch::alreadyCurrent:
    case ServiceSwitch::notAnswered:
      return true;
    case ServiceSwitch::refused:
      return false;
    case ServiceSwitch::done:
      break;
  }
  if (isCJKV()) showTemporaryInputWindow(options.waitTimeMs);
  return true;
}

std::vector<std::shared_ptr<InputSource>> selectableInputSources(bool includeAllInstalled) {
  std::vector<std::shared_ptr<InputSource>> selectable;
  for (platform::TISInputSourceRef& source : platform::TISCreateInputSourceList(
           platform::kTISCategoryKeyboardInputSource, includeAllInstalled)) {
    // A source without an id could never be named on the command line.
    if (!isSelectableSource(source) || idOf(source).empty()) continue;
    selectable.push_back(std::make_shared<InputSource>(std::move(source)));
  }
  return selectable;
}

void InputSourceManager::initialize() { inputSources_ = selectableInputSources(false); }

std::shared_ptr<InputSource> InputSourceManager::getCurrentSource() {
  platform::TISInputSourceRef current = platform::TISCopyCurrentKeyboardInputSource();
  if (!current) return nullptr;
  return std::make_shared<InputSource>(std::move(current));
}

std::shared_ptr<InputSource> InputSourceManager::getInputSource(const std::string& name) const {
  for (const std::shared_ptr<InputSource>& source : inputSources_) {
    if (source->id() == name) return source;
  }
  return nullptr;
}

void showTemporaryInputWindow(int64_t waitTimeMs) {
  if (waitTimeMs == 0) return;
  int64_t delayMs = waitTimeMs < 0 ? kDefaultWindowMs : waitTimeMs;
  platform::showFocusWindow(focusWindowPlace, static_cast<double>(delayMs) / 1000.0);
}

}  // namespace input_sources
