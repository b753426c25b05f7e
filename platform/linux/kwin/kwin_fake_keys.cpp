// Presses and releases keys through KWin's fake input (the Wayland protocol
// org_kde_kwin_fake_input, as remote-input tools use it): KWin takes them as
// keys of its own keyboard, so they go through the current layout to the
// focused window, Wayland or Xwayland, as a user's keys do. For the tests of
// a private KWin session, which has no keyboard of its own.
//
//   kwin-fake-keys CODE...   (Linux input key codes: 21 is the key Y of a
//                             US keyboard, which types "z" on a German one)
//
// Exits 0 once KWin has taken every key, 1 when it could not be reached or
// offers no fake input (a KWin that checks which programs may use it lists
// this one nowhere; the test session turns that check off).

#include <wayland-client.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "fake-input-client-protocol.h"

namespace {

struct Globals {
  org_kde_kwin_fake_input* fakeInput = nullptr;
};

void announce(void* data, wl_registry* registry, uint32_t name, const char* interface,
              uint32_t version) {
  auto* globals = static_cast<Globals*>(data);
  if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0 && version >= 4) {
    globals->fakeInput = static_cast<org_kde_kwin_fake_input*>(
        wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 4));
  }
}

void withdraw(void*, wl_registry*, uint32_t) {}

const wl_registry_listener kRegistryListener = {announce, withdraw};

struct DisplayClose {
  void operator()(wl_display* display) const noexcept { wl_display_disconnect(display); }
};

// The key's state as the protocol (and evdev) numbers it.
constexpr uint32_t kReleased = 0;
constexpr uint32_t kPressed = 1;

}  // namespace

int main(int argc, char** argv) {
  std::unique_ptr<wl_display, DisplayClose> display(wl_display_connect(nullptr));
  if (!display) {
    std::fprintf(stderr, "kwin-fake-keys: no Wayland display\n");
    return 1;
  }
  Globals globals;
  wl_registry* registry = wl_display_get_registry(display.get());
  wl_registry_add_listener(registry, &kRegistryListener, &globals);
  wl_display_roundtrip(display.get());
  if (globals.fakeInput == nullptr) {
    std::fprintf(stderr, "kwin-fake-keys: the compositor offers no fake input (version 4)\n");
    return 1;
  }
  org_kde_kwin_fake_input_authenticate(globals.fakeInput, "zorvel tests", "typing test keys");
  for (int i = 1; i < argc; ++i) {
    uint32_t code = static_cast<uint32_t>(std::strtoul(argv[i], nullptr, 10));
    org_kde_kwin_fake_input_keyboard_key(globals.fakeInput, code, kPressed);
    org_kde_kwin_fake_input_keyboard_key(globals.fakeInput, code, kReleased);
    // One key at a time reaches the client, as typed.
    if (wl_display_roundtrip(display.get()) < 0) return 1;
  }
  org_kde_kwin_fake_input_destroy(globals.fakeInput);
  wl_registry_destroy(registry);
  return wl_display_roundtrip(display.get()) < 0 ? 1 : 0;
}
