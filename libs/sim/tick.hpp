// libs/sim/tick.hpp: one tick of a running session: everything the game did between two logic
// frames, in the game's order, since every later random draw depends on that order.
#pragma once

#include <cstdint>

#include "sim/session.hpp"
#include "sim/step.hpp"

namespace gw::sim {

/// The random cursor's loop: once inside, it cycles through these 1500 bytes of the executable.
inline constexpr std::uint32_t CURSOR_LOOP_END = 0x8001FF29;
inline constexpr std::uint32_t CURSOR_LOOP_LENGTH = 1500;

/// Sound groups kept before the oldest is dropped.
inline constexpr std::size_t SOUND_QUEUE_LIMIT = 256;

/// A player's rumble output from the kart's running shake (strength scaled to what is left,
/// even), counting the shake down by `vblanks`.
std::uint8_t tick_rumble(KartState& kart, std::uint32_t vblanks);

/// The random cursor's step at the end of a 30 Hz tick.
void tick_cursor_step(std::uint32_t& cursor);

/// The body of one tick of `vblanks` VBlanks with player 1's pad word (player 2's is the
/// session's `pad2`). Reached only through the guarded step, which rolls a failed tick back.
void session_tick(SimSession& session, std::uint16_t pad, std::uint32_t vblanks);

/// One guarded tick of the session's own length.
StepOutcome session_step(SimSession& session, std::uint16_t pad);

}  // namespace gw::sim
