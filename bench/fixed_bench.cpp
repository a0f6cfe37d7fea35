// bench/fixed_bench.cpp: cost of the game's arctangent, distance and random draw, one million
// calls each on the test kit's tables; Google Benchmark reports the time per call.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>

#include "sim/exe.hpp"
#include "sim/fixed.hpp"
#include "sim/tables.hpp"
#include "testkit/exe.hpp"

namespace {

using namespace gw::sim;

const WorldTables& tables() {
  static const WorldTables t = [] {
    gw::testkit::ExeBuilder b;
    b.standard_tables();
    return world_tables(exe_text_from_psx(b.build()).value());
  }();
  return t;
}

// Inputs from the game's generator, so the branches of the routines mix as they do in a race.
std::array<std::int32_t, 4096> inputs() {
  std::array<std::int32_t, 4096> v{};
  PsRand r{0x832B2260};
  for (auto& x : v) x = static_cast<std::int32_t>((r.next() << 15 | r.next()) - (1 << 29)) >> 6;
  return v;
}

void BM_FixedRatan2(benchmark::State& state) {
  const WorldTables& t = tables();
  const auto v = inputs();
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(fixed_ratan2(t, v[i & 4095], v[(i + 1) & 4095]));
    ++i;
  }
}
BENCHMARK(BM_FixedRatan2)->Iterations(1'000'000);

void BM_FixedDistance(benchmark::State& state) {
  const WorldTables& t = tables();
  const auto v = inputs();
  std::size_t i = 0;
  for (auto _ : state) {
    // Coordinates within +-2^14 keep the squared sum from wrapping, as on a course.
    const Point3 p{v[i & 4095] >> 9, v[(i + 1) & 4095] >> 9, v[(i + 2) & 4095] >> 9};
    benchmark::DoNotOptimize(fixed_distance(t, p, Point3{0, 0, 0}));
    ++i;
  }
}
BENCHMARK(BM_FixedDistance)->Iterations(1'000'000);

void BM_PsRandNext(benchmark::State& state) {
  PsRand r{1};
  for (auto _ : state) benchmark::DoNotOptimize(r.next());
}
BENCHMARK(BM_PsRandNext)->Iterations(1'000'000);

}  // namespace
