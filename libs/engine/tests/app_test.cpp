// libs/engine/tests/app_test.cpp: plugins and plugin groups, the frame's schedule order,
// Startup, runners and the exit message, and states entering and leaving.
#include "engine/app/app.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/app/runner.hpp"
#include "engine/app/state.hpp"
#include "engine/app/time.hpp"

namespace gw::engine {
namespace app_test {
namespace {

using Names = std::vector<std::string>;

// Collects the lines written by the systems that `note` makes. A test inserts it as a resource
// before the first update, since those systems fetch it by type.
struct Log {
  Names lines;
};

// The text is captured by value, so each system owns its line and does not depend on the caller's
// string.
SystemFn note(std::string text) {
  return [text](World& w) { w.resource_mut<Log>().lines.push_back(text); };
}

// Covers both shapes of plugin, a callable taking the App and a type with a `build` method. The
// outer one adds 1 and then adds Inner from inside its own build, which adds 10, hence 11 without
// a single frame having run.
TEST(App, PluginsBuildAtOnceAndMayAddPlugins) {
  struct Counter {
    int value = 0;
  };
  struct Inner {
    void build(App& app) { app.world().resource_mut<Counter>().value += 10; }
  };
  App app;
  app.insert_resource(Counter{});
  app.add_plugin([](App& a) {
    a.world().resource_mut<Counter>().value += 1;
    a.add_plugin(Inner{});
  });
  // A later step sees what the plugin did: the world is live while the app is assembled.
  EXPECT_EQ(app.world().resource<Counter>().value, 11);
}

// A group is an editable, ordered list of named plugins; nothing is built until `add_plugins`. The
// steps below change the list, and `built` records which of the callbacks really ran.
TEST(App, PluginGroupsCanBeAdjusted) {
  PluginGroup g = default_plugins();
  EXPECT_EQ(g.names(), (Names{"log", "time", "transform", "visibility"}));
  Names built;
  // `set` replaces the callback but keeps the position, so "window" stays before "time" and just
  // the configured version runs. Disabling a name that is not in the group does nothing, while
  // `add_after` with an unknown anchor ends the program, as there is no place to insert.
  g.add("pipelined_rendering", [&](App&) { built.push_back("pipelined"); })
      .add_before("time", "window", [&](App&) { built.push_back("window"); })
      .set("window", [&](App&) { built.push_back("configured window"); })
      .disable("pipelined_rendering")
      .disable("not there");
  EXPECT_FALSE(g.contains("pipelined_rendering"));
  EXPECT_EQ(g.names(), (Names{"log", "window", "time", "transform", "visibility"}));
  App app;
  app.add_plugins(g);
  EXPECT_EQ(built, Names{"configured window"});
  // The time plugin supplies this resource, so the untouched members of the group were built too.
  EXPECT_TRUE(app.world().has_resource<FixedTime>());
  // The exit check runs its statement in a child process, so the failing call does not end this
  // test.
  EXPECT_EXIT(g.add_after("nope", "x", [](App&) {}), testing::ExitedWithCode(101),
              "plugin group has no plugin nope");
}

TEST(App, FrameRunsSchedulesInOrderAndStartupOnce) {
  App app;
  app.insert_resource(Log{});
  // Listed in the reverse of the order in which they run, so registration order cannot produce the
  // expected result by accident.
  const char* labels[] = {schedules::LAST,
                          schedules::POST_UPDATE,
                          schedules::UPDATE,
                          schedules::FIXED_UPDATE,
                          schedules::RUN_FIXED_MAIN_LOOP,
                          schedules::STATE_TRANSITION,
                          schedules::PRE_UPDATE,
                          schedules::FIRST,
                          schedules::STARTUP};
  for (const char* label : labels) app.add_system(label, label, note(label));
  // A schedule added by name becomes part of every following frame, right after its anchor.
  app.insert_schedule_after(schedules::LAST, "Extract");
  app.add_system("Extract", "extract", note("Extract"));
  app.update();
  app.update();
  const Names frame{"First",      "PreUpdate", "StateTransition", "RunFixedMainLoop", "Update",
                    "PostUpdate", "Last",      "Extract"};
  // Startup appears once, followed by two frames of eight names, 17 lines in all.
  Names expected{"Startup"};
  expected.insert(expected.end(), frame.begin(), frame.end());
  expected.insert(expected.end(), frame.begin(), frame.end());
  EXPECT_EQ(app.world().resource<Log>().lines, expected);  // no time plugin: no fixed steps
}

TEST(App, FrameworkAnchorsOrderPlatformAndGameSystems) {
  App app;
  app.insert_resource(Log{});
  // The game registers first, the platform and renderer later: the anchors still hold.
  app.add_system(schedules::PRE_UPDATE, "input_sample", note("input_sample")).after(sets::INPUT);
  app.add_system(schedules::PRE_UPDATE, "platform_input", note("platform_input"))
      .in_set(sets::INPUT);
  app.add_system(schedules::POST_UPDATE, "viewports", note("viewports"))
      .before(sets::CAMERA_UPDATE);
  // Registered before "camera" and with no constraint between the two, yet expected after it: the
  // order comes from the framework's own ordering of the two sets.
  app.add_system(schedules::POST_UPDATE, "check", note("check")).in_set(sets::VISIBILITY_CHECK);
  app.add_system(schedules::POST_UPDATE, "camera", note("camera")).in_set(sets::CAMERA_UPDATE);
  // Also registered ahead of the system it must follow; the set, not the registration, puts
  // "lookahead" behind "fixed".
  app.add_system(schedules::RUN_FIXED_MAIN_LOOP, "lookahead", note("lookahead"))
      .in_set(sets::AFTER_FIXED_MAIN_LOOP);
  app.add_system(schedules::RUN_FIXED_MAIN_LOOP, "fixed", note("fixed"))
      .in_set(sets::FIXED_MAIN_LOOP);
  app.update();
  EXPECT_EQ(app.world().resource<Log>().lines,
            (Names{"platform_input", "input_sample", "fixed", "lookahead", "viewports", "camera",
                   "check"}));
}

// The runner here is limited to five frames, so a case that sends nothing ends by the limit with
// success, and the others end in the frame that sent the message. When several messages are sent
// the failure decides, even behind an earlier success. An error code of 0 is turned into 1, so it
// cannot pass for success.
TEST(App, RunnersAndExitMessages) {
  struct Case {
    const char* name;
    std::vector<AppExit> sent;  // sent in frame 3
    AppExit expected;
    int frames;
  };
  const Case cases[] = {
      {"no exit: all frames, success", {}, AppExit::success(), 5},
      {"success", {AppExit::success()}, AppExit::success(), 3},
      {"the failure wins", {AppExit::success(), AppExit::error(3)}, AppExit{3}, 3},
      {"error 0 is still a failure", {AppExit::error(0)}, AppExit{1}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    App app;
    int frames = 0;
    app.add_system(schedules::UPDATE, "tool", [&](World& w) {
      if (++frames == 3)
        for (const AppExit& e : c.sent) w.send(e);
    });
    // A runner takes over the loop entirely; `run()` returns what it returns.
    app.set_runner([](App& a) { return run_frames(a, 5); });
    EXPECT_EQ(app.run(), c.expected);
    EXPECT_EQ(frames, c.frames);
  }
}

TEST(App, DefaultRunnerStopsAtTheExitMessage) {
  App app;
  int frames = 0;
  // LAST is the latest of the standard schedules in a frame, so a message sent there must still be
  // noticed before a fifth frame starts.
  app.add_system(schedules::LAST, "quit_at_4", [&](World& w) {
    if (++frames == 4) w.send(AppExit::error(7));
  });
  EXPECT_EQ(app.run(), AppExit{7});
  EXPECT_EQ(frames, 4);
}

// A frame turns each queue over: what was sent two frames ago is gone, so a queue never grows
// over a run.
TEST(App, FramesDropTheExitAndRumbleMessagesOfTwoFramesAgo) {
  App app;
  app.add_plugin(WindowPlugin{});
  World& w = app.world();
  // Both messages are sent before any frame. The first update ages them and the second drops them,
  // so a reader has a full frame in which to see a message, wherever in the frame it runs.
  w.send(AppExit::success());
  w.send(GamepadRumble{});
  app.update();
  EXPECT_EQ(w.resource<Messages<AppExit>>().size(), 1u) << "kept for one more frame";
  EXPECT_EQ(w.resource<Messages<GamepadRumble>>().size(), 1u);
  app.update();
  EXPECT_EQ(w.resource<Messages<AppExit>>().size(), 0u);
  EXPECT_EQ(w.resource<Messages<GamepadRumble>>().size(), 0u);
}

// Two assets are added, one held by a local handle and one by a component. An asset lives as long
// as some handle to it does, and the cleanup happens during a frame, not at the moment the handle
// goes.
TEST(App, AssetsWithoutHandlesAreFreedInLast) {
  struct Mesh {
    int vertices = 0;
  };
  struct MeshRef {
    Handle<Mesh> handle;
  };
  App app;
  app.init_asset<Mesh>();
  World& w = app.world();
  const Handle<Mesh> kept = w.resource_mut<Assets<Mesh>>().add(Mesh{3});
  const Entity e = w.spawn(MeshRef{w.resource_mut<Assets<Mesh>>().add(Mesh{4})});
  app.update();
  // A frame has passed with both handles alive, so the cleanup must not have taken anything yet.
  EXPECT_EQ(w.resource<Assets<Mesh>>().size(), 2u);
  w.despawn(e);  // drops the only handle of the second mesh
  app.update();
  EXPECT_EQ(w.resource<Assets<Mesh>>().size(), 1u);
  // Freeing the neighbour leaves the kept handle pointing at its own mesh, the one with 3
  // vertices.
  EXPECT_EQ(w.resource<Assets<Mesh>>().get(kept)->vertices, 3);
}

enum class Screen { Title, Race };

// Three frames: enter Title, move to Race, then ask for Race again. The log shows the order of
// exit, enter and the conditional update systems.
TEST(States, EnterAndExitSchedulesAndConditions) {
  App app;
  app.insert_resource(Log{});
  // The initial state counts as entered: the first update runs its enter schedule, with no exit
  // before it.
  init_state(app, Screen::Title);
  app.add_system(on_enter(Screen::Title), "enter_title", note("enter title"));
  app.add_system(on_exit(Screen::Title), "exit_title", note("exit title"));
  app.add_system(on_enter(Screen::Race), "enter_race", note("enter race"));
  app.add_system(schedules::UPDATE, "title_only", note("title frame"))
      .run_if(in_state(Screen::Title));
  app.add_system(schedules::UPDATE, "race_only", note("race frame")).run_if(in_state(Screen::Race));
  app.update();
  // This only queues the change. The next update applies it before UPDATE, so "race frame" already
  // appears in the frame of the transition and "title frame" does not.
  app.world().resource_mut<NextState<Screen>>().set(Screen::Race);
  app.update();
  app.world().resource_mut<NextState<Screen>>().set(Screen::Race);  // already there
  app.update();
  // The third frame adds just "race frame": asking for the current state runs neither its exit nor
  // its enter schedule.
  EXPECT_EQ(app.world().resource<Log>().lines, (Names{"enter title", "title frame", "exit title",
                                                      "enter race", "race frame", "race frame"}));
  EXPECT_EQ(app.world().resource<State<Screen>>().current, Screen::Race);
}

}  // namespace
}  // namespace app_test
}  // namespace gw::engine
