// Movie picture decoding speed: 320 × 240 frames from their bitstreams to RGB, beside ffmpeg
// decoding the same STR file (frames per second of processor time for both).
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>
#include <vector>

#include "bench/cpu_time.hpp"
#include "testkit/str.hpp"
#include "testkit/tempdir.hpp"
#include "video/mdec.hpp"

namespace {

constexpr std::uint32_t FRAMES = 300;

// Twenty seconds of the moving test pattern at scale 8, as frames and as an STR file.
struct BenchMovie {
  gw::testkit::TempDir dir;
  std::string path;
  std::vector<gw::testkit::Bytes> frames;

  BenchMovie() {
    std::vector<std::vector<gw::testkit::StreamSector>> sectors;
    for (std::uint32_t f = 0; f < FRAMES; ++f) {
      frames.push_back(gw::testkit::mdec_encode_frame(gw::testkit::test_pattern(320, 240, f), 8));
      sectors.push_back(gw::testkit::str_video_sectors(frames.back(), f + 1, 320, 240));
    }
    const auto raw = gw::testkit::raw_stream_sectors(gw::testkit::str_interleave(sectors, {}));
    path = (dir.path() / "movie.str").string();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(raw.data()), static_cast<std::streamsize>(raw.size()));
  }
};

const BenchMovie& bench_movie() {
  static const BenchMovie m;
  return m;
}

void BM_MdecDecodeFrames(benchmark::State& state) {
  const auto& m = bench_movie();
  const gw::video::MdecDecoder d = gw::video::mdec_init();
  std::vector<std::uint8_t> rgb;
  for (auto _ : state) {
    for (const auto& frame : m.frames) {
      if (!gw::video::mdec_decode_frame(d, frame, 320, 240, rgb)) {
        state.SkipWithError("frame refused");
        return;
      }
      benchmark::DoNotOptimize(rgb.data());
    }
  }
  state.counters["frames_per_s"] =
      benchmark::Counter(static_cast<double>(FRAMES) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MdecDecodeFrames)->Unit(benchmark::kMillisecond);

// ffmpeg decodes into its own YUV pictures and discards them (no colour conversion), plus its
// process start and STR demuxing: the figure to beat.
void BM_FfmpegMdecDecode(benchmark::State& state) {
  const auto& m = bench_movie();
  const std::string cmd = "ffmpeg -nostdin -v quiet -y -threads 1 -f psxstr -i '" + m.path +
                          "' -map 0:v:0 -vsync passthrough -f null -";
  // The machine is shared: ffmpeg is measured by the processor time it used, like our decoder
  // beside it.
  gw::bench::run_command_by_cpu_time(state, cmd);
  state.counters["frames_per_s"] =
      benchmark::Counter(static_cast<double>(FRAMES) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FfmpegMdecDecode)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
