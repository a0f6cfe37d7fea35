// Keyboard through synthetic SDL events and gamepads through SDL's virtual joysticks.
#include <SDL.h>
#include <gtest/gtest.h>

#include <vector>

#include "engine/platform/events.hpp"
#include "engine/platform/keys.hpp"
#include "engine/platform/tests/sdl_test_support.hpp"

namespace gw::engine {
namespace {

// Feeds synthetic input to EventPump and checks the state that pump returns, one call standing for
// one frame. Keyboard tests queue SDL events directly, while gamepad tests change a VirtualPad
// that SDL polls when the pump runs. Held state carries over between frames, whereas presses,
// releases and typed text belong to the frame in which they arrived. Each test therefore creates
// the pump, feeds input, pumps, and reads the result before feeding more.
TEST(KeyboardEvents, HeldAndPressedThisFrame) {
  auto pump = EventPump::init();
  ASSERT_TRUE(pump.has_value()) << pump.error();
  // Drains whatever SDL queued at start-up, so that the frames below contain just the pushed
  // events.
  pump->pump(nullptr);
  const Key keys[] = {Key::ArrowUp, Key::ArrowDown, Key::ArrowLeft, Key::ArrowRight, Key::X, Key::Z,
                      Key::S,       Key::A,         Key::Enter,     Key::Q,          Key::W, Key::E,
                      Key::R,       Key::J,         Key::L,         Key::I,          Key::K, Key::N,
                      Key::M,       Key::B,         Key::H,         Key::Backspace,  Key::U, Key::O,
                      Key::Y,       Key::P};
  for (const Key key : keys) {
    SCOPED_TRACE(name(key));
    const auto scancode = static_cast<SDL_Scancode>(scancode_of(key));
    test::push_key(scancode, true);
    const KeyboardState& first = pump->pump(nullptr).keyboard;
    EXPECT_TRUE(first.is_held(key));
    EXPECT_TRUE(first.just_pressed(key));
    // A count of one shows that the scancode sets no second key, and that the previous iteration's
    // release was applied.
    EXPECT_EQ(first.held.count(), 1u);

    // push_key leaves SDL's repeat field at zero, so what distinguishes this from a new press is
    // that the key is already held.
    test::push_key(scancode, true);  // auto-repeat
    const KeyboardState& second = pump->pump(nullptr).keyboard;
    EXPECT_TRUE(second.is_held(key));
    EXPECT_FALSE(second.just_pressed(key));

    test::push_key(scancode, false);
    const KeyboardState& third = pump->pump(nullptr).keyboard;
    EXPECT_FALSE(third.is_held(key));
    EXPECT_TRUE(third.just_released(key));
  }
}

TEST(KeyboardEvents, TextInputAndQuit) {
  auto pump = EventPump::init();
  ASSERT_TRUE(pump.has_value()) << pump.error();
  pump->pump(nullptr);
  test::push_text("C:\\d");
  // The second event is é as two UTF-8 bytes; both events fall in one frame and must be joined in
  // order.
  test::push_text("\xC3\xA9");
  EXPECT_EQ(pump->pump(nullptr).keyboard.text, "C:\\d\xC3\xA9");
  EXPECT_EQ(pump->pump(nullptr).keyboard.text, "");
  EXPECT_FALSE(pump->quit_requested());
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  // Quit is recorded by the pump itself, so it must register although no window is passed.
  SDL_PushEvent(&quit);
  pump->pump(nullptr);
  EXPECT_TRUE(pump->quit_requested());
}

// A virtual pad in the standard layout; records the rumble it is sent.
struct VirtualPad {
  // Open between attach and detach, null otherwise.
  SDL_Joystick* joystick = nullptr;
  std::uint16_t strong = 0;
  std::uint16_t weak = 0;
  int rumbles = 0;

  // SDL passes back the userdata given at attachment, which is the pad's own address, so the pad
  // must stay in place while attached. Returning 0 reports the rumble as delivered.
  static int SDLCALL on_rumble(void* user, Uint16 low, Uint16 high) {
    auto* self = static_cast<VirtualPad*>(user);
    self->strong = low;
    self->weak = high;
    ++self->rumbles;
    return 0;
  }

  // A fatal assertion leaves just this function, so callers wrap the call in
  // ASSERT_NO_FATAL_FAILURE to stop the test as well.
  void attach(const char* name) {
    const int index = test::attach_virtual_gamepad(name, this, &on_rumble);
    ASSERT_GE(index, 0) << SDL_GetError();
    joystick = SDL_JoystickOpen(index);
    ASSERT_NE(joystick, nullptr) << SDL_GetError();
    // Triggers rest fully released.
    SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_TRIGGERLEFT, -32768);
    // Zero is the middle of an axis's range, so a trigger must sit at -32768 to read as not
    // pulled.
    SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, -32768);
  }

  void button(SDL_GameControllerButton b, bool down) {
    SDL_JoystickSetVirtualButton(joystick, b, down ? 1 : 0);
  }
  void axis(SDL_GameControllerAxis a, std::int16_t value) {
    SDL_JoystickSetVirtualAxis(joystick, a, value);
  }

  void detach() {
    // Read before closing, because the handle is unusable afterwards. The id is then looked up in
    // the device list, since device indices shift as pads come and go.
    const SDL_JoystickID instance = SDL_JoystickInstanceID(joystick);
    SDL_JoystickClose(joystick);
    joystick = nullptr;
    for (int i = 0; i < SDL_NumJoysticks(); ++i)
      if (SDL_JoystickGetDeviceInstanceID(i) == instance) SDL_JoystickDetachVirtual(i);
  }
};

// Keeps the order of state.gamepads, so one comparison covers both which pads are connected and
// how they are ordered.
std::vector<std::uint64_t> ids(const InputState& state) {
  std::vector<std::uint64_t> out;
  for (const GamepadState& pad : state.gamepads) out.push_back(pad.id);
  return out;
}

TEST(GamepadEvents, ButtonsTriggersAndStick) {
  auto pump = EventPump::init();
  ASSERT_TRUE(pump.has_value()) << pump.error();
  VirtualPad pad;
  ASSERT_NO_FATAL_FAILURE(pad.attach("gw virtual pad"));
  const InputState& state = pump->pump(nullptr);
  ASSERT_EQ(state.gamepads.size(), 1u);
  EXPECT_EQ(state.gamepads[0].name, "gw virtual pad");

  struct Case {
    SDL_GameControllerButton sdl;
    GamepadButton button;
  };
  // SDL names the face buttons by label and the engine by position, so A is South. L2 and R2 are
  // absent because SDL reports triggers as axes; they are checked after the loop.
  const Case cases[] = {
      {SDL_CONTROLLER_BUTTON_A, GamepadButton::South},
      {SDL_CONTROLLER_BUTTON_B, GamepadButton::East},
      {SDL_CONTROLLER_BUTTON_X, GamepadButton::West},
      {SDL_CONTROLLER_BUTTON_Y, GamepadButton::North},
      {SDL_CONTROLLER_BUTTON_DPAD_UP, GamepadButton::DPadUp},
      {SDL_CONTROLLER_BUTTON_DPAD_DOWN, GamepadButton::DPadDown},
      {SDL_CONTROLLER_BUTTON_DPAD_LEFT, GamepadButton::DPadLeft},
      {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, GamepadButton::DPadRight},
      {SDL_CONTROLLER_BUTTON_START, GamepadButton::Start},
      {SDL_CONTROLLER_BUTTON_BACK, GamepadButton::Select},
      {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, GamepadButton::L1},
      {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, GamepadButton::R1},
      {SDL_CONTROLLER_BUTTON_LEFTSTICK, GamepadButton::L3},
      {SDL_CONTROLLER_BUTTON_RIGHTSTICK, GamepadButton::R3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(name(c.button));
    pad.button(c.sdl, true);
    const GamepadState& down = pump->pump(nullptr).gamepads.at(0);
    EXPECT_TRUE(down.is_held(c.button));
    EXPECT_TRUE(down.just_pressed(c.button));
    EXPECT_EQ(down.held.count(), 1u);
    const GamepadState& still = pump->pump(nullptr).gamepads.at(0);
    EXPECT_TRUE(still.is_held(c.button));
    EXPECT_FALSE(still.just_pressed(c.button));
    pad.button(c.sdl, false);
    EXPECT_FALSE(pump->pump(nullptr).gamepads.at(0).is_held(c.button));
  }

  // A trigger gives both an analogue value and a held button: full travel reads as 1.0 and also
  // holds L2.
  pad.axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 32767);
  pad.axis(SDL_CONTROLLER_AXIS_LEFTX, -32768);
  const GamepadState& pulled = pump->pump(nullptr).gamepads.at(0);
  EXPECT_TRUE(pulled.is_held(GamepadButton::L2));
  EXPECT_FALSE(pulled.is_held(GamepadButton::R2));
  EXPECT_EQ(pulled.left_trigger, 1.0f);
  EXPECT_EQ(pulled.left_stick_x, -1.0f);
  pad.axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT, -32768);
  pad.axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767);
  pad.axis(SDL_CONTROLLER_AXIS_LEFTX, 16384);
  const GamepadState& moved = pump->pump(nullptr).gamepads.at(0);
  EXPECT_FALSE(moved.is_held(GamepadButton::L2));
  EXPECT_TRUE(moved.is_held(GamepadButton::R2));
  // The tolerance accepts either divisor: 16384 / 32768 is 0.5 and 16384 / 32767 is about 0.50002.
  EXPECT_NEAR(moved.left_stick_x, 0.5f, 0.001f);
  pad.detach();
}

TEST(GamepadEvents, HotPlugKeepsConnectionOrderAndIds) {
  auto pump = EventPump::init();
  ASSERT_TRUE(pump.has_value()) << pump.error();
  VirtualPad first;
  VirtualPad second;
  VirtualPad third;
  ASSERT_NO_FATAL_FAILURE(first.attach("first"));
  ASSERT_NO_FATAL_FAILURE(second.attach("second"));
  const InputState& two = pump->pump(nullptr);
  ASSERT_EQ(ids(two).size(), 2u);
  // Copied as plain values, because later pumps change the gamepad list.
  const std::uint64_t id1 = two.gamepads[0].id;
  const std::uint64_t id2 = two.gamepads[1].id;
  EXPECT_EQ(two.gamepads[0].name, "first");
  EXPECT_LT(id1, id2);

  first.detach();
  // The second pad moves from slot 1 to slot 0 but keeps its id, so a pad is followed by id and
  // not by position.
  EXPECT_EQ(ids(pump->pump(nullptr)), (std::vector<std::uint64_t>{id2}));
  ASSERT_NO_FATAL_FAILURE(third.attach("third"));
  const InputState& after = pump->pump(nullptr);
  ASSERT_EQ(after.gamepads.size(), 2u);
  EXPECT_EQ(after.gamepads[0].id, id2);
  EXPECT_EQ(after.gamepads[1].name, "third");
  EXPECT_GT(after.gamepads[1].id, id2);  // never the departed pad's id again

  // A pad's buttons are its own.
  third.button(SDL_CONTROLLER_BUTTON_A, true);
  const InputState& pressed = pump->pump(nullptr);
  EXPECT_FALSE(pressed.gamepads[0].is_held(GamepadButton::South));
  EXPECT_TRUE(pressed.gamepads[1].is_held(GamepadButton::South));
  second.detach();
  third.detach();
  EXPECT_TRUE(pump->pump(nullptr).gamepads.empty());
}

TEST(GamepadEvents, RumbleReachesThePad) {
  auto pump = EventPump::init();
  ASSERT_TRUE(pump.has_value()) << pump.error();
  VirtualPad pad;
  ASSERT_NO_FATAL_FAILURE(pad.attach("rumbler"));
  const std::uint64_t id = pump->pump(nullptr).gamepads.at(0).id;

  EXPECT_TRUE(pump->rumble(id, Rumble{1.0f, 0.5f, std::chrono::seconds(5)}));
  EXPECT_EQ(pad.strong, 0xFFFF);
  // Half strength is 0.5 x 65535 = 32767.5, expected here rounded up to 32768.
  EXPECT_EQ(pad.weak, 32768);
  // Strength above 1 is clamped, so 2.0 gives 65535, and NaN counts as no rumble.
  EXPECT_TRUE(pump->rumble(id, Rumble{2.0f, std::nanf(""), std::chrono::seconds(5)}));
  EXPECT_EQ(pad.strong, 0xFFFF);
  EXPECT_EQ(pad.weak, 0);
  EXPECT_TRUE(pump->stop_rumble(id));
  EXPECT_EQ(pad.strong, 0);
  EXPECT_EQ(pad.weak, 0);
  EXPECT_FALSE(pump->rumble(id + 100, Rumble{1.0f, 1.0f, std::chrono::seconds(1)}));
  pad.detach();
  // This pump handles the removal; after it the old id is refused like one that was never given
  // out.
  pump->pump(nullptr);
  EXPECT_FALSE(pump->rumble(id, Rumble{1.0f, 1.0f, std::chrono::seconds(1)}));
}

}  // namespace
}  // namespace gw::engine
