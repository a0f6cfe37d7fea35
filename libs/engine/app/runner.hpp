// libs/engine/app/runner.hpp: the platform runner: opens the window (or none, for an offscreen
// run), pumps SDL's events into the input resources each frame, turns a close request into the
// exit message, and runs frames until that message arrives.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/app/app.hpp"
#include "engine/app/time.hpp"
#include "engine/platform/events.hpp"
#include "engine/platform/input.hpp"
#include "engine/platform/window.hpp"

namespace gw::engine {

namespace schedules {
/// Run once by the platform runner after the last frame, while the window still exists: the
/// renderer lets go of the window's surface here.
inline constexpr char SHUTDOWN[] = "Shutdown";
}  // namespace schedules

/// How the application shows its frames; a resource the runner and the renderer read.
struct WindowSettings {
  std::string title = "gw";
  int width = 1280;  ///< logical size; with `offscreen`, the target's size in pixels
  int height = 720;
  bool fullscreen = false;  ///< borderless, on the current monitor
  bool vsync = true;
  /// No window and no event pump: frames go to an offscreen image (tests and tool runs).
  bool offscreen = false;
  /// The renderer draws frame N on its own thread while frame N+1's schedules run, with two
  /// frames in flight on the GPU.
  bool pipelined_rendering = false;
};

/// How frames follow each other: as fast as they run (continuous), or the next frame once an
/// event arrives or `wait` after the last one began (reactive, to spare the machine).
struct UpdateMode {
  bool continuous = true;
  Duration wait{0};

  static UpdateMode continuous_mode() { return {}; }
  static UpdateMode reactive(Duration wait) { return {false, wait}; }
  friend bool operator==(const UpdateMode&, const UpdateMode&) = default;
};

/// The runner's update mode while the window has the focus and while it has not, a resource of
/// the window plugin. By default frames run continuously with the focus and at most about 60 a
/// second without it (input still wakes the loop at once).
struct WindowUpdateModes {
  UpdateMode focused = UpdateMode::continuous_mode();
  UpdateMode unfocused = UpdateMode::reactive(duration_from_secs(1.0 / 60.0));

  /// Continuous with the focus and without it: tools that measure frames want every one.
  static WindowUpdateModes continuous() {
    return {UpdateMode::continuous_mode(), UpdateMode::continuous_mode()};
  }
};

/// How long the runner waits for an event before the next frame, given the frame's own time.
Duration frame_wait(const WindowUpdateModes& modes, bool focused, Duration frame_took);

/// The open window, a resource while the platform runner runs with one. Systems may resize it,
/// switch full screen or vsync; the renderer follows at its next frame.
struct PrimaryWindow {
  Window window;
};

/// The keyboard as seen by this frame (held, pressed and released by physical key, typed text),
/// written in `PreUpdate` (`sets::INPUT`).
struct Keyboard {
  KeyboardState state;
};

/// The connected gamepads in order of connection, written in `PreUpdate` (`sets::INPUT`).
struct Gamepads {
  std::vector<GamepadState> pads;
  /// The pad with this id, or null when it is gone.
  const GamepadState* find(std::uint64_t id) const;
};

/// A message: start (or replace) a rumble on a pad; applied at the next input step.
struct GamepadRumble {
  std::uint64_t pad_id = 0;
  Rumble rumble;
};

/// The event pump, a resource while the platform runner runs with a window.
struct PlatformEvents {
  EventPump pump;
};

/// Copies this frame's events into `Keyboard` and `Gamepads`, sends the rumbles asked for, and
/// sends `AppExit::success()` when the window was asked to close or the session to end. Does
/// nothing without a `PlatformEvents` resource (an offscreen run).
void pump_platform_events(World& world);

/// Opens the window (or, with `offscreen`, none; on SDL's dummy video driver the event pump but no
/// window, and frames go to an offscreen image), runs frames until an exit message, runs
/// `schedules::SHUTDOWN`, closes the window and returns the exit. A window that cannot be opened
/// is logged and gives `AppExit::error(1)`.
AppExit run_platform(App& app);

/// The platform plugin: the settings resource, the update modes, the input resources and their
/// system, the rumble message, and `run_platform` as the runner.
struct WindowPlugin {
  WindowSettings settings;
  void build(App& app) const;
};

}  // namespace gw::engine
