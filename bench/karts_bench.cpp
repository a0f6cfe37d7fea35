// bench/karts_bench.cpp: a kart rig's first build in a course (the two models read from the disc,
// parsed, turned into page meshes, tinted materials and semi-transparent primitives, then
// spawned) against a later kart with the same models, spawned from the built rig; and one frame
// of posing eight karts with necks between two ticks.
#include <benchmark/benchmark.h>

#include <cstring>

#include "engine/app/time.hpp"
#include "engine/ecs/schedule.hpp"
#include "karts/karts.hpp"
#include "testkit/exe.hpp"
#include "testkit/kart_models.hpp"
#include "testkit/psxpoly.hpp"
#include "testkit/tempdir.hpp"
#include "testkit/vram.hpp"

namespace {

using namespace gw;

// A vehicle of 10 parts with 40 polygons each over four texture pages, a few of them
// semi-transparent.
testkit::Bytes big_vehicle() {
  testkit::MdlBuilder b;
  for (std::int16_t p = 0; p < 10; ++p) {
    std::vector<testkit::MdlPacket> polys;
    for (std::int16_t k = 0; k < 40; ++k) {
      const auto x = static_cast<std::int16_t>(k * 8);
      const std::uint8_t code = k % 10 == 9 ? 0x3E : 0x3C;
      polys.push_back({code,
                       {{x, 0, p, 0, 0},
                        {static_cast<std::int16_t>(x + 8), 0, p, 15, 0},
                        {x, 8, p, 0, 15},
                        {static_cast<std::int16_t>(x + 8), 8, p, 15, 15}},
                       {{128, 128, 128}, {120, 120, 120}, {110, 110, 110}, {100, 100, 100}},
                       {0, 0, static_cast<std::uint8_t>(p % 4)}});
    }
    b.add(0, testkit::mdl_poly_list_bytes(polys));
    testkit::mdl_set_part_position(b.parts.back(), p * 10, 100, p * 20);
  }
  return b.build();
}

struct Fixture {
  Fixture() {
    testkit::ExeBuilder exe;
    exe.put_pointer_to_text(testkit::KART_VEHICLE_NAMES, "VEHIC_A\\RACER");
    exe.put_pointer_to_text(testkit::KART_CHARACTER_NAMES, "CHARS_A\\ZEBLOT");
    exe_bytes = exe.build();
    testkit::DiscBuilder disc;
    disc.add_file("ZQVX_518.26", exe_bytes);
    disc.add_file("VEHIC_A/RACER.MDL", big_vehicle());
    disc.add_file("CHARS_A/ZEBLOT.MDL", testkit::kart_character_mdl());
    cue = testkit::write_disc(dir.path(), "kart", disc.build());
  }

  void fill(engine::World& world) const {
    game::KartModelSource source{*disc::disc_open(cue.string()), exe_bytes, {}, {}};
    for (std::uint16_t i = 0; i < 4; ++i)
      source.materials[i] = {1, static_cast<std::uint16_t>(5 + i), 0x7800};
    world.insert_resource(std::move(source));
    world.insert_resource(game::KartRecords{});
    world.insert_resource(game::ImageStore{});
    world.insert_resource(game::MeshStore{});
    world.insert_resource(game::MaterialStore{});
    world.insert_resource(game::vramtex_create(testkit::vram_image()));
  }

  static void karts(engine::World& world, std::size_t count) {
    std::vector<game::KartRecordEntry> current;
    for (std::size_t i = 0; i < count; ++i) {
      std::vector<std::uint8_t> record(sim::RECORD_SIZE, 0);
      current.push_back(*game::karts_entry(record, static_cast<std::uint8_t>(i)));
    }
    world.resource_mut<game::KartRecords>().current = std::move(current);
  }

  testkit::TempDir dir;
  testkit::Bytes exe_bytes;
  std::filesystem::path cue;
};

void BM_KartRigFirstBuild(benchmark::State& state) {
  const Fixture fx;
  for (auto _ : state) {
    state.PauseTiming();
    {
      engine::World world;
      fx.fill(world);
      engine::Schedule schedule{"update"};
      schedule.add_system("karts_model_setup", game::karts_model_setup);
      Fixture::karts(world, 1);
      state.ResumeTiming();
      schedule.run(world);
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_KartRigFirstBuild)->Unit(benchmark::kMillisecond);

void BM_KartRigSpawnFromCache(benchmark::State& state) {
  const Fixture fx;
  engine::World world;
  fx.fill(world);
  engine::Schedule schedule{"update"};
  schedule.add_system("karts_model_setup", game::karts_model_setup);
  Fixture::karts(world, 1);
  schedule.run(world);
  for (auto _ : state) {
    // The second kart shares the first one's models; take its rig away again between runs.
    Fixture::karts(world, 2);
    schedule.run(world);
    state.PauseTiming();
    Fixture::karts(world, 1);
    schedule.run(world);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_KartRigSpawnFromCache)->Unit(benchmark::kMillisecond);

// A moving kart's record: identity matrices, the kart at x, its vehicle parts hanging from the
// body with wheel heights and matrices of their own.
std::vector<std::uint8_t> moving_record(std::int32_t x) {
  std::vector<std::uint8_t> r(sim::RECORD_SIZE, 0);
  const auto put16 = [&](std::size_t at, std::int16_t v) { std::memcpy(r.data() + at, &v, 2); };
  for (const std::size_t at : {396u, 428u, 460u, 668u, 686u, 524u, 542u, 560u, 578u})
    for (std::size_t k = 0; k < 9; k += 4) put16(at + 2 * k, 4096);
  std::memcpy(r.data(), &x, 4);
  std::memcpy(r.data() + 816, &x, 4);
  r[368] = 4;
  r[369] = 4;
  put16(384, 128);
  for (std::size_t i = 0; i < 4; ++i) put16(46 + 44 * i, 100);
  return r;
}

void BM_KartsMeshes(benchmark::State& state) {
  const Fixture fx;
  engine::World world;
  fx.fill(world);
  engine::FixedTime fixed;
  fixed.overstep = fixed.timestep / 3;
  world.insert_resource(fixed);
  engine::Schedule schedule{"update"};
  schedule.add_system("karts_model_setup", game::karts_model_setup);
  schedule.add_system("karts_meshes", game::karts_meshes).after("karts_model_setup");
  game::KartRecords& records = world.resource_mut<game::KartRecords>();
  for (std::uint8_t i = 0; i < 8; ++i) {
    records.previous.push_back(*game::karts_entry(moving_record(i * 100000), i));
    records.current.push_back(*game::karts_entry(moving_record(i * 100000 + 4096), i));
  }
  schedule.run(world);
  for (auto _ : state) schedule.run(world);
}
BENCHMARK(BM_KartsMeshes)->Unit(benchmark::kMicrosecond);

}  // namespace
