// bench/render_bench.cpp: the renderer on whatever Vulkan device is found (the software driver
// on machines without a GPU): frame preparation and recording of 5,000 draws in 3 cameras (the
// CPU column is the calling thread's time; the driver draws on threads of its own), still and
// with every item moving, with one and two frames in flight; whole frames of that scene at
// 1280 x 720; 300 meshes of 1,000 vertices rewritten every frame; and handing the stores of a
// course (64 mipped pages, 2,300 meshes) to the render thread.
#include <benchmark/benchmark.h>

#include <cmath>
#include <glm/gtc/matrix_transform.hpp>
#include <memory>
#include <vector>

#include "engine/render/renderer.hpp"

namespace render_bench {
namespace {

using namespace gw::engine::render;
using gw::engine::Assets;
using gw::engine::RenderLayers;

struct Stores {
  Assets<Mesh> meshes;
  Assets<Image> images;
  Assets<Material> materials;
  operator AssetStores() const { return {meshes, images, materials}; }
};

// A triangle strip (as a list) of `vertices` vertices around a unit circle.
Mesh strip(std::size_t vertices, float phase) {
  Mesh m;
  for (std::size_t i = 0; i < vertices; ++i) {
    const float t = static_cast<float>(i) / static_cast<float>(vertices) * 6.2831853f + phase;
    m.positions.push_back({std::cos(t), std::sin(t), static_cast<float>(i % 2)});
    m.colors.push_back({0.5f + 0.5f * std::sin(t), 0.5f, 0.5f, 1});
  }
  for (std::uint32_t i = 0; i + 2 < vertices; ++i)
    m.indices.insert(m.indices.end(), {i, i + 1, i + 2});
  return m;
}

Mesh quad() {
  Mesh m;
  m.positions = {{-0.5f, -0.5f, 0}, {0.5f, -0.5f, 0}, {0.5f, 0.5f, 0}, {-0.5f, 0.5f, 0}};
  m.uvs = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
  m.indices = {0, 1, 2, 0, 2, 3};
  return m;
}

struct Scene {
  std::unique_ptr<Renderer> renderer;
  TargetId target;
  Stores stores;
  Frame frame;
};

// 5,000 items of 100 meshes and 40 materials (opaque, mask, blend, additive; some textured,
// some lit, fog on and off) in 3 cameras: two split-screen views of 2,000 items each and an
// overlay of 1,000; the second view has fog and 4 samples.
std::unique_ptr<Scene> build_scene(std::uint32_t width, std::uint32_t height) {
  auto scene = std::make_unique<Scene>();
  auto r = Renderer::create_headless();
  if (!r) return nullptr;
  scene->renderer = std::move(*r);
  scene->target = scene->renderer->create_offscreen(width, height);
  std::vector<MeshHandle> meshes;
  for (int i = 0; i < 100; ++i)
    meshes.push_back(scene->stores.meshes.add(i % 2 ? quad() : strip(24, static_cast<float>(i))));
  const ImageHandle texture = scene->stores.images.add(
      Image{2, 2, ImageFormat::Rgba8Srgb, Filter::Linear, {std::vector<std::uint8_t>(16, 200)}});
  const AlphaModeKind modes[] = {AlphaModeKind::Opaque, AlphaModeKind::Mask, AlphaModeKind::Blend,
                                 AlphaModeKind::Add};
  std::vector<MaterialHandle> materials;
  for (int i = 0; i < 40; ++i) {
    Material m;
    m.base_color = {0.2f + 0.02f * static_cast<float>(i), 0.5f, 0.7f, 0.8f};
    m.alpha_mode.kind = modes[i % 4];
    m.unlit = i % 3 != 0;
    m.fog_enabled = i % 5 != 0;
    if (i % 2) m.base_color_texture = texture;
    materials.push_back(scene->stores.materials.add(m));
  }
  for (int i = 0; i < 5000; ++i) {
    const unsigned layer = i < 2000 ? 0 : i < 4000 ? 1 : 2;
    const glm::vec3 at{static_cast<float>(i % 50) - 25.0f,
                       static_cast<float>((i / 50) % 40) - 20.0f,
                       -10.0f - static_cast<float>(i % 7)};
    scene->frame.items.push_back({meshes[static_cast<std::size_t>(i) % meshes.size()],
                                  materials[static_cast<std::size_t>(i) % materials.size()],
                                  glm::translate(glm::mat4(1.0f), at), RenderLayers::layer(layer)});
  }
  const std::uint32_t half = width / 2;
  Camera left;
  left.viewport = Viewport{0, 0, half, height};
  left.transform = glm::translate(glm::mat4(1.0f), glm::vec3(0, 0, 20));
  Camera right = left;
  right.order = 1;
  right.viewport = Viewport{half, 0, width - half, height};
  right.layers = RenderLayers::layer(1);
  right.msaa_samples = 4;
  right.fog = DistanceFog{{0.6f, 0.7f, 0.8f, 1}, 10, 60};
  Camera overlay;
  overlay.order = 2;
  overlay.clear_color.reset();
  overlay.layers = RenderLayers::layer(2);
  overlay.projection = Orthographic{FixedArea{60, 40}, {0.5f, 0.5f}, 0, 100};
  scene->frame.cameras = {left, right, overlay};
  return scene;
}

// Arguments: frames in flight, and whether every item moves every frame.
void BM_PrepareAndRecord5000DrawsIn3Cameras(benchmark::State& state) {
  auto scene = build_scene(320, 180);
  if (!scene) return state.SkipWithError("no Vulkan device");
  scene->renderer->set_frames_in_flight(static_cast<std::uint32_t>(state.range(0)));
  const bool moving = state.range(1) != 0;
  float step = 0;
  for (auto _ : state) {
    if (moving) {
      step += 0.01f;
      for (DrawItem& item : scene->frame.items) item.transform[3].z = -10.0f - step;
    }
    scene->renderer->render(scene->frame, scene->stores, scene->target);
  }
  scene->renderer->finish();
}
BENCHMARK(BM_PrepareAndRecord5000DrawsIn3Cameras)
    ->ArgNames({"in_flight", "moving"})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({2, 1})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

void BM_WholeFrames1280x720(benchmark::State& state) {
  auto scene = build_scene(1280, 720);
  if (!scene) return state.SkipWithError("no Vulkan device");
  for (auto _ : state) {
    scene->renderer->render(scene->frame, scene->stores, scene->target);
    scene->renderer->finish();
  }
  state.counters["fps"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WholeFrames1280x720)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(10.0);

// The HUD, the karts' necks, banners: meshes whose vertices change every frame.
void BM_Rewrite300MeshesOf1000Vertices(benchmark::State& state) {
  auto scene = build_scene(64, 64);
  if (!scene) return state.SkipWithError("no Vulkan device");
  scene->frame.items.clear();
  std::vector<MeshHandle> meshes;
  const MaterialHandle material = scene->stores.materials.add(Material{});
  for (int i = 0; i < 300; ++i) {
    meshes.push_back(scene->stores.meshes.add(strip(1000, static_cast<float>(i))));
    scene->frame.items.push_back({meshes.back(), material, glm::mat4(1.0f), {}});
  }
  scene->frame.cameras.resize(1);
  scene->frame.cameras[0].viewport.reset();
  float phase = 0;
  for (auto _ : state) {
    phase += 0.01f;
    for (const MeshHandle& h : meshes)
      for (glm::vec3& p : scene->stores.meshes.get_mut(h)->positions) p.z = phase;
    scene->renderer->render(scene->frame, scene->stores, scene->target);
  }
  scene->renderer->finish();
}
BENCHMARK(BM_Rewrite300MeshesOf1000Vertices)->Unit(benchmark::kMillisecond)->MinTime(5.0);

// The render thread's view of the stores: what handing one frame over costs.
void BM_HandOverStoresOfACourse(benchmark::State& state) {
  Stores stores;
  for (int i = 0; i < 64; ++i) {
    Image page{256, 256, ImageFormat::Rgba8Srgb, Filter::Nearest, {}};
    for (std::uint32_t size = 256; size >= 1; size /= 2)
      page.mips.emplace_back(std::size_t{size} * size * 4, static_cast<std::uint8_t>(i));
    stores.images.add(std::move(page));
  }
  std::vector<MeshHandle> meshes;
  for (int i = 0; i < 2300; ++i) meshes.push_back(stores.meshes.add(strip(60, 0)));
  const MaterialHandle material = stores.materials.add(Material{});
  Stores view;
  for (auto _ : state) {
    view.meshes.share_from(stores.meshes);
    view.images.share_from(stores.images);
    view.materials.share_from(stores.materials);
    benchmark::DoNotOptimize(view.meshes.get(meshes[0]));
    view.meshes.clear();
    view.images.clear();
    view.materials.clear();
  }
  benchmark::DoNotOptimize(material);
}
BENCHMARK(BM_HandOverStoresOfACourse)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace render_bench
