// libs/engine/platform/events.cpp: SDL events into keyboard, gamepad and window state.
#include "engine/platform/events.hpp"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "base/log.hpp"
#include "engine/platform/keys.hpp"
#include "engine/platform/window.hpp"

namespace gw::engine {
namespace {

std::optional<GamepadButton> button_of(std::uint8_t sdl_button) {
  // L2 and R2 have no case here because SDL reports the triggers as axes; apply() derives those
  // buttons from their travel.
  switch (sdl_button) {
    case SDL_CONTROLLER_BUTTON_A:
      return GamepadButton::South;
    case SDL_CONTROLLER_BUTTON_B:
      return GamepadButton::East;
    case SDL_CONTROLLER_BUTTON_X:
      return GamepadButton::West;
    case SDL_CONTROLLER_BUTTON_Y:
      return GamepadButton::North;
    case SDL_CONTROLLER_BUTTON_DPAD_UP:
      return GamepadButton::DPadUp;
    case SDL_CONTROLLER_BUTTON_DPAD_DOWN:
      return GamepadButton::DPadDown;
    case SDL_CONTROLLER_BUTTON_DPAD_LEFT:
      return GamepadButton::DPadLeft;
    case SDL_CONTROLLER_BUTTON_DPAD_RIGHT:
      return GamepadButton::DPadRight;
    case SDL_CONTROLLER_BUTTON_START:
      return GamepadButton::Start;
    case SDL_CONTROLLER_BUTTON_BACK:
      return GamepadButton::Select;
    case SDL_CONTROLLER_BUTTON_LEFTSHOULDER:
      return GamepadButton::L1;
    case SDL_CONTROLLER_BUTTON_RIGHTSHOULDER:
      return GamepadButton::R1;
    case SDL_CONTROLLER_BUTTON_LEFTSTICK:
      return GamepadButton::L3;
    case SDL_CONTROLLER_BUTTON_RIGHTSTICK:
      return GamepadButton::R3;
    default:
      return std::nullopt;
  }
}

std::uint16_t motor(float intensity) {
  if (!(intensity > 0.0f)) return 0;  // NaN too
  if (intensity >= 1.0f) return 0xFFFF;
  // Rounds to the nearest step: 0.5 gives 32767.5 and so 32768. The two returns above keep the
  // product within 16 bits.
  return static_cast<std::uint16_t>(std::lround(intensity * 65535.0f));
}

}  // namespace

std::expected<EventPump, std::string> EventPump::init() {
  auto subsystems = SdlSubsystems::init(Subsystem::Video | Subsystem::Gamepad);
  if (!subsystems) return std::unexpected(subsystems.error());
  // Pads already plugged in arrive as connection events on the first pump.
  return EventPump{std::move(*subsystems)};
}

EventPump::EventPump(EventPump&& other) noexcept
    : subsystems_{std::move(other.subsystems_)},
      state_{std::move(other.state_)},
      pads_{std::move(other.pads_)},
      next_pad_id_{other.next_pad_id_},
      quit_requested_{other.quit_requested_} {
  // Leaves the source without controllers, so its destructor closes none of the handles that now
  // belong to this pump.
  other.pads_.clear();
}

EventPump& EventPump::operator=(EventPump&& other) noexcept {
  if (this != &other) {
    // The controllers held so far are closed first, while the subsystems they were opened under
    // are still in place; overwriting pads_ alone would leak them.
    close_all();
    pads_ = std::move(other.pads_);
    other.pads_.clear();
    subsystems_ = std::move(other.subsystems_);
    state_ = std::move(other.state_);
    next_pad_id_ = other.next_pad_id_;
    quit_requested_ = other.quit_requested_;
  }
  return *this;
}

// The body runs before the members are destroyed, so the controllers close while subsystems_ still
// exists.
EventPump::~EventPump() { close_all(); }

void EventPump::close_all() {
  for (const Pad& pad : pads_) SDL_GameControllerClose(pad.controller);
  pads_.clear();
}

const InputState& EventPump::pump(Window* window) {
  // Clearing comes before polling: done afterwards, it would wipe the presses and text that this
  // call has just collected.
  begin_frame(state_.keyboard);
  for (GamepadState& pad : state_.gamepads) begin_frame(pad);
  SDL_Event event;
  while (SDL_PollEvent(&event)) apply(event, window);
  return state_;
}

void EventPump::wait_for_event(std::chrono::milliseconds timeout) {
  if (timeout.count() <= 0) return;
  // One call waits at most a second, so a timeout of 5000 ms can return after 1000 with no event.
  // The cap also keeps the value within int.
  SDL_WaitEventTimeout(nullptr, static_cast<int>(std::min<std::int64_t>(timeout.count(), 1000)));
}

void EventPump::apply(const SDL_Event& event, Window* window) {
  switch (event.type) {
    case SDL_QUIT:
      quit_requested_ = true;
      break;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
      // Keys without a Key value leave the keyboard state alone, but their events still reach the
      // window below.
      if (const auto key = key_of_scancode(event.key.keysym.scancode)) {
        if (event.type == SDL_KEYDOWN)
          key_down(state_.keyboard, *key);
        else
          key_up(state_.keyboard, *key);
      }
      break;
    case SDL_TEXTINPUT:
      // Appends, since several text events can arrive within one frame.
      state_.keyboard.text += event.text.text;
      break;
    case SDL_CONTROLLERDEVICEADDED:
      // For an added device `which` is a device index; for a removed one, and in button and axis
      // events, it is the instance id.
      connect(event.cdevice.which);
      break;
    case SDL_CONTROLLERDEVICEREMOVED:
      disconnect(event.cdevice.which);
      break;
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP: {
      const std::size_t i = find(event.cbutton.which);
      const auto button = button_of(event.cbutton.button);
      if (i < pads_.size() && button)
        set_button(state_.gamepads[i], *button, event.type == SDL_CONTROLLERBUTTONDOWN);
      break;
    }
    case SDL_CONTROLLERAXISMOTION: {
      const std::size_t i = find(event.caxis.which);
      // Motion from a pad that is not open is dropped here; the break leaves only the switch, so
      // the window still gets the event.
      if (i == pads_.size()) break;
      GamepadState& pad = state_.gamepads[i];
      const float value = axis_unit(event.caxis.value);
      if (event.caxis.axis == SDL_CONTROLLER_AXIS_LEFTX) set_left_stick_x(pad, value);
      if (event.caxis.axis == SDL_CONTROLLER_AXIS_TRIGGERLEFT) set_left_trigger(pad, value);
      if (event.caxis.axis == SDL_CONTROLLER_AXIS_TRIGGERRIGHT) set_right_trigger(pad, value);
      break;
    }
    default:
      break;
  }
  if (window) window->on_event(event);
}

void EventPump::connect(int device_index) {
  // Device indices shift as pads come and go, so the pad is remembered by its instance id, which
  // stays the same while it is connected.
  const SDL_JoystickID instance = SDL_JoystickGetDeviceInstanceID(device_index);
  if (instance < 0 || find(instance) < pads_.size()) return;  // already open
  SDL_GameController* controller = SDL_GameControllerOpen(device_index);
  if (!controller) {
    spdlog::warn("gamepads: cannot open device {}: {}", device_index, sdl_error());
    return;
  }
  GamepadState state;
  // A pad that is plugged in again takes a fresh id, so an id kept from before no longer matches
  // it.
  state.id = next_pad_id_++;
  const char* name = SDL_GameControllerName(controller);
  // SDL returns null for a controller without a name, and a std::string must not be built from
  // null.
  state.name = name ? name : "";
  spdlog::info("gamepads: connected {} \"{}\"", state.id, state.name);
  pads_.push_back(Pad{instance, controller});
  state_.gamepads.push_back(std::move(state));
}

void EventPump::disconnect(std::int32_t instance) {
  const std::size_t i = find(instance);
  if (i == pads_.size()) return;
  spdlog::info("gamepads: disconnected {}", state_.gamepads[i].id);
  SDL_GameControllerClose(pads_[i].controller);
  // Erasing keeps the order of the rest, and the same index must go from both vectors. With ids 1,
  // 2 and 3, removing 2 leaves 1 and 3 in each; skipping one erase would pair pads with the wrong
  // controllers.
  pads_.erase(pads_.begin() + static_cast<std::ptrdiff_t>(i));
  state_.gamepads.erase(state_.gamepads.begin() + static_cast<std::ptrdiff_t>(i));
}

std::size_t EventPump::find(std::int32_t instance) const {
  const auto it = std::find_if(pads_.begin(), pads_.end(),
                               [&](const Pad& pad) { return pad.instance == instance; });
  return static_cast<std::size_t>(it - pads_.begin());
}

bool EventPump::rumble(std::uint64_t pad_id, const Rumble& rumble) {
  for (std::size_t i = 0; i < pads_.size(); ++i) {
    if (state_.gamepads[i].id != pad_id) continue;
    // SDL takes the duration as 32 bits: negative values become 0 and longer ones the maximum,
    // instead of wrapping in the cast below.
    const auto ms =
        std::clamp<std::chrono::milliseconds::rep>(rumble.duration.count(), 0, 0xFFFFFFFF);
    return SDL_GameControllerRumble(pads_[i].controller, motor(rumble.strong), motor(rumble.weak),
                                    static_cast<std::uint32_t>(ms)) == 0;
  }
  return false;
}

// A default Rumble has zero intensity and zero duration, which replaces the running effect with
// silence.
bool EventPump::stop_rumble(std::uint64_t pad_id) { return rumble(pad_id, Rumble{}); }

}  // namespace gw::engine
