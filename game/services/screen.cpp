// game/services/screen.cpp: picture-offset readings and viewport arithmetic.
#include "services/screen.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

#include "engine/app/runner.hpp"
#include "engine/render/plugin.hpp"

namespace gw::game {
namespace {

struct LiveOffset {
  std::mutex lock;
  std::optional<PictureOffset> value;
};

LiveOffset& live_offset() {
  static LiveOffset live;
  return live;
}

// Rounds half away from zero in single precision; saturates, and a NaN gives 0.
std::int64_t round_steps(std::int32_t steps_from_centre_plus, std::int32_t centre, float scale) {
  const float product =
      static_cast<float>(std::int64_t{steps_from_centre_plus} - std::int64_t{centre}) * scale;
  const float r = std::round(product);
  if (std::isnan(r)) return 0;
  if (r >= 9.2233720368547758e18f) return std::numeric_limits<std::int64_t>::max();
  if (r <= -9.2233720368547758e18f) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

std::uint32_t place(std::uint32_t origin, std::int64_t delta, std::uint32_t window,
                    std::uint32_t size) {
  const std::int64_t limit = std::max<std::int64_t>(std::int64_t{window} - std::int64_t{size}, 0);
  // origin and limit fit in 33 bits, so clamping delta first keeps the sum from overflowing.
  const std::int64_t moved =
      std::int64_t{origin} +
      std::clamp<std::int64_t>(delta, -(std::int64_t{1} << 40), std::int64_t{1} << 40);
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(moved, 0, limit));
}

}  // namespace

PictureOffset screen_offset_setting(const Settings& settings) {
  return {static_cast<std::int32_t>(
              std::clamp<std::int64_t>(settings_int(settings, "screen_x", 8), 0, 32)),
          static_cast<std::int32_t>(
              std::clamp<std::int64_t>(settings_int(settings, "screen_y", 2), 0, 32))};
}

void screen_set_live_offset(std::optional<PictureOffset> offset) {
  LiveOffset& live = live_offset();
  std::lock_guard guard(live.lock);
  live.value = offset;
}

std::optional<PictureOffset> screen_live_offset() {
  LiveOffset& live = live_offset();
  std::lock_guard guard(live.lock);
  return live.value;
}

PictureOffset screen_current_offset() {
  if (const auto live = screen_live_offset()) return *live;
  return screen_offset_setting(settings_get());
}

std::pair<std::uint32_t, std::uint32_t> screen_offset_viewport_by(
    PictureOffset offset, std::uint32_t window_w, std::uint32_t window_h, std::uint32_t x,
    std::uint32_t y, std::uint32_t w, std::uint32_t h) {
  const float scale = static_cast<float>(h) / 240.0f;
  const std::int64_t dx = round_steps(offset.x, 8, scale);
  const std::int64_t dy = round_steps(offset.y, 2, scale);
  return {place(x, dx, window_w, w), place(y, dy, window_h, h)};
}

std::pair<std::uint32_t, std::uint32_t> screen_offset_viewport(std::uint32_t window_w,
                                                               std::uint32_t window_h,
                                                               std::uint32_t x, std::uint32_t y,
                                                               std::uint32_t w, std::uint32_t h) {
  return screen_offset_viewport_by(screen_current_offset(), window_w, window_h, x, y, w, h);
}

Viewport screen_game_viewport_by(PictureOffset offset, std::uint32_t window_w,
                                 std::uint32_t window_h, bool force_4_3) {
  const std::uint32_t W = window_w == 0 ? 1 : window_w;
  const std::uint32_t H = window_h == 0 ? 1 : window_h;
  // Unsigned 32-bit arithmetic, as the game's viewport rule is written.
  const bool narrower = W * 3u < H * 4u;
  if (!force_4_3 && !narrower) return {0, 0, W, H};
  Viewport v;
  if (narrower) {
    v.width = W;
    v.height = (W * 3u + 2u) / 4u;
  } else {
    v.height = H;
    v.width = (H * 4u + 1u) / 3u;
  }
  // The rounded 4:3 side never exceeds the window's: W x 3 >= H x 4 bounds (H x 4 + 1) / 3 by W,
  // and W x 3 < H x 4 bounds (W x 3 + 2) / 4 by H.
  v.x = (W - v.width) / 2u;
  v.y = (H - v.height) / 2u;
  const auto [x, y] = screen_offset_viewport_by(offset, W, H, v.x, v.y, v.width, v.height);
  v.x = x;
  v.y = y;
  return v;
}

Viewport screen_game_viewport(std::uint32_t window_w, std::uint32_t window_h, bool force_4_3) {
  return screen_game_viewport_by(screen_current_offset(), window_w, window_h, force_4_3);
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> window_pixels(const engine::World& world) {
  const auto* window = world.get_resource<engine::PrimaryWindow>();
  if (window == nullptr) {
    const auto* target = world.get_resource<engine::render::RenderContext>();
    // The image is made by the first frame's drawing, after this frame's layout: until then its
    // size is the one the renderer will make it with, the window settings' (at least a pixel).
    if (target == nullptr) {
      const auto* settings = world.get_resource<engine::WindowSettings>();
      if (settings == nullptr) return std::nullopt;
      return std::pair{static_cast<std::uint32_t>(std::max(settings->width, 1)),
                       static_cast<std::uint32_t>(std::max(settings->height, 1))};
    }
    if (target->window || target->width == 0 || target->height == 0) return std::nullopt;
    return std::pair{target->width, target->height};
  }
  const auto size = window->window.physical_size();
  if (size.width <= 0 || size.height <= 0) return std::nullopt;
  return std::pair{static_cast<std::uint32_t>(size.width), static_cast<std::uint32_t>(size.height)};
}

}  // namespace gw::game
