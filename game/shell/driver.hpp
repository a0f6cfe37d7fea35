// game/shell/driver.hpp: the fixed step that advances the race: it takes the players' pad words
// (or the pad script's), runs the front end's scenes in the race world (shell/scenes.hpp), which
// may stand the race still, steps the live session once, logs the word and the tick's columns,
// fills the kart lists and records the tick's render frame; a replay shows its next row instead.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/app/app.hpp"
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
