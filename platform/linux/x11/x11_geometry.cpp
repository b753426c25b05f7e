/*
 * Pure arithmetic on rectangles and colour masks: it keeps no state and never talks to the server.
 * On the way in, workAreaOf picks one desktop's rectangle and visibleFrame checks it against the
 * screen before flipping y. On the way out, placementOf flips y back, then rounds and clamps into
 * X11's 16-bit ranges. pixelOf stands apart and packs three channels into one pixel.
 */
#include "platform/linux/x11/x11_geometry.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace platform::x11 {

namespace {

constexpr size_t kValuesPerArea = 4;

int32_t toCoordinate(double value) {
  constexpr double low = std::numeric_limits<int16_t>::min();
  constexpr double high = std::numeric_limits<int16_t>::max();
  // clamp lets a NaN through, because its comparisons with one are false, and lround has no
  // specified result for it.
  if (std::isnan(value)) return 0;
  return static_cast<int32_t>(std::lround(std::clamp(value, low, high)));
}

uint32_t toExtent(double value) {
  constexpr double high = std::numeric_limits<uint16_t>::max();
  if (std::isnan(value)) return 1;
  // The lower bound is 1 because X11 refuses to create a window of zero width or height.
  return static_cast<uint32_t>(std::lround(std::clamp(value, 1.0, high)));
}

uint32_t channel(uint32_t mask, double value) {
  // An empty mask has 32 trailing zeros, and shifting a 32-bit value by 32 is undefined.
  if (mask == 0) return 0;
  int shift = std::countr_zero(mask);
  uint32_t maximum = mask >> shift;
  // Half of a five-bit channel such as 0xf800: maximum 31, level 15.5, rounded to 16, shifted by
  // 11 to 0x8000.
  double level = std::clamp(value, 0.0, 1.0) * maximum;
  return (static_cast<uint32_t>(std::lround(level)) << shift) & mask;
}

}  // namespace

std::optional<TopLeftRect> workAreaOf(const std::vector<uint32_t>& values,
                                      std::optional<uint32_t> desktop) {
  size_t areas = values.size() / kValuesPerArea;
  if (areas == 0) return std::nullopt;
  size_t index = desktop && *desktop < areas ? *desktop : 0;
  const uint32_t* area = &values[index * kValuesPerArea];
  // The cast restores negative origins: 0xfffffff6 becomes -10.
  return TopLeftRect{static_cast<int32_t>(area[0]), static_cast<int32_t>(area[1]), area[2],
                     area[3]};
}

Rect visibleFrame(const std::optional<TopLeftRect>& workArea, uint32_t screenWidth,
                  uint32_t screenHeight) {
  // A window manager that has not worked out its struts yet, or one that
  // reports stale values after a screen change, would otherwise put the
  // temporary window off screen.
  auto inside = [&](const TopLeftRect& area) {
    // Summed in 64 bits so that a huge width cannot wrap round and pass as inside.
    int64_t right = int64_t{area.x} + area.width;
    int64_t bottom = int64_t{area.y} + area.height;
    return area.width > 0 && area.height > 0 && area.x >= 0 && area.y >= 0 &&
           right <= screenWidth && bottom <= screenHeight;
  };
  TopLeftRect area =
      workArea && inside(*workArea) ? *workArea : TopLeftRect{0, 0, screenWidth, screenHeight};
  double bottomUp = static_cast<double>(screenHeight) -
                    (static_cast<double>(area.y) + static_cast<double>(area.height));
  return Rect{static_cast<double>(area.x), bottomUp, static_cast<double>(area.width),
              static_cast<double>(area.height)};
}

TopLeftRect placementOf(const Rect& contentRect, uint32_t screenHeight) {
  double top = static_cast<double>(screenHeight) - (contentRect.y + contentRect.height);
  return TopLeftRect{toCoordinate(contentRect.x), toCoordinate(top), toExtent(contentRect.width),
                     toExtent(contentRect.height)};
}

uint32_t pixelOf(const ChannelMasks& masks, double red, double green, double blue) {
  return channel(masks.red, red) | channel(masks.green, green) | channel(masks.blue, blue);
}

}  // namespace platform::x11
