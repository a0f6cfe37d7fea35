// bench/psxfx_bench.cpp: one frame of effect primitives prepared for the effects pass: 10,000
// textured records, a third semi-transparent, spread over player 1's chase and far views.
#include <benchmark/benchmark.h>

#include "engine/app/transform.hpp"
#include "engine/ecs/world.hpp"
#include "engine/render/frame.hpp"
#include "karts/psxfx.hpp"

namespace {

using namespace gw;

std::vector<game::FxPrim> frame_prims() {
  std::vector<game::FxPrim> prims;
  prims.reserve(10000);
  for (std::uint32_t i = 0; i < 10000; ++i) {
    game::FxPrim p;
    const float x = static_cast<float>(i % 100), z = -static_cast<float>(i / 100);
    p.corners[0] = {0, 0, x, 0, z, 1, 1, 1};
    p.corners[1] = {15, 0, x + 1, 0, z, 1, 1, 1};
    p.corners[2] = {0, 15, x, 1, z, 1, 1, 1};
    p.corners[3] = {15, 15, x + 1, 1, z, 1, 1, 1};
    p.centre = {x + 0.5f, 0.5f, z};
    p.texture = 1;
    p.tpage = static_cast<std::uint16_t>(0x100 + i % 4);
    p.clut = 0x7800;
    p.semi = i % 3 == 0 ? 1 : 0;
    p.abr = static_cast<std::uint8_t>(i % 4);
    p.view = static_cast<std::uint8_t>(i % 2);
    prims.push_back(p);
  }
  return prims;
}

void BM_PsxfxPrepareFrameTwoViews(benchmark::State& state) {
  engine::World world;
  world.insert_resource(game::vramtex_create({}));
  world.insert_resource(game::FxPages{});
  world.insert_resource(game::ImageStore{});
  world.insert_resource(game::PsxFxSettings{});
  engine::GlobalTransform eye;
  eye.translation = {50, 10, 20};
  world.spawn(engine::render::Camera{}, eye, game::PsxFxView{0});
  world.spawn(engine::render::Camera{}, eye, game::PsxFxView{1});
  const std::vector<game::FxPrim> prims = frame_prims();
  for (auto _ : state) {
    world.insert_resource(game::FxPrims{prims});
    game::psxfx_prepare_frame(world);
    benchmark::DoNotOptimize(world.get_resource<game::FxGpuFrame>());
  }
}
BENCHMARK(BM_PsxfxPrepareFrameTwoViews)->Unit(benchmark::kMillisecond);

}  // namespace
