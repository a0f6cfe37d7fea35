// game/shell/tests/gpu/offscreen_app.hpp: the application the game's GPU tests draw with (the
// default plugins, an offscreen window of the given size and the renderer) and its pixels.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/app/app.hpp"
#include "engine/app/runner.hpp"
#include "engine/render/plugin.hpp"

namespace gw::game::testing {

inline void offscreen_app(engine::App& app, std::uint32_t width, std::uint32_t height) {
  app.add_plugins(engine::default_plugins());
  engine::WindowSettings window;
  window.offscreen = true;
  window.width = static_cast<int>(width);
  window.height = static_cast<int>(height);
  app.add_plugin(engine::WindowPlugin{window}).add_plugin(engine::render::render_plugin);
}

/// What the offscreen target holds once the GPU is idle: RGBA bytes, row by row.
inline std::vector<std::uint8_t> offscreen_pixels(engine::World& world) {
  auto& ctx = world.resource_mut<engine::render::RenderContext>();
  ctx.wait_idle();
  return ctx.renderer->read_pixels(ctx.target);
}

/// The colour of pixel (x, y) in `px`, a picture `width` pixels wide.
inline std::array<std::uint8_t, 3> offscreen_rgb(const std::vector<std::uint8_t>& px,
                                                 std::uint32_t width, std::uint32_t x,
                                                 std::uint32_t y) {
  const std::size_t i = (std::size_t{y} * width + x) * 4;
  return {px[i], px[i + 1], px[i + 2]};
}

}  // namespace gw::game::testing
