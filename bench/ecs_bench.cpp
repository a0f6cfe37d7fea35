// bench/ecs_bench.cpp: the framework's per-frame overhead: schedule dispatch of 50 systems and
// transform and visibility propagation over 10,000 entities in hierarchies.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <string>

#include "engine/app/app.hpp"
#include "engine/app/time.hpp"
#include "engine/app/transform.hpp"
#include "engine/app/visibility.hpp"

namespace {

using namespace gw::engine;

// Carried by the roots alone, so a query for it finds 100 entities, not 10,000.
struct Spin {
  float speed = 0;
};
struct Counter {
  std::uint64_t value = 0;
};

// 100 trees of 100 entities: a root, 9 children, 10 grandchildren under each child.
void spawn_trees(World& w, bool with_visibility) {
  // Each tree has 1 + 9 + 90 = 100 entities in three levels, so a root's transform has to pass
  // through two steps to reach the leaves.
  for (int t = 0; t < 100; ++t) {
    const Entity root = w.spawn(Transform::from_xyz(static_cast<float>(t), 0, 0), Spin{0.01f});
    if (with_visibility) w.insert(root, Visibility::Inherited);
    for (int c = 0; c < 9; ++c) {
      const Entity child = w.spawn_child(root, Transform::from_xyz(1, 0, static_cast<float>(c)));
      // The first child of each root is hidden while its ten leaves stay Inherited, so they depend
      // on their parent's state. That covers 11 entities a tree, 1100 in all.
      if (with_visibility) w.insert(child, c == 0 ? Visibility::Hidden : Visibility::Inherited);
      for (int g = 0; g < 10; ++g) {
        const Entity leaf = w.spawn_child(child, Transform::from_xyz(0, static_cast<float>(g), 0));
        if (with_visibility) w.insert(leaf, Visibility::Inherited);
      }
    }
  }
}

// 50 systems: one turns the roots, the rest do small amounts of work spread over the stages.
void add_systems(App& app) {
  app.insert_resource(Counter{});
  app.add_system(schedules::UPDATE, "spin", [](World& w) {
    w.query<Transform, const Spin>().each([](Entity, Transform& t, const Spin& s) {
      // Turning every root each frame changes what all its descendants inherit, so propagation has
      // real work to do. Normalizing stops rounding errors from building up over many frames.
      t.rotation = glm::normalize(t.rotation * glm::angleAxis(s.speed, glm::vec3(0, 1, 0)));
    });
  });
  const char* stages[] = {schedules::PRE_UPDATE, schedules::UPDATE, schedules::POST_UPDATE,
                          schedules::FIXED_UPDATE, schedules::LAST};
  // Starts at 1 because spin is the first of the 50 systems.
  for (int i = 1; i < 50; ++i) {
    const std::string name = fmt::format("system_{}", i);
    SystemConfig c = app.add_system(stages[i % 5], name, [](World& w) {
      w.resource_mut<Counter>().value += w.query<const Spin>().count();
    });
    // Stages repeat every five numbers, so i - 5 is the previous system in the same stage:
    // system_6 waits for system_1, and system_11 for system_6. Numbers up to 5 begin their chains
    // and have nothing to wait for.
    if (i > 5) c.after(fmt::format("system_{}", i - 5));
  }
}

void run_frames_bench(benchmark::State& state, bool with_visibility) {
  App app;
  Duration now{0};
  // Time comes from a local variable that the loop advances by hand, so the machine's speed does
  // not change how much time a frame covers. The lambda holds a reference, so now must live as
  // long as the app is updated.
  app.insert_resource(TimeSource{[&now] { return now; }});
  app.add_plugins(default_plugins().disable("log"));
  app.world().resource_mut<FixedTime>().set_timestep_hz(60);
  spawn_trees(app.world(), with_visibility);
  add_systems(app);
  // One frame before timing keeps the first update's setup work out of the result.
  app.update();
  for (auto _ : state) {
    // A sixtieth of a second in nanoseconds, rounded up from 16666666.67 so that a frame does not
    // fall short of a step.
    now += Duration{16666667};  // one fixed step per frame
    app.update();
  }
  state.counters["entities"] = static_cast<double>(app.world().entity_count());
}

void BM_Frame50Systems10kTransforms(benchmark::State& state) { run_frames_bench(state, false); }
void BM_Frame50Systems10kTransformsAndVisibility(benchmark::State& state) {
  run_frames_bench(state, true);
}
BENCHMARK(BM_Frame50Systems10kTransforms)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Frame50Systems10kTransformsAndVisibility)->Unit(benchmark::kMicrosecond);

// Dispatch alone: 50 empty systems, no entities.
void BM_Dispatch50EmptySystems(benchmark::State& state) {
  // No plugins and no ordering between the systems, so what remains is the cost of update()
  // walking the schedule and calling them.
  App app;
  for (int i = 0; i < 50; ++i)
    app.add_system(schedules::UPDATE, fmt::format("s{}", i), [](World&) {});
  for (auto _ : state) app.update();
}
BENCHMARK(BM_Dispatch50EmptySystems)->Unit(benchmark::kMicrosecond);

}  // namespace
