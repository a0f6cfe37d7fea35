// bench/sound_bench.cpp: one sound-driver tick (register flush and 735 or 736 rendered frames)
// with all 24 voices sounding the test game's looping engine sample at pitches between its own
// and an octave above. The
// "realtime" counter is seconds of sound made per second of running: the real-time factor.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "audio/sound_driver.hpp"
#include "testkit/exe.hpp"
#include "testkit/sfx_fixture.hpp"
#include "testkit/vab.hpp"

namespace {

using namespace gw::audio;

SoundDriver busy_driver() {
  const gw::testkit::VabFiles files = gw::testkit::vab_write(gw::testkit::sfx_bank_spec());
  gw::testkit::ExeBuilder exe;
  exe.standard_tables();
  SoundDriver d = sound_driver_new(vab_parse(files.vh, files.vb).value(),
                                   sound_driver_config(exe.build()).value());
  // Engine notes from the sample's own pitch up to an octave above it (pitch 0x1000..0x2000).
  for (std::int32_t v = 0; v < 24; ++v) sound_key_on(d, 1 + v % 7, 5120 + 64 * v, 100, 60 + v);
  std::vector<std::int16_t> out;
  sound_driver_tick(d, out);
  return d;
}

void BM_SoundDriverTick24Voices(benchmark::State& state) {
  SoundDriver d = busy_driver();
  std::vector<std::int16_t> out;
  out.reserve(2 * 736);
  std::int64_t frames = 0;
  for (auto _ : state) {
    out.clear();
    sound_driver_tick(d, out);
    frames += static_cast<std::int64_t>(out.size() / 2);
    benchmark::DoNotOptimize(out.data());
  }
  std::int32_t sounding = 0;
  for (const SpuVoice& v : d.spu.voices) sounding += v.envelope_phase != EnvelopePhase::Off;
  if (sounding != 24) state.SkipWithError("not every voice is sounding");
  state.counters["realtime"] =
      benchmark::Counter(static_cast<double>(frames) / 44100.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SoundDriverTick24Voices);

}  // namespace
