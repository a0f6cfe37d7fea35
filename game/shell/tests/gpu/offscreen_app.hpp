// game/shell/tests/gpu/offscreen_app.hpp: the application the game's GPU tests draw with: the
// default plugins, an offscreen window of the given size and the renderer.
#pragma once

#include <cstdint>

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

}  // namespace gw::game::testing
