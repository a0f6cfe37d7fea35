// libs/sim/tests/proving_disc.hpp: the test game with the proving course, written as a disc
// image once per program, and races started on that course.
#pragma once

#include <gtest/gtest.h>

#include <utility>

#include "disc/lib.hpp"
#include "sim/start.hpp"
#include "sim/world.hpp"
#include "testkit/disc.hpp"
#include "testkit/proving_course.hpp"
#include "testkit/tempdir.hpp"

namespace gw::sim::proving_test {

struct ProvingDisc {
  testkit::TempDir dir;
  disc::DiscImage disc;
  ProvingDisc() {
    testkit::DiscBuilder builder;
    for (const auto& f : testkit::proving_game_files()) builder.add_file(f.path, f.bytes);
    disc = disc::disc_open(testkit::write_disc(dir.path(), "proving", builder.build()).string())
               .value();
  }
};

/// The disc; it lives until the program ends.
inline const disc::DiscImage& proving_disc() {
  static const ProvingDisc* d = new ProvingDisc();
  return d->disc;
}

/// A race on the proving course: the player against `opponents` computer drivers.
inline SimSession proving_race(std::uint8_t logic_hz = 30, std::uint8_t opponents = 5) {
  auto world = world_load(proving_disc(), testkit::PROVING_COURSE_ID);
  EXPECT_TRUE(world.has_value()) << (world ? "" : world.error().text);
  SessionSetup setup = course_setup_for_row(world->course);
  setup.logic_hz = logic_hz;
  setup.opponents = opponents;
  auto s = session_start(proving_disc(), setup);
  EXPECT_TRUE(s.has_value()) << (s ? "" : session_error_debug(s.error()));
  return std::move(*s);
}

}  // namespace gw::sim::proving_test
