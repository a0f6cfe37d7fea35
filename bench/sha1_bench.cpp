// SHA-1 throughput on a 512 MiB track-sized file: our hasher (CPU instructions and portable code)
// beside the system's sha1sum on the same file, in the same run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "disc/sha1.hpp"

namespace {

// Compares two SHA-1 engines and the sha1sum command on one shared file of pseudo-random bytes.
// The first benchmark to ask for the path creates the file, before its timed loop, and the others
// reuse it until the process exits. The engine runs share one loop and differ only in the engine
// passed.
constexpr std::size_t FILE_SIZE = std::size_t{512} << 20;

// The benchmark file, written once per run and removed at exit.
struct BenchFile {
  // The process id keeps two runs at the same time from overwriting or removing each other's file.
  std::filesystem::path path = std::filesystem::temp_directory_path() /
                               ("gw-sha1-bench-" + std::to_string(::getpid()) + ".bin");
  BenchFile() {
    std::ofstream out(path, std::ios::binary);
    std::vector<char> chunk(std::size_t{1} << 20);
    // Must not be zero: the xorshift steps below would then yield zero forever.
    std::uint32_t x = 0x9E3779B9u;
    // FILE_SIZE is a whole multiple of the 1 MiB chunk, so 512 writes fill it exactly.
    for (std::size_t done = 0; done < FILE_SIZE; done += chunk.size()) {
      for (char& c : chunk) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x >> 24);
      }
      out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }
  }
  ~BenchFile() {
    std::error_code ec;
    // With the error code, a failed removal does not throw out of the destructor, which would end
    // the program.
    std::filesystem::remove(path, ec);
  }
};

const std::filesystem::path& bench_file() {
  static BenchFile file;
  return file.path;
}

void hash_with(benchmark::State& state, gw::disc::Sha1Engine engine) {
  const auto& path = bench_file();
  for (auto _ : state) {
    auto digest = gw::disc::disc_sha1_file(path, engine);
    if (!digest) state.SkipWithError("cannot read the benchmark file");
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * FILE_SIZE));
}

void BM_Sha1File_Cpu(benchmark::State& state) {
  // Tested before hash_with, so a skipped run does not create the file.
  if (!gw::disc::sha1_cpu_path_available()) {
    state.SkipWithError("no SHA instructions on this CPU");
    return;
  }
  hash_with(state, gw::disc::Sha1Engine::Cpu);
}

void BM_Sha1File_Portable(benchmark::State& state) {
  hash_with(state, gw::disc::Sha1Engine::Portable);
}

void BM_Sha1sum(benchmark::State& state) {
  // The quotes keep a path with spaces as one argument. The measured time includes starting the
  // shell and the command.
  const std::string command = "sha1sum '" + bench_file().string() + "' > /dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("sha1sum failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * FILE_SIZE));
}

// Wall time is needed here because sha1sum works in a child process, whose CPU time is not counted
// as this one's.
BENCHMARK(BM_Sha1sum)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Sha1File_Cpu)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Sha1File_Portable)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
