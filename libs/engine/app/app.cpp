// libs/engine/app/app.cpp: the application's frame order, plugin groups and runners.
#include "engine/app/app.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/log.hpp"
#include "engine/app/time.hpp"
#include "engine/app/transform.hpp"
#include "engine/app/visibility.hpp"

namespace gw::engine {

// Keeps a list of named plugins that callers can edit, and runs an application as repeated passes
// over a fixed order of schedules. A group is only data until add_plugins calls its entries in
// list order, each changing the App at once. The constructor sets up the schedules and set anchors
// first, so plugins can order systems against them. run hands control to the runner, and the two
// runners here alternate update and should_exit, so a frame completes before its exit messages are
// looked at. Group lookups return the entry count for a name that is not found.
std::size_t PluginGroup::index_of(const std::string& name) const {
  for (std::size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].name == name) return i;
  return entries_.size();
}

// Names are not checked: a second entry with a used name is appended and runs too, while index_of
// finds only the first.
PluginGroup& PluginGroup::add(std::string name, Plugin plugin) {
  entries_.push_back({std::move(name), std::move(plugin)});
  return *this;
}

PluginGroup& PluginGroup::add_before(const std::string& existing, std::string name, Plugin plugin) {
  const std::size_t i = index_of(existing);
  // A miss gives the index of the end, where the insert below would quietly append, so it has to
  // be caught here.
  if (i == entries_.size()) gw::base::fatal(fmt::format("plugin group has no plugin {}", existing));
  entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(i),
                  {std::move(name), std::move(plugin)});
  return *this;
}

PluginGroup& PluginGroup::add_after(const std::string& existing, std::string name, Plugin plugin) {
  const std::size_t i = index_of(existing);
  // A miss would make i + 1 point past the end, which is no valid insert position.
  if (i == entries_.size()) gw::base::fatal(fmt::format("plugin group has no plugin {}", existing));
  entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(i + 1),
                  {std::move(name), std::move(plugin)});
  return *this;
}

// Only the function changes; the entry keeps its name and its place in the build order.
PluginGroup& PluginGroup::set(const std::string& name, Plugin plugin) {
  const std::size_t i = index_of(name);
  if (i == entries_.size()) gw::base::fatal(fmt::format("plugin group has no plugin {}", name));
  entries_[i].plugin = std::move(plugin);
  return *this;
}

PluginGroup& PluginGroup::disable(const std::string& name) {
  // Drops every entry with the name, duplicates included.
  std::erase_if(entries_, [&](const Entry& e) { return e.name == name; });
  return *this;
}

bool PluginGroup::contains(const std::string& name) const {
  return index_of(name) != entries_.size();
}

std::vector<std::string> PluginGroup::names() const {
  std::vector<std::string> out;
  for (const Entry& e : entries_) out.push_back(e.name);
  return out;
}

void log_plugin(App&) { gw::base::log_init(); }

PluginGroup default_plugins() {
  PluginGroup group;
  group.add("log", log_plugin)
      .add("time", time_plugin)
      .add("transform", transform_plugin)
      .add("visibility", visibility_plugin);
  return group;
}

App::App()
    : frame_order_{schedules::FIRST,
                   schedules::PRE_UPDATE,
                   schedules::STATE_TRANSITION,
                   schedules::RUN_FIXED_MAIN_LOOP,
                   schedules::UPDATE,
                   schedules::POST_UPDATE,
                   schedules::LAST},
      runner_(run_until_exit) {
  // These two stay out of frame_order_: update runs STARTUP itself behind started_, and
  // FIXED_UPDATE is not a step of the frame in its own right.
  world_.schedule(schedules::STARTUP);
  world_.schedule(schedules::FIXED_UPDATE);
  for (const std::string& label : frame_order_) world_.schedule(label);
  // The framework's anchors are defined in their schedules whether or not a plugin fills them,
  // so ordering against them is always ordering against a known set. Each is configured with
  // the order it has; the input set, alone in its schedule, with a condition that always holds.
  configure_set(schedules::FIRST, sets::TIME).before(sets::MESSAGES);
  configure_set(schedules::FIRST, sets::MESSAGES).after(sets::TIME);
  configure_set(schedules::PRE_UPDATE, sets::INPUT).run_if([](World&) { return true; });
  configure_set(schedules::RUN_FIXED_MAIN_LOOP, sets::BEFORE_FIXED_MAIN_LOOP)
      .before(sets::FIXED_MAIN_LOOP);
  configure_set(schedules::RUN_FIXED_MAIN_LOOP, sets::FIXED_MAIN_LOOP)
      .before(sets::AFTER_FIXED_MAIN_LOOP);
  configure_set(schedules::RUN_FIXED_MAIN_LOOP, sets::AFTER_FIXED_MAIN_LOOP)
      .after(sets::FIXED_MAIN_LOOP);
  configure_set(schedules::POST_UPDATE, sets::TRANSFORM_PROPAGATE).before(sets::VISIBILITY_CHECK);
  configure_set(schedules::POST_UPDATE, sets::VISIBILITY_PROPAGATE).before(sets::VISIBILITY_CHECK);
  configure_set(schedules::POST_UPDATE, sets::CAMERA_UPDATE).before(sets::VISIBILITY_CHECK);
  configure_set(schedules::POST_UPDATE, sets::VISIBILITY_CHECK).after(sets::CAMERA_UPDATE);
  // Gives should_exit its queue before any plugin builds; the turn-over system joins the MESSAGES
  // set configured above.
  add_message<AppExit>();
}

// The loop walks the group's own vector, so a plugin must not edit that same group while it
// builds.
App& App::add_plugins(const PluginGroup& group) {
  for (const PluginGroup::Entry& e : group.entries_) e.plugin(*this);
  return *this;
}

SystemConfig App::add_system(const std::string& schedule, std::string name, SystemFn fn) {
  return world_.schedule(schedule).add_system(std::move(name), std::move(fn));
}

SystemConfig App::add_system(const std::string& schedule, std::string name,
                             std::move_only_function<void(World&, Commands&)> fn) {
  return world_.schedule(schedule).add_system(std::move(name), std::move(fn));
}

SetConfig App::configure_set(const std::string& schedule, std::string set) {
  return world_.schedule(schedule).configure_set(std::move(set));
}

App& App::add_schedule(const std::string& label) {
  world_.schedule(label);
  return *this;
}

// Two inserts after one label end up in reverse order of the calls: A, then B, after UPDATE gives
// UPDATE, B, A. Not for use during a frame, since update is then iterating over frame_order_.
App& App::insert_schedule_after(const std::string& existing, const std::string& label) {
  auto it = std::find(frame_order_.begin(), frame_order_.end(), existing);
  if (it == frame_order_.end())
    gw::base::fatal(fmt::format("schedule {} is not in the frame order", existing));
  frame_order_.insert(it + 1, label);
  world_.schedule(label);
  return *this;
}

App& App::set_runner(Runner runner) {
  runner_ = std::move(runner);
  return *this;
}

AppExit App::run() {
  Runner runner = runner_;  // a copy: the runner may set another one while it runs
  return runner(*this);
}

void App::update() {
  if (!started_) {
    // Set before the schedule runs, so an update nested in a startup system cannot start it again.
    started_ = true;
    world_.try_run_schedule(schedules::STARTUP);
  }
  for (const std::string& label : frame_order_) world_.try_run_schedule(label);
}

std::optional<AppExit> App::should_exit() {
  const Messages<AppExit>* queue = world_.get_resource<Messages<AppExit>>();
  if (queue == nullptr) return std::nullopt;
  std::optional<AppExit> out;
  for (const AppExit& e : exit_reader_.read(*queue)) {
    // A failure replaces a success but not an earlier failure: success, error 2, error 3 gives
    // error 2.
    if (!out || (out->is_success() && !e.is_success())) out = e;
  }
  return out;
}

AppExit run_until_exit(App& app) {
  for (;;) {
    app.update();
    if (std::optional<AppExit> exit = app.should_exit()) return *exit;
  }
}

// With zero frames nothing runs, STARTUP included. Further calls on the same app carry on where
// the last one stopped, because started_ stays set.
AppExit run_frames(App& app, std::size_t frames) {
  for (std::size_t i = 0; i < frames; ++i) {
    app.update();
    if (std::optional<AppExit> exit = app.should_exit()) return *exit;
  }
  return AppExit::success();
}

}  // namespace gw::engine
