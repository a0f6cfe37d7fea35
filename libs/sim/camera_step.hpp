// libs/sim/camera_step.hpp: the step that moves only player 1's camera (and its oscillators)
// while the race itself stands still, for menus drawn over the 3-D course.
#pragma once

#include <cstdint>

#include "sim/director.hpp"
#include "sim/session.hpp"

namespace gw::sim {

/// One camera-only tick of `vblanks` VBlanks: the race context's `vblanks` is set and the
/// session's VBlank counter `frame_counter` grows by it (`vblank_total` stays); the camera
/// oscillator (`cam_wobble`) advances; player 1's camera
/// runs one director step on the player's record and trail with the stored `camera_context`
/// (game mode and event parameter from `camera_mode_override` when its flag is set, else 0; one
/// kart, no second kart, no watch result) and services that never hold the seed; the director's
/// request to write kart record bytes is dropped; `ticks` grows by one. The random seed moves
/// only by the director's draws, the table cursor only by the oscillator's and director's reads.
/// A failure inside (an executable read outside the text, a camera state not modelled) puts back
/// every member the step changed and rethrows the base::TickFault.
void session_camera_only_step(SimSession& session, std::uint32_t vblanks);

/// A director input holding the stored camera context's values (event and its parameters, fixed
/// eye, start threshold, laps, challenge, alternate view, challenge event, attract, overhead);
/// the caller fills the kart, the tick's values and the rest.
DirectorInput director_input_from_context(const CameraContext& context);

}  // namespace gw::sim
