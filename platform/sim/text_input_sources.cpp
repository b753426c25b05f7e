/*
 * Answers the text input source calls from the desktop's stored state. Listing and reading the
 * current source use a snapshot, while selecting takes only the id from the caller's object and
 * looks it up again in the state being updated. While the service is stopped, the two reading
 * calls return nothing and are counted as unanswered, and a selection that is held reports an
 * error.
 */
#include "platform/text_input_sources.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/sim/desktop_state.h"
#include "platform/sim/directory_watch.h"
#include "platform/sim/journal.h"
#include "platform/sim/notifications.h"

namespace platform {

namespace {

const std::string* sourceId(const TISInputSourceRef& source) {
  // The result points into the source object, so it is usable only as long as that object lives.
  // It is null when the id is missing or not a string.
  if (!source || !source->id) return nullptr;
  return std::get_if<std::string>(&*source->id);
}

// The character viewer and its kind are shown when selected; they never
// become the current keyboard source.
bool isShownPalette(const sim::SourceSpec& source) {
  // An unset selectCapable compares unequal to true, so such a source is not a palette to show.
  return source.category == kTISCategoryPaletteInputSource && source.enabled &&
         source.selectCapable == true;
}

}  // namespace

std::vector<TISInputSourceRef> TISCreateInputSourceList(bool includeAllInstalled) {
  auto snapshot = sim::readState();
  std::vector<TISInputSourceRef> list;
  if (snapshot->state.serviceStopped) {
    // An empty list alone does not tell a stopped service from a desktop without matching sources;
    // the count does.
    sim::countUnansweredCall();
    return list;
  }
  for (const auto& object : snapshot->objects)
    if (includeAllInstalled || object->enabled) list.push_back(object);
  return list;
}

std::vector<TISInputSourceRef> TISCreateInputSourceList(std::string_view category,
                                                        bool includeAllInstalled) {
  std::vector<TISInputSourceRef> list = TISCreateInputSourceList(includeAllInstalled);
  // A source whose category is missing or not text matches no category and is dropped.
  std::erase_if(list, [category](const TISInputSourceRef& source) {
    const auto* text = source->category ? std::get_if<std::string>(&*source->category) : nullptr;
    return text == nullptr || *text != category;
  });
  return list;
}

const PropertyValue* TISGetInputSourceProperty(const TISInputSourceRef& source, PropertyKey key) {
  if (!source) return nullptr;
  const std::optional<PropertyValue>* property = nullptr;
  switch (key) {
    case PropertyKey::InputSourceID:
      property = &source->id;
      break;
    case PropertyKey::InputSourceLanguages:
      property = &source->languages;
      break;
    case PropertyKey::InputSourceIsSelectCapable:
      property = &source->selectCapable;
      break;
    case PropertyKey::InputSourceCategory:
      property = &source->category;
      break;
    case PropertyKey::InputSourceType:
      property = &source->type;
      break;
    case PropertyKey::InputSourceLocalizedName:
      property = &source->localizedName;
      break;
  }
  // Gives the address of the value inside the source object, not a copy, so the caller must keep
  // the source alive while using it.
  return property != nullptr && property->has_value() ? &**property : nullptr;
}

TISInputSourceRef TISCopyCurrentKeyboardInputSource() {
  auto snapshot = sim::readState();
  if (snapshot->state.serviceStopped) {
    sim::countUnansweredCall();
    return nullptr;
  }
  return snapshot->current();
}

int32_t TISSelectInputSource(const TISInputSourceRef& source) {
  const std::string* id = sourceId(source);
  // Journalled before any check, so refused and held selections leave an entry too, with a null id
  // if there is none.
  sim::journalCall("TISSelectInputSource",
                   {{"id", id != nullptr ? nlohmann::json(*id) : nlohmann::json(nullptr)}});
  if (id == nullptr) return paramErr;
  // Comes before the update, so a held selection leaves the current source alone for now.
  if (sim::holdWhileStopped(*id)) return paramErr;
  // Stays an error unless a branch below accepts the source, which covers an id that is no longer
  // installed.
  int32_t status = paramErr;
  sim::updateState([&](sim::DesktopState& state) {
    for (size_t index = 0; index < state.sources.size(); ++index) {
      const sim::SourceSpec& installed = state.sources[index];
      if (installed.id != *id) continue;
      // Tested before canBecomeCurrent, because showing a palette succeeds while the current
      // source stays as it was.
      if (isShownPalette(installed)) {
        status = noErr;
        sim::journalCall("paletteShown", {{"id", *id}});
        return false;
      }
      if (!sim::canBecomeCurrent(state, index)) return false;
      status = noErr;
      // Selecting the current source again succeeds but reports no change.
      if (state.currentIndex == index) return false;
      state.currentIndex = index;
      return true;
    }
    return false;
  });
  return status;
}

uint64_t unansweredServiceCalls() { return sim::unansweredCallCount(); }

// The stand-in desktop tells of every change.
std::string inputSourceServiceAdvice() { return {}; }

Registration addObserverForName(DistributedNotification name, std::function<void()> block) {
  if (!sim::ensureDesktopDirectory()) return {};
  std::string directory = sim::notificationDirectory();
  // The directory must exist before it can be watched; finding it already there is fine, as a
  // poster may have made it first.
  if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) return {};
  return sim::watchFileInDirectory(directory, sim::notificationFileName(name), std::move(block));
}

}  // namespace platform
