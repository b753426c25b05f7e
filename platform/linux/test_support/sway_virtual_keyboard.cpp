// A keyboard for the tests of a private headless sway session, which has
// none until a client makes one: a virtual keyboard (the Wayland protocol
// zwp_virtual_keyboard_manager_v1) with the session's layouts, compiled by
// xkbcommon, that stays connected and presses the keys it is asked for. Its
// keys go through sway's current layout to the focused window, Wayland or
// Xwayland, as a user's keys do; sway lists it in GET_INPUTS, with the
// layouts, while it is connected.
//
//   sway-virtual-keyboard LAYOUTS VARIANTS FIFO
//     e.g. sway-virtual-keyboard us,kr,de,de ,,,nodeadkeys "$dir/keys"
//
// Each line written to FIFO (made here when missing) is Linux input key
// codes, pressed and released in turn: 21 is the key Y of a US keyboard,
// which types "z" on a German one. Prints "ready" once sway has the keymap;
// exits 0 when sway goes away, 1 when it could not be reached or offers no
// virtual keyboards.

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>

#include "virtual-keyboard-unstable-v1-client-protocol.h"

namespace {

struct Globals {
  wl_seat* seat = nullptr;
  zwp_virtual_keyboard_manager_v1* manager = nullptr;
};

void announce(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
  auto* globals = static_cast<Globals*>(data);
  if (std::strcmp(interface, wl_seat_interface.name) == 0 && globals->seat == nullptr) {
    globals->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
  } else if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0) {
    globals->manager = static_cast<zwp_virtual_keyboard_manager_v1*>(
        wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
  }
}

void withdraw(void*, wl_registry*, uint32_t) {}

const wl_registry_listener kRegistryListener = {announce, withdraw};

struct DisplayClose {
  void operator()(wl_display* display) const noexcept { wl_display_disconnect(display); }
};
struct ContextUnref {
  void operator()(xkb_context* context) const noexcept { xkb_context_unref(context); }
};
struct KeymapUnref {
  void operator()(xkb_keymap* keymap) const noexcept { xkb_keymap_unref(keymap); }
};

constexpr uint32_t kReleased = 0;
constexpr uint32_t kPressed = 1;

// The keymap's text, as XKB compiles the layouts with their variants.
std::string keymapText(const char* layouts, const char* variants) {
  std::unique_ptr<xkb_context, ContextUnref> context(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
  if (!context) return "";
  xkb_rule_names names{"evdev", "pc105", layouts, variants, nullptr};
  std::unique_ptr<xkb_keymap, KeymapUnref> keymap(
      xkb_keymap_new_from_names(context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS));
  if (!keymap) return "";
  char* text = xkb_keymap_get_as_string(keymap.get(), XKB_KEYMAP_FORMAT_TEXT_V1);
  if (text == nullptr) return "";
  std::string copy(text);
  std::free(text);
  return copy;
}

// A file holding `text` and its final NUL, which the protocol counts.
int keymapFile(const std::string& text) {
  int fd = memfd_create("sway-virtual-keyboard", MFD_CLOEXEC);
  if (fd < 0) return -1;
  size_t size = text.size() + 1;
  if (write(fd, text.c_str(), size) != static_cast<ssize_t>(size)) {
    close(fd);
    return -1;
  }
  return fd;
}

uint32_t milliseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint32_t>(now.tv_sec * 1000 + now.tv_nsec / 1000000);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: sway-virtual-keyboard LAYOUTS VARIANTS FIFO\n");
    return 2;
  }
  std::string keymap = keymapText(argv[1], argv[2]);
  if (keymap.empty()) {
    std::fprintf(stderr, "sway-virtual-keyboard: XKB compiles no keymap of %s (%s)\n", argv[1],
                 argv[2]);
    return 1;
  }
  if (mkfifo(argv[3], 0600) != 0 && errno != EEXIST) {
    std::perror("sway-virtual-keyboard: mkfifo");
    return 1;
  }
  // Open for writing too, so that a writer's close is never an end of file.
  int fifo = open(argv[3], O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fifo < 0) {
    std::perror("sway-virtual-keyboard: the key requests' fifo");
    return 1;
  }
  std::unique_ptr<wl_display, DisplayClose> display(wl_display_connect(nullptr));
  if (!display) {
    std::fprintf(stderr, "sway-virtual-keyboard: no Wayland display\n");
    return 1;
  }
  Globals globals;
  wl_registry* registry = wl_display_get_registry(display.get());
  wl_registry_add_listener(registry, &kRegistryListener, &globals);
  wl_display_roundtrip(display.get());
  if (globals.seat == nullptr || globals.manager == nullptr) {
    std::fprintf(stderr, "sway-virtual-keyboard: the compositor offers no virtual keyboards\n");
    return 1;
  }
  zwp_virtual_keyboard_v1* keyboard =
      zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(globals.manager, globals.seat);
  int keymapFd = keymapFile(keymap);
  if (keymapFd < 0) return 1;
  zwp_virtual_keyboard_v1_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, keymapFd,
                                 static_cast<uint32_t>(keymap.size() + 1));
  close(keymapFd);
  if (wl_display_roundtrip(display.get()) < 0) return 1;
  std::printf("ready\n");
  std::fflush(stdout);

  std::string pending;
  for (;;) {
    if (wl_display_flush(display.get()) < 0 && errno != EAGAIN) return 0;
    pollfd fds[2] = {{wl_display_get_fd(display.get()), POLLIN, 0}, {fifo, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return 1;
    }
    // The compositor sends this client nothing it needs; its hang-up ends it.
    if (fds[0].revents & (POLLHUP | POLLERR)) return 0;
    if ((fds[0].revents & POLLIN) && wl_display_dispatch(display.get()) < 0) return 0;
    if (!(fds[1].revents & POLLIN)) continue;
    char chunk[512];
    ssize_t n = read(fifo, chunk, sizeof(chunk));
    if (n <= 0) continue;
    pending.append(chunk, static_cast<size_t>(n));
    for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
      std::istringstream line(pending.substr(0, end));
      pending.erase(0, end + 1);
      for (unsigned long code; line >> code;) {
        zwp_virtual_keyboard_v1_key(keyboard, milliseconds(), static_cast<uint32_t>(code),
                                    kPressed);
        zwp_virtual_keyboard_v1_key(keyboard, milliseconds(), static_cast<uint32_t>(code),
                                    kReleased);
        // One key at a time reaches the client, as typed.
        if (wl_display_roundtrip(display.get()) < 0) return 0;
      }
    }
  }
}
