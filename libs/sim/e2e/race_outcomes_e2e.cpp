// libs/sim/e2e/race_outcomes_e2e.cpp: the outcome of each of the four whole races, held in a
// small table file per race (libs/sim/tests/golden/<race>.txt). A change that moves a race shows
// the first line that differs and the whole new table; with GW_UPDATE_GOLDEN=1 the test writes
// the new table over the file instead, to be committed with the change that moved the race.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "base/files.hpp"
#include "sim/tests/whole_race.hpp"

namespace gw::sim {
namespace {

using whole_race::Race;

std::filesystem::path table_path(const Race& race) {
  return std::filesystem::path(GW_GOLDEN_DIR) / (std::string(race.name) + ".txt");
}

// The first line that differs, with its number, or empty when the texts are equal.
std::string first_difference(const std::string& want, const std::string& got) {
  std::istringstream a(want), b(got);
  std::string la, lb;
  for (int line = 1;; ++line) {
    const bool more_a = static_cast<bool>(std::getline(a, la));
    const bool more_b = static_cast<bool>(std::getline(b, lb));
    if (!more_a && !more_b) return {};
    if (!more_a) la = "(end of table)";
    if (!more_b) lb = "(end of table)";
    if (!more_a || !more_b || la != lb)
      return "line " + std::to_string(line) + ":\n  table: " + la + "\n  race:  " + lb;
  }
}

class RaceOutcome : public ::testing::TestWithParam<Race> {};

INSTANTIATE_TEST_SUITE_P(Races, RaceOutcome, ::testing::ValuesIn(whole_race::RACES),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_P(RaceOutcome, EndsAsItsTableSays) {
  const Race& race = GetParam();
  SimSession s = whole_race::race_start(race);
  const std::optional<std::string> fault = whole_race::race_run(s);
  ASSERT_FALSE(fault) << *fault;
  const std::string got = whole_race::race_table(s);

  const std::filesystem::path path = table_path(race);
  const char* update = std::getenv("GW_UPDATE_GOLDEN");
  if (update != nullptr && std::string(update) == "1") {
    const auto written = base::write_file_atomic(path, got, "txt.tmp");
    ASSERT_TRUE(written.has_value()) << path << ": " << base::io_error_text(written.error());
    GTEST_SKIP() << "wrote " << path;
  }
  const auto want = base::read_text_file(path);
  ASSERT_TRUE(want.has_value()) << path << ": " << base::io_error_text(want.error())
                                << "\nthe race ended with:\n"
                                << got;
  const std::string diff = first_difference(*want, got);
  EXPECT_TRUE(diff.empty()) << path << " differs from the race at " << diff
                            << "\nthe race ended with (GW_UPDATE_GOLDEN=1 writes it):\n"
                            << got;
}

}  // namespace
}  // namespace gw::sim
