// Runs on the test game's disc for tests of the race shell: the argument list of a run and a
// world booted as the application's start-up leaves it. Live races reach process-wide records
// (the course, the crash context), so they run in a death test's child only.
#pragma once

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/app/app.hpp"
#include "karts/karts.hpp"
#include "screens/save.hpp"
#include "services/settings.hpp"
#include "services/tests/process_fixture.hpp"
#include "shell/pacing.hpp"
#include "shell/startup.hpp"
#include "shell/tests/game_disc_fixture.hpp"

namespace gw::game::testing {

/// The test program's arguments followed by `extra`.
inline std::vector<std::string> run_args(std::vector<std::string> extra) {
  std::vector<std::string> args = {"gw-game-tests", "--data-dir", process_data_dir().string()};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

/// In a child: the run's arguments, the start-up registration, and the input and kart lists the
/// driver writes.
inline void boot_for_driver(engine::World& world, std::vector<std::string> extra) {
  use_test_game_disc();
  args_set_process(run_args(std::move(extra)));
  // The store loads from the run's data folder the first time a race result is offered.
  save_install();
  startup_register(world);
  world.insert_resource(PadInput{});
  world.insert_resource(KartRecords{});
}

/// Ends a death test's child without running the destructors of process-wide objects it shares
/// with the parent (the test process's data folder would go with them).
[[noreturn]] inline void child_exit(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

/// Runs `checks` in a death test's child; the child's failures (printed by the child) fail the
/// test through its exit code.
template <class F>
void in_child(F checks) {
  EXPECT_EXIT(
      {
        // The child's failures are collected and printed where the parent shows them.
        ::testing::TestPartResultArray results;
        {
          const ::testing::ScopedFakeTestPartResultReporter reporter(
              ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &results);
          checks();
        }
        for (int i = 0; i < results.size(); ++i) {
          const ::testing::TestPartResult& r = results.GetTestPartResult(i);
          std::fprintf(stderr, "%s:%d: %s\n", r.file_name() ? r.file_name() : "?", r.line_number(),
                       r.message());
        }
        child_exit(results.size() == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace gw::game::testing
