// game/shell/main.hpp: the program's start-up: console, fatal-error hook, the run's disc image
// (settings, GWR_DISC, game.toml or the disc picker) and the background disc check.
#pragma once

#include <string>
#include <variant>

#include "shell/settings.hpp"

namespace gw::game {

/// The path of a disc image that opened, or the reason none did.
struct DiscResolved {
  std::string track_path;
};
struct DiscUnresolved {
  std::string reason;
};

/// Settles GWR_DISC from the `disc` setting (unless --disc was given) and opens the image.
std::variant<DiscResolved, DiscUnresolved> disc_resolve(const Settings& settings);

/// The disc step of start-up: GWR_DISC from --disc, the run's image (the disc picker when none
/// opens), and the background disc check on its track. Returns the track path at once; the check
/// goes on by itself.
std::string program_disc_startup();

/// The whole start-up; returns the process exit code.
int program_main(int argc, const char* const* argv);

}  // namespace gw::game
