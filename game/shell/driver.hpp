// game/shell/driver.hpp: the fixed step that advances the race: it takes the players' pad words
// (or the pad script's), steps the live session once, logs the word and the tick's columns,
// fills the kart lists and records the tick's render frame; a replay shows its next row instead.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/app/app.hpp"
#include "screens/menus.hpp"
#include "screens/save.hpp"
#include "shell/pacing.hpp"
#include "shell/startup.hpp"
#include "sim/session.hpp"

namespace gw::game {

/// The columns of a logged tick, in value order; shared by the trace writer and reader.
inline constexpr std::array<std::string_view, 34> TICK_COLUMNS = {
    "x",     "y",        "z",     "pitch", "heading", "roll",  "vx",    "vy", "vz",
    "speed", "yaw_rate", "m0",    "m1",    "m2",      "m3",    "m4",    "m5", "m6",
    "m7",    "m8",       "clock", "dt",    "cam_x",   "cam_y", "cam_z", "c0", "c1",
    "c2",    "c3",       "c4",    "c5",    "c6",      "c7",    "c8"};

/// Kart record bytes the tick columns read.
inline constexpr std::size_t TICK_RECORD_BYTES = 920;

/// The tick columns of the session's present state: the player kart's record fields, the tick's
/// VBlanks and player 1's camera. A record shorter than TICK_RECORD_BYTES is fatal.
std::vector<std::int64_t> tick_columns(const sim::SimSession& session);

/// The menus' race requests (`MenuState::flow_stage`).
inline constexpr std::uint8_t RACE_REQUEST_RESTART = 0;
inline constexpr std::uint8_t RACE_REQUEST_RESTART_KEEP_VIEW = 1;
inline constexpr std::uint8_t RACE_REQUEST_NONE = 2;
inline constexpr std::uint8_t RACE_REQUEST_RESTART_NOW = 3;
inline constexpr std::uint8_t RACE_REQUEST_NEW_RACE = 4;
inline constexpr std::uint8_t RACE_REQUEST_TEST_DRIVE = 5;

/// The kart record byte that counts the stunt course's lines crossed.
inline constexpr std::uint32_t KART_STUNT_COUNTER = 1222;

/// Whether a pending request is taken on this run, and what the screen fade is set to (its
/// state byte and its new level) when the request waits for the screen to go black.
struct RequestGate {
  bool take = false;
  std::optional<std::uint8_t> fade_state;
  std::optional<std::int32_t> fade_level;
  bool operator==(const RequestGate&) const = default;
};

/// Request `v` is taken at once when it is none, a restart that keeps the view or restarts now,
/// in a tool run, or a test drive that carries on with its vehicle list; otherwise behind the
/// fade: taken on black (state 8; the picture then fades back in: state 6, level 0), a new
/// fade out begun from idle or fading in (states 0, 6, 9 and above: state 7, level 256), and
/// kept waiting meanwhile.
RequestGate race_request_gate(std::uint8_t v, bool tool_run, bool testdrive_ready,
                              std::uint8_t fade_state);

/// The set-up of a NewRace request from the menus' choice: the cycling set-up (moving the cycle
/// on for a course of worlds 0 to 5 whose slot is not marked 0x20), the random pick, the players'
/// race or a course-menu entry's; then, for two players on a course that allows them, player 2's
/// picks, no computer racers and (outside tool runs, unless the set-up's flags have 0x40) the
/// save's two-player game mode, at least 1.
sim::SessionSetup race_request_new_race_setup(MenuState& m, std::uint8_t rate, bool tool_run);

/// Takes request `v` (the menus' request already cleared): a restart or a new race replaces the
/// live block; RestartKeepView carries the camera, the camera director's state, the oscillator
/// and the VBlank count over, NewRace the autopilot byte, and the new race takes the save's flag
/// sets. A test drive is not started here.
void race_request_take(MenuState& m, std::uint8_t v, std::unique_ptr<LiveRace>& live);

/// What the save takes from the running session at the end of each tick.
RaceResultInput race_result_input(const sim::SimSession& s);

/// VBlanks per tick of a running session: 1 at 60 ticks a second, 2 at 30.
std::uint32_t session_vblanks(const sim::SimSession& session);

/// Player 1's word from a pad script at `frame` (60 Hz VBlanks since the first logged tick): the
/// pad of the last step in list order whose frame is at most `frame`, 0 when none is.
PadWord route_pad_at(const std::vector<RouteStep>& steps, std::uint64_t frame);

/// The pad words a tick takes: each player's held word, ORed with the presses since the last
/// tick when `low_latency` is on. Clears the presses and moves the tick sequence on.
std::array<PadWord, 2> pad_take_for_tick(PadInput& input);

/// Fixed update: one run of the race (see the module comment). A failed session step ends the
/// program with the crash report "simulation tick failed: {error}".
void race_tick_driver(engine::World& world);

}  // namespace gw::game
