#include "platform/linux/x11/x11_window.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/linux/x11/x11_geometry.h"

namespace platform::x11 {

namespace {

// ICCCM and Motif values, as window managers read them.
constexpr uint32_t kUserPosition = 1, kUserSize = 2, kMinSize = 16, kMaxSize = 32;
constexpr size_t kSizeHintsLength = 18;
constexpr uint32_t kInputHint = 1, kStateHint = 2, kNormalState = 1;
constexpr size_t kWmHintsLength = 9;
constexpr uint32_t kMotifDecorationsFlag = 2;
constexpr size_t kMotifHintsLength = 5;
// _NET_ACTIVE_WINDOW's source indication for a pager: window managers that
// prevent applications from stealing the focus still obey it.
constexpr uint32_t kSourcePager = 2;
constexpr uint32_t kAllDesktops = 0xFFFFFFFF;

std::vector<X11Window*>& shownWindows() {
  static auto* windows = new std::vector<X11Window*>;
  return *windows;
}

const xcb_visualtype_t* rootVisual(const xcb_screen_t& screen) {
  auto depths = xcb_screen_allowed_depths_iterator(&screen);
  for (; depths.rem > 0; xcb_depth_next(&depths)) {
    auto visuals = xcb_depth_visuals_iterator(depths.data);
    for (; visuals.rem > 0; xcb_visualtype_next(&visuals)) {
      if (visuals.data->visual_id == screen.root_visual) return visuals.data;
    }
  }
  return nullptr;
}

uint32_t purpleOn(const xcb_screen_t& screen) {
  const xcb_visualtype_t* visual = rootVisual(screen);
  // Colour-mapped screens would need a colour allocated by the server; black
  // serves there, the colour being a courtesy.
  if (visual == nullptr || (visual->_class != XCB_VISUAL_CLASS_TRUE_COLOR &&
                            visual->_class != XCB_VISUAL_CLASS_DIRECT_COLOR)) {
    return screen.black_pixel;
  }
  ChannelMasks masks{visual->red_mask, visual->green_mask, visual->blue_mask};
  return pixelOf(masks, 0.5, 0.0, 0.5);
}

void setCardinals(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property,
                  xcb_atom_t type, const uint32_t* values, size_t count) {
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, property, type, 32,
                      static_cast<uint32_t>(count), values);
}

std::string hostName() {
  std::array<char, HOST_NAME_MAX + 1> name{};
  if (::gethostname(name.data(), name.size() - 1) != 0) return {};
  return name.data();
}

}  // namespace

X11Window::X11Window(std::shared_ptr<Connection> connection, Rect contentRect)
    : connection_(std::move(connection)), contentRect_(contentRect) {
  xcb_connection_t* c = connection_->get();
  const xcb_screen_t& screen = connection_->screen();
  TopLeftRect place = placementOf(contentRect, screen.height_in_pixels);
  window_ = xcb_generate_id(c);
  uint32_t background = screen.black_pixel;
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window_, screen.root, static_cast<int16_t>(place.x),
                    static_cast<int16_t>(place.y), static_cast<uint16_t>(place.width),
                    static_cast<uint16_t>(place.height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen.root_visual, XCB_CW_BACK_PIXEL, &background);
  describeToWindowManager();
  xcb_flush(c);
}

X11Window::~X11Window() { close(); }

void X11Window::describeToWindowManager() {
  xcb_connection_t* c = connection_->get();
  const xcb_screen_t& screen = connection_->screen();
  TopLeftRect place = placementOf(contentRect_, screen.height_in_pixels);

  // Window managers place a window themselves unless the user is said to
  // have chosen its position; a fixed size keeps them from resizing it.
  std::array<uint32_t, kSizeHintsLength> sizeHints{};
  sizeHints[0] = kUserPosition | kUserSize | kMinSize | kMaxSize;
  sizeHints[1] = static_cast<uint32_t>(place.x);
  sizeHints[2] = static_cast<uint32_t>(place.y);
  sizeHints[3] = sizeHints[5] = sizeHints[7] = place.width;
  sizeHints[4] = sizeHints[6] = sizeHints[8] = place.height;
  setCardinals(c, window_, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, sizeHints.data(),
               sizeHints.size());

  std::array<uint32_t, kWmHintsLength> wmHints{};
  wmHints[0] = kInputHint | kStateHint;
  wmHints[1] = 1;
  wmHints[2] = kNormalState;
  setCardinals(c, window_, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, wmHints.data(), wmHints.size());

  std::array<uint32_t, kMotifHintsLength> motifHints{kMotifDecorationsFlag, 0, 0, 0, 0};
  xcb_atom_t motif = connection_->atom(Atom::motifWmHints);
  setCardinals(c, window_, motif, motif, motifHints.data(), motifHints.size());

  // The window tells which process it belongs to, as the frontmost
  // application is found from it; the host name must come with the pid.
  uint32_t pid = static_cast<uint32_t>(::getpid());
  setCardinals(c, window_, connection_->atom(Atom::netWmPid), XCB_ATOM_CARDINAL, &pid, 1);
  std::string host = hostName();
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_CLIENT_MACHINE,
                      XCB_ATOM_STRING, 8, static_cast<uint32_t>(host.size()), host.data());
}

void X11Window::applyShowingState() {
  xcb_connection_t* c = connection_->get();
  // A window manager reads the initial state from these properties when it
  // takes the window on: above other windows, and on every desktop.
  uint32_t above = connection_->atom(Atom::netWmStateAbove);
  setCardinals(c, window_, connection_->atom(Atom::netWmState), XCB_ATOM_ATOM, &above, 1);
  setCardinals(c, window_, connection_->atom(Atom::netWmDesktop), XCB_ATOM_CARDINAL, &kAllDesktops,
               1);
}

// The colour makes the window easy to spot for whoever wonders what took
// the focus for a moment.
void X11Window::paintPurple() {
  xcb_connection_t* c = connection_->get();
  uint32_t pixel = purpleOn(connection_->screen());
  xcb_change_window_attributes(c, window_, XCB_CW_BACK_PIXEL, &pixel);
  xcb_clear_area(c, 0, window_, 0, 0, 0, 0);
}

void X11Window::show() {
  if (window_ == XCB_NONE) return;
  if (!shown_) {
    paintPurple();
    applyShowingState();
    xcb_map_window(connection_->get(), window_);
    shown_ = true;
    shownWindows().push_back(this);
  }
  activate();
}

void X11Window::activate() {
  if (window_ == XCB_NONE || !shown_) return;
  xcb_connection_t* c = connection_->get();
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = window_;
  message.type = connection_->atom(Atom::netActiveWindow);
  message.data.data32[0] = kSourcePager;
  message.data.data32[1] = XCB_CURRENT_TIME;
  message.data.data32[2] = XCB_NONE;
  xcb_send_event(c, 0, connection_->root(),
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&message));
  // Without a window manager nobody answers that message: the window takes
  // the focus itself. Under one, the window is not mapped yet and the
  // server refuses this harmlessly.
  xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, window_, XCB_CURRENT_TIME);
  connection_->flush();
}

void X11Window::close() {
  if (window_ == XCB_NONE) return;
  xcb_destroy_window(connection_->get(), window_);
  xcb_flush(connection_->get());
  window_ = XCB_NONE;
  std::erase(shownWindows(), this);
  shown_ = false;
}

void closeShownWindowsAndExit() {
  while (!shownWindows().empty()) shownWindows().back()->close();
  std::fflush(stdout);
  std::exit(0);
}

}  // namespace platform::x11
