// libs/engine/app/app.hpp: the application: a world, the frame's schedules in order, plugins
// that fill them, and a replaceable runner that drives frames until an exit message arrives.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/ecs/asset.hpp"
#include "engine/ecs/schedule.hpp"
#include "engine/ecs/world.hpp"

namespace gw::engine {

/// The framework's schedule labels. `Startup` runs once, at the start of the first frame; the
/// others run every frame in `App::frame_order()` order. `FixedUpdate` runs zero or more times a
/// frame inside `RunFixedMainLoop` (see time.hpp).
namespace schedules {
inline constexpr char STARTUP[] = "Startup";
inline constexpr char FIRST[] = "First";
inline constexpr char PRE_UPDATE[] = "PreUpdate";
inline constexpr char STATE_TRANSITION[] = "StateTransition";
inline constexpr char RUN_FIXED_MAIN_LOOP[] = "RunFixedMainLoop";
inline constexpr char FIXED_UPDATE[] = "FixedUpdate";
inline constexpr char UPDATE[] = "Update";
inline constexpr char POST_UPDATE[] = "PostUpdate";
inline constexpr char LAST[] = "Last";
}  // namespace schedules

/// The framework's system sets, anchors to order other systems against.
namespace sets {
/// First: the clocks' update, then the message queues' turn-over.
inline constexpr char TIME[] = "framework::time";
inline constexpr char MESSAGES[] = "framework::messages";
/// PreUpdate: the platform layer writes this frame's keyboard, gamepad and window input here;
/// systems reading input run `.after(sets::INPUT)`.
inline constexpr char INPUT[] = "framework::input";
/// RunFixedMainLoop, in this order: before the fixed steps, the steps, after them.
inline constexpr char BEFORE_FIXED_MAIN_LOOP[] = "framework::before_fixed_main_loop";
inline constexpr char FIXED_MAIN_LOOP[] = "framework::fixed_main_loop";
inline constexpr char AFTER_FIXED_MAIN_LOOP[] = "framework::after_fixed_main_loop";
/// PostUpdate: transform and visibility propagation and the renderer's camera update, all
/// before the renderer's visibility check.
inline constexpr char TRANSFORM_PROPAGATE[] = "framework::transform_propagate";
inline constexpr char VISIBILITY_PROPAGATE[] = "framework::visibility_propagate";
inline constexpr char CAMERA_UPDATE[] = "framework::camera_update";
inline constexpr char VISIBILITY_CHECK[] = "framework::visibility_check";
/// Last: unused assets are freed.
inline constexpr char ASSET_CLEANUP[] = "framework::asset_cleanup";
}  // namespace sets

/// The application-exit message: success, or a failure with a process exit code (1..255).
struct AppExit {
  std::uint8_t code = 0;

  static AppExit success() { return AppExit{0}; }
  /// A failure; code 0 would read as success, so it becomes 1.
  static AppExit error(std::uint8_t code) { return AppExit{code == 0 ? std::uint8_t{1} : code}; }
  bool is_success() const { return code == 0; }
  friend bool operator==(const AppExit&, const AppExit&) = default;
};

class App;

/// A plugin: a function of the application that adds systems, resources and other plugins.
using Plugin = std::function<void(App&)>;
/// The function that drives the frames: headless, or the platform layer's event loop.
using Runner = std::function<AppExit(App&)>;

/// A named, ordered list of plugins that callers can adjust before adding it.
class PluginGroup {
 public:
  PluginGroup& add(std::string name, Plugin plugin);
  /// Inserts before/after the named plugin; stops the program when it is not in the group.
  PluginGroup& add_before(const std::string& existing, std::string name, Plugin plugin);
  PluginGroup& add_after(const std::string& existing, std::string name, Plugin plugin);
  /// Replaces the named plugin (for example the window plugin with a configured one).
  PluginGroup& set(const std::string& name, Plugin plugin);
  /// Leaves the named plugin out (for example "pipelined_rendering"); no-op when absent.
  PluginGroup& disable(const std::string& name);
  bool contains(const std::string& name) const;
  std::vector<std::string> names() const;

 private:
  friend class App;
  struct Entry {
    std::string name;
    Plugin plugin;
  };
  std::size_t index_of(const std::string& name) const;
  std::vector<Entry> entries_;
};

/// The framework's own plugins: "log", "time", "transform", "visibility". The platform and
/// renderer layers add theirs ("window", "input", "render", "pipelined_rendering" …).
PluginGroup default_plugins();

/// Sets the developer log's level from the environment once.
void log_plugin(App& app);

/// The application.
///
///   App app;
///   app.add_plugins(default_plugins())
///      .insert_resource(Score{})
///      .add_system(schedules::UPDATE, "count", count_system).after("move");
///   return app.run().code;
class App {
 public:
  App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  World& world() { return world_; }

  /// Builds a plugin at once: a function of App&, or an object with build(App&). Plugins may
  /// add plugins, and the world is already usable while they build.
  template <class P>
  App& add_plugin(P&& plugin) {
    if constexpr (std::is_invocable_v<P&, App&>)
      plugin(*this);
    else
      plugin.build(*this);
    return *this;
  }
  App& add_plugins(const PluginGroup& group);

  SystemConfig add_system(const std::string& schedule, std::string name, SystemFn fn);
  SystemConfig add_system(const std::string& schedule, std::string name,
                          std::move_only_function<void(World&, Commands&)> fn);
  SetConfig configure_set(const std::string& schedule, std::string set);
  /// Creates an empty schedule (a custom label run on demand with World::run_schedule).
  App& add_schedule(const std::string& label);

  template <class R>
  App& insert_resource(R value) {
    world_.insert_resource(std::move(value));
    return *this;
  }
  template <class R>
  App& init_resource() {
    world_.init_resource<R>();
    return *this;
  }
  /// Registers a message type: its queue, turned over once a frame in `First`.
  template <class M>
  App& add_message() {
    if (world_.has_resource<Messages<M>>()) return *this;
    world_.insert_resource(Messages<M>{});
    add_system(schedules::FIRST, "message_update<" + type_name<M>() + ">", [](World& w) {
      w.resource_mut<Messages<M>>().update();
    }).in_set(sets::MESSAGES);
    return *this;
  }
  /// Registers an asset store; assets without strong handles are freed in `Last`.
  template <class T>
  App& init_asset() {
    if (world_.has_resource<Assets<T>>()) return *this;
    world_.insert_resource(Assets<T>{});
    add_system(schedules::LAST, "free_unused_assets<" + type_name<T>() + ">", [](World& w) {
      Assets<T>* assets = w.get_resource_mut<Assets<T>>();
      if (assets != nullptr) assets->free_unused();
    }).in_set(sets::ASSET_CLEANUP);
    return *this;
  }

  /// The labels run each frame, in order; other layers insert theirs (the renderer's extract).
  const std::vector<std::string>& frame_order() const { return frame_order_; }
  /// Inserts a label into the frame order right after an existing one.
  App& insert_schedule_after(const std::string& existing, const std::string& label);

  App& set_runner(Runner runner);
  /// Hands control to the runner; returns its result.
  AppExit run();
  /// One frame: `Startup` first when it has not run yet, then every label of the frame order.
  void update();
  /// The exit requested since the last call, if any: the first failure, else success.
  std::optional<AppExit> should_exit();

 private:
  World world_;
  std::vector<std::string> frame_order_;
  Runner runner_;
  bool started_ = false;
  MessageReader<AppExit> exit_reader_;
};

/// Runs frames until an exit message arrives; the default runner. Frames follow each other as
/// fast as they run: pacing belongs to the platform layer's runner.
AppExit run_until_exit(App& app);

/// Runs exactly `frames` frames (or fewer when an exit message arrives first); the headless
/// runner of tests and tools. Without an exit message the result is success.
AppExit run_frames(App& app, std::size_t frames);

}  // namespace gw::engine
