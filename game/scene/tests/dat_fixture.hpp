// game/scene/tests/dat_fixture.hpp: what the scene's DAT tests share: the game's sine table and a
// parsed course built from the test kit's writer.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "assets/dat.hpp"
#include "testkit/dat.hpp"
#include "testkit/exe_tables.hpp"

namespace gw::game::test {

inline const std::vector<std::int16_t>& sine_table() {
  static const std::vector<std::int16_t> table = [] {
    std::vector<std::int16_t> t(5120);
    for (std::uint32_t i = 0; i < t.size(); ++i) t[i] = testkit::sine_entry(i);
    return t;
  }();
  return table;
}

inline assets::CourseDat parse(const testkit::DatBuilder& b) {
  const auto built = b.build();
  auto course = assets::dat_parse(built.bytes);
  EXPECT_TRUE(course.has_value());
  return course ? std::move(*course) : assets::CourseDat{};
}

}  // namespace gw::game::test
