// XA decoding speed: a 10-minute 4-bit stereo stream at 37800 Hz decoded and resampled to
// 44100 Hz, beside ffmpeg decoding the same raw sectors to 16-bit PCM (seconds of audio per
// second for both, per second of processor time).
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>
#include <vector>

#include "audio/xa.hpp"
#include "bench/cpu_time.hpp"
#include "testkit/tempdir.hpp"
#include "testkit/xa.hpp"

namespace {

constexpr gw::testkit::XaFormat FORMAT{37800, 4, true};
constexpr double SECONDS = 600.0;

// 30 seconds of encoded sound repeated to ten minutes (encoding with the full search is slow;
// the decoder's speed does not depend on the content repeating).
struct BenchStream {
  gw::testkit::TempDir dir;
  std::string path;
  std::vector<gw::testkit::StreamSector> sectors;

  BenchStream() {
    const std::size_t per = gw::testkit::xa_frames_per_sector(FORMAT);
    auto tone = gw::testkit::xa_tone(440.0, FORMAT.rate, 30 * FORMAT.rate, 9000.0);
    const auto chunk = gw::testkit::xa_channel_sectors(tone, FORMAT, 1, 0);
    const auto total = static_cast<std::size_t>(SECONDS * FORMAT.rate) / per;
    for (std::size_t i = 0; i < total; ++i) sectors.push_back(chunk[i % chunk.size()]);
    const auto raw = gw::testkit::raw_stream_sectors(sectors);
    path = (dir.path() / "music.str").string();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(raw.data()), static_cast<std::streamsize>(raw.size()));
  }
};

const BenchStream& bench_stream() {
  static const BenchStream s;
  return s;
}

void BM_XaDecodeResample(benchmark::State& state) {
  const auto& s = bench_stream();
  const gw::audio::XaCoding coding{FORMAT.rate, FORMAT.bits, FORMAT.stereo};
  std::vector<std::uint32_t> decoded;
  std::vector<std::uint32_t> out;
  decoded.reserve(gw::audio::XA_MAX_SECTOR_FRAMES);
  out.reserve(3 * gw::audio::XA_MAX_SECTOR_FRAMES);
  for (auto _ : state) {
    gw::audio::XaDecoder d;
    std::size_t frames = 0;
    for (const auto& sector : s.sectors) {
      decoded.clear();
      out.clear();
      gw::audio::xa_decode_sector(d, sector.payload, coding, decoded);
      gw::audio::xa_resample(decoded, coding.sample_rate, out);
      frames += out.size();
    }
    benchmark::DoNotOptimize(frames);
  }
  state.counters["audio_s_per_s"] = benchmark::Counter(
      SECONDS * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_XaDecodeResample)->Unit(benchmark::kMillisecond);

void BM_FfmpegXaDecode(benchmark::State& state) {
  const auto& s = bench_stream();
  const std::string cmd = "ffmpeg -nostdin -v quiet -y -f psxstr -i '" + s.path +
                          "' -map 0:a:0 -f s16le -c:a pcm_s16le /dev/null";
  // The machine is shared: ffmpeg is measured by the processor time it used, like our decoder
  // beside it.
  gw::bench::run_command_by_cpu_time(state, cmd);
  state.counters["audio_s_per_s"] = benchmark::Counter(
      SECONDS * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FfmpegXaDecode)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
