#include "services/boot.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/app/time.hpp"
#include "engine/app/transform.hpp"
#include "services/courses.hpp"
#include "services/settings.hpp"
#include "services/tests/process_fixture.hpp"
#include "shell/tests/game_disc_fixture.hpp"

namespace gw::game {
namespace boot_test {
namespace {

using engine::App;
using engine::Entity;
using engine::Transform;
using engine::World;

// True when `text` is `prefix`, a decimal number, then `suffix`.
bool number_between(std::string_view text, std::string_view prefix, std::string_view suffix) {
  if (!text.starts_with(prefix) || !text.ends_with(suffix)) return false;
  if (text.size() <= prefix.size() + suffix.size()) return false;
  const std::string_view digits =
      text.substr(prefix.size(), text.size() - prefix.size() - suffix.size());
  return digits.find_first_not_of("0123456789") == std::string_view::npos;
}

// What the registered functions and Boot systems of a test saw, in order.
std::vector<std::string>& calls() {
  static std::vector<std::string> c;
  return c;
}
void reset_a(World&) { calls().push_back(fmt::format("a{}", boot_count())); }
void reset_b(World&) { calls().push_back(fmt::format("b{}", boot_count())); }
// A Boot system that places one entity per run, as a scene loader does.
void boot_scene(World& world) {
  calls().push_back(fmt::format("boot{}", boot_count()));
  world.spawn(Transform{});
}

App& booted_app(App& app) {
  app.add_plugins(engine::default_plugins());
  app.add_plugin(boot_plugin_build);
  return app;
}

TEST(Boot, RegisteredFunctionsRunAtOnceAndBootRunsAfterEveryPlugin) {
  calls().clear();
  App app;
  booted_app(app);
  boot_register(app, reset_a);
  EXPECT_EQ(calls(), std::vector<std::string>{"a0"});
  boot_register(app, reset_b);
  // Added after the registrations: Boot still runs once the plugins are built, at the first frame.
  app.add_system(BOOT_SCHEDULE, "boot_scene", boot_scene);
  EXPECT_EQ(calls(), (std::vector<std::string>{"a0", "b0"}));
  EXPECT_EQ(app.world().resource<Resets>().functions, (std::vector<StartupFn>{reset_a, reset_b}));

  engine::run_frames(app, 3);
  EXPECT_EQ(calls(), (std::vector<std::string>{"a0", "b0", "boot0"}));
  EXPECT_EQ(app.world().entity_count(), 1u);
}

void register_without_boot_plugin() {
  App app;
  app.add_plugins(engine::default_plugins());
  boot_register(app, reset_a);
}

TEST(BootDeathTest, RegisteringWithoutTheBootPluginIsFatal) {
  EXPECT_EXIT(register_without_boot_plugin(), ::testing::ExitedWithCode(101),
              "Resource must exist");
}

// One kept entity tree and its neighbours, named for the checks.
struct Scene {
  Entity kept_parent, unmarked_child;    // kept parent, placed child without the marker
  Entity unmarked_root, kept_child;      // placed root without the marker, kept child
  Entity kept_grandchild;                // kept, under the unmarked child of the kept parent
  Entity bare, bare_marked, bare_child;  // no transform: never despawned
  Entity placed;                         // a plain placed entity
};

TEST(Boot, DespawnPassesKeepMarkedTreesAndEntitiesWithoutTransform) {
  App app;
  booted_app(app);
  World& w = app.world();
  Scene s;
  s.kept_parent = w.spawn(Transform{}, KeepOnBoot{});
  s.unmarked_child = w.spawn_child(s.kept_parent, Transform{});
  s.kept_grandchild = w.spawn_child(s.unmarked_child, Transform{}, KeepOnBoot{});
  s.unmarked_root = w.spawn(Transform{});
  s.kept_child = w.spawn_child(s.unmarked_root, Transform{}, KeepOnBoot{});
  s.bare = w.spawn_empty();
  s.bare_marked = w.spawn(KeepOnBoot{});
  s.bare_child = w.spawn_child(s.kept_parent);
  s.placed = w.spawn(Transform{});

  boot_despawn_unkept(w);

  struct Case {
    const char* name;
    Entity e;
    bool alive;
  };
  const Case cases[] = {
      {"kept parent stays", s.kept_parent, true},
      {"its unmarked child goes in the second pass", s.unmarked_child, false},
      {"a kept entity goes with its unmarked parent", s.kept_grandchild, false},
      {"unmarked root goes", s.unmarked_root, false},
      {"kept child of an unmarked root goes with it", s.kept_child, false},
      {"no transform, no marker: stays", s.bare, true},
      {"no transform, marked: stays", s.bare_marked, true},
      {"no transform under a kept parent: stays", s.bare_child, true},
      {"placed entity goes", s.placed, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(w.alive(c.e), c.alive);
  }
  EXPECT_EQ(w.entity_count(), 4u);
}

// A relaunch changes the process's argument list, settings and boot count for good, so each runs
// in a child process of its own and reports what differed on the standard error stream.
void relaunch_in_child() {
  testing::use_test_game_disc();
  (void)testing::process_data_dir();
  calls().clear();
  std::string wrong;
  const auto expect = [&wrong](bool ok, std::string_view what) {
    if (!ok) wrong += fmt::format("[{}] ", what);
  };

  App app;
  booted_app(app);
  World& w = app.world();
  boot_register(app, reset_a);
  boot_register(app, reset_b);
  app.add_system(BOOT_SCHEDULE, "boot_scene", boot_scene);
  w.spawn(Transform{}, KeepOnBoot{});
  w.spawn_empty();
  engine::run_frames(app, 1);
  expect(boot_count() == 0, "first boot counts 0");
  w.resource_mut<engine::VirtualTime>().pause();
  w.remove_resource<Settings>();

  ::testing::internal::CaptureStdout();
  boot_relaunch(w, {"gw-game", "--boot-stats", "--no-demo"});
  const std::string first = ::testing::internal::GetCapturedStdout();
  expect(boot_count() == 1, "one relaunch counts 1");
  expect(args_current() == std::vector<std::string>{"gw-game", "--boot-stats", "--no-demo"},
         "the new argument list is current");
  expect(w.get_resource<Settings>() != nullptr && *w.get_resource<Settings>() == settings_get(),
         "the Settings resource is the reloaded record");
  expect(!w.resource<engine::VirtualTime>().is_paused(), "the virtual clock runs again");
  // "boot {count} {course} entities {before} -> {after} mem {KiB} KiB ms {ms}"
  const std::string head =
      fmt::format("boot 1 {} entities 3 -> 3 mem ", courses_current_row().name);
  const std::size_t ms = first.find(" KiB ms ");
  expect(ms != std::string::npos && number_between(first.substr(0, ms + 4), head, " KiB") &&
             number_between(first.substr(ms + 4), " ms ", "\n"),
         "stats line: " + first);

  ::testing::internal::CaptureStdout();
  boot_relaunch(w, {"gw-game"});
  const std::string second = ::testing::internal::GetCapturedStdout();
  expect(second.empty(), "no stats line without --boot-stats: " + second);
  expect(boot_count() == 2, "two relaunches count 2");
  expect(calls() == std::vector<std::string>{"a0", "b0", "boot0", "a1", "b1", "boot1", "a2", "b2",
                                             "boot2"},
         "resets then Boot, in order, each time");
  expect(w.entity_count() == 3, "kept, bare and the new scene entity");

  std::fprintf(stderr, "%s", wrong.empty() ? "relaunch ok" : ("relaunch wrong: " + wrong).c_str());
  std::_Exit(0);
}

TEST(BootRelaunch, RerunsTheStartUpInOrderAndReports) {
  (void)testing::test_game_cue();
  (void)testing::process_data_dir();
  EXPECT_EXIT(relaunch_in_child(), ::testing::ExitedWithCode(0), "relaunch ok");
}

// Asset stores as the boot report sees them: anything with a size.
template <int N>
struct Store {
  std::size_t size() const { return N; }
};

TEST(BootReport, CountsEntitiesStoresAndMemory) {
  EXPECT_EQ(boot_report_text({12, 3, 4, {5, 6, 7}, 8192}),
            "entities 12 meshes 3 images 4 materials 5+6+7 mem 8192 KiB");
  World w;
  w.spawn_empty();
  w.insert_resource(Store<1>{});
  w.insert_resource(Store<2>{});
  w.insert_resource(Store<3>{});
  w.insert_resource(Store<4>{});
  w.insert_resource(Store<5>{});
  const std::string text = boot_report<Store<1>, Store<2>, Store<3>, Store<4>, Store<5>>(w);
  EXPECT_TRUE(number_between(text, "entities 1 meshes 1 images 2 materials 3+4+5 mem ", " KiB"))
      << text;
}

void report_without_a_store() {
  World w;
  w.insert_resource(Store<1>{});
  (void)boot_report<Store<1>, Store<1>, Store<1>, Store<2>, Store<1>>(w);
}

TEST(BootReportDeathTest, MissingStoreIsTheFrameworksMissingResource) {
  EXPECT_EXIT(report_without_a_store(), ::testing::ExitedWithCode(101),
              "resource .* does not exist");
}

}  // namespace
}  // namespace boot_test
}  // namespace gw::game
