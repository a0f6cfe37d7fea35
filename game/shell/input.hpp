// game/shell/input.hpp: the keyboard and the gamepads sampled once a display frame into the two
// players' pad words, with the presses that wait for the next tick and, when the latency probe
// runs, its synthetic press of player 1's d-pad left.
#pragma once

#include <cstdint>
#include <span>

#include "engine/app/time.hpp"
#include "engine/ecs/world.hpp"
#include "engine/platform/input.hpp"
#include "shell/pacing.hpp"

namespace gw::game {

/// Player 1's keyboard word: arrows, X cross, Z square, S circle, A triangle, Enter start, Q L1,
/// W R1, E L2, R R2 (physical keys, named as on a US layout).
PadWord pad_keyboard_word(const engine::KeyboardState& keyboard);
/// Player 2's keyboard word: J L I K for left right up down, N cross, M square, B circle,
/// H triangle, Backspace start, U L1, O R1, Y L2, P R2.
PadWord pad_keyboard_word_2(const engine::KeyboardState& keyboard);
/// One gamepad's word. The stick presses left or right only strictly beyond 0.4 (a NaN presses
/// nothing); select, the stick's vertical axis and the right stick are not used.
PadWord pad_gamepad_word(const engine::GamepadState& pad);

/// What one display frame's sample reads.
struct InputFrame {
  const engine::KeyboardState* keyboard = nullptr;
  std::span<const engine::GamepadState> gamepads;  // any order
  std::uint8_t split_screen = 0;
  engine::Duration now{0};  // the time source's reading, for the latency probe
};

/// One sample: pads in id order, player 2 (keyboard 2 and the second pad), then player 1
/// (keyboard 1 and the first pad in split screen, every pad otherwise, and the probe's press),
/// its presses, `sample_seq` and the probe's pending sample when a button went down.
void input_sample_frame(PadInput& input, LatencyProbe* probe, const InputFrame& frame);

/// Pre-update, after the framework's input: samples this frame's keyboard and gamepads.
void input_sample(engine::World& world);

}  // namespace gw::game
