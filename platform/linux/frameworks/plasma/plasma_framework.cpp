// Plasma's own keyboard layouts, for a user without an input method: the
// layouts the user listed (kxkbrc) are the sources, getLayout/setLayout read
// and switch them by their place in the list, and layoutChanged and
// layoutListChanged tell of changes, so nothing polls.
//
// KWin serves them on Wayland, kded's keyboard module on X11; either only
// while the user has two layouts or more. Discovery asks for them last:
// where Fcitx5 runs it stays the framework, since Fcitx5 keeps the layouts
// of its own input-method group ("keyboard-us", "keyboard-de") and switches
// them itself, and Plasma's list is then only what Fcitx5 falls back to.
//
// A layout types Latin or other letters but is never an input method: the
// Korean layout ("kr") types Latin letters and a Hangul key, not Hangul.

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <utility>

#include "platform/linux/dbus/dbus.h"
#include "platform/linux/frameworks/input_method_framework.h"
#include "platform/linux/frameworks/plasma/plasma_layouts.h"
#include "platform/linux/xdg.h"

namespace platform::linux_backend {

std::string plasmaLayoutName(const std::string& layout, const std::string& variant) {
  return variant.empty() ? layout : layout + "(" + variant + ")";
}

// XKB names most layouts by country, and the host tells English from other
// layouts by language.
std::string languageOfXkbLayout(const std::string& layout) {
  static const std::map<std::string, std::string> kLanguages = {
      {"us", "en"}, {"gb", "en"}, {"au", "en"}, {"kr", "ko"}, {"jp", "ja"}, {"cn", "zh"},
      {"tw", "zh"}, {"vn", "vi"}, {"de", "de"}, {"at", "de"}, {"fr", "fr"}, {"es", "es"},
      {"it", "it"}, {"ru", "ru"}, {"ua", "uk"}, {"pl", "pl"}, {"pt", "pt"}, {"br", "pt"},
      {"nl", "nl"}, {"se", "sv"}, {"no", "nb"}, {"dk", "da"}, {"fi", "fi"}, {"cz", "cs"},
      {"gr", "el"}, {"tr", "tr"}, {"il", "he"}, {"th", "th"}};
  auto found = kLanguages.find(layout);
  return found != kLanguages.end() ? found->second : "";
}

namespace {

std::vector<std::string> splitAtCommas(const std::string& text) {
  std::vector<std::string> parts;
  std::istringstream stream(text);
  for (std::string part; std::getline(stream, part, ',');) parts.push_back(part);
  if (!text.empty() && text.back() == ',') parts.emplace_back();
  return parts;
}

// The variants the user chose, from ~/.config/kxkbrc ([Layout] VariantList,
// beside LayoutList), when its layouts are `layouts` in the same order: KWin
// (5.27) lists every layout with an empty variant and tells a variant only
// by its display name ("German (no dead keys)"). Empty when the file says
// otherwise or nothing.
std::vector<std::string> userVariants(const std::vector<std::string>& layouts) {
  std::string folder = userConfigDirectory();
  if (folder.empty()) return {};
  std::ifstream file(folder + "/kxkbrc");
  std::string line, group, layoutList, variantList;
  while (std::getline(file, line)) {
    if (!line.empty() && line.front() == '[') {
      group = line;
    } else if (group == "[Layout]" && line.rfind("LayoutList=", 0) == 0) {
      layoutList = line.substr(11);
    } else if (group == "[Layout]" && line.rfind("VariantList=", 0) == 0) {
      variantList = line.substr(12);
    }
  }
  if (splitAtCommas(layoutList) != layouts) return {};
  std::vector<std::string> variants = splitAtCommas(variantList);
  variants.resize(layouts.size());
  return variants;
}

}  // namespace

std::optional<std::vector<InputMethod>> readPlasmaLayouts(DBusMessage* reply) {
  if (reply == nullptr) return std::nullopt;
  dbus::Reader reader(reply);
  std::optional<dbus::Reader> array = reader.enter();
  if (!array) return std::nullopt;
  std::vector<std::string> layouts, variants, displayNames;
  while (!array->atEnd()) {
    std::optional<dbus::Reader> fields = array->enter();
    if (!fields) return std::nullopt;
    std::optional<std::string> layout = fields->readString();
    std::optional<std::string> variant = fields->readString();
    std::optional<std::string> displayName = fields->readString();
    if (!layout || !variant || !displayName || layout->empty()) return std::nullopt;
    layouts.push_back(std::move(*layout));
    variants.push_back(std::move(*variant));
    displayNames.push_back(std::move(*displayName));
  }
  std::vector<std::string> chosen;
  for (size_t i = 0; i < layouts.size(); ++i) {
    if (!variants[i].empty()) continue;
    if (chosen.empty()) chosen = userVariants(layouts);
    if (chosen.empty()) break;
    variants[i] = chosen[i];
  }
  std::vector<InputMethod> methods;
  std::set<std::string> names;
  for (size_t i = 0; i < layouts.size(); ++i) {
    InputMethod method;
    method.name = plasmaLayoutName(layouts[i], variants[i]);
    // The same layout twice (where the variants stay unknown): the later
    // one is named by its place in the list too, "de#4", so that each
    // identifier selects one layout.
    if (!names.insert(method.name).second) {
      method.name += '#';
      method.name += std::to_string(i + 1);
    }
    method.language = languageOfXkbLayout(layouts[i]);
    method.isKeyboardLayout = true;
    method.displayName = std::move(displayNames[i]);
    methods.push_back(std::move(method));
  }
  return methods;
}

namespace {

dbus::Message layoutsCall(const char* method) {
  return dbus::methodCall(kPlasmaKeyboardName, kPlasmaLayoutsPath, kPlasmaLayoutsInterface, method);
}

class PlasmaFramework final : public InputMethodFramework {
 public:
  explicit PlasmaFramework(std::unique_ptr<dbus::Connection> bus) : bus_(std::move(bus)) {
    bus_->setLostHandler([this] { lose(); });
    // Held for the framework's lifetime: KWin or kded going away (the last
    // layout but one removed, or the compositor gone) is the framework's loss.
    ownerChanged_ =
        bus_->subscribeNameOwnerChanged(kPlasmaKeyboardName, [this](const std::string& owner) {
          if (owner != owner_) lose();
        });
  }

  bool findOwner() {
    owner_ = bus_->nameOwner(kPlasmaKeyboardName).value_or("");
    return !owner_.empty();
  }

  ~PlasmaFramework() override = default;

  FrameworkKind kind() const override { return FrameworkKind::plasma; }

  bool isAlive() const override { return !lost_ && bus_->isConnected(); }

  std::optional<std::vector<InputMethod>> enabledInputMethods() override {
    if (layouts_ && cacheHolds()) return layouts_;
    std::optional<std::vector<InputMethod>> layouts = readLayouts();
    if (observed()) layouts_ = layouts;
    return layouts;
  }

  // Plasma switches only among the user's layouts.
  std::optional<std::vector<InputMethod>> installedInputMethods() override {
    return enabledInputMethods();
  }

  // The list and the index in one round trip; while observed, from what
  // the signals keep.
  std::optional<InputMethod> currentInputMethod() override {
    if (layouts_ && currentIndex_ && cacheHolds()) return layoutAt(*layouts_, *currentIndex_);
    std::vector<dbus::Message> requests;
    requests.push_back(layoutsCall("getLayoutsList"));
    requests.push_back(layoutsCall("getLayout"));
    if (lost_) return std::nullopt;
    std::vector<dbus::Message> replies = bus_->callPipelined(std::move(requests));
    if (replies.size() != 2 || !replies[0] || !replies[1]) return std::nullopt;
    std::optional<std::vector<InputMethod>> layouts = readPlasmaLayouts(replies[0].get());
    std::optional<uint32_t> index = dbus::Reader(replies[1].get()).readUint32();
    if (!layouts || !index) return std::nullopt;
    if (observed()) {
      layouts_ = layouts;
      currentIndex_ = index;
    }
    return layoutAt(*layouts, *index);
  }

  // setLayout answers false for a place the list does not have (KWin) or
  // wraps it (kded): the place is looked up here, in the list read now.
  bool selectInputMethod(const std::string& name) override {
    std::optional<std::vector<InputMethod>> layouts = enabledInputMethods();
    if (!layouts) return false;
    std::optional<uint32_t> index;
    for (uint32_t i = 0; i < layouts->size(); ++i) {
      if ((*layouts)[i].name == name) index = i;
    }
    if (!index) return false;
    dbus::Message request = layoutsCall("setLayout");
    dbus_uint32_t value = *index;
    if (!request ||
        !dbus_message_append_args(request.get(), DBUS_TYPE_UINT32, &value, DBUS_TYPE_INVALID))
      return false;
    currentIndex_.reset();
    if (lost_) return false;
    dbus::Message reply = bus_->callDelivering(std::move(request));
    return reply && dbus::Reader(reply.get()).readBool().value_or(false);
  }

  Registration observe(std::function<void(FrameworkChange)> handler) override {
    return observers_.add(std::move(handler));
  }

 private:
  static std::optional<InputMethod> layoutAt(const std::vector<InputMethod>& layouts,
                                             uint32_t index) {
    if (index >= layouts.size()) return std::nullopt;
    return layouts[index];
  }

  std::optional<std::vector<InputMethod>> readLayouts() {
    if (lost_) return std::nullopt;
    dbus::Message reply = bus_->call(layoutsCall("getLayoutsList"));
    return readPlasmaLayouts(reply.get());
  }

  // Known and current: observed, and no message waits that the main loop
  // has not handled yet.
  bool cacheHolds() { return observed() && bus_->isIdle(); }

  bool observed() const { return layoutChanged_ && listChanged_ && !lost_; }

  void forget() {
    layouts_.reset();
    currentIndex_.reset();
  }

  void lose() {
    if (lost_) return;
    lost_ = true;
    forget();
    observers_.notifyBoth();
  }

  void subscribe() {
    forget();
    layoutChanged_ = bus_->subscribeFrom(owner_, kPlasmaLayoutsInterface, "layoutChanged",
                                         [this](DBusMessage* signal) {
                                           currentIndex_ = dbus::Reader(signal).readUint32();
                                           observers_.notify(FrameworkChange::currentInputMethod);
                                         });
    listChanged_ = bus_->subscribeFrom(owner_, kPlasmaLayoutsInterface, "layoutListChanged",
                                       [this](DBusMessage*) {
                                         forget();
                                         observers_.notify(FrameworkChange::enabledInputMethods);
                                       });
    layouts_ = readLayouts();
  }

  void unsubscribe() {
    layoutChanged_.reset();
    listChanged_.reset();
    forget();
  }

  std::unique_ptr<dbus::Connection> bus_;
  std::string owner_;
  bool lost_ = false;
  FrameworkObserverSet observers_{[this] { subscribe(); }, [this] { unsubscribe(); }};
  Registration ownerChanged_;
  Registration layoutChanged_;
  Registration listChanged_;
  // What the signals keep known while observed; empty when unknown.
  std::optional<std::vector<InputMethod>> layouts_;
  std::optional<uint32_t> currentIndex_;
};

}  // namespace

std::unique_ptr<InputMethodFramework> openPlasmaFramework(
    std::unique_ptr<dbus::Connection> sessionBus) {
  auto framework = std::make_unique<PlasmaFramework>(std::move(sessionBus));
  // Asked again now that its loss would be heard.
  if (!framework->findOwner()) return nullptr;
  return framework;
}

}  // namespace platform::linux_backend
