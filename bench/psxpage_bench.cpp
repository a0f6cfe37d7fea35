// Texture pages and page meshes: converting one smooth page, an 8 x 64 refresh of a cached page
// against converting it again, and the page meshes of 20,000 polygons.
#include <benchmark/benchmark.h>

#include "fx/vramtex.hpp"
#include "scene/psxmesh.hpp"
#include "testkit/vram.hpp"

namespace {

using namespace gw::game;

// Times conversion of a smooth page, a small refresh of a cached page, a whole reconversion of it,
// and mesh building from polygons. The fixture and stores are set up before each timed loop, so
// setup stays out of the results. The refresh and the reconversion use the same 15-bit page and
// the same smooth argument, which lets their times be compared case by case.
void BM_ConvertSmoothPage(benchmark::State& state) {
  const auto fx = gw::testkit::vram_page_fixture();
  for (auto _ : state) {
    auto levels = vramtex_smooth_levels(vramtex_convert_page(fx.vram, fx.page4, fx.clut4));
    benchmark::DoNotOptimize(levels);
  }
}
BENCHMARK(BM_ConvertSmoothPage)->Unit(benchmark::kMillisecond);

// An 8 x 64 rectangle of a cached 15-bit page, rewritten with changed texels each time.
void BM_Update8x64(benchmark::State& state) {
  const bool smooth = state.range(0) != 0;
  const auto fx = gw::testkit::vram_page_fixture();
  VramTextures t = vramtex_create(fx.vram);
  ImageStore images;
  // Requested before the loop so that the page is already cached when the first update arrives.
  const ImageHandle h = vramtex_page_image(t, images, fx.page15, 0, smooth);
  std::vector<std::uint16_t> data(8 * 64);
  std::uint16_t colour = 1;
  for (auto _ : state) {
    // Steps through 1 to 0x7FFF and wraps there (0x7FFF % 0x7FFF + 1 = 1), so the colour changes
    // every pass and never becomes 0, the transparent texel.
    colour = static_cast<std::uint16_t>(colour % 0x7FFF + 1);
    for (std::size_t i = 0; i < data.size(); ++i)
      data[i] = i % 5 == 0 ? 0 : colour;  // transparent texels too, so the fill has work
    // Covers x 996 to 1003 and y 356 to 419, which takes exactly the 512 texels in data.
    vramtex_update_pages(t, images, 896 + 100, 256 + 100, 8, 64, data);
    benchmark::DoNotOptimize(images.get(h));
  }
}
BENCHMARK(BM_Update8x64)->Arg(0)->Arg(1)->ArgName("smooth")->Unit(benchmark::kMicrosecond);

// The same page converted whole again, for comparison.
void BM_ReconvertPage(benchmark::State& state) {
  const bool smooth = state.range(0) != 0;
  const auto fx = gw::testkit::vram_page_fixture();
  for (auto _ : state) {
    auto raw = vramtex_convert_page(fx.vram, fx.page15, 0);
    if (smooth) {
      auto levels = vramtex_smooth_levels(raw);
      benchmark::DoNotOptimize(levels);
    }
    benchmark::DoNotOptimize(raw);
  }
}
BENCHMARK(BM_ReconvertPage)->Arg(0)->Arg(1)->ArgName("smooth")->Unit(benchmark::kMicrosecond);

void BM_PageMeshes20000(benchmark::State& state) {
  const auto fx = gw::testkit::vram_page_fixture();
  VramTextures t = vramtex_create(fx.vram);
  ImageStore images;
  MeshStore meshes;
  MaterialStore materials;
  std::vector<PsxPoly> polys;
  for (std::int32_t i = 0; i < 20000; ++i) {
    PsxPoly p;
    const std::int32_t n = i % 3 == 0 ? 3 : 4;
    for (std::int32_t k = 0; k < n; ++k) {
      p.positions.push_back({i * 16 + k * 100, -k * 50, i % 997});
      // The second coordinate wraps at 256, so polygon 300 gets 44; the first reaches at most 180.
      p.uvs.push_back({static_cast<std::uint8_t>(k * 60), static_cast<std::uint8_t>(i)});
      p.colours.push_back({static_cast<std::uint8_t>(i), 128, static_cast<std::uint8_t>(k * 40)});
    }
    // Every 17th polygon stays untextured. The rest cycle through ten CLUT values, and multiples
    // of 4 use page8, where i % 10 is always even: 5 CLUTs there and 10 on page4.
    if (i % 17 != 0)
      p.texture = PsxTexture{static_cast<std::uint16_t>(i % 4 == 0 ? fx.page8 : fx.page4),
                             static_cast<std::uint16_t>(fx.clut4 + i % 10)};
    p.semi = i % 10 == 0;
    polys.push_back(p);
  }
  const Settings settings = settings_default_map();
  for (auto _ : state) {
    auto built = psxmesh_page_meshes(polys, t, {images, meshes, materials}, settings);
    benchmark::DoNotOptimize(built);
    state.PauseTiming();
    // The result goes first, so that its handles no longer keep meshes and materials in use when
    // the stores are swept; otherwise they would pile up from pass to pass.
    built.clear();
    meshes.free_unused();
    materials.free_unused();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_PageMeshes20000)->Unit(benchmark::kMillisecond);

}  // namespace
