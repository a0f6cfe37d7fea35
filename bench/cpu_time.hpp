// bench/cpu_time.hpp: timing a child command by the processor time it used, for benchmarks that
// set our decoders beside an independent one on a shared machine.
#pragma once

#include <benchmark/benchmark.h>

#include <string>

#include "testkit/ffmpeg.hpp"

namespace gw::bench {

/// Runs `cmd` once per iteration and records its processor seconds as the iteration's time
/// (the benchmark must use manual time); stops with an error when the command fails.
inline void run_command_by_cpu_time(benchmark::State& state, const std::string& cmd) {
  for (auto _ : state) {
    const auto seconds = gw::testkit::run_for_cpu_seconds(cmd);
    if (!seconds) {
      state.SkipWithError("ffmpeg failed or is missing");
      break;
    }
    state.SetIterationTime(*seconds);
  }
}

}  // namespace gw::bench
