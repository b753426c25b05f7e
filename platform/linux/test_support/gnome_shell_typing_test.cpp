// What the keys type after a switch on GNOME, inside a private GNOME Shell
// session (scripts/im-session gnome): a GTK window with one entry has the
// focus, keys come from a virtual keyboard of the shell (Clutter's, as a
// keyboard the user plugged in), and the entry's text is read back. An
// engine that keeps a mode of its own (a Korean engine's Hangul and Latin
// modes, a Japanese engine's kana and direct input) types what the
// source selected names, after `zorvel`, after the browser host's "set", and
// after the user's own toggle, which the host reports as the user's.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "host/host_program_test_support.h"
#include "platform/application.h"
#include "platform/linux/dbus/dbus.h"
#include "platform/linux/test_support/gnome_shell_eval.h"
#include "testing/desktop_driver.h"
#include "testing/programs.h"

namespace {

namespace dbus = platform::linux_backend::dbus;

// Keyvals (X11 keysyms) beyond the printable ASCII ones, which are their
// own code points.
constexpr unsigned kReturn = 0xff0d;
constexpr unsigned kHangul = 0xff31;
constexpr unsigned kShiftL = 0xffe1;

// What to type for a source and the text it must leave in the entry. The
// last key commits what an engine still composes (space, Return).
struct Typing {
  std::string keys;  // ASCII; '\n' is Return
  std::string text;
};

// Every source the session can list, as the engines type them. A source the
// extension lists that this table lacks fails the round-trip test.
const std::map<std::string, Typing>& typingBySource() {
  static const std::map<std::string, Typing> table = {
      {"xkb:us::eng", {"abc", "abc"}},
      {"hangul", {"gksrmf ", "한글 "}},
      {"hangul@latin", {"gksrmf", "gksrmf"}},
      {"anthy", {"ka\n", "か"}},
      {"anthy@latin", {"ka", "ka"}},
      {"anthy@katakana", {"ka\n", "カ"}},
      {"anthy@halfwidth-katakana", {"ka\n", "ｶ"}},
      {"anthy@wide-latin", {"ka\n", "ｋａ"}},
      {"mozc-jp", {"ka\n", "か"}},
      {"mozc-jp@latin", {"ka", "ka"}},
      {"mozc-jp@katakana", {"ka\n", "カ"}},
      {"mozc-jp@halfwidth-katakana", {"ka\n", "ｶ"}},
      {"mozc-jp@halfwidth-latin", {"ka\n", "ka"}},
      {"mozc-jp@wide-latin", {"ka\n", "ｋａ"}},
      {"libpinyin", {"ni ", "你"}},
      {"libpinyin@latin", {"ni", "ni"}},
      {"Unikey", {"vieejt ", "việt "}},
  };
  return table;
}

bool inGnomeSession() {
  const char* framework = std::getenv("IM_SESSION_FRAMEWORK");
  return framework != nullptr && std::string(framework) == "gnome";
}

bool ciRun() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

bool canShowWindows() {
  return std::system(
             "/usr/bin/python3 -c 'import gi; gi.require_version(\"Gtk\", \"3.0\")' "
             "2>/dev/null") == 0;
}

// The session's sources as the extension lists them (`zorvel --list`'s first
// column, the current one marked).
std::vector<std::string> listedSources(const std::string& zorvel) {
  std::vector<std::string> ids;
  std::istringstream lines(testing_support::run(zorvel, {"--list"}).out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("* ", 0) == 0 || line.rfind("  ", 0) == 0) line = line.substr(2);
    std::string id = line.substr(0, line.find('\t'));
    if (!id.empty()) ids.push_back(id);
  }
  return ids;
}

bool listed(const std::vector<std::string>& ids, const std::string& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// A GTK 3 window with one text entry, focused, on the shell's Wayland
// display, which uses the shell's input method as any GNOME application
// does. Whenever the entry changes it writes the number of the last line it
// read on its standard input and the entry's text to `textPath`; each line
// it reads empties the entry.
class EntryWindow {
 public:
  explicit EntryWindow(const std::string& textPath)
      : path_(textPath),
        child_("/usr/bin/env",
               {"GDK_BACKEND=wayland", "/usr/bin/python3", "-c", kProgram, textPath}) {}

  pid_t pid() const { return child_.pid(); }

  // The entry's text, once the window has emptied it for the last clear().
  std::string text() const {
    std::string content = read();
    size_t newline = content.find('\n');
    if (newline == std::string::npos || content.substr(0, newline) != std::to_string(cleared_))
      return "(not emptied yet)";
    return content.substr(newline + 1);
  }

  bool clear() {
    child_.write("\n");
    ++cleared_;
    return testing_support::eventually([&] { return text().empty(); });
  }

 private:
  std::string read() const {
    std::ifstream file(path_, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
  }

  static constexpr const char* kProgram =
      "import gi, os, sys\n"
      "gi.require_version('Gtk', '3.0')\n"
      "from gi.repository import GLib, Gtk\n"
      "path = sys.argv[1]\n"
      "cleared = 0\n"
      "def save(entry):\n"
      "    with open(path + '.new', 'w', encoding='utf-8') as f:\n"
      "        f.write('%d\\n%s' % (cleared, entry.get_text()))\n"
      "    os.replace(path + '.new', path)\n"
      "def command(channel, condition):\n"
      "    global cleared\n"
      "    if not sys.stdin.readline():\n"
      "        Gtk.main_quit()\n"
      "        return False\n"
      "    cleared += 1\n"
      "    entry.set_text('')\n"
      "    save(entry)\n"
      "    return True\n"
      "window = Gtk.Window(title='zorvel typing test')\n"
      "entry = Gtk.Entry()\n"
      "window.add(entry)\n"
      "entry.connect('changed', save)\n"
      "window.connect('destroy', Gtk.main_quit)\n"
      "GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, command)\n"
      "save(entry)\n"
      "window.show_all()\n"
      "window.present()\n"
      "entry.grab_focus()\n"
      "Gtk.main()\n";

  std::string path_;
  testing_support::Child child_;
  int cleared_ = 0;
};

// A keyboard of the shell's own, made through org.gnome.Shell.Eval (the
// session's shell runs with --unsafe-mode): the keys reach the focused
// window as a plugged-in keyboard's do, through the shell's input method.
class VirtualKeyboard {
 public:
  VirtualKeyboard() : bus_(dbus::Connection::openSessionBus()) {}

  // Presses and releases each key in turn; `held` is held down meanwhile.
  bool press(const std::vector<unsigned>& keyvals, std::optional<unsigned> held = std::nullopt) {
    std::string code =
        "(() => { const C = imports.gi.Clutter; if (!globalThis.zorvelTestKeyboard) "
        "globalThis.zorvelTestKeyboard = C.get_default_backend().get_default_seat()"
        ".create_virtual_device(C.InputDeviceType.KEYBOARD_DEVICE); "
        "const k = globalThis.zorvelTestKeyboard; "
        "const t = () => imports.gi.GLib.get_monotonic_time(); ";
    if (held) code += "k.notify_keyval(t(), " + std::to_string(*held) + ", C.KeyState.PRESSED); ";
    for (unsigned keyval : keyvals) {
      code += "k.notify_keyval(t(), " + std::to_string(keyval) + ", C.KeyState.PRESSED); ";
      code += "k.notify_keyval(t(), " + std::to_string(keyval) + ", C.KeyState.RELEASED); ";
    }
    if (held) code += "k.notify_keyval(t(), " + std::to_string(*held) + ", C.KeyState.RELEASED); ";
    code += "return true; })()";
    return eval(code);
  }

  // Types ASCII text key by key ('\n' is Return): one call per key, so that
  // the input method has taken each before the next comes.
  bool type(const std::string& keys) {
    for (char key : keys) {
      unsigned keyval = key == '\n' ? kReturn : static_cast<unsigned char>(key);
      if (!press({keyval})) return false;
    }
    return true;
  }

 private:
  bool eval(const std::string& code) {
    dbus::Message request =
        dbus::methodCall("org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell", "Eval");
    if (!bus_ || !request || !dbus::appendString(request.get(), code)) return false;
    dbus::Message reply = bus_->call(std::move(request), 5000);
    if (!reply) return false;
    return dbus::Reader(reply.get()).readBool() == true;
  }

  std::unique_ptr<dbus::Connection> bus_;
};

class GnomeShellTyping : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!inGnomeSession()) GTEST_SKIP() << "needs scripts/im-session gnome";
    if (!canShowWindows()) {
      if (ciRun()) FAIL() << "python3-gi and GTK 3 are missing (scripts/install-deps --tests)";
      GTEST_SKIP() << "needs python3-gi and GTK 3 (scripts/install-deps --tests)";
    }
    driver_ = testing_support::makeDesktopDriver();
    window_ = std::make_unique<EntryWindow>(home_.path() + "/entry.txt");
    ASSERT_TRUE(testing_support::eventually(
        [&] { return platform::frontmostApplicationPid() == window_->pid(); },
        std::chrono::seconds(20)))
        << "the window has the focus";
    // The first key a new window gets can be lost while the shell's input
    // method takes it on: keys until one arrives.
    ASSERT_TRUE(driver_->selectAsUser(driver_->englishLayout()));
    bool arrived = false;
    for (int i = 0; i < 5 && !arrived; ++i) {
      ASSERT_TRUE(keyboard_.type("x"));
      arrived = testing_support::eventually([&] { return !window_->text().empty(); },
                                            std::chrono::seconds(2));
    }
    ASSERT_TRUE(arrived) << "no key reached the window";
  }

  // Types the source's keys into the empty entry; the text that arrived.
  std::string typeFor(const std::string& id) {
    const Typing& typing = typingBySource().at(id);
    if (!window_->clear()) return "(the entry was not emptied)";
    if (!keyboard_.type(typing.keys)) return "(the shell took no keys)";
    testing_support::eventually([&] { return window_->text() == typing.text; });
    return window_->text();
  }

  // Checks what the source types; fails for a source the table lacks.
  void expectTypes(const std::string& id) {
    auto typing = typingBySource().find(id);
    ASSERT_NE(typing, typingBySource().end()) << id << " is not in the typing table";
    EXPECT_EQ(typeFor(id), typing->second.text) << id;
  }

  testing_support::TempHome home_;
  const std::string zorvel_ = testing_support::programPath("zorvel");
  std::unique_ptr<testing_support::DesktopDriver> driver_;
  std::unique_ptr<EntryWindow> window_;
  VirtualKeyboard keyboard_;
};

TEST_F(GnomeShellTyping, AfterZorvelTheKeysTypeTheSourcesScript) {
  const std::vector<std::string> ids = listedSources(zorvel_);
  // Twice each, and a source after itself: a second switch to an engine
  // that is already current still gives the mode it names.
  const std::vector<std::string> order = {"hangul", "hangul",       "xkb:us::eng",
                                          "hangul", "hangul@latin", "hangul"};
  for (const auto& id : order) {
    SCOPED_TRACE("zorvel " + id);
    ASSERT_EQ(testing_support::run(zorvel_, {id}).out, "");
    expectTypes(id);
  }
  // Japanese, Chinese and Vietnamese where the session has their engines.
  for (const char* id :
       {"anthy", "anthy@latin", "anthy", "libpinyin", "libpinyin@latin", "libpinyin", "Unikey"}) {
    SCOPED_TRACE(std::string("zorvel ") + id);
    if (!listed(ids, id)) {
      // The test dependencies install them all (scripts/install-deps --tests).
      EXPECT_FALSE(ciRun()) << id << " is missing from the session";
      continue;
    }
    ASSERT_EQ(testing_support::run(zorvel_, {id}).out, "");
    expectTypes(id);
  }
}

// The invariant editor plugins rely on: the source read is the source
// selected, and selecting what was read changes nothing the keys type.
TEST_F(GnomeShellTyping, ReadingAndSelectingRoundTripOverEverySource) {
  const std::vector<std::string> ids = listedSources(zorvel_);
  ASSERT_TRUE(listed(ids, "hangul@latin")) << "the Korean engine's Latin mode is listed";
  for (const auto& id : ids) {
    SCOPED_TRACE(id);
    ASSERT_EQ(testing_support::run(zorvel_, {id}).out, "");
    std::string read = testing_support::run(zorvel_, {}).out;
    EXPECT_EQ(read, id + "\n");
    if (!read.empty()) read.pop_back();
    EXPECT_EQ(testing_support::run(zorvel_, {read}).out, "");
    EXPECT_EQ(testing_support::run(zorvel_, {}).out, id + "\n");
    EXPECT_EQ(driver_->currentId(), id);
    expectTypes(id);
  }
}

// The browser host's "set": Hangul for "ko", the English layout for "en".
TEST_F(GnomeShellTyping, TheHostsSetTypesTheLanguageAsked) {
  std::filesystem::create_directories(home_.path() + "/Library/Logs");
  host::test_support::Host host;
  host.waitUntilReady();
  struct Step {
    std::string lang, source;
  };
  int id = 0;
  for (const Step& step :
       std::vector<Step>{{"ko", "hangul"}, {"en", "xkb:us::eng"}, {"ko", "hangul"}}) {
    SCOPED_TRACE("set " + step.lang);
    host.request({{"cmd", "set"}, {"lang", step.lang}, {"id", ++id}});
    std::map<std::string, nlohmann::json> messages = host.readTwoMessages();
    EXPECT_EQ(messages["set"].value("ok", false), true) << messages["set"].dump();
    EXPECT_EQ(messages["changed"].value("lang", ""), step.lang) << messages["changed"].dump();
    EXPECT_EQ(messages["changed"].value("byUser", true), false) << messages["changed"].dump();
    EXPECT_EQ(driver_->currentId(), step.source);
    expectTypes(step.source);
  }
}

// A user whose sources hold no English layout gets English from the Korean
// engine's Latin mode.
TEST_F(GnomeShellTyping, WithoutAnEnglishLayoutTheHostsEnglishIsTheLatinMode) {
  std::filesystem::create_directories(home_.path() + "/Library/Logs");
  ASSERT_TRUE(driver_->setEnabled(driver_->englishLayout(), false));
  ASSERT_TRUE(testing_support::eventually(
      [&] { return !listed(listedSources(zorvel_), driver_->englishLayout()); }));
  host::test_support::Host host;
  host.waitUntilReady();
  int id = 0;
  for (const auto& [lang, source] : std::vector<std::pair<std::string, std::string>>{
           {"ko", "hangul"}, {"en", "hangul@latin"}, {"ko", "hangul"}}) {
    SCOPED_TRACE("set " + lang);
    host.request({{"cmd", "set"}, {"lang", lang}, {"id", ++id}});
    nlohmann::json reply = nlohmann::json::object();
    // The reply, after any "changed" of this step or the one before.
    for (int i = 0; i < 3 && reply.is_object() && reply.value("type", "") != "set"; ++i)
      reply = host.readMessage();
    ASSERT_TRUE(reply.is_object()) << "the host said nothing more";
    EXPECT_EQ(reply.value("ok", false), true) << reply.dump();
    EXPECT_TRUE(testing_support::eventually([&] { return driver_->currentId() == source; }))
        << driver_->currentId();
    expectTypes(source);
  }
}

// The user's own toggle of the Korean engine's mode (the Hangul key,
// Shift+Space) changes what the keys type, and the host reports it as a
// change of language by the user.
TEST_F(GnomeShellTyping, TheUsersToggleIsAChangeByTheUser) {
  std::filesystem::create_directories(home_.path() + "/Library/Logs");
  ASSERT_EQ(testing_support::run(zorvel_, {"hangul"}).out, "");
  host::test_support::Host host;
  host.waitUntilReady();
  struct Toggle {
    const char* how;
    std::vector<unsigned> keys;
    std::optional<unsigned> held;
    std::string lang, source;
  };
  const std::vector<Toggle> toggles = {
      {"Hangul key", {kHangul}, std::nullopt, "en", "hangul@latin"},
      {"Hangul key", {kHangul}, std::nullopt, "ko", "hangul"},
      {"Shift+Space", {' '}, kShiftL, "en", "hangul@latin"},
      {"Shift+Space", {' '}, kShiftL, "ko", "hangul"},
  };
  for (const auto& toggle : toggles) {
    SCOPED_TRACE(std::string(toggle.how) + " to " + toggle.lang);
    ASSERT_TRUE(window_->clear());
    ASSERT_TRUE(keyboard_.press(toggle.keys, toggle.held));
    nlohmann::json changed = host.readMessage();
    EXPECT_EQ(changed.value("type", ""), "changed") << changed.dump();
    EXPECT_EQ(changed.value("lang", ""), toggle.lang) << changed.dump();
    EXPECT_EQ(changed.value("byUser", false), true) << changed.dump();
    EXPECT_EQ(changed.value("browserFront", true), false) << changed.dump();
    EXPECT_EQ(testing_support::run(zorvel_, {}).out, toggle.source + "\n");
    expectTypes(toggle.source);
  }
}

}  // namespace
