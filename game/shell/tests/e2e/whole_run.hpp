// The whole game played by a key script, shared by the headless run and the window run: from
// the logo movie through the title, the menus and the short course's first load to a race held
// to its finish and back in the course menu, a shot of each page; and what such a run leaves.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "sim/save.hpp"
#include "testkit/menu_script.hpp"
#include "testkit/save_file.hpp"
#include "testkit/short_course.hpp"

namespace gw::game::testing {

// Script steps two seconds apart, each press held for one: a frame of the test build on a loaded
// machine may take more than a second, and a press shorter than a frame may pass unseen.
inline constexpr std::int32_t SCRIPT_STEP = 120;
inline constexpr std::int32_t SCRIPT_HELD = 60;
// The title shows from the first frames after the logo movie; START comes once it has faded in.
inline constexpr std::int32_t SCRIPT_START = 600;
// CROSS held from the character page's confirm: through the fade, the countdown and the short
// course's three laps, which a kart holding it alone finishes some 35 s after the confirm; the
// rest is room for a slow machine, on which the race runs behind the script's clock.
inline constexpr std::int32_t SCRIPT_RACE_HELD = 3000;

struct Shot {
  const char* name;
  std::int32_t at;
  const char* page;  // the page the shot's status line names; none: either of two
};

inline constexpr std::int32_t LOADING_SHOTS = 8;
inline constexpr const char* LOADING_NAMES[LOADING_SHOTS] = {
    "loading1", "loading2", "loading3", "loading4",
    "loading5", "loading6", "loading7", "loading8"};

struct WholeRun {
  std::vector<Shot> shots;
  std::string keys;
  std::string shot_script;
};

// The presses: START on the title; on Main down to COURSE SELECT; world 1, slot 1 (the short
// course), whose first load plays its movie; CROSS on the course menu's first row (one player),
// CROSS on the character page, held through the race; a new CROSS once it is over.
inline WholeRun whole_run(const std::filesystem::path& dir) {
  WholeRun out;
  testkit::MenuScript keys;
  std::int32_t t = SCRIPT_START;
  auto press = [&](const char* key) {
    keys.press(t, key, SCRIPT_HELD);
    t += SCRIPT_STEP;
  };
  press("start");
  press("down");
  press("down");
  press("cross");
  press("down");
  press("right");
  const std::int32_t load_at = t;
  press("cross");
  // The load, its movie and the fades round it; on a loaded machine the fades take seconds more.
  t += 3 * SCRIPT_STEP;
  const std::int32_t menu_at = t;
  press("cross");
  const std::int32_t race_at = t;
  keys.hold(race_at, "cross");
  const std::int32_t release_at = race_at + SCRIPT_RACE_HELD;
  keys.hold(release_at, "");
  const std::int32_t back_at = release_at + SCRIPT_STEP;
  keys.press(back_at, "cross", SCRIPT_HELD);
  out.keys = keys.text();
  // The clock stands while a movie plays: the items at 0 are taken on the first frames, the
  // third once the logo movie shows its pictures.
  out.shots = {{"movie0", 0, "page None row 0"},
               {"movie1", 0, "page None row 0"},
               {"movie", 0, "page None row 0"},
               {"title", SCRIPT_START - 40, "page None row 0"},
               {"main", SCRIPT_START + SCRIPT_STEP - 20, "page Main row 0"},
               {"courses", SCRIPT_START + 4 * SCRIPT_STEP - 20, "page CourseSelect row 0"},
               {"coursemenu", menu_at - 40, "page CourseMenu row 0"},
               {"charselect", race_at - 20, "page CharSelect row 0"},
               {"race", race_at + 1200, "page None row 0"},
               {"results", back_at - 30, "page None row 0"},
               {"after", back_at + SCRIPT_STEP + 40, "page CourseMenu row 0"}};
  // The loading picture shows for about a second of the clock, which stands while the course's
  // movie plays: shots every quarter second from the press, on the page before the relaunch or
  // after it, of which one at least catches it.
  for (std::int32_t i = 1; i <= LOADING_SHOTS; ++i)
    out.shots.insert(out.shots.begin() + 6 + i - 1,
                     Shot{LOADING_NAMES[i - 1], load_at + 15 * i, nullptr});
  testkit::MenuScript shots;
  for (const Shot& s : out.shots) shots.shot(s.at, (dir / (std::string(s.name) + ".png")).string());
  out.shot_script = shots.text();
  return out;
}

/// Each shot's status line names the page it was taken on, in the script's order.
inline void expect_shot_pages(const std::string& err, const WholeRun& script) {
  std::size_t from = 0;
  for (const Shot& s : script.shots) {
    SCOPED_TRACE(s.name);
    from = err.find(fmt::format("menus: shot at script vb {} (vb ", s.at), from);
    ASSERT_NE(from, std::string::npos) << err;
    const std::string line = err.substr(from, err.find('\n', from) - from);
    if (s.page != nullptr) {
      EXPECT_TRUE(line.ends_with(s.page)) << line;
    } else {
      EXPECT_TRUE(line.ends_with("page CourseSelect row 1") ||
                  line.ends_with("page CourseMenu row 0"))
          << line;
    }
    ++from;
  }
}

/// Writes the test kit's save (a new game, the short course open) to `path`.
inline bool write_kit_save(const std::filesystem::path& path) {
  return base::write_file_atomic(
             path, testkit::save_with_course_open(testkit::SHORT_COURSE_ID), "bin.tmp")
      .has_value();
}

/// The save at `path` holds a best time on the short course (world 1, slot 1) below the kit
/// save's default record.
inline void expect_best_time_saved(const std::filesystem::path& path) {
  const auto before =
      sim::save_file_read(testkit::save_with_course_open(testkit::SHORT_COURSE_ID));
  const auto bytes = base::read_file(path);
  ASSERT_TRUE(before.has_value() && bytes.has_value());
  const auto after = sim::save_file_read(*bytes);
  ASSERT_TRUE(after.has_value()) << after.error();
  const std::int32_t best = sim::save_slot_time(*after, 1, 1);
  EXPECT_GT(best, 0);
  EXPECT_LT(best, sim::save_slot_time(*before, 1, 1));
}

}  // namespace gw::game::testing
