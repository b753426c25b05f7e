/*
 * Keeps a simulated desktop (its input sources, the current one, the focused application, the
 * screen) as JSON in a file under the home directory, so that processes with the same home share
 * it. Readers get immutable snapshots, cached until the file's identity changes. updateState()
 * takes a lock, reads the file afresh, applies a delayed switch that has come due, runs the
 * caller's change, replaces the file and, with the lock released, posts notifications for what
 * differs. No timer runs here: a due switch takes effect at the next read or update. A missing or
 * unreadable file stands for the default desktop.
 */
#include "platform/sim/desktop_state.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "platform/descriptor_io.h"
#include "platform/paths.h"
#include "platform/sim/journal.h"
#include "platform/sim/notifications.h"
#include "platform/unique_fd.h"

namespace platform::sim {

namespace {

using nlohmann::json;

// Worked out anew on each call from HOME, so a process that changes HOME moves to another desktop.
std::string statePath() { return desktopDirectory() + "/state.json"; }
// The lock is a file of its own because writeState() replaces the state file by a rename: a lock
// on the replaced file would not keep out a process that opens the new one.
std::string lockPath() { return desktopDirectory() + "/lock"; }

SourceSpec keyboardSource(const char* id, const char* localizedName,
                          std::vector<std::string> languages, bool selectCapable, const char* type,
                          bool enabled = true) {
  return SourceSpec{
      id,      std::move(languages), selectCapable, kTISCategoryKeyboardInputSource, type,
      enabled, localizedName};
}

SourceSpec inputMode(const char* id, const char* localizedName, std::vector<std::string> languages,
                     const char* inputMethod) {
  SourceSpec mode =
      keyboardSource(id, localizedName, std::move(languages), true, kTISTypeKeyboardInputMode);
  // Ties the mode to its method by id; canBecomeCurrent() looks that id up among the enabled
  // sources.
  mode.inputMethod = inputMethod;
  return mode;
}

// When several sources share the id, one enabled entry is enough. A source without an id never
// matches.
bool isEnabledSource(const DesktopState& state, const std::string& id) {
  return std::any_of(state.sources.begin(), state.sources.end(),
                     [&](const SourceSpec& source) { return source.id == id && source.enabled; });
}

// A missing key and an explicit null both give nothing. A value of the wrong type throws, which
// the callers' callers catch and treat as unreadable input.
template <typename T>
std::optional<T> optionalField(const json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) return std::nullopt;
  return found->get<T>();
}

// A JSON number as an integer of type T. One that T cannot hold exactly
// (out of range, or with a fraction) makes the state unreadable, like any
// other wrong value: converting it would be undefined.
template <typename T>
T integer(const json& value) {
  auto invalid = [] { return std::out_of_range("number out of range in the desktop state"); };
  // Asked first because is_number_integer() is true for unsigned numbers as well, and one above
  // the int64_t range would not survive being read as int64_t.
  if (value.is_number_unsigned()) {
    auto number = value.get<uint64_t>();
    if (!std::in_range<T>(number)) throw invalid();
    return static_cast<T>(number);
  }
  if (value.is_number_integer()) {
    auto number = value.get<int64_t>();
    if (!std::in_range<T>(number)) throw invalid();
    return static_cast<T>(number);
  }
  if (value.is_number_float()) {
    double number = value.get<double>();
    // Bounds that doubles hold exactly: -2^digits (signed types) and 2^digits.
    double above = std::ldexp(1.0, std::numeric_limits<T>::digits);
    // For int32_t the bounds are -2147483648 and 2147483648: 2147483647.0 passes, 2147483648.0
    // does not, and 1.5 fails the trunc() test.
    double lowest = std::numeric_limits<T>::is_signed ? -above : 0.0;
    // Written as a negated range test so that NaN, for which both comparisons are false, is
    // refused too.
    if (!(number >= lowest && number < above) || std::trunc(number) != number) throw invalid();
    return static_cast<T>(number);
  }
  throw std::invalid_argument("not a number in the desktop state");
}

template <typename T>
std::optional<T> optionalInteger(const json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) return std::nullopt;
  return integer<T>(*found);
}

json rectToJson(const Rect& rect) {
  return {{"x", rect.x}, {"y", rect.y}, {"width", rect.width}, {"height", rect.height}};
}

Rect rectFromJson(const json& object) {
  return Rect{object.at("x").get<double>(), object.at("y").get<double>(),
              object.at("width").get<double>(), object.at("height").get<double>()};
}

// Fails in two ways: it returns nothing for a bad source or an unknown behaviour, and it throws
// for a missing required key or a wrong type. Callers must handle both. Only "sources" and
// "focusedApp" are required; the other keys may be absent.
std::optional<DesktopState> parseState(const json& object) {
  DesktopState state;
  for (const auto& entry : object.at("sources")) {
    auto source = sourceFromJson(entry);
    if (!source) return std::nullopt;
    state.sources.push_back(std::move(*source));
  }
  state.currentIndex = optionalInteger<size_t>(object, "currentIndex");
  // An index past the end is dropped instead of making the state unreadable: with nine sources, 8
  // stays and 9 becomes no current source. currentId() and Snapshot::current() index without a
  // check and rely on this.
  if (state.currentIndex && *state.currentIndex >= state.sources.size()) state.currentIndex.reset();
  const json& app = object.at("focusedApp");
  auto behaviour = behaviourFromName(app.at("behaviour").get<std::string>());
  if (!behaviour) return std::nullopt;
  state.focusedApp =
      FocusedApp{*behaviour, integer<int32_t>(app.at("pid")),
                 integer<int64_t>(app.at("errorValue")), integer<int64_t>(app.at("delayMs"))};
  state.missingFunction = optionalField<std::string>(object, "missingFunction");
  if (auto screen = object.find("mainScreen"); screen != object.end() && !screen->is_null())
    state.mainScreen = rectFromJson(*screen);
  state.frontmostPid = optionalInteger<pid_t>(object, "frontmostPid");
  // An unknown activation name falls back to granted, whereas an unknown behaviour above rejects
  // the whole state.
  state.activation =
      activationFromName(object.value("activation", "granted")).value_or(Activation::granted);
  if (auto pending = object.find("pendingSwitch"); pending != object.end() && !pending->is_null())
    state.pendingSwitch =
        PendingSwitch{pending->at("id").get<std::string>(), integer<int64_t>(pending->at("dueMs"))};
  state.serviceStopped = object.value("serviceStopped", false);
  if (auto held = object.find("heldSelections"); held != object.end())
    state.heldSelections = held->get<std::vector<std::string>>();
  return state;
}

// Fields missing from the spec stay unset in the object, so callers can meet a source that lacks a
// property. Each emplace names the type to hold outright and leaves nothing to conversion.
std::shared_ptr<const InputSourceObject> objectFor(const SourceSpec& source) {
  auto object = std::make_shared<InputSourceObject>();
  using Texts = std::vector<std::string>;
  if (source.id) object->id.emplace(std::in_place_type<std::string>, *source.id);
  if (source.languages) object->languages.emplace(std::in_place_type<Texts>, *source.languages);
  if (source.selectCapable)
    object->selectCapable.emplace(std::in_place_type<bool>, *source.selectCapable);
  if (source.category) object->category.emplace(std::in_place_type<std::string>, *source.category);
  if (source.type) object->type.emplace(std::in_place_type<std::string>, *source.type);
  if (source.localizedName)
    object->localizedName.emplace(std::in_place_type<std::string>, *source.localizedName);
  object->enabled = source.enabled;
  return object;
}

std::shared_ptr<const Snapshot> snapshotOf(DesktopState state) {
  auto snapshot = std::make_shared<Snapshot>();
  // The objects keep the order of state.sources, so currentIndex serves for both lists. The state
  // is moved only after this loop has read it.
  for (const auto& source : state.sources) snapshot->objects.push_back(objectFor(source));
  snapshot->state = std::move(state);
  return snapshot;
}

// Opens the state file for reading only when it is a regular file
// (O_NONBLOCK: a FIFO in its place must not hold the caller, as opening one
// waits for a writer). Nothing otherwise, which reads as no state.
UniqueFd openStateFile(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat status {};
  // Tests the descriptor and not the path, so the answer is about the very file that was opened.
  if (fd && (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode))) fd.reset();
  return fd;
}

std::optional<std::string> readFile(const std::string& path) {
  UniqueFd fd = openStateFile(path);
  if (!fd) return std::nullopt;
  return readWholeFile(fd.get());
}

// A state file that cannot be read as a state counts as the default desktop;
// the next change writes a sound one over it.
DesktopState stateFromText(const std::optional<std::string>& text) {
  if (!text) return defaultDesktop();
  try {
    // Text that is not JSON throws and a bad entry gives nothing; both end at the default below.
    if (auto state = parseState(json::parse(*text))) return std::move(*state);
  } catch (const std::exception&) {
  }
  return defaultDesktop();
}

// Writes a temporary file and renames it over the state, so a reader, which takes no lock, finds
// either the old text or the new one whole. The process id in the name keeps two processes from
// writing the same temporary file. On failure the old state stays in place.
bool writeState(const DesktopState& state) {
  std::string text;
  try {
    // dump() throws when a string is not valid UTF-8; nothing has been opened by then.
    text = toJson(state).dump(2) + "\n";
  } catch (const std::exception&) {
    return false;
  }
  std::string temporary = statePath() + ".tmp." + std::to_string(::getpid());
  UniqueFd fd(
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return false;
  bool written = writeAll(fd.get(), text);
  fd.reset();
  if (!written || ::rename(temporary.c_str(), statePath().c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

// Holds an exclusive flock() for its lifetime and waits as long as another holder has it. The lock
// belongs to the open descriptor, so a second StateLock taken while one is held waits for ever,
// even in the same thread: code running under it must not call updateState(), readState() or
// removeState().
class StateLock {
 public:
  // A symbolic link in the lock's place is not followed to create a file
  // elsewhere; the change is then made without the lock.
  StateLock() : fd_(::open(lockPath().c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600)) {
    if (fd_) {
      // A signal can interrupt the wait, which is then taken up again; any other error ends the
      // loop without the lock.
      while (::flock(fd_.get(), LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  // Closing the descriptor releases the lock.

 private:
  UniqueFd fd_;
};

// Gives nothing both when there is no current source and when the current one has no id.
std::optional<std::string> currentId(const DesktopState& state) {
  if (!state.currentIndex) return std::nullopt;
  return state.sources[*state.currentIndex].id;
}

// Holds whole records in list order, so a new name or a new position of an enabled source counts
// as a difference too, not just enabling or disabling one.
json enabledSet(const DesktopState& state) {
  json enabled = json::array();
  for (const auto& source : state.sources)
    if (source.enabled) enabled.push_back(sourceToJson(source));
  return enabled;
}

// With dueMs 5000 the switch waits while the clock shows 4999 and is taken at 5000. The result is
// true once the switch has been removed, even if no source could take it, so that updateState()
// writes the removal and the switch is not tried again.
bool applyDueSwitch(DesktopState& state) {
  if (!state.pendingSwitch || state.pendingSwitch->dueMs > wallClockMs()) return false;
  std::string id = state.pendingSwitch->id;
  state.pendingSwitch.reset();
  for (size_t index = 0; index < state.sources.size(); ++index) {
    // Eligibility is judged now and not when the switch was requested: a source disabled in the
    // meantime is passed over and the current one stays.
    if (state.sources[index].id == id && canBecomeCurrent(state, index)) {
      state.currentIndex = index;
      journalCall("focusedAppSelect", {{"id", id}, {"delayed", true}});
      break;
    }
  }
  return true;
}

struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  // No real file has this size, so an identity that was never filled in matches none.
  off_t size = -1;
  timespec mtime{};
  // Changes even when an edit keeps the size and the modification time is set back afterwards.
  timespec ctime{};

  bool operator==(const FileIdentity& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           mtime.tv_sec == other.mtime.tv_sec && mtime.tv_nsec == other.mtime.tv_nsec &&
           ctime.tv_sec == other.ctime.tv_sec && ctime.tv_nsec == other.ctime.tv_nsec;
  }
};

// Darwin names the times st_mtimespec and st_ctimespec.
FileIdentity identityOf(const struct stat& status) {
#ifdef __APPLE__
  return FileIdentity{status.st_dev, status.st_ino, status.st_size, status.st_mtimespec,
                      status.st_ctimespec};
#else
  return FileIdentity{status.st_dev, status.st_ino, status.st_size, status.st_mtim, status.st_ctim};
#endif
}

std::optional<FileIdentity> identityOf(const std::string& path) {
  struct stat status;
  // Follows a symbolic link, as the open in openStateFile() does, so both look at the same file.
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  return identityOf(status);
}

// The cache keeps the file it read open: its inode then cannot be reused by
// a later replacement, so a file with the same identity is the same file.
struct StateCache {
  // Guards the fields below, which are replaced together; the snapshot itself is immutable and is
  // used without the mutex.
  std::mutex mutex;
  std::string path;
  FileIdentity identity;
  UniqueFd pinned;
  std::shared_ptr<const Snapshot> snapshot;
};

StateCache& stateCache() {
  static StateCache cache;
  return cache;
}

void seedIfMissing() {
  if (!ensureDesktopDirectory()) return;
  StateLock lock;
  // Looked up under the lock: of two processes that both found no file, the second sees the one
  // the first wrote and leaves it alone.
  if (::access(statePath().c_str(), F_OK) != 0) writeState(defaultDesktop());
}

// The state file as it is now, from the cache when it has not changed.
std::shared_ptr<const Snapshot> cachedState() {
  std::string path = statePath();
  auto identity = identityOf(path);
  if (!identity) {
    seedIfMissing();
    identity = identityOf(path);
    // Where no file can be made, the caller still gets a default desktop, built anew on each call
    // and held in memory alone.
    if (!identity) return snapshotOf(defaultDesktop());
  }
  StateCache& cache = stateCache();
  {
    std::lock_guard<std::mutex> guard(cache.mutex);
    // The path is compared as well because HOME may have changed since the file was cached.
    if (cache.snapshot && cache.path == path && cache.identity == *identity) return cache.snapshot;
  }
  UniqueFd file = openStateFile(path);
  struct stat status;
  // A file that has gone since the check above, or is not a regular file, gives the default
  // desktop and leaves the cache as it was.
  if (!file || ::fstat(file.get(), &status) != 0) return snapshotOf(stateFromText(std::nullopt));
  auto snapshot = snapshotOf(stateFromText(readWholeFile(file.get())));
  std::lock_guard<std::mutex> guard(cache.mutex);
  cache.path = path;
  // Describes the descriptor that was read, as the path may have been given another file since the
  // first check. It was taken before the reading, so an edit made during it leaves a differing
  // identity and the next call reads again.
  cache.identity = identityOf(status);
  cache.pinned = std::move(file);
  cache.snapshot = snapshot;
  return snapshot;
}

}  // namespace

// Null when nothing is current.
TISInputSourceRef Snapshot::current() const {
  if (!state.currentIndex) return nullptr;
  return objects[*state.currentIndex];
}

std::string desktopDirectory() { return homeDirectory() + "/.sim-desktop"; }

bool ensureDesktopDirectory() {
  std::string directory = desktopDirectory();
  // Creates the last component only, so the home directory has to exist. EEXIST is the usual case
  // after the first run.
  if (::mkdir(directory.c_str(), 0700) == 0 || errno == EEXIST) return true;
  return false;
}

int64_t wallClockMs() {
  timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  // Cuts to whole milliseconds: 12 s and 345,678,901 ns give 12345. dueMs in the state is measured
  // on this same clock.
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

bool canBecomeCurrent(const DesktopState& state, size_t index) {
  if (index >= state.sources.size()) return false;
  const SourceSpec& source = state.sources[index];
  // selectCapable is optional, and comparing with true makes an unset value count as not
  // selectable.
  if (!source.enabled || source.selectCapable != true) return false;
  // Keeps out the character palette, which is enabled and selectable but of another category.
  if (source.category != kTISCategoryKeyboardInputSource) return false;
  // The method has to be enabled but need not be selectable itself: the 2-Set Korean mode can be
  // chosen although its method has selectCapable false.
  return !source.inputMethod || isEnabledSource(state, *source.inputMethod);
}

DesktopState defaultDesktop() {
  DesktopState state;
  state.sources = {
      keyboardSource("com.apple.keylayout.ABC", "ABC", {"en"}, true, kTISTypeKeyboardLayout),
      keyboardSource("com.apple.inputmethod.Korean", "Korean", {"ko"}, false,
                     kTISTypeKeyboardInputMethodWithoutModes),
      inputMode("com.apple.inputmethod.Korean.2SetKorean", "2-Set Korean", {"ko"},
                "com.apple.inputmethod.Korean"),
      keyboardSource("com.apple.inputmethod.Kotoeri.RomajiTyping.Japanese", "Romaji", {"ja"}, true,
                     kTISTypeKeyboardInputMode),
      keyboardSource("com.apple.inputmethod.SCIM.ITABC", "Pinyin - Simplified", {"zh-Hans"}, true,
                     kTISTypeKeyboardInputMode),
      keyboardSource("com.apple.inputmethod.VietnameseIM.VietnameseSimpleTelex", "Simple Telex",
                     {"vi"}, true, kTISTypeKeyboardInputMode),
      keyboardSource("com.apple.keylayout.British", "British", {"en"}, true,
                     kTISTypeKeyboardLayout),
      SourceSpec{"com.apple.CharacterPaletteIM", std::vector<std::string>{}, true,
                 kTISCategoryPaletteInputSource, kTISTypeCharacterPalette, true, "Emoji & Symbols"},
      keyboardSource("com.apple.keylayout.US", "U.S.", {"en"}, true, kTISTypeKeyboardLayout, false),
  };
  // Points at the ABC layout by position, so a source put before it in the list would become the
  // current one.
  state.currentIndex = 0;
  // Reaches from y 25 to 900. The frontmost process id is left unset, which application_test.cpp
  // expects of a fresh desktop.
  state.mainScreen = Rect{0, 25, 1440, 875};
  return state;
}

const char* behaviourName(FocusBehaviour behaviour) {
  for (const auto& entry : kFocusBehaviours)
    if (entry.behaviour == behaviour) return entry.stateName;
  return "accept";
}

// Needs an exact match. For an unknown name it gives nothing, and parseState() then refuses the
// whole state.
std::optional<FocusBehaviour> behaviourFromName(const std::string& name) {
  for (const auto& entry : kFocusBehaviours)
    if (name == entry.stateName) return entry.behaviour;
  return std::nullopt;
}

const char* activationName(Activation activation) {
  for (const auto& entry : kActivations)
    if (entry.activation == activation) return entry.name;
  return "granted";
}

std::optional<Activation> activationFromName(const std::string& name) {
  for (const auto& entry : kActivations)
    if (name == entry.name) return entry.activation;
  return std::nullopt;
}

json sourceToJson(const SourceSpec& source) {
  // Unset fields are left out and not written as null; optionalField() reads both alike, so a
  // source comes back as it was.
  json object = json::object();
  if (source.id) object["id"] = *source.id;
  if (source.languages) object["languages"] = *source.languages;
  if (source.selectCapable) object["selectCapable"] = *source.selectCapable;
  if (source.category) object["category"] = *source.category;
  if (source.type) object["type"] = *source.type;
  if (source.localizedName) object["localizedName"] = *source.localizedName;
  if (source.inputMethod) object["inputMethod"] = *source.inputMethod;
  object["enabled"] = source.enabled;
  return object;
}

std::optional<SourceSpec> sourceFromJson(const json& object) {
  try {
    if (!object.is_object()) return std::nullopt;
    SourceSpec source;
    source.id = optionalField<std::string>(object, "id");
    source.languages = optionalField<std::vector<std::string>>(object, "languages");
    source.selectCapable = optionalField<bool>(object, "selectCapable");
    source.category = optionalField<std::string>(object, "category");
    source.type = optionalField<std::string>(object, "type");
    // A source that does not say whether it is enabled counts as enabled.
    source.enabled = optionalField<bool>(object, "enabled").value_or(true);
    source.localizedName = optionalField<std::string>(object, "localizedName");
    source.inputMethod = optionalField<std::string>(object, "inputMethod");
    return source;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

json toJson(const DesktopState& state) {
  json sources = json::array();
  for (const auto& source : state.sources) sources.push_back(sourceToJson(source));
  // The keys have to stay in step with those parseState() reads. Unset values are written as null,
  // which it takes as absent.
  json object = {
      {"sources", sources},
      {"currentIndex", state.currentIndex ? json(*state.currentIndex) : json(nullptr)},
      {"focusedApp",
       {{"behaviour", behaviourName(state.focusedApp.behaviour)},
        {"pid", state.focusedApp.pid},
        {"errorValue", state.focusedApp.errorValue},
        {"delayMs", state.focusedApp.delayMs}}},
      {"missingFunction", state.missingFunction ? json(*state.missingFunction) : json(nullptr)},
      {"mainScreen", state.mainScreen ? rectToJson(*state.mainScreen) : json(nullptr)},
      {"frontmostPid", state.frontmostPid ? json(*state.frontmostPid) : json(nullptr)},
      {"activation", activationName(state.activation)},
      {"pendingSwitch", state.pendingSwitch ? json{{"id", state.pendingSwitch->id},
                                                   {"dueMs", state.pendingSwitch->dueMs}}
                                            : json(nullptr)},
      {"serviceStopped", state.serviceStopped},
      {"heldSelections", state.heldSelections},
  };
  return object;
}

// Unlike stateFromText(), gives nothing for a bad state, so the caller can tell it from the
// default desktop.
std::optional<DesktopState> desktopFromJson(const json& object) {
  try {
    return parseState(object);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::shared_ptr<const Snapshot> readState() {
  auto snapshot = cachedState();
  const auto& pending = snapshot->state.pendingSwitch;
  if (pending && pending->dueMs <= wallClockMs()) {
    // The change asks for nothing itself: updateState() applies the due switch on its way, writes
    // it and posts the notification. If another process got there first, the switch is already
    // gone once the lock is held. The snapshot is then fetched again, as the old one still shows
    // the switch pending.
    updateState([](DesktopState&) { return false; });
    snapshot = cachedState();
  }
  return snapshot;
}

// Returns what the change function returned, not whether the file was written. That function must
// return true if it altered the state: after false its edits are written only when a switch was
// due or the file was missing. It runs with the lock held.
bool updateState(const std::function<bool(DesktopState&)>& change) {
  if (!ensureDesktopDirectory()) return false;
  DesktopState before, after;
  bool changed = false;
  {
    StateLock lock;
    // Read from the file and not from the cache, since another process may have written up to the
    // moment the lock was gained.
    before = stateFromText(readFile(statePath()));
    after = before;
    bool switched = applyDueSwitch(after);
    changed = change(after);
    if (changed || switched || ::access(statePath().c_str(), F_OK) != 0) writeState(after);
  }
  // Posted with the lock released, so a receiver that reads or updates the state in answer does
  // not wait for this call. The comparison starts from before the due switch, so a delayed
  // selection is announced too.
  if (currentId(before) != currentId(after))
    postNotification(DistributedNotification::kTISNotifySelectedKeyboardInputSourceChanged);
  if (enabledSet(before) != enabledSet(after))
    postNotification(DistributedNotification::kTISNotifyEnabledKeyboardInputSourcesChanged);
  return changed;
}

namespace {
// Counted in this process alone; it is not part of the shared state.
uint64_t unansweredCalls = 0;
}  // namespace

void countUnansweredCall() { ++unansweredCalls; }
uint64_t unansweredCallCount() { return unansweredCalls; }

bool holdWhileStopped(const std::string& id) {
  // A first look that spares the lock and the file read while the service runs. The answer is
  // asked for again under the lock, because the service may have been started in between.
  if (!readState()->state.serviceStopped) return false;
  bool held = false;
  updateState([&](DesktopState& state) {
    held = state.serviceStopped;
    // Ids are kept in the order of the calls, repeats included.
    if (held) state.heldSelections.push_back(id);
    return held;
  });
  if (held) countUnansweredCall();
  return held;
}

void removeState() {
  if (!ensureDesktopDirectory()) return;
  // Keeps the removal from falling between another process's read and its rename, which would
  // bring the old state back. The next read finds no file and seeds a default one.
  StateLock lock;
  ::unlink(statePath().c_str());
}

}  // namespace platform::sim
