#pragma once
// Conversions between X11's coordinates (origin at the top-left corner of
// the root window, y growing downwards) and the layer's (origin at the
// bottom-left corner of the main screen, y growing upwards), and the pixel
// value of a colour on the screen's visual.

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/application.h"

namespace platform::x11 {

struct TopLeftRect {
  int32_t x = 0, y = 0;
  uint32_t width = 0, height = 0;
  bool operator==(const TopLeftRect&) const = default;
};

// The work area of `desktop` out of a _NET_WORKAREA value (x, y, width,
// height for each desktop in turn); the first desktop's when `desktop` is
// unknown or has none; nothing when the value holds no whole rectangle.
std::optional<TopLeftRect> workAreaOf(const std::vector<uint32_t>& values,
                                      std::optional<uint32_t> desktop);

// The visible frame of a screen of the given size: its work area when that is
// a non-empty rectangle inside the screen, otherwise the whole screen.
Rect visibleFrame(const std::optional<TopLeftRect>& workArea, uint32_t screenWidth,
                  uint32_t screenHeight);

// Where a window with the given content rectangle goes on a screen of the
// given height, in whole pixels within X11's 16-bit coordinates; at least one
// pixel wide and high.
TopLeftRect placementOf(const Rect& contentRect, uint32_t screenHeight);

// The channel masks of a true-colour visual.
struct ChannelMasks {
  uint32_t red = 0, green = 0, blue = 0;
};

// The pixel value of a colour (channels from 0 to 1) on a true-colour visual.
uint32_t pixelOf(const ChannelMasks& masks, double red, double green, double blue);

}  // namespace platform::x11
