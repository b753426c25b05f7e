// Text input sources on a Linux desktop: whatever framework the session runs
// lists, describes, selects and reports them.

#include "platform/text_input_sources.h"

#include "platform/linux/frameworks/input_method_framework.h"
#include "platform/linux/input_source_object.h"

namespace platform {

namespace linux_backend {

// Makes a new object on each call, so two sources for the same input method are different
// pointers: compare their ids instead. The id is the framework's own name for the method, which is
// what TISSelectInputSource later hands back to it.
TISInputSourceRef makeInputSource(const InputMethod& method) {
  auto object = std::make_shared<InputSourceObject>();
  object->id = method.name;
  // A method without a language gets an empty list, not a list holding one empty string; "ko"
  // gives {"ko"}.
  object->languages = method.language.empty() ? std::vector<std::string>{}
                                              : std::vector<std::string>{method.language};
  // Every input method of the framework can be made current by name.
  object->selectCapable = true;
  object->category = std::string(kTISCategoryKeyboardInputSource);
  object->type = std::string(method.isKeyboardLayout ? kTISTypeKeyboardLayout
                                                     : kTISTypeKeyboardInputMethodWithoutModes);
  object->localizedName = method.displayName;
  return object;
}

// The source must not be null, and its id must hold a string, or std::get throws. The reference
// points into the source's object and is good only while that object lives.
const std::string& inputMethodName(const TISInputSourceRef& source) {
  return std::get<std::string>(source->id);
}

}  // namespace linux_backend

std::vector<TISInputSourceRef> TISCreateInputSourceList(bool includeAllInstalled) {
  std::vector<TISInputSourceRef> list;
  auto methods = linux_backend::askSessionFramework([&](linux_backend::InputMethodFramework& f) {
    return includeAllInstalled ? f.installedInputMethods() : f.enabledInputMethods();
  });
  // A failed request also ends as an empty list, so callers cannot tell it from a framework that
  // has no methods.
  if (!methods) return list;
  for (const auto& method : *methods) list.push_back(linux_backend::makeInputSource(method));
  return list;
}

// Every input method of a framework is a keyboard source.
std::vector<TISInputSourceRef> TISCreateInputSourceList(std::string_view category,
                                                        bool includeAllInstalled) {
  // Another category is answered without asking the framework.
  if (category != kTISCategoryKeyboardInputSource) return {};
  return TISCreateInputSourceList(includeAllInstalled);
}

// The result points into the source's object, so the caller has to keep the source for as long as
// it reads the value.
const PropertyValue* TISGetInputSourceProperty(const TISInputSourceRef& source, PropertyKey key) {
  if (!source) return nullptr;
  switch (key) {
    case PropertyKey::InputSourceID:
      return &source->id;
    case PropertyKey::InputSourceLanguages:
      return &source->languages;
    case PropertyKey::InputSourceIsSelectCapable:
      return &source->selectCapable;
    case PropertyKey::InputSourceCategory:
      return &source->category;
    case PropertyKey::InputSourceType:
      return &source->type;
    case PropertyKey::InputSourceLocalizedName:
      return &source->localizedName;
  }
  return nullptr;
}

TISInputSourceRef TISCopyCurrentKeyboardInputSource() {
  std::optional<linux_backend::InputMethod> current = linux_backend::askSessionFramework(
      [](linux_backend::InputMethodFramework& f) { return f.currentInputMethod(); });
  if (!current) return nullptr;
  return linux_backend::makeInputSource(*current);
}

int32_t TISSelectInputSource(const TISInputSourceRef& source) {
  // Checked before the framework is asked, because inputMethodName dereferences the source.
  if (!source) return paramErr;
  bool selected = linux_backend::askSessionFramework([&](linux_backend::InputMethodFramework& f) {
    return f.selectInputMethod(linux_backend::inputMethodName(source));
  });
  return selected ? noErr : paramErr;
}

std::string inputSourceServiceAdvice() {
  linux_backend::InputMethodFramework* framework = linux_backend::sessionFramework();
  return framework != nullptr ? framework->advice() : std::string();
}

Registration addObserverForName(DistributedNotification name, std::function<void()> block) {
  // Every name but the selection change falls to enabledInputMethods, so a notification added
  // later needs a case of its own here.
  auto wanted = name == DistributedNotification::kTISNotifySelectedKeyboardInputSourceChanged
                    ? linux_backend::FrameworkChange::currentInputMethod
                    : linux_backend::FrameworkChange::enabledInputMethods;
  // The observer is called with the kind of change and drops the kind not asked for. It holds
  // `wanted` and `block` by value because it is called after this function has returned.
  return linux_backend::observeSession(
      [wanted, block = std::move(block)](linux_backend::FrameworkChange change) {
        if (change == wanted) block();
      });
}

}  // namespace platform
