#pragma once
// The X11 tests' own connection to the X server, acting as the user and as
// their other applications: windows that tell their process, activation
// through the window manager, panels that take part of the screen, and
// what the server says about windows. Blocking calls: a test's server is
// local and alive.

#include <sys/types.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "platform/linux/x11/x11_geometry.h"

namespace platform::x11::testing {

struct FreeReply {
  void operator()(void* reply) const { std::free(reply); }
};
template <typename Reply>
using Owned = std::unique_ptr<Reply, FreeReply>;

// A connection of the test's own to the X server, as the user and their
// other applications.
class TestDisplay {
 public:
  TestDisplay() : connection_(xcb_connect(nullptr, nullptr)) {
    if (ok()) screen_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
  }
  ~TestDisplay() { xcb_disconnect(connection_); }
  TestDisplay(const TestDisplay&) = delete;
  TestDisplay& operator=(const TestDisplay&) = delete;

  bool ok() const { return xcb_connection_has_error(connection_) == 0; }
  xcb_window_t root() const { return screen_->root; }
  uint32_t width() const { return screen_->width_in_pixels; }
  uint32_t height() const { return screen_->height_in_pixels; }

  xcb_atom_t atom(const char* name) {
    auto cookie = xcb_intern_atom(connection_, 0, static_cast<uint16_t>(std::strlen(name)), name);
    Owned<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection_, cookie, nullptr));
    return reply ? reply->atom : XCB_NONE;
  }

  std::vector<uint32_t> cardinals(xcb_window_t window, const char* property) {
    auto cookie = xcb_get_property(connection_, 0, window, atom(property),
                                   XCB_GET_PROPERTY_TYPE_ANY, 0, 1024);
    Owned<xcb_get_property_reply_t> reply(xcb_get_property_reply(connection_, cookie, nullptr));
    if (!reply || reply->format != 32) return {};
    std::vector<uint32_t> values(static_cast<size_t>(xcb_get_property_value_length(reply.get())) /
                                 4);
    if (!values.empty()) {
      std::memcpy(values.data(), xcb_get_property_value(reply.get()), values.size() * 4);
    }
    return values;
  }

  void setCardinals(xcb_window_t window, const char* property, xcb_atom_t type,
                    const std::vector<uint32_t>& values) {
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, atom(property), type, 32,
                        static_cast<uint32_t>(values.size()), values.data());
  }

  // A mapped window of an application with the given process id.
  xcb_window_t makeWindow(std::optional<uint32_t> pid,
                          platform::x11::TopLeftRect place = {100, 100, 200, 150}) {
    xcb_window_t window = xcb_generate_id(connection_);
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, screen_->root,
                      static_cast<int16_t>(place.x), static_cast<int16_t>(place.y),
                      static_cast<uint16_t>(place.width), static_cast<uint16_t>(place.height), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual, 0, nullptr);
    if (pid) setCardinals(window, "_NET_WM_PID", XCB_ATOM_CARDINAL, {*pid});
    return window;
  }

  void map(xcb_window_t window) {
    xcb_map_window(connection_, window);
    sync();
  }

  // A panel along one edge that reserves `top` or `bottom` pixels.
  xcb_window_t makePanel(uint32_t top, uint32_t bottom) {
    uint32_t thickness = top + bottom;
    int32_t y = top > 0 ? 0 : static_cast<int32_t>(height() - bottom);
    xcb_window_t panel = makeWindow(std::nullopt, {0, y, width(), thickness});
    setCardinals(panel, "_NET_WM_WINDOW_TYPE", XCB_ATOM_ATOM, {atom("_NET_WM_WINDOW_TYPE_DOCK")});
    std::vector<uint32_t> strut(12, 0);
    strut[2] = top;
    strut[3] = bottom;
    strut[9] = strut[11] = width() - 1;
    setCardinals(panel, "_NET_WM_STRUT_PARTIAL", XCB_ATOM_CARDINAL, strut);
    map(panel);
    return panel;
  }

  void destroy(xcb_window_t window) {
    xcb_destroy_window(connection_, window);
    sync();
  }

  // Asks the window manager to activate a window, as a pager or the user's
  // click would.
  void activate(xcb_window_t window) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = atom("_NET_ACTIVE_WINDOW");
    message.data.data32[0] = 2;
    xcb_send_event(connection_, 0, screen_->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    sync();
  }

  xcb_window_t activeWindow() {
    auto values = cardinals(screen_->root, "_NET_ACTIVE_WINDOW");
    return values.empty() ? XCB_NONE : values[0];
  }

  // Clears the active window, as openbox does for a moment between two
  // activations.
  void clearActiveWindow() {
    setCardinals(screen_->root, "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW, {XCB_NONE});
    sync();
  }

  // The active window, when it is one of the process `pid`.
  std::optional<xcb_window_t> activeWindowOf(pid_t pid) {
    xcb_window_t window = activeWindow();
    auto pids = window == XCB_NONE ? std::vector<uint32_t>{} : cardinals(window, "_NET_WM_PID");
    if (pids.empty() || pids[0] != static_cast<uint32_t>(pid)) return std::nullopt;
    return window;
  }

  bool exists(xcb_window_t window) {
    auto cookie = xcb_get_window_attributes(connection_, window);
    Owned<xcb_get_window_attributes_reply_t> reply(
        xcb_get_window_attributes_reply(connection_, cookie, nullptr));
    return reply != nullptr;
  }

  platform::x11::TopLeftRect placeOnScreen(xcb_window_t window) {
    Owned<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(
        connection_, xcb_translate_coordinates(connection_, window, screen_->root, 0, 0), nullptr));
    Owned<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr));
    if (!origin || !geometry) return {};
    return {origin->dst_x, origin->dst_y, geometry->width, geometry->height};
  }

  xcb_window_t focus() {
    Owned<xcb_get_input_focus_reply_t> reply(
        xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    return reply ? reply->focus : XCB_NONE;
  }

  uint32_t pixelAt(xcb_window_t window, int16_t x, int16_t y) {
    auto cookie = xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, window, x, y, 1, 1, ~0u);
    Owned<xcb_get_image_reply_t> reply(xcb_get_image_reply(connection_, cookie, nullptr));
    if (!reply || xcb_get_image_data_length(reply.get()) < 4) return 0;
    uint32_t pixel;
    std::memcpy(&pixel, xcb_get_image_data(reply.get()), sizeof pixel);
    return pixel & 0xffffff;
  }

  // Closes the connection of the client that made `window`, as xkill does.
  void disconnectOwnerOf(xcb_window_t window) {
    xcb_kill_client(connection_, window);
    sync();
  }

  // Returns once the server has handled every request sent so far.
  void sync() {
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  }

 private:
  xcb_connection_t* connection_;
  const xcb_screen_t* screen_ = nullptr;
};

}  // namespace platform::x11::testing
