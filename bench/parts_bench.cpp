// bench/parts_bench.cpp: one frame of parts objects turned into effect primitives: 1,000 objects
// of 16 quads each, half near and half far, drawn in both players' views.
#include <benchmark/benchmark.h>

#include "engine/app/transform.hpp"
#include "engine/app/visibility.hpp"
#include "engine/ecs/world.hpp"
#include "engine/render/frame.hpp"
#include "scene/parts.hpp"

namespace parts_bench {
namespace {

using namespace gw;

game::PartsObj object(std::size_t i) {
  game::PartsObj obj;
  obj.kind = static_cast<std::uint8_t>(2 + i % 2);
  obj.dat_layer = static_cast<std::uint8_t>(i % 4 == 0 ? 1 : 0);
  obj.push = 0.125f;
  for (std::size_t k = 0; k < 16; ++k) {
    game::PartQuad q;
    q.centre = {static_cast<float>(i), static_cast<float>(k), 3.0f};
    q.offsets = {{{-64, -32}, {64, -32}, {-64, 32}, {64, 32}}};
    q.uvs = {{{0, 0}, {15, 0}, {0, 31}, {15, 31}}};
    q.colours = {{{128, 128, 128}, {128, 128, 128}, {128, 128, 128}, {128, 128, 128}}};
    q.bias = -16;
    q.tpage = 0x0105;
    q.clut = 0x7807;
    q.semi = 1;
    obj.quads.push_back(q);
  }
  return obj;
}

void BM_PartsUpdateTwoViews(benchmark::State& state) {
  engine::World world;
  engine::Transform t1;
  t1.rotation = glm::angleAxis(0.4f, glm::vec3(0, 1, 0));
  world.spawn(game::ChaseCamera{}, t1);
  engine::Transform t2;
  t2.rotation = glm::angleAxis(-1.2f, glm::vec3(0, 1, 0));
  world.spawn(game::ChaseCamera2{}, t2, engine::render::Camera{});
  for (std::size_t i = 0; i < 1000; ++i)
    world.spawn(object(i), engine::InheritedVisibility{true}, game::EyeMask{3});
  world.insert_resource(game::FxPrims{});
  for (auto _ : state) {
    // The effects pass takes the list every frame; its capacity stays.
    world.resource_mut<game::FxPrims>().prims.clear();
    game::parts_update(world);
    benchmark::DoNotOptimize(world.resource<game::FxPrims>().prims.data());
  }
  state.counters["prims"] = static_cast<double>(world.resource<game::FxPrims>().prims.size());
}
BENCHMARK(BM_PartsUpdateTwoViews)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace parts_bench
