// bench/effects_sprites_bench.cpp: one view's effect sprites for a full scene: 32 scenery
// emitters, 64 items and four projectiles in memory, six karts each showing an effect (polygons,
// decal, far-kart sprites for half of them), and the 64 particles of the pool.
#include <benchmark/benchmark.h>

#include "fx/effects_sprites.hpp"
#include "fx/tests/fx_fixture.hpp"
#include "testkit/fx_ram.hpp"

namespace {

using namespace gw;

// Owns everything the timed loop reads. The view context only points into it, so a scene must
// outlive any context made from it.
struct FullScene {
  game::FxTables tables = game::fxtest::fx_tables();
  sim::PsMem ram;
  game::MoversFrame frame;
  std::vector<testkit::Bytes> particles;
};

FullScene full_scene() {
  FullScene s;
  game::SpriteRec rec;
  rec.slot = 20;
  rec.width = 15;
  rec.height = 15;
  rec.uvs = {0x4020, 0x4030, 0x4040};
  // Entries 1 to 7 share one record, while entry 0 stays as the fixture made it.
  for (std::size_t k = 1; k < 8; ++k) s.tables.sprite_recs[k] = rec;
  for (std::size_t k = 0; k < 8; ++k) {
    s.tables.emitter_kinds[k] = {16, 32, 20, 10, 21, 6, 3, 0};
  }
  testkit::Bytes ram = testkit::fx_ram();
  // The count is stored apart from the entries, so it has to be changed together with the loop
  // that writes them; the same goes for the items below.
  testkit::put_ram_u8(ram, testkit::FX_EMITTER_COUNT_ADDR, 32);
  // i % 9 spreads the last argument over 0 to 8: the values 0 to 4 come up four times and 5 to 8
  // three times.
  for (std::uint32_t i = 0; i < 32; ++i) {
    testkit::put_fx_emitter(ram, i, {static_cast<std::int32_t>(100 * i), -50, 300}, 40,
                            static_cast<std::uint8_t>(i % 9));
  }
  testkit::put_ram_u8(ram, testkit::FX_ITEM_COUNT_ADDR, 64);
  for (std::uint32_t i = 0; i < 64; ++i) {
    testkit::put_fx_item(ram, i, {static_cast<std::int32_t>(50 * i), 0, -400}, 20);
  }
  // One flag word for each projectile, all different and the last one zero, so the four slots do
  // not all describe the same case. They stand 6400 apart in z, from 0 to 19200.
  const std::array<std::uint16_t, 4> flags{0x40, 0x01, 0x400, 0x00};
  for (std::uint32_t k = 0; k < 4; ++k) {
    testkit::put_fx_item_slot(ram, k,
                              {.pos = {3200, 0, static_cast<std::int32_t>(6400 * k)},
                               .flags = flags[k],
                               .facing = {100, 50}});
  }
  // The buffer is moved away here, so every write to it has to come earlier.
  s.ram = game::fxtest::ram_of(std::move(ram));
  const std::array<std::uint8_t, 6> kinds{0, 11, 12, 14, 4, 7};
  // Karts 0, 2 and 4 get x = 10 << 10 = 10240, and karts 1, 3 and 5 get 300 << 10 = 307200. Each
  // takes its own effect number from the list above.
  for (std::uint8_t k = 0; k < 6; ++k) {
    // Every other kart stands far enough away to be drawn as sprites.
    const std::int32_t x = (k % 2 ? 300 : 10) << 10;
    auto rec_bytes = testkit::fx_kart_record({x, 0, 1000 * k}, kinds[k], 20);
    rec_bytes[369] = 4;
    rec_bytes[1238] = 1;
    s.frame.karts.push_back({k, std::move(rec_bytes)});
  }
  // 1 + k % 7 runs from 1 to 7 and is never 0, the same range as the sprite records filled above.
  // The particles stand 100 apart in x, up to 6300.
  for (std::uint8_t k = 0; k < 64; ++k) {
    s.particles.push_back(testkit::fx_particle_slot({100 * k, 0, 0}, 30, 30, 0x20, 0,
                                                    static_cast<std::uint8_t>(1 + k % 7), k % 4,
                                                    {128, 128, 128}));
  }
  return s;
}

void BM_EffectsViewSprites(benchmark::State& state) {
  // Built once ahead of the loop and const, so every iteration draws the same scene and none of
  // the setup is timed.
  const FullScene s = full_scene();
  const game::FxViewContext ctx{
      .tables = &s.tables, .frame = &s.frame, .counter = 77, .reduced = false, .faithful = true};
  const game::CameraPose cam{.roll = 12, .yaw = 300, .pos = {0, -3200, 0}};
  game::FxScene scene;
  for (auto _ : state) {
    // The scene's lists keep their capacity from frame to frame.
    scene.sprites.clear();
    scene.kart_polys.clear();
    scene.decals.clear();
    // Particles are turned into sprites one by one, and one that yields no sprite is skipped. They
    // go into the same scene that is then handed to effects_view_sprites, so the time covers both
    // steps.
    for (const auto& p : s.particles) {
      if (auto b = game::effects_particle_sprite(s.tables, p)) scene.sprites.push_back(*b);
    }
    benchmark::DoNotOptimize(game::effects_view_sprites(ctx, cam, s.ram, scene));
    benchmark::DoNotOptimize(scene.sprites.data());
  }
  // The lists are cleared at the start of each iteration and not at its end, so these counters
  // hold the last frame's output and not a sum over the run.
  state.counters["sprites"] = static_cast<double>(scene.sprites.size());
  state.counters["polys"] = static_cast<double>(scene.kart_polys.size());
  state.counters["decals"] = static_cast<double>(scene.decals.size());
}
BENCHMARK(BM_EffectsViewSprites)->Unit(benchmark::kMicrosecond);

}  // namespace
