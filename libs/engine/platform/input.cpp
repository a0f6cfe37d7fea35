// libs/engine/platform/input.cpp: the pure keyboard and gamepad rules.
#include "engine/platform/input.hpp"

#include <cmath>

#include "base/text.hpp"

namespace gw::engine {
namespace {

// Holds the rules that turn raw key, button and axis changes into held and pressed state, plus
// name lookup and text conversion. The name tables are indexed by enum value, so their order must
// follow the enums. begin_frame() has to run before a frame's changes are applied, because the
// setters only add to the pressed and released sets. Triggers go through set_trigger(), which
// drives set_button() like a real button.
constexpr std::array<std::string_view, KEY_COUNT> KEY_NAMES = {
    "A",      "B",      "C",         "D",      "E",       "F",         "G",         "H",
    "I",      "J",      "K",         "L",      "M",       "N",         "O",         "P",
    "Q",      "R",      "S",         "T",      "U",       "V",         "W",         "X",
    "Y",      "Z",      "Digit0",    "Digit1", "Digit2",  "Digit3",    "Digit4",    "Digit5",
    "Digit6", "Digit7", "Digit8",    "Digit9", "ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight",
    "Enter",  "Escape", "Backspace", "Tab",    "Space",
};
static_assert(KEY_NAMES.size() == KEY_COUNT);

constexpr std::array<std::string_view, GAMEPAD_BUTTON_COUNT> BUTTON_NAMES = {
    "South", "East",   "West", "North", "DPadUp", "DPadDown", "DPadLeft", "DPadRight",
    "Start", "Select", "L1",   "R1",    "L2",     "R2",       "L3",       "R3",
};
static_assert(BUTTON_NAMES.size() == GAMEPAD_BUTTON_COUNT);

// Matches exactly, including case, and uses the position as the enum value: "West" is found at
// index 2 and becomes GamepadButton::West.
template <typename E, std::size_t N>
std::optional<E> parse_name(const std::array<std::string_view, N>& names, std::string_view text) {
  for (std::size_t i = 0; i < N; ++i)
    if (names[i] == text) return static_cast<E>(i);
  return std::nullopt;
}

float clamp_unit(float value, float lo) {
  // NaN fails both comparisons below and would otherwise be returned unchanged.
  if (std::isnan(value)) return 0.0f;
  return value < lo ? lo : (value > 1.0f ? 1.0f : value);
}

// Between the two thresholds the button keeps its state: travel of 0.8 presses it, 0.7 then holds
// it, 0.6 releases it, and 0.7 after that leaves it up.
void set_trigger(GamepadState& pad, float& travel, GamepadButton button, float value) {
  travel = clamp_unit(value, 0.0f);
  const bool was = pad.is_held(button);
  if (!was && travel >= TRIGGER_PRESS) set_button(pad, button, true);
  if (was && travel <= TRIGGER_RELEASE) set_button(pad, button, false);
}

}  // namespace

// at() throws std::out_of_range for Key::Count or a value beyond it.
std::string_view name(Key key) { return KEY_NAMES.at(static_cast<std::size_t>(key)); }
std::optional<Key> parse_key(std::string_view text) { return parse_name<Key>(KEY_NAMES, text); }

std::string_view name(GamepadButton button) {
  return BUTTON_NAMES.at(static_cast<std::size_t>(button));
}
std::optional<GamepadButton> parse_gamepad_button(std::string_view text) {
  return parse_name<GamepadButton>(BUTTON_NAMES, text);
}

void begin_frame(KeyboardState& keyboard) {
  keyboard.pressed.reset();
  keyboard.released.reset();
  keyboard.text.clear();
}

void key_down(KeyboardState& keyboard, Key key) {
  const auto i = static_cast<std::size_t>(key);
  if (keyboard.held.test(i)) return;
  keyboard.held.set(i);
  keyboard.pressed.set(i);
}

void key_up(KeyboardState& keyboard, Key key) {
  const auto i = static_cast<std::size_t>(key);
  // A release without a recorded press is ignored, so `released` marks only keys that were held.
  if (!keyboard.held.test(i)) return;
  // `pressed` is left alone, so a tap that starts and ends within one frame still shows.
  keyboard.held.reset(i);
  keyboard.released.set(i);
}

void begin_frame(GamepadState& pad) { pad.pressed.reset(); }

void set_button(GamepadState& pad, GamepadButton button, bool down) {
  const auto i = static_cast<std::size_t>(button);
  // Must look at `held` before the next line overwrites it; a repeated press is then no new one.
  if (down && !pad.held.test(i)) pad.pressed.set(i);
  pad.held.set(i, down);
}

void set_left_trigger(GamepadState& pad, float value) {
  set_trigger(pad, pad.left_trigger, GamepadButton::L2, value);
}
void set_right_trigger(GamepadState& pad, float value) {
  set_trigger(pad, pad.right_trigger, GamepadButton::R2, value);
}
void set_left_stick_x(GamepadState& pad, float value) {
  pad.left_stick_x = clamp_unit(value, -1.0f);
}

float axis_unit(std::int16_t raw) {
  // -32768 would map just beyond -1; both ends reach exactly ±1.
  return raw <= -32767 ? -1.0f : static_cast<float>(raw) / 32767.0f;
}

std::optional<char32_t> control_char(Key key, bool ctrl) {
  switch (key) {
    case Key::Enter:
      return U'\r';
    case Key::Backspace:
      return U'\b';
    case Key::Tab:
      return U'\t';
    case Key::Escape:
      return char32_t{27};
    default:
      break;
  }
  // Relies on A to Z being consecutive in the enum: Ctrl with C gives 2 - 0 + 1 = 3. The switch
  // comes first, so Ctrl with Enter still gives 13.
  if (ctrl && key >= Key::A && key <= Key::Z)
    return static_cast<char32_t>(static_cast<unsigned>(key) - static_cast<unsigned>(Key::A) + 1);
  return std::nullopt;
}

std::vector<char32_t> code_points(std::string_view utf8) {
  // The repair comes first because the loop reads lead and continuation bytes without checking
  // them; a cut-off sequence would otherwise be read past its end.
  const std::string valid = base::utf8_lossy(utf8);
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < valid.size();) {
    const auto b = static_cast<unsigned char>(valid[i]);
    const std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    // Keeps the payload bits of the lead byte; each continuation byte then adds six. For E2 82 AC
    // the length is 3 and the start value 2, then 2 * 64 + 2 = 130, then 130 * 64 + 44 = 8364,
    // which is U+20AC.
    char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < len; ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(valid[i + k]) & 0x3F);
    out.push_back(cp);
    i += len;
  }
  return out;
}

}  // namespace gw::engine
