// game/screens/menus.hpp: the menus' argument toolkit: whether this run is a tool run.
#pragma once

#include <span>
#include <string>

namespace gw::game {

/// True when any argument of the list equals one of the eleven tool options.
bool args_tool_mode_in(std::span<const std::string> args);
/// The same for the argument list in force.
bool args_tool_mode();

}  // namespace gw::game
