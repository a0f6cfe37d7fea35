// libs/engine/platform/events.hpp: the once-a-frame event pump. It drains SDL's queue into the
// keyboard and gamepad state (an adapter copies it into the framework's input resources before
// the pre-update stage), hands window events to the window, follows gamepads as they are plugged
// in and out, and sends rumble to them.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "engine/platform/input.hpp"
#include "engine/platform/sdl.hpp"

struct _SDL_GameController;
union SDL_Event;

namespace gw::engine {

class Window;

/// One rumble: both motors' intensities 0 .. 1 (clamped; NaN reads as 0) for a duration.
struct Rumble {
  float strong = 0.0f;
  float weak = 0.0f;
  std::chrono::milliseconds duration{0};
};

class EventPump {
 public:
  /// Starts video (for keyboard and window events) and gamepads.
  static std::expected<EventPump, std::string> init();

  EventPump(EventPump&&) noexcept;
  EventPump& operator=(EventPump&&) noexcept;
  EventPump(const EventPump&) = delete;
  EventPump& operator=(const EventPump&) = delete;
  ~EventPump();

  /// Starts a new frame (clears what was pressed, released or typed in the last one) and applies
  /// every pending event; window events go to `window` when given. Returns this frame's state.
  const InputState& pump(Window* window);
  const InputState& state() const { return state_; }

  /// Waits until an event is queued or `timeout` has passed; the event stays queued for the next
  /// pump.
  void wait_for_event(std::chrono::milliseconds timeout);

  /// True once the session was asked to end (the last window closed, a terminate signal).
  bool quit_requested() const { return quit_requested_; }

  /// Starts a rumble on the pad with this id, replacing one that runs. False when the pad is
  /// gone or has no motors.
  bool rumble(std::uint64_t pad_id, const Rumble& rumble);
  bool stop_rumble(std::uint64_t pad_id);

 private:
  struct Pad {
    std::int32_t instance = -1;  // SDL's joystick instance id
    _SDL_GameController* controller = nullptr;
  };

  explicit EventPump(SdlSubsystems subsystems) : subsystems_{std::move(subsystems)} {}
  void apply(const SDL_Event& event, Window* window);
  void connect(int device_index);
  void disconnect(std::int32_t instance);
  std::size_t find(std::int32_t instance) const;  // index into pads_, or pads_.size()
  void close_all();

  SdlSubsystems subsystems_;
  InputState state_;
  std::vector<Pad> pads_;  // parallel to state_.gamepads
  std::uint64_t next_pad_id_ = 1;
  bool quit_requested_ = false;
};

}  // namespace gw::engine
