// libs/engine/platform/input.hpp: the keyboard and gamepad state of one frame as plain values, and
// the pure rules that move it from frame to frame (no SDL here; the event pump feeds these).
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gw::engine {

// clang-format off
/// A physical key position, named as on a US layout.
enum class Key : std::uint8_t {
  A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
  Digit0, Digit1, Digit2, Digit3, Digit4, Digit5, Digit6, Digit7, Digit8, Digit9,
  ArrowUp, ArrowDown, ArrowLeft, ArrowRight,
  Enter, Escape, Backspace, Tab, Space,
  Count,
};
// clang-format on
inline constexpr std::size_t KEY_COUNT = static_cast<std::size_t>(Key::Count);

std::string_view name(Key key);
std::optional<Key> parse_key(std::string_view text);

/// The keyboard as seen by this frame. `pressed` and `released` hold the changes since the
/// previous frame (a key tapped within one frame is pressed and released, not held); `text` is
/// the UTF-8 text typed during the frame.
struct KeyboardState {
  std::bitset<KEY_COUNT> held;
  std::bitset<KEY_COUNT> pressed;
  std::bitset<KEY_COUNT> released;
  std::string text;

  bool is_held(Key key) const { return held.test(static_cast<std::size_t>(key)); }
  bool just_pressed(Key key) const { return pressed.test(static_cast<std::size_t>(key)); }
  bool just_released(Key key) const { return released.test(static_cast<std::size_t>(key)); }
};

/// Clears the per-frame parts (pressed, released, text); held keys stay held.
void begin_frame(KeyboardState& keyboard);
/// A key went down. Auto-repeat of a key already held changes nothing.
void key_down(KeyboardState& keyboard, Key key);
void key_up(KeyboardState& keyboard, Key key);

// clang-format off
/// Gamepad buttons in the standard layout: South is the bottom face button. L2 and R2 are the
/// analog triggers read as buttons.
enum class GamepadButton : std::uint8_t {
  South, East, West, North,
  DPadUp, DPadDown, DPadLeft, DPadRight,
  Start, Select,
  L1, R1, L2, R2, L3, R3,
  Count,
};
// clang-format on
inline constexpr std::size_t GAMEPAD_BUTTON_COUNT = static_cast<std::size_t>(GamepadButton::Count);

std::string_view name(GamepadButton button);
std::optional<GamepadButton> parse_gamepad_button(std::string_view text);

/// A trigger counts as pressed from this value up and is released again at or below
/// TRIGGER_RELEASE, so a trigger resting near one threshold does not flicker.
inline constexpr float TRIGGER_PRESS = 0.75f;
inline constexpr float TRIGGER_RELEASE = 0.65f;

/// One connected gamepad. `id` is never reused while the event pump lives and grows with each
/// connection, so ascending ids are the order of connection.
struct GamepadState {
  std::uint64_t id = 0;
  std::string name;
  std::bitset<GAMEPAD_BUTTON_COUNT> held;
  std::bitset<GAMEPAD_BUTTON_COUNT> pressed;
  float left_stick_x = 0.0f;   ///< -1 (left) .. +1 (right)
  float left_trigger = 0.0f;   ///< 0 .. 1
  float right_trigger = 0.0f;  ///< 0 .. 1

  bool is_held(GamepadButton b) const { return held.test(static_cast<std::size_t>(b)); }
  bool just_pressed(GamepadButton b) const { return pressed.test(static_cast<std::size_t>(b)); }
};

void begin_frame(GamepadState& pad);
void set_button(GamepadState& pad, GamepadButton button, bool down);
/// Records a trigger's travel (0 .. 1, clamped; NaN reads as 0) and derives L2 or R2 from it.
void set_left_trigger(GamepadState& pad, float value);
void set_right_trigger(GamepadState& pad, float value);
/// Records the stick's horizontal position (-1 .. 1, clamped; NaN reads as 0).
void set_left_stick_x(GamepadState& pad, float value);

/// Everything an adapter copies into the framework's input resources each frame. `gamepads` is
/// in order of connection.
struct InputState {
  KeyboardState keyboard;
  std::vector<GamepadState> gamepads;
};

/// An axis value of the device layer (-32768 .. 32767) as -1 .. 1.
float axis_unit(std::int16_t raw);

/// The control character a key stroke types in a plain text window: Enter 13, Backspace 8,
/// Tab 9, Escape 27, and Ctrl with a letter 1 (A) to 26 (Z), as a text console delivers them.
/// None for other keys; printable characters come from the text input instead.
std::optional<char32_t> control_char(Key key, bool ctrl);

/// The code points of UTF-8 text; each maximal invalid sequence gives one U+FFFD.
std::vector<char32_t> code_points(std::string_view utf8);

}  // namespace gw::engine
