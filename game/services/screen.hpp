// game/services/screen.hpp: the picture offset of ADJUST SCREEN (settings or the live value the
// options page shows) and the game's viewport in a window of any shape.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "engine/ecs/world.hpp"
#include "services/settings.hpp"

namespace gw::game {

/// The game's display offset in its own steps, 0..32 each; (8, 2) is the centred picture.
struct PictureOffset {
  std::int32_t x = 8;
  std::int32_t y = 2;
  bool operator==(const PictureOffset&) const = default;
};

/// A rectangle in window pixels: top-left corner, width, height.
struct Viewport {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Viewport&) const = default;
};

/// The size in pixels of what the frames are drawn into: the primary window's physical size
/// (none while minimised); without a window, the offscreen image's, or before the first frame the
/// window settings' size, so that pictures made without a display are laid out as a window's.
std::optional<std::pair<std::uint32_t, std::uint32_t>> window_pixels(const engine::World& world);

/// screen_x (default 8) and screen_y (default 2), each clamped to 0..32.
PictureOffset screen_offset_setting(const Settings& settings);

/// Sets or clears the live offset that replaces the settings while present.
void screen_set_live_offset(std::optional<PictureOffset> offset);
std::optional<PictureOffset> screen_live_offset();
/// The offset in force: the live one, else screen_offset_setting of the current settings.
PictureOffset screen_current_offset();

/// Moves a viewport origin (x, y) of size w x h in a W x H window by `offset`, one step being
/// h / 240 pixels on both axes, and keeps the viewport inside the window.
std::pair<std::uint32_t, std::uint32_t> screen_offset_viewport_by(PictureOffset offset,
                                                                  std::uint32_t window_w,
                                                                  std::uint32_t window_h,
                                                                  std::uint32_t x, std::uint32_t y,
                                                                  std::uint32_t w, std::uint32_t h);
/// The same with the offset in force.
std::pair<std::uint32_t, std::uint32_t> screen_offset_viewport(std::uint32_t window_w,
                                                               std::uint32_t window_h,
                                                               std::uint32_t x, std::uint32_t y,
                                                               std::uint32_t w, std::uint32_t h);

/// The game's viewport: the whole window, or (forced, or for a window narrower than 4:3) a
/// centred 4:3 rectangle moved by `offset`.
Viewport screen_game_viewport_by(PictureOffset offset, std::uint32_t window_w,
                                 std::uint32_t window_h, bool force_4_3);
/// The same with the offset in force.
Viewport screen_game_viewport(std::uint32_t window_w, std::uint32_t window_h, bool force_4_3);

}  // namespace gw::game
