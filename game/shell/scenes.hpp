// game/shell/scenes.hpp: the front end's scenes drawn with the race world of the running
// session, as the per-tick driver runs them before the race would step: the camera's scene
// override, the course-select grid, the menu pages that show karts (only the camera moves), the
// gallery of racers (its input, sounds and line-up) and the test drive (vehicle browsing, back to
// the gallery, the idle timeout).
#pragma once

#include <cstdint>

#include "engine/app/app.hpp"
#include "screens/menus.hpp"
#include "services/pad.hpp"
#include "services/racestate.hpp"

namespace gw::game {

/// VBlanks without a press (Start, a direction or triangle) after which a test drive ends.
inline constexpr std::uint32_t TEST_DRIVE_IDLE_LIMIT = 7199;

/// The process-wide records a scene run reads.
struct SceneEnv {
  bool tool_run = false;   ///< a tool run keeps the gallery's cursor and the save file as they are
  std::uint8_t course = 0; ///< the current course's id (29: the ending)
  std::uint32_t music = 0; ///< the music director's status word; bit 8 while a track plays
};
/// The process's: args_tool_mode, the current course and music_status.
SceneEnv scene_env();

/// Driver step 7 on the live race with player 1's word of the run: writes the camera's scene
/// override and the grid, then runs the page's scene. False when the scene ended the tick itself
/// (the camera moved, the kart lists were rebuilt, the HUD's lap summary was cleared); true when
/// the driver goes on with a normal tick. A fault inside a scene step ends the program as a
/// failed tick does ("simulation tick failed: {}").
bool front_end_scenes_in(engine::World& world, LiveRace& race, PadWord p1, const SceneEnv& env);
bool front_end_scenes(engine::World& world, LiveRace& race, PadWord p1);

}  // namespace gw::game
