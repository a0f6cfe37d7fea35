// game/shell/race.hpp: the race set-ups the shell starts sessions from: the players' race (the
// base of all others), the restart, the character switch's random pick, a course-menu entry with
// rules of its own and the cycling set-up.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "services/settings.hpp"
#include "sim/course.hpp"
#include "sim/exe.hpp"
#include "sim/session.hpp"

namespace gw::game {

/// Player picks of a race: player 1's character and vehicle.
struct RacePicks {
  std::uint8_t character = 0;
  std::uint8_t vehicle = 0;
};

/// The save's word for the current course: writes the slot's flag half-word into `flags` (left
/// as given when the course has no slot) and returns the progress word.
using SaveCourseFn = std::function<std::uint32_t(std::optional<std::uint16_t>& flags)>;

/// The save's progress and the league applied to a set-up (courses_progress_list).
using ProgressListFn = std::function<void(sim::SessionSetup&)>;

/// Everything outside its arguments a builder reads, so that a set-up can be built from given
/// inputs. `race_setup_inputs` fills it from the run.
struct RaceSetupInputs {
  sim::CourseRow row;                 // the current course
  RaceSeed title_seed;                // the title set-up's seed and executable byte cursor
  bool p1_config_b = false;           // "controller_config" is exactly "B"
  bool p2_config_b = false;           // "controller_config_2" is exactly "B"
  bool demo = false;                  // an attract demo run
  bool tool_run = false;              // a tool run
  const sim::ExeText* exe = nullptr;  // the game's executable (random pick, cycle)
  SaveCourseFn save_course;           // asked only outside tool runs
  ProgressListFn progress_list;       // run by the players' race outside tool runs, the title
                                      // and ending courses and the attract demo
};

/// The inputs of the run: the current course, race_seed (asked only on the title course), the
/// settings, the argument list, the shared executable text and the process-wide save store.
RaceSetupInputs race_setup_inputs();

/// The fixed set-up of course 3 that a race with no picks there starts from.
sim::SessionSetup race_setup_dock();

// The builders on given inputs.
sim::SessionSetup race_setup_players_in(const RaceSetupInputs& in, std::uint8_t rate,
                                        RacePicks picks);
sim::SessionSetup race_setup_restart_in(const RaceSetupInputs& in, std::uint8_t rate,
                                        RacePicks picks);
/// All five computer racers take the forced character with its own vehicle, or with one vehicle
/// drawn from the set-up's seed among those the vehicle table marks as drawable. A table that
/// marks none, or a draw that finds none in 2^20 tries, is fatal.
sim::SessionSetup race_setup_random_pick_in(const RaceSetupInputs& in, std::uint8_t rate,
                                            RacePicks picks, std::uint8_t forced);
sim::SessionSetup race_setup_custom_in(const RaceSetupInputs& in, std::uint8_t rate,
                                       RacePicks picks, std::uint16_t flags, std::uint8_t kind,
                                       std::uint8_t extra, std::uint8_t cycle);
sim::SessionSetup race_setup_cycle_in(const RaceSetupInputs& in, std::uint8_t rate, RacePicks picks,
                                      std::uint32_t cycle);
/// The gallery's test drive: the title course's set-up with player 1's pad layout and the test
/// drive's racer and vehicle.
sim::SessionSetup race_setup_test_drive_in(const RaceSetupInputs& in, std::uint8_t rate,
                                           RacePicks picks);

// The same on the run's inputs.
sim::SessionSetup race_setup_players(std::uint8_t rate, std::uint8_t character,
                                     std::uint8_t vehicle);
sim::SessionSetup race_setup_restart(std::uint8_t rate, std::uint8_t character,
                                     std::uint8_t vehicle);
sim::SessionSetup race_setup_random_pick(std::uint8_t rate, std::uint8_t character,
                                         std::uint8_t vehicle, std::uint8_t forced);
sim::SessionSetup race_setup_custom(std::uint8_t rate, std::uint8_t character, std::uint8_t vehicle,
                                    std::uint16_t flags, std::uint8_t kind, std::uint8_t extra,
                                    std::uint8_t cycle);
sim::SessionSetup race_setup_cycle(std::uint8_t rate, std::uint8_t character, std::uint8_t vehicle,
                                   std::uint32_t cycle);
sim::SessionSetup race_setup_test_drive(std::uint8_t rate, std::uint8_t character,
                                        std::uint8_t vehicle);

/// Lays the save store's flag sets over the session's copy of them.
void session_save_flag_sets_fill(sim::SimSession& session);

}  // namespace gw::game
