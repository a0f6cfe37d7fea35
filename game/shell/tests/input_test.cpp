// Tests of the pad words sampled from the keyboard and gamepads, and of the latency probe's timed
// press.
#include "shell/input.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <vector>

#include "engine/app/app.hpp"
#include "engine/app/runner.hpp"
#include "shell/pacing.hpp"

namespace gw::game {
namespace {

using engine::GamepadButton;
using engine::GamepadState;
using engine::Key;
using engine::KeyboardState;
using std::chrono::milliseconds;

KeyboardState keys(std::initializer_list<Key> held) {
  KeyboardState k;
  for (const Key key : held) engine::key_down(k, key);
  return k;
}

// The id matters to the sampling tests, which order pads by it; x sets the left stick and stays
// centred when a test is about buttons.
GamepadState pad(std::uint64_t id, std::initializer_list<GamepadButton> held = {}, float x = 0) {
  GamepadState p;
  p.id = id;
  for (const GamepadButton b : held) engine::set_button(p, b, true);
  p.left_stick_x = x;
  return p;
}

TEST(PadKeyboard, BothTables) {
  struct Case {
    Key p1;
    Key p2;
    PadWord bit;
  };
  const Case cases[] = {
      {Key::ArrowLeft, Key::J, PAD_LEFT},
      {Key::ArrowRight, Key::L, PAD_RIGHT},
      {Key::ArrowUp, Key::I, PAD_UP},
      {Key::ArrowDown, Key::K, PAD_DOWN},
      {Key::X, Key::N, PAD_CROSS},
      {Key::Z, Key::M, PAD_SQUARE},
      {Key::S, Key::B, PAD_CIRCLE},
      {Key::A, Key::H, PAD_TRIANGLE},
      {Key::Enter, Key::Backspace, PAD_START},
      {Key::Q, Key::U, PAD_L1},
      {Key::W, Key::O, PAD_R1},
      {Key::E, Key::Y, PAD_L2},
      {Key::R, Key::P, PAD_R2},
  };
  // Each key goes through both players' functions: its own must give the bit, the other's must
  // give 0. A key bound in both tables would therefore fail here, where a check of the matching
  // table alone would pass.
  for (const Case& c : cases) {
    SCOPED_TRACE(engine::name(c.p1));
    EXPECT_EQ(pad_keyboard_word(keys({c.p1})), c.bit);
    EXPECT_EQ(pad_keyboard_word_2(keys({c.p1})), 0);
    EXPECT_EQ(pad_keyboard_word_2(keys({c.p2})), c.bit);
    EXPECT_EQ(pad_keyboard_word(keys({c.p2})), 0);
  }
  // Opposite directions do not cancel: left and right held together set both bits.
  EXPECT_EQ(pad_keyboard_word(keys({Key::ArrowLeft, Key::ArrowRight, Key::X})),
            PAD_LEFT | PAD_RIGHT | PAD_CROSS);
  EXPECT_EQ(pad_keyboard_word(keys({Key::Space, Key::Escape, Key::Digit1})), 0);
}

TEST(PadGamepad, ButtonsTriggersAndStick) {
  struct Case {
    GamepadButton button;
    PadWord bit;
  };
  // Two buttons may share a bit: South and R2 both give cross, East and L2 both give circle. The
  // pad word's L2 and R2 bits come from L3 and R3 instead, and Select gives nothing.
  const Case cases[] = {
      {GamepadButton::South, PAD_CROSS},   {GamepadButton::R2, PAD_CROSS},
      {GamepadButton::West, PAD_SQUARE},   {GamepadButton::East, PAD_CIRCLE},
      {GamepadButton::L2, PAD_CIRCLE},     {GamepadButton::North, PAD_TRIANGLE},
      {GamepadButton::DPadUp, PAD_UP},     {GamepadButton::DPadDown, PAD_DOWN},
      {GamepadButton::DPadLeft, PAD_LEFT}, {GamepadButton::DPadRight, PAD_RIGHT},
      {GamepadButton::Start, PAD_START},   {GamepadButton::L1, PAD_L1},
      {GamepadButton::R1, PAD_R1},         {GamepadButton::L3, PAD_L2},
      {GamepadButton::R3, PAD_R2},         {GamepadButton::Select, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(engine::name(c.button));
    EXPECT_EQ(pad_gamepad_word(pad(1, {c.button})), c.bit);
  }
  // The stick has to pass 0.4 to count: exactly 0.4 on either side gives 0 and 0.41 gives the
  // direction. A NaN reading must act like a centred stick, not like a direction.
  const struct {
    float x;
    PadWord word;
  } sticks[] = {
      {-0.4f, 0},         {-0.41f, PAD_LEFT}, {0.4f, 0},
      {0.41f, PAD_RIGHT}, {-1.0f, PAD_LEFT},  {std::numeric_limits<float>::quiet_NaN(), 0},
  };
  for (const auto& s : sticks) EXPECT_EQ(pad_gamepad_word(pad(1, {}, s.x)), s.word) << s.x;
}

// Keeps one PadInput across calls, since presses and the sample count come from comparing a new
// word with the one held before. Tests change keyboard, pads or split between calls to sample().
struct Sampler {
  PadInput input;
  KeyboardState keyboard;
  std::vector<GamepadState> pads;
  std::uint8_t split = 0;

  void sample(LatencyProbe* probe = nullptr, engine::Duration now = engine::Duration{0}) {
    input_sample_frame(input, probe, InputFrame{&keyboard, pads, split, now});
  }
};

TEST(InputSample, OnePlayerEveryPadDrivesPlayerOneAndTheSecondAlsoPlayerTwo) {
  Sampler s;
  // Listed out of id order: the order is the ids'.
  s.pads = {pad(9, {GamepadButton::North}), pad(3, {GamepadButton::South}),
            pad(5, {GamepadButton::East})};
  engine::key_down(s.keyboard, Key::ArrowUp);
  s.sample();
  EXPECT_EQ(s.input.held[0], PAD_UP | PAD_CROSS | PAD_CIRCLE | PAD_TRIANGLE);
  EXPECT_EQ(s.input.held[1], PAD_CIRCLE);  // pad 5 is the second by id
  EXPECT_EQ(s.input.pressed[1], PAD_CIRCLE);
}

TEST(InputSample, SplitScreenTakesTheFirstTwoPadsByIdAndIgnoresTheThird) {
  Sampler s;
  s.split = 1;
  s.pads = {pad(9, {GamepadButton::North}), pad(3, {GamepadButton::South}),
            pad(5, {GamepadButton::East})};
  engine::key_down(s.keyboard, Key::I);
  s.sample();
  EXPECT_EQ(s.input.held[0], PAD_CROSS);
  EXPECT_EQ(s.input.held[1], PAD_UP | PAD_CIRCLE);
}

TEST(InputSample, KeysAndPadAddUp) {
  Sampler s;
  s.pads = {pad(1, {GamepadButton::DPadLeft})};
  engine::key_down(s.keyboard, Key::ArrowLeft);
  engine::key_down(s.keyboard, Key::ArrowRight);
  s.sample();
  // Left arrives from both the pad and the keyboard and must stay a single bit: the words are
  // joined as with OR, and a numeric sum would carry into another bit.
  EXPECT_EQ(s.input.held[0], PAD_LEFT | PAD_RIGHT);
}

TEST(InputSample, PressesCollectUntilTheTickAndReleasesOnlyCount) {
  Sampler s;
  engine::key_down(s.keyboard, Key::X);
  s.sample();
  EXPECT_EQ(s.input.sample_seq, 1u);
  EXPECT_EQ(s.input.pressed[0], PAD_CROSS);
  s.sample();  // nothing changed
  EXPECT_EQ(s.input.sample_seq, 1u);
  // A release and a press between two samples are one change of the word, so the count goes from 1
  // to 2, not to 3.
  engine::key_up(s.keyboard, Key::X);
  engine::key_down(s.keyboard, Key::Z);
  s.sample();
  EXPECT_EQ(s.input.sample_seq, 2u);
  EXPECT_EQ(s.input.held[0], PAD_SQUARE);
  EXPECT_EQ(s.input.pressed[0], PAD_CROSS | PAD_SQUARE);  // the tapped key is still there

  // The driver takes the presses; a release then raises the count but presses nothing.
  s.input.pressed = {0, 0};
  LatencyProbe probe;
  engine::key_up(s.keyboard, Key::Z);
  s.sample(&probe, milliseconds(5));
  EXPECT_EQ(s.input.sample_seq, 3u);
  EXPECT_EQ(s.input.held[0], 0);
  EXPECT_EQ(s.input.pressed[0], 0);
  EXPECT_TRUE(probe.pending.empty());

  // A press during the probe's warm-up (no start yet) is followed; there is no synthetic press.
  engine::key_down(s.keyboard, Key::A);
  s.sample(&probe, milliseconds(7));
  // The pending entry takes the count after the change, 4, and the time of the sample as its press
  // time.
  ASSERT_EQ(probe.pending.size(), 1u);
  EXPECT_EQ(probe.pending[0].sample, 4u);
  EXPECT_EQ(probe.pending[0].pressed_at, milliseconds(7));
  EXPECT_EQ(s.input.held[0], PAD_TRIANGLE);
}

TEST(InputSample, PlayerTwoPressesAreKeptApart) {
  Sampler s;
  engine::key_down(s.keyboard, Key::N);
  s.sample();
  engine::key_up(s.keyboard, Key::N);
  s.sample();
  EXPECT_EQ(s.input.held[1], 0);
  EXPECT_EQ(s.input.pressed[1], PAD_CROSS);
  EXPECT_EQ(s.input.sample_seq, 0u);  // counts player 1 only
}

// The probe's windows from a known seed: first drawn at the first sample after the start.
TEST(LatencyProbePress, WindowsFromTheSeed) {
  Sampler s;
  LatencyProbe probe;
  probe.seed = 1234;
  probe.start = milliseconds(1000);
  // Runs the probe's generator alongside it, so the expected windows are computed rather than
  // written down. Unsigned overflow wraps at 32 bits, and each draw lies in 0 to 499; from seed
  // 1234 the first is 58 and the second 460.
  std::uint32_t seed = 1234;
  const auto next_r = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % 500;
  };
  const std::uint64_t r1 = next_r();
  s.sample(&probe, milliseconds(1000));
  // The window is stored in milliseconds after the start and lasts 300 ms: with a draw of 58 it
  // runs from 758 to 1058.
  EXPECT_EQ(probe.press_start, 700 + r1);
  EXPECT_EQ(probe.press_end, 1000 + r1);
  EXPECT_EQ(s.input.held[0], 0);

  // Inside the window (times before the start count as 0 ms).
  s.sample(&probe, milliseconds(1000 + 700 + r1));
  EXPECT_EQ(s.input.held[0], PAD_LEFT);
  ASSERT_EQ(probe.pending.size(), 1u);
  // The end is exclusive: 1057 ms still holds left, 1058 ms does not.
  s.sample(&probe, milliseconds(1000 + 999 + r1));
  EXPECT_EQ(s.input.held[0], PAD_LEFT);
  // At the window's end a new one is drawn from there; the press is released.
  const std::uint64_t r2 = next_r();
  s.sample(&probe, milliseconds(1000 + 1000 + r1));
  EXPECT_EQ(s.input.held[0], 0);
  // The next window counts from the old end, not from the start: 1058 + 700 + 460 = 2218, up to
  // 2518.
  EXPECT_EQ(probe.press_start, 1000 + r1 + 700 + r2);
  EXPECT_EQ(probe.press_end, 1000 + r1 + 1000 + r2);
  // Letting go adds no entry, so the press of the first window is still the only one.
  EXPECT_EQ(probe.pending.size(), 1u);
}

TEST(LatencyProbePress, NoProbeNoSyntheticPress) {
  Sampler s;
  for (int i = 0; i < 100; ++i) s.sample(nullptr, milliseconds(100 * i));
  EXPECT_EQ(s.input.sample_seq, 0u);
}

// Through the application's frame: the pacing plugin samples the keyboard before the update.
TEST(InputSample, EachFrameSamplesTheKeyboardIntoPlayerOne) {
  engine::App app;
  app.add_plugins(engine::default_plugins());
  pacing_plugin(app);
  app.init_resource<engine::Keyboard>();
  // Sets the key straight in the resource, before the single update, so the word has to come from
  // sampling within that frame.
  engine::key_down(app.world().resource_mut<engine::Keyboard>().state, Key::ArrowUp);
  app.update();
  EXPECT_EQ(app.world().resource<PadInput>().held[0], PAD_UP);
}

}  // namespace
}  // namespace gw::game
