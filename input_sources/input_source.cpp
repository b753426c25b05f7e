#include "input_sources/input_source.h"

#include <utility>

#include "input_sources/focused_app_request.h"
#include "platform/application.h"

namespace input_sources {

std::vector<std::shared_ptr<InputSource>> InputSourceManager::inputSources;
int64_t InputSourceManager::waitTimeMs = -1;
bool InputSourceManager::useTSM = true;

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

std::vector<std::string> sourceLanguagesOf(const platform::TISInputSourceRef& source) {
  return property<std::vector<std::string>>(source, platform::PropertyKey::InputSourceLanguages);
}

bool isSelectableSource(const platform::TISInputSourceRef& source) {
  return property<bool>(source, platform::PropertyKey::InputSourceIsSelectCapable);
}

bool isCJKVLanguage(const std::string& language) {
  return language == "ko" || language == "ja" || language == "vi" ||
         language.starts_with("zh");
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

bool InputSource::isCJKV() const {
  std::vector<std::string> languages = sourceLanguagesOf(tisInputSource_);
  return !languages.empty() && isCJKVLanguage(languages.front());
}

void InputSource::select() const {
  if (isCJKV() && InputSourceManager::useTSM && selectInFocusedApp(tisInputSource_)) return;

  std::shared_ptr<InputSource> current = InputSourceManager::getCurrentSource();
  std::string currentId = current ? current->id() : std::string();
  if (currentId == id()) return;

  platform::TISSelectInputSource(tisInputSource_);
  if (isCJKV()) showTemporaryInputWindow(InputSourceManager::waitTimeMs);
}

void InputSourceManager::initialize() {
  std::vector<std::shared_ptr<InputSource>> selectable;
  for (platform::TISInputSourceRef& source : platform::TISCreateInputSourceList(false)) {
    // A source without an id could never be named on the command line.
    if (!isSelectableSource(source) || idOf(source).empty()) continue;
    selectable.push_back(std::make_shared<InputSource>(std::move(source)));
  }
  inputSources = std::move(selectable);
}

std::shared_ptr<InputSource> InputSourceManager::getCurrentSource() {
  platform::TISInputSourceRef current = platform::TISCopyCurrentKeyboardInputSource();
  if (!current) return nullptr;
  return std::make_shared<InputSource>(std::move(current));
}

std::shared_ptr<InputSource> InputSourceManager::getInputSource(const std::string& name) {
  for (const std::shared_ptr<InputSource>& source : inputSources) {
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
