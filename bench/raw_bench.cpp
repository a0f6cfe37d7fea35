// Unpacking a generated 2 MB RAW file (every chunk read, checked and unpacked).
#include <benchmark/benchmark.h>

#include <random>

#include "assets/raw.hpp"
#include "testkit/raw.hpp"

namespace {

// Builds one packed file on first use and times unpacking it, with throughput counted in unpacked
// bytes. The fixed seed gives every run the same data.
const gw::testkit::Bytes& raw_file() {
  static const gw::testkit::Bytes file = [] {
    // Texture-like data: runs and repeats with some noise, in 64 KiB chunks.
    std::mt19937 rng(11);
    gw::testkit::RawBuilder b;
    for (int c = 0; c < 32; ++c) {
      gw::testkit::Bytes chunk = gw::testkit::le32(0x30);
      // The size is tested only between runs of 1 to 24 bytes, so a chunk can end up to 23 bytes
      // past 65536.
      while (chunk.size() < 65536) {
        const std::uint8_t v = static_cast<std::uint8_t>(rng());
        const std::size_t run = 1 + rng() % 24;
        for (std::size_t i = 0; i < run; ++i)
          chunk.push_back(rng() % 8 == 0 ? static_cast<std::uint8_t>(rng()) : v);
      }
      b.add(chunk);
    }
    return b.build();
  }();
  return file;
}

void BM_RawUnpack(benchmark::State& state) {
  const auto& file = raw_file();
  std::size_t unpacked = 0;
  for (auto _ : state) {
    auto chunks = gw::assets::raw_chunks(file);
    if (!chunks) state.SkipWithError("raw_chunks failed");
    // Reset each pass so that it ends as the total of one pass, which is multiplied by the
    // iteration count below.
    unpacked = 0;
    for (const auto& c : chunks->chunks) unpacked += c.data.size();
    benchmark::DoNotOptimize(chunks);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * unpacked));
  state.counters["packed_bytes"] = static_cast<double>(file.size());
}
BENCHMARK(BM_RawUnpack)->Unit(benchmark::kMillisecond);

}  // namespace
