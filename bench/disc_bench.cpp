// Disc read speed: every file of a generated 256 MiB image through the disc reader, beside a plain
// sequential read of the same track file in large blocks.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "disc/lib.hpp"
#include "testkit/disc.hpp"
#include "testkit/tempdir.hpp"

namespace {

constexpr std::size_t DISC_BYTES = 256u << 20;

// Generated once per run: files of uneven sizes (most not a whole number of sectors) in a few
// folders, 256 MiB in all.
struct BenchDisc {
  // Declared first, so the folder exists before anything is written to it and is the last member
  // destroyed.
  gw::testkit::TempDir dir;
  std::string cue;
  std::string bin;
  std::vector<std::string> files;

  BenchDisc() {
    gw::testkit::DiscBuilder b;
    std::size_t total = 0;
    for (int i = 0; total < DISC_BYTES; ++i) {
      // Sizes run from 100000 to 999999 bytes: file 1 has 107919, and file 114 wraps round to
      // 102766.
      std::size_t size = 100000 + static_cast<std::size_t>(i) * 7919 % 900000;
      // The last file is cut to what is left, so the total lands exactly on 256 MiB and this
      // subtraction cannot go below zero.
      size = std::min(size, DISC_BYTES - total);
      gw::testkit::Bytes data(size);
      // One byte in 512 is set and the rest stay zero. As k is a multiple of 512, the value is
      // just the low byte of i.
      for (std::size_t k = 0; k < size; k += 512) data[k] = static_cast<std::uint8_t>(i + k);
      const std::string path = fmt::format("DIR_{}/FILE_{:04}.DAT", i % 8, i);
      b.add_file(path, std::move(data));
      files.push_back(path);
      // Counted from size, because data has been moved away by now.
      total += size;
    }
    cue = gw::testkit::write_disc(dir.path(), "bench", b.build()).string();
    bin = (dir.path() / "bench.bin").string();
  }
};

const BenchDisc& bench_disc() {
  // Built on the first call, by whichever benchmark runs first. Both call it ahead of their loop,
  // so generating the image is never timed.
  static const BenchDisc disc;
  return disc;
}

// Takes the bytes of one pass, not of the whole run, and multiplies by the iterations itself; the
// library then divides by the elapsed time. MB here means 1,000,000 bytes.
void set_rate(benchmark::State& state, std::uint64_t bytes) {
  state.counters["MB/s"] =
      benchmark::Counter(static_cast<double>(bytes) / 1e6 * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}

void BM_DiscReadEveryFile(benchmark::State& state) {
  const BenchDisc& d = bench_disc();
  const auto disc = gw::disc::disc_open(d.cue);
  if (!disc) {
    state.SkipWithError(gw::disc::display(disc.error()).c_str());
    return;
  }
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    // Reset on each pass, since set_rate needs the bytes of a single pass.
    bytes = 0;
    for (const auto& path : d.files) {
      const auto data = gw::disc::disc_read_file(*disc, path);
      if (!data) {
        state.SkipWithError(gw::disc::display(data.error()).c_str());
        return;
      }
      bytes += data->size();
      benchmark::DoNotOptimize(data->data());
    }
  }
  set_rate(state, bytes);
}

void BM_PlainTrackRead(benchmark::State& state) {
  const BenchDisc& d = bench_disc();
  std::vector<char> buf(128 * 1024);
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    bytes = 0;
    // Opening inside the loop starts every pass at the beginning of the track, so the cost of open
    // and close is part of the time.
    const int fd = ::open(d.bin.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      state.SkipWithError("cannot open the track file");
      return;
    }
    for (ssize_t n; (n = ::read(fd, buf.data(), buf.size())) > 0;) {
      // Counts what read returned, so a short read is handled and the rate covers the whole track
      // file, not just the contents of the files on it.
      bytes += static_cast<std::uint64_t>(n);
      benchmark::DoNotOptimize(buf.data());
    }
    ::close(fd);
  }
  set_rate(state, bytes);
}

// Wall time is used because waiting for the disk takes no processor time and would otherwise be
// left out of the rate.
BENCHMARK(BM_DiscReadEveryFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainTrackRead)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
