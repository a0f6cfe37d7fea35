// Keyboard and gamepad state rules: frame changes, trigger thresholds, names, typed characters.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/platform/input.hpp"
#include "engine/platform/keys.hpp"

namespace gw::engine {
namespace {

// Checks how key and pad events become state that is held across frames or seen for one frame
// only. Each test feeds events through the free functions and calls begin_frame between frames,
// which forgets presses and releases but keeps what is held. The remaining tests cover plain
// conversions: key names, scancodes, axis values, control codes and UTF-8 text.
TEST(Keyboard, PressIsSeenForOneFrameAndHeldUntilRelease) {
  KeyboardState kb;
  key_down(kb, Key::X);
  EXPECT_TRUE(kb.is_held(Key::X));
  EXPECT_TRUE(kb.just_pressed(Key::X));

  begin_frame(kb);
  // A repeated down event for a held key must not count as a new press, or holding a key would
  // fire its action again and again.
  key_down(kb, Key::X);  // auto-repeat
  EXPECT_TRUE(kb.is_held(Key::X));
  EXPECT_FALSE(kb.just_pressed(Key::X));

  begin_frame(kb);
  key_up(kb, Key::X);
  EXPECT_FALSE(kb.is_held(Key::X));
  EXPECT_TRUE(kb.just_released(Key::X));
  begin_frame(kb);
  EXPECT_FALSE(kb.just_released(Key::X));
}

TEST(Keyboard, TapWithinOneFrameIsPressedButNotHeld) {
  KeyboardState kb;
  kb.text = "ab";
  // Typed text lasts one frame like the presses do, so it must be read before this call.
  begin_frame(kb);
  EXPECT_EQ(kb.text, "");
  key_down(kb, Key::Enter);
  key_up(kb, Key::Enter);
  // Both events are kept although the key is already up, so a tap shorter than a frame is not
  // lost.
  EXPECT_TRUE(kb.just_pressed(Key::Enter));
  EXPECT_TRUE(kb.just_released(Key::Enter));
  EXPECT_FALSE(kb.is_held(Key::Enter));
}

TEST(Keys, NamesAndScancodesRoundTrip) {
  // Walks the enum by number, so a newly added key without a name or scancode fails here.
  for (std::size_t i = 0; i < KEY_COUNT; ++i) {
    const auto key = static_cast<Key>(i);
    SCOPED_TRACE(name(key));
    EXPECT_EQ(parse_key(name(key)), key);
    EXPECT_EQ(key_of_scancode(scancode_of(key)), key);
  }
  EXPECT_EQ(parse_key("ArrowLeft"), Key::ArrowLeft);
  // Names are matched with their exact case.
  EXPECT_EQ(parse_key("arrowleft"), std::nullopt);
  EXPECT_EQ(key_of_scancode(0), std::nullopt);
  for (std::size_t i = 0; i < GAMEPAD_BUTTON_COUNT; ++i) {
    const auto b = static_cast<GamepadButton>(i);
    EXPECT_EQ(parse_gamepad_button(name(b)), b);
  }
  EXPECT_EQ(parse_gamepad_button("Mode"), std::nullopt);
}

TEST(Gamepad, ButtonsAreHeldAndPressedOncePerPush) {
  GamepadState pad;
  set_button(pad, GamepadButton::South, true);
  EXPECT_TRUE(pad.just_pressed(GamepadButton::South));
  begin_frame(pad);
  // A pad may report the same button state again; only the change from up to down is a press.
  set_button(pad, GamepadButton::South, true);
  EXPECT_TRUE(pad.is_held(GamepadButton::South));
  EXPECT_FALSE(pad.just_pressed(GamepadButton::South));
  set_button(pad, GamepadButton::South, false);
  EXPECT_FALSE(pad.is_held(GamepadButton::South));
}

TEST(Gamepad, TriggersReadAsButtonsWithHysteresis) {
  struct Step {
    float value;
    bool held;
  };
  // The trigger goes down at 0.75 and comes up at 0.65, so 0.7 reads as held after 0.75 but as up
  // after 0.65. The steps must stay in this order. 1.5 is cut to 1 and counts as held, while NaN
  // releases.
  const Step steps[] = {
      {0.5f, false}, {0.74f, false}, {0.75f, true},
      {0.7f, true},  {0.66f, true},  {0.65f, false},
      {0.7f, false}, {1.5f, true},   {std::numeric_limits<float>::quiet_NaN(), false}};
  GamepadState left;
  GamepadState right;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.value);
    set_left_trigger(left, s.value);
    set_right_trigger(right, s.value);
    EXPECT_EQ(left.is_held(GamepadButton::L2), s.held);
    EXPECT_EQ(right.is_held(GamepadButton::R2), s.held);
    EXPECT_FALSE(left.is_held(GamepadButton::R2));
    EXPECT_GE(left.left_trigger, 0.0f);
    EXPECT_LE(left.left_trigger, 1.0f);
  }
}

TEST(Gamepad, StickAndAxisScaling) {
  EXPECT_EQ(axis_unit(32767), 1.0f);
  EXPECT_EQ(axis_unit(-32767), -1.0f);
  // The negative range is one step longer; plain division by 32767 would give slightly less than
  // -1.
  EXPECT_EQ(axis_unit(-32768), -1.0f);
  EXPECT_EQ(axis_unit(0), 0.0f);
  GamepadState pad;
  set_left_stick_x(pad, -0.5f);
  EXPECT_EQ(pad.left_stick_x, -0.5f);
  set_left_stick_x(pad, -3.0f);
  EXPECT_EQ(pad.left_stick_x, -1.0f);
  // NaN passes through ordinary comparisons, so it needs its own rule and becomes a centred stick.
  set_left_stick_x(pad, std::nanf(""));
  EXPECT_EQ(pad.left_stick_x, 0.0f);
}

TEST(TypedCharacters, ControlKeysGiveTheirCodes) {
  struct Case {
    Key key;
    bool ctrl;
    std::optional<char32_t> code;
  };
  // Ctrl with a letter gives its place in the alphabet: A is 1, V is 22, Z is 26. A letter without
  // Ctrl, or a digit with it, gives no code.
  const Case cases[] = {
      {Key::Enter, false, 13},
      {Key::Backspace, false, 8},
      {Key::Escape, false, 27},
      {Key::Tab, false, 9},
      {Key::V, true, 22},
      {Key::A, true, 1},
      {Key::Z, true, 26},
      {Key::V, false, std::nullopt},
      {Key::Digit1, true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(name(c.key));
    EXPECT_EQ(control_char(c.key, c.ctrl), c.code);
  }
}

TEST(TypedCharacters, Utf8TextBecomesCodePoints) {
  // Covers sequences of one, two, three and four bytes.
  EXPECT_EQ(code_points("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"),
            (std::vector<char32_t>{U'a', 0xE9, 0x20AC, 0x1F600}));
  // The byte FF never occurs in UTF-8. It becomes one replacement character, and decoding goes on
  // with y.
  EXPECT_EQ(code_points("x\xFFy"), (std::vector<char32_t>{U'x', 0xFFFD, U'y'}));
  EXPECT_TRUE(code_points("").empty());
}

}  // namespace
}  // namespace gw::engine
