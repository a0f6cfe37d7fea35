// game/shell/rumble.hpp: the rumble plugin: the pads' vibration state, which the controllers and
// vibration system of the menus drives.
#pragma once

#include "engine/app/app.hpp"

namespace gw::game {

/// The pads' vibration pulse state; its fields belong to the controllers and vibration system.
struct RumbleState {};

/// Registers RumbleState at its default. The controllers and vibration system joins the update
/// stage here with the menus' controller pages.
void rumble_plugin(engine::App& app);

}  // namespace gw::game
