#pragma once
// The preview window's geometry, shared by the core and the window module: where its two
// views go, and which part of the page view a screenshot keeps. Plain arithmetic, no toolkit.
#include <algorithm>
#include <cstdint>
#include <optional>

namespace shell::preview {

inline constexpr int kToolbarHeight = 44;
inline constexpr int kDefaultPageWidth = 1280;
inline constexpr int kDefaultPageHeight = 800;
inline constexpr int kMinPageWidth = 320;
inline constexpr int kMinPageHeight = 240;
inline constexpr int kMinInnerWidth = 320;
inline constexpr int kMinInnerHeight = kMinPageHeight + kToolbarHeight;

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};

struct Layout {
  Rect toolbar, page;
};

// Logical pixels from the window's inner size in physical pixels; an unreadable scale is 1.
inline Layout layout_for(double physical_width, double physical_height, double scale) {
  if (!(scale > 0)) scale = 1.0;
  const int w = static_cast<int>(physical_width / scale);
  const int h = static_cast<int>(physical_height / scale);
  return {{0, 0, w, kToolbarHeight}, {0, kToolbarHeight, w, std::max(h - kToolbarHeight, 0)}};
}

// The part of the page view that its monitor shows, in physical pixels. `page` is the page
// view on the screen, `monitor` its monitor. The answer is relative to the page view's own
// top-left corner; none when nothing of it is on that monitor.
inline std::optional<Rect> visible_part(const Rect& page, const Rect& monitor) {
  const int64_t left = std::max<int64_t>(0, int64_t{page.x} - monitor.x);
  const int64_t top = std::max<int64_t>(0, int64_t{page.y} - monitor.y);
  if (monitor.width <= left || monitor.height <= top) return std::nullopt;
  // A page that starts left of or above its monitor loses what lies outside it.
  const int64_t skip_x = std::max<int64_t>(0, int64_t{monitor.x} - page.x);
  const int64_t skip_y = std::max<int64_t>(0, int64_t{monitor.y} - page.y);
  const int64_t width = std::min<int64_t>(page.width - skip_x, monitor.width - left);
  const int64_t height = std::min<int64_t>(page.height - skip_y, monitor.height - top);
  if (width <= 0 || height <= 0) return std::nullopt;
  return Rect{static_cast<int>(skip_x), static_cast<int>(skip_y), static_cast<int>(width),
              static_cast<int>(height)};
}

}  // namespace shell::preview
