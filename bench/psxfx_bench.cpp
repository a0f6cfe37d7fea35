// bench/psxfx_bench.cpp: one frame of effect primitives prepared for the effects pass: 10,000
// textured records, a third semi-transparent, spread over player 1's chase and far views; and the
// pass drawing them onto a 1600 x 900 view (whole frames with and without it: the difference is
// the pass's time on the device, the software driver when there is no other).
#include <benchmark/benchmark.h>

#include <glm/gtc/matrix_transform.hpp>

#include "engine/app/transform.hpp"
#include "engine/ecs/world.hpp"
#include "engine/render/frame.hpp"
#include "engine/render/renderer.hpp"
#include "fx/psxfx.hpp"
#include "scene/psxmesh.hpp"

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

// Whole frames of a 1600 x 900 view over a floor, with the effects pass drawing the first
// range(0) of the 10,000 records in view 0, or without the pass (0). Each iteration waits for
// the frame. The records change page at every one, so each is a draw of its own.
void BM_PsxfxPassFrame1600x900(benchmark::State& state) {
  namespace render = engine::render;
  auto r = render::Renderer::create_headless();
  if (!r) return state.SkipWithError("no Vulkan device");
  std::unique_ptr<render::Renderer> renderer = std::move(*r);
  const render::TargetId target = renderer->create_offscreen(1600, 900);
  auto fx_state = std::make_shared<game::PsxFxRenderState>();
  game::PsxFxViewFrame current;
  const render::ViewHookId hook =
      renderer->add_pass({"psxfx 0",
                          [&](render::PassDevice& dev) { game::psxfx_layouts(*fx_state, dev); },
                          [&](render::PassDevice& dev, const render::ViewContext& view) {
                            game::psxfx_render(*fx_state, dev, current, view);
                          },
                          {}});
  game::MeshStore meshes;
  game::ImageStore images;
  game::MaterialStore materials;
  game::FxPages fx;
  // Pages of mixed texels: opaque, STP and transparent.
  std::vector<std::uint16_t> vram(1024 * 512);
  for (std::size_t k = 0; k < vram.size(); ++k)
    vram[k] = static_cast<std::uint16_t>(k % 5 == 0 ? 0 : (k * 2654435761u) >> 16);
  game::VramTextures vram_textures = game::vramtex_create(std::move(vram));
  game::FxPageSource source{fx, vram_textures, images, true};
  std::vector<game::FxPrim> prims = frame_prims();
  prims.resize(static_cast<std::size_t>(state.range(0)));
  for (game::FxPrim& p : prims) p.view = 0;
  const glm::vec3 eye{50, 10, 20};
  current.draws = std::make_shared<const game::FxViewDraws>(
      game::psxfx_build_view(prims, 0, {eye, {0, 0, -1}}, {1, 0}, source));

  render::Mesh floor;
  floor.positions = {{-100, 0, 40}, {200, 0, 40}, {200, 0, -200}, {-100, 0, -200}};
  floor.indices = {0, 1, 2, 0, 2, 3};
  render::Material grey;
  grey.unlit = true;
  grey.base_color = {0.3f, 0.3f, 0.3f, 1};
  render::Frame frame;
  frame.items.push_back({meshes.add(std::move(floor)), materials.add(grey), glm::mat4(1.0f), {}});
  render::Camera camera;
  camera.transform = glm::translate(glm::mat4(1.0f), eye);
  camera.view_hooks = {hook};
  frame.cameras = {camera};
  for (auto _ : state) {
    renderer->render(frame, {meshes, images, materials}, target);
    renderer->finish();
  }
}
BENCHMARK(BM_PsxfxPassFrame1600x900)
    ->Arg(0)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3.0);

}  // namespace
