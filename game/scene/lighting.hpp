// game/scene/lighting.hpp: the course's horizon colour and the distance haze of the race cameras.
#pragma once

#include <glm/vec4.hpp>

#include "engine/app/app.hpp"
#include "engine/render/frame.hpp"
#include "services/settings.hpp"

namespace gw::game {

/// The sky's colour at the horizon (a resource), linear RGBA.
struct SkyHorizon {
  glm::vec4 color{0, 0, 0, 1};
  bool operator==(const SkyHorizon&) const = default;
};

/// The horizon colour before any course gives one: a neutral grey.
inline const SkyHorizon SKY_HORIZON_START{{0.5f, 0.5f, 0.5f, 1.0f}};

/// The haze toward the horizon colour: from 40 to 650 view units, strength 0.6.
engine::render::DistanceFog lighting_haze(const SkyHorizon& horizon);

/// Whether the settings ask for the haze (the enhanced look).
bool lighting_enhanced(const Settings& settings);

/// Gives each race camera without a fog the haze once, while a horizon colour exists and the
/// enhanced look is in force; a fog once given is never changed.
void lighting_fog(engine::World& world);

/// The lighting plugin: the starting horizon colour (unless one exists) and lighting_fog in the
/// per-frame update.
void lighting_plugin(engine::App& app);

}  // namespace gw::game
