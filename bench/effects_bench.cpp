// bench/effects_bench.cpp: one frame of the texture animation with every strip showing a new frame
// (16 strips of 16 x 16 texels on a page the scenery and the effects both use), and one frame of
// the kart shadows for eight karts seen in two views.
#include <benchmark/benchmark.h>

#include "engine/ecs/world.hpp"
#include "fx/kartshadow.hpp"
#include "karts/karts.hpp"
#include "scene/animtex.hpp"
#include "scene/scenesetup.hpp"
#include "shell/startup.hpp"
#include "testkit/exe_tables.hpp"

namespace {

using namespace gw;

void BM_AnimTexUpdate16Strips(benchmark::State& state) {
  engine::World world;
  world.insert_resource(game::RaceRes{game::ReplaySource{}});
  world.insert_resource(game::ImageStore{});
  world.insert_resource(game::FxPages{});
  game::VramTextures textures =
      game::vramtex_create(std::vector<std::uint16_t>(game::VRAM_HALFWORDS));
  const std::uint16_t tpage = 0x0105;  // a 15-bit page at x = 320
  // The same page is made into an image in both variants and once more for the effects, so the
  // strips change a page that has several users. All this comes before textures is moved into the
  // world, as the calls work on the local object.
  game::vramtex_page_image(textures, world.resource_mut<game::ImageStore>(), tpage, 0, true);
  game::vramtex_page_image(textures, world.resource_mut<game::ImageStore>(), tpage, 0, false);
  game::psxfx_page_image(world.resource_mut<game::FxPages>(), textures.vram,
                         world.resource_mut<game::ImageStore>(), tpage, 0);
  world.insert_resource(std::move(textures));
  game::AnimTexTables tables;
  for (std::uint64_t i = 0; i < 16; ++i) {
    game::AnimStrip s;
    // A four by four grid starting at the page's x of 320, with 32 between strips that are 16
    // wide, so none overlap: strip 5 is at x = 352, y = 32.
    s.x = 320 + (i % 4) * 32;
    s.y = (i / 4) * 32;
    s.w = 16;
    s.h = 16;
    s.kind = 25;  // (T >> 1) & 15: a new frame every tick of a replay
    // A frame is 16 * 16 = 256 equal texels. The frame number sits above the strip number with no
    // shared bits, so each frame of each strip has its own value: frame 3 of strip 5 is 0x80C5.
    for (std::uint16_t f = 0; f < 16; ++f)
      s.frames.push_back(
          std::vector<std::uint16_t>(256, static_cast<std::uint16_t>(0x8000 | f * 64 | i)));
    tables.strips.push_back(std::move(s));
  }
  world.insert_resource(std::move(tables));
  std::uint64_t tick = 1;
  for (auto _ : state) {
    // The tick must move on in every iteration; with it standing still, the strips would have no
    // new frame to show.
    world.resource_mut<game::RaceRes>().app_tick = ++tick;
    game::animtex_update(world);
  }
}
BENCHMARK(BM_AnimTexUpdate16Strips)->Unit(benchmark::kMicrosecond);

void BM_KartShadowUpdate8Karts2Views(benchmark::State& state) {
  engine::World world;
  game::RaceRes race;
  race.pose.cam_present = 1;
  race.pose.cam.eye = {0, -4096, -4096};
  // An identity rotation in fixed point, where 4096 stands for one.
  race.pose.cam.matrix = {4096, 0, 0, 0, 4096, 0, 0, 0, 4096};
  race.pose.cam2_present = 1;
  // The second view copies the first, so both see the same eight karts and the shadow work is done
  // for two equal views.
  race.pose.cam2 = race.pose.cam;
  world.insert_resource(std::move(race));
  std::vector<std::int16_t> sine;
  for (std::uint32_t i = 0; i < 5120; ++i) sine.push_back(testkit::sine_entry(i));
  world.insert_resource(game::ShadowState{sine, 0x0005, 0x7800, 0});
  world.insert_resource(game::FxPrims{});
  game::KartRecords karts;
  for (std::uint8_t k = 0; k < 8; ++k) {
    std::vector<std::uint8_t> r(sim::RECORD_SIZE, 0);
    // Stores the low 16 bits with the low byte first. Negative values keep their two's complement
    // form: -4000 goes in as 0x60, 0xF0.
    const auto put16 = [&](std::size_t at, std::int32_t v) {
      r[at] = static_cast<std::uint8_t>(v);
      r[at + 1] = static_cast<std::uint8_t>(v >> 8);
    };
    put16(0, k * 512);
    put16(14, k * 300);
    put16(720, 200);
    put16(722, -4000);
    put16(356, 20);
    put16(358, -20);
    put16(360, -30);
    put16(362, 30);
    put16(1090, 4096);
    karts.current.push_back(*game::karts_entry(r, k));
    // The previous record differs from the current one only in this value, 64 lower: kart 3 has
    // 1536 now and 1472 before. It has to be written after the current entry is made, because both
    // are built from the same buffer.
    put16(0, k * 512 - 64);
    karts.previous.push_back(*game::karts_entry(r, k));
  }
  world.insert_resource(std::move(karts));
  for (auto _ : state) {
    // Each iteration starts with an empty list, so the size read below is the output of one frame.
    world.resource_mut<game::FxPrims>().prims.clear();
    game::kartshadow_update(world);
    benchmark::DoNotOptimize(world.resource<game::FxPrims>().prims.size());
  }
}
BENCHMARK(BM_KartShadowUpdate8Karts2Views)->Unit(benchmark::kMicrosecond);

}  // namespace
