// libs/engine/app/runner.cpp: the platform runner and the input step that feeds the framework.
#include "engine/app/runner.hpp"

#include <chrono>
#include <optional>
#include <utility>

#include "base/log.hpp"
#include "engine/platform/sdl.hpp"

namespace gw::engine {

// Drives the application from SDL: run_platform puts an event pump and a window into the world as
// resources and repeats frames until an exit arrives. Within a frame, pump_platform_events copies
// input into its resources and turns a close request into an exit message, which the loop finds
// through should_exit once the frame is over. Between frames the loop may block for events as long
// as frame_wait allows. WindowPlugin connects these parts and must be built before the app runs.
const GamepadState* Gamepads::find(std::uint64_t id) const {
  for (const GamepadState& pad : pads)
    if (pad.id == id) return &pad;
  return nullptr;
}

Duration frame_wait(const WindowUpdateModes& modes, bool focused, Duration frame_took) {
  const UpdateMode& mode = focused ? modes.focused : modes.unfocused;
  // Never negative: with a wait of 16 ms, a frame of 5 ms leaves 11 ms and one of 20 ms leaves 0.
  if (mode.continuous || frame_took >= mode.wait) return Duration{0};
  return mode.wait - frame_took;
}

void pump_platform_events(World& world) {
  PlatformEvents* events = world.get_resource_mut<PlatformEvents>();
  if (events == nullptr) return;
  PrimaryWindow* primary = world.get_resource_mut<PrimaryWindow>();
  Window* window = primary == nullptr ? nullptr : &primary->window;

  const InputState& input = events->pump.pump(window);
  // Both resources are expected to exist, as WindowPlugin adds them along with this system. The
  // pad list is replaced whole, so a pad that is gone drops out.
  world.resource_mut<Keyboard>().state = input.keyboard;
  world.resource_mut<Gamepads>().pads = input.gamepads;

  for (const GamepadRumble& r : world.read_messages<GamepadRumble>())
    events->pump.rumble(r.pad_id, r.rumble);

  bool close = events->pump.quit_requested();
  if (window != nullptr && window->close_requested()) {
    // Cleared once taken, so one request does not send an exit again in the next frame.
    window->clear_close_request();
    close = true;
  }
  if (close) world.send(AppExit::success());
}

AppExit run_platform(App& app) {
  World& world = app.world();
  // A copy, so systems that change the resource later do not alter the choices made here.
  const WindowSettings settings = world.has_resource<WindowSettings>()
                                      ? world.resource<WindowSettings>()
                                      : WindowSettings{};
  if (!settings.offscreen) {
    // The pump first: it starts the subsystems the window's events arrive through.
    auto pump = EventPump::init();
    if (!pump) {
      spdlog::error("{}", pump.error());
      return AppExit::error(1);
    }
    world.insert_resource(PlatformEvents{std::move(*pump)});
  }
  // On SDL's dummy video driver (headless runs) nothing can be shown: the renderer draws into
  // an offscreen image of the window's size, and the pump still brings quit requests.
  if (!settings.offscreen && !video_driver_is_dummy()) {
    WindowConfig config;
    config.title = settings.title;
    config.width = settings.width;
    config.height = settings.height;
    config.fullscreen = settings.fullscreen;
    config.vsync = settings.vsync;
    auto window = Window::open(config);
    if (!window) {
      spdlog::error("{}", window.error());
      // Undoes the insert above, so a failed start leaves no pump in the world.
      world.remove_resource<PlatformEvents>();
      return AppExit::error(1);
    }
    world.insert_resource(PrimaryWindow{std::move(*window)});
  }

  AppExit exit;
  for (;;) {
    // Taken before the update, so the wait counts from the frame's start and not its end.
    const auto began = std::chrono::steady_clock::now();
    app.update();
    if (std::optional<AppExit> e = app.should_exit()) {
      exit = *e;
      break;
    }
    PlatformEvents* events = world.get_resource_mut<PlatformEvents>();
    const PrimaryWindow* primary = world.get_resource<PrimaryWindow>();
    const WindowUpdateModes* modes = world.get_resource<WindowUpdateModes>();
    // Looked up after each frame because systems can change resources. Without a window there is
    // no wait, and frames follow at once.
    if (events != nullptr && primary != nullptr && modes != nullptr) {
      const Duration wait =
          frame_wait(*modes, primary->window.has_focus(), std::chrono::steady_clock::now() - began);
      // Rounded up: 0.4 ms becomes 1 ms, where truncating to 0 would start the next frame early.
      events->pump.wait_for_event(std::chrono::ceil<std::chrono::milliseconds>(wait));
    }
  }

  // The order matters: shutdown systems still find the window, and the window goes before the pump
  // whose subsystems it uses.
  world.try_run_schedule(schedules::SHUTDOWN);
  world.remove_resource<PrimaryWindow>();
  world.remove_resource<PlatformEvents>();
  return exit;
}

void WindowPlugin::build(App& app) const {
  app.insert_resource(settings);
  // Modes the application inserted before adding the plugin are kept.
  if (!app.world().has_resource<WindowUpdateModes>()) app.init_resource<WindowUpdateModes>();
  app.init_resource<Keyboard>();
  app.init_resource<Gamepads>();
  app.add_message<GamepadRumble>();
  app.add_schedule(schedules::SHUTDOWN);
  app.add_system(schedules::PRE_UPDATE, "platform::pump_events", pump_platform_events)
      .in_set(sets::INPUT);
  // Only App::run goes through this runner; a direct call of run_frames bypasses it and opens no
  // window.
  app.set_runner(run_platform);
}

}  // namespace gw::engine
