// game/shell/input.cpp: keyboard and gamepad tables and the once-a-frame sample.
#include "shell/input.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "engine/app/runner.hpp"

namespace gw::game {
namespace {

using engine::GamepadButton;
using engine::Key;

using KeyTable = std::array<std::pair<Key, PadWord>, 13>;

// No key here also stands in PLAYER_2_KEYS, so both players can share one keyboard without
// pressing each other's buttons. The order of rows has no effect, because keys_word ORs the bits
// together.
constexpr KeyTable PLAYER_1_KEYS = {{
    {Key::ArrowLeft, PAD_LEFT},
    {Key::ArrowRight, PAD_RIGHT},
    {Key::ArrowUp, PAD_UP},
    {Key::ArrowDown, PAD_DOWN},
    {Key::X, PAD_CROSS},
    {Key::Z, PAD_SQUARE},
    {Key::S, PAD_CIRCLE},
    {Key::A, PAD_TRIANGLE},
    {Key::Enter, PAD_START},
    {Key::Q, PAD_L1},
    {Key::W, PAD_R1},
    {Key::E, PAD_L2},
    {Key::R, PAD_R2},
}};

constexpr KeyTable PLAYER_2_KEYS = {{
    {Key::J, PAD_LEFT},
    {Key::L, PAD_RIGHT},
    {Key::I, PAD_UP},
    {Key::K, PAD_DOWN},
    {Key::N, PAD_CROSS},
    {Key::M, PAD_SQUARE},
    {Key::B, PAD_CIRCLE},
    {Key::H, PAD_TRIANGLE},
    {Key::Backspace, PAD_START},
    {Key::U, PAD_L1},
    {Key::O, PAD_R1},
    {Key::Y, PAD_L2},
    {Key::P, PAD_R2},
}};

// The analog triggers count through their button reading (L2, R2 of the layer): the right one is
// cross, the left one circle; the stick buttons are the console's L2 and R2.
constexpr std::array<std::pair<GamepadButton, PadWord>, 15> PAD_BUTTONS = {{
    {GamepadButton::South, PAD_CROSS},
    {GamepadButton::R2, PAD_CROSS},
    {GamepadButton::West, PAD_SQUARE},
    {GamepadButton::East, PAD_CIRCLE},
    {GamepadButton::L2, PAD_CIRCLE},
    {GamepadButton::North, PAD_TRIANGLE},
    {GamepadButton::DPadUp, PAD_UP},
    {GamepadButton::DPadDown, PAD_DOWN},
    {GamepadButton::DPadLeft, PAD_LEFT},
    {GamepadButton::DPadRight, PAD_RIGHT},
    {GamepadButton::Start, PAD_START},
    {GamepadButton::L1, PAD_L1},
    {GamepadButton::R1, PAD_R1},
    {GamepadButton::L3, PAD_L2},
    {GamepadButton::R3, PAD_R2},
}};

constexpr float STICK_THRESHOLD = 0.4f;

PadWord keys_word(const engine::KeyboardState& keyboard, const KeyTable& table) {
  PadWord word = 0;
  for (const auto& [key, bit] : table)
    if (keyboard.is_held(key)) word = static_cast<PadWord>(word | bit);
  return word;
}

// Whole milliseconds from `start` to `now`, never below 0.
std::uint64_t millis_since(engine::Duration start, engine::Duration now) {
  // This test comes before the subtraction because a negative difference cast to unsigned would
  // become a huge time and end the probe's window at once.
  if (now <= start) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count());
}

// The probe's timed press of d-pad left: a new window 700 to 1199 ms after the last one ended,
// each held for 300 ms.
bool probe_holds_left(LatencyProbe& probe, engine::Duration now_time) {
  if (!probe.start) return false;
  const std::uint64_t now = millis_since(*probe.start, now_time);
  // The next window is drawn once the last one has ended, and is counted from the sample that
  // notices the end, so a late frame moves it back. With now = 5000 and r = 120 the press runs
  // from 5820 up to, but not including, 6120.
  if (now >= probe.press_end) {
    // A linear congruential step. The low bits of such a generator repeat after short periods, so
    // the value is taken from bit 16 upward and then reduced to 0 to 499.
    probe.seed = probe.seed * 1103515245u + 12345u;
    const std::uint64_t r = (probe.seed >> 16) % 500;
    probe.press_start = now + 700 + r;
    probe.press_end = now + 1000 + r;
  }
  return probe.press_start <= now && now < probe.press_end;
}

}  // namespace

PadWord pad_keyboard_word(const engine::KeyboardState& keyboard) {
  return keys_word(keyboard, PLAYER_1_KEYS);
}

PadWord pad_keyboard_word_2(const engine::KeyboardState& keyboard) {
  return keys_word(keyboard, PLAYER_2_KEYS);
}

// Two buttons may set the same bit, as South and R2 both do for cross. Since the bits are ORed,
// letting go of one while the other is held neither releases the bit nor makes a new press.
PadWord pad_gamepad_word(const engine::GamepadState& pad) {
  PadWord word = 0;
  for (const auto& [button, bit] : PAD_BUTTONS)
    if (pad.is_held(button)) word = static_cast<PadWord>(word | bit);
  // Comparisons with a NaN are false: it presses nothing.
  if (pad.left_stick_x < -STICK_THRESHOLD) word = static_cast<PadWord>(word | PAD_LEFT);
  if (pad.left_stick_x > STICK_THRESHOLD) word = static_cast<PadWord>(word | PAD_RIGHT);
  return word;
}

void input_sample_frame(PadInput& input, LatencyProbe* probe, const InputFrame& frame) {
  std::vector<const engine::GamepadState*> pads;
  pads.reserve(frame.gamepads.size());
  for (const engine::GamepadState& pad : frame.gamepads) pads.push_back(&pad);
  // Sorting by id makes the first and second pad independent of the span's order; otherwise a
  // reordered list could swap the players' pads between frames. The pointers refer into the
  // frame's span and are used only during this call.
  std::ranges::sort(pads, {}, [](const engine::GamepadState* p) { return p->id; });
  // A null keyboard is replaced by a default-constructed state, so the gamepads are still sampled
  // and the held words still updated.
  const engine::KeyboardState empty;
  const engine::KeyboardState& keyboard = frame.keyboard != nullptr ? *frame.keyboard : empty;

  PadWord p2 = pad_keyboard_word_2(keyboard);
  if (pads.size() > 1) p2 = static_cast<PadWord>(p2 | pad_gamepad_word(*pads[1]));
  // New presses are ORed onto those still waiting, so a tap that starts and ends between two ticks
  // is not lost. With held 0b01 and a new word of 0b11 only 0b10 is added. The old held word is
  // needed here, so it is replaced afterwards.
  input.pressed[1] = static_cast<PadWord>(input.pressed[1] | (~input.held[1] & p2));
  input.held[1] = p2;

  PadWord p1 = pad_keyboard_word(keyboard);
  // Outside split screen player 1 takes every pad, including the second one that player 2's word
  // has already read. The minimum also covers split screen with no pad connected.
  const std::size_t p1_pads =
      frame.split_screen == 1 ? std::min<std::size_t>(pads.size(), 1) : pads.size();
  for (std::size_t i = 0; i < p1_pads; ++i)
    p1 = static_cast<PadWord>(p1 | pad_gamepad_word(*pads[i]));
  // The probe's press joins the word before edges are looked for, so it takes the same path as a
  // real one. If left is already held by hand, it causes no change and no pending sample.
  if (probe != nullptr && probe_holds_left(*probe, frame.now))
    p1 = static_cast<PadWord>(p1 | PAD_LEFT);

  // A release changes the word too and so advances sample_seq, but only a newly pressed bit queues
  // a pending sample. That sample carries the number already advanced, the one belonging to this
  // change.
  if (p1 != input.held[0]) {
    ++input.sample_seq;
    const auto went_down = static_cast<PadWord>(~input.held[0] & p1);
    input.pressed[0] = static_cast<PadWord>(input.pressed[0] | went_down);
    if (probe != nullptr && went_down != 0)
      probe->pending.push_back(PendingSample{input.sample_seq, frame.now, {}, {}});
  }
  input.held[0] = p1;
}

void input_sample(engine::World& world) {
  const auto* keyboard = world.get_resource<engine::Keyboard>();
  const auto* gamepads = world.get_resource<engine::Gamepads>();
  InputFrame frame;
  frame.keyboard = keyboard != nullptr ? &keyboard->state : nullptr;
  if (gamepads != nullptr) frame.gamepads = gamepads->pads;
  frame.split_screen = split_screen_flag();
  LatencyProbe* probe = world.get_resource_mut<LatencyProbe>();
  // The time source is read only for a probe; without one `now` stays 0 and nothing uses it.
  if (probe != nullptr) frame.now = world.resource<engine::TimeSource>().now();
  input_sample_frame(world.resource_mut<PadInput>(), probe, frame);
}

}  // namespace gw::game
