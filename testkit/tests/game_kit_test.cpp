// The test game holds what a race draws: every course a run may start on with its RAW and a sky
// closed all around, and racer models the game's reader accepts with their part counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "assets/axe.hpp"
#include "assets/mdl.hpp"
#include "testkit/course_fixture.hpp"
#include "testkit/game.hpp"
#include "testkit/game_models.hpp"
#include "testkit/game_sky.hpp"
#include "testkit/racers_fixture.hpp"
#include "testkit/scene_fixture.hpp"
#include "testkit/title_fixture.hpp"

namespace gw::testkit {
namespace {

std::map<std::string, Bytes> files_by_path() {
  std::map<std::string, Bytes> out;
  for (GameFile& f : test_game_files()) out[f.path] = std::move(f.bytes);
  return out;
}

TEST(TestGameKit, EveryStartingCourseHasItsSceneAndAClosedSky) {
  const auto files = files_by_path();
  for (const std::uint8_t id :
       {std::uint8_t{TITLE_COURSE_ID}, RACE_COURSE_ID, ORACLE_GRID_COURSE_ID}) {
    SCOPED_TRACE(id);
    const std::string path = scene_course_path(id);
    for (const char* ext : {".RAW", ".AXE", ".TER", ".DAT"})
      EXPECT_TRUE(files.contains(path + ext)) << path << ext;
    ASSERT_TRUE(files.contains(path + ".AXE"));
    const auto axe = assets::axe_parse(files.at(path + ".AXE"));
    ASSERT_TRUE(axe.has_value());
    const auto faces = assets::axe_unique_faces(*axe);
    EXPECT_EQ(faces.size(), 32u);
    std::int16_t top = 0, bottom = 0;
    std::size_t horizon = 0;
    for (const auto& face : faces) {
      for (const auto& corner : face) {
        top = std::min(top, corner.y);
        bottom = std::max(bottom, corner.y);
        if (corner.y == 0) {
          ++horizon;
          EXPECT_EQ(corner.colour, GAME_SKY_HORIZON);
        }
      }
    }
    // Straight up (the game's y points down) and straight down are both covered.
    EXPECT_EQ(top, -1000);
    EXPECT_EQ(bottom, 1000);
    EXPECT_EQ(horizon, 32u);  // two corners of each face above and of each face below it
  }
}

TEST(TestGameKit, RacerModelsAreReadableWithTheirParts) {
  const auto files = files_by_path();
  // Characters: body, its segment list and the head; vehicles: wheels and a chassis.
  std::vector<std::pair<std::string, std::size_t>> models;
  for (const std::uint8_t c : GAME_CHARACTERS) models.emplace_back(game_character_model(c), 3);
  for (const std::uint8_t v : GAME_VEHICLES)
    if (v != 0) models.emplace_back(game_vehicle_model(v), GAME_VEHICLE_WHEELS + 1);
  models.emplace_back(GAME_DEFAULT_VEHICLE, GAME_DEFAULT_VEHICLE_PARTS + 1);
  for (const auto& [path, parts] : models) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(files.contains(path));
    const auto mdl = assets::mdl_parse(files.at(path));
    ASSERT_TRUE(mdl.has_value()) << assets::debug(mdl.error());
    EXPECT_EQ(mdl->parts.size(), parts);
  }
  // Entry 0 of the name tables is kart 0's default pair.
  EXPECT_EQ(game_vehicle_model(0), GAME_DEFAULT_VEHICLE);
  EXPECT_EQ(game_character_model(0), GAME_DEFAULT_CHARACTER);
}

TEST(TestGameKit, TheDefaultKartsWheelsTouchTheGround) {
  const auto files = files_by_path();
  const auto mdl = assets::mdl_parse(files.at(GAME_DEFAULT_VEHICLE));
  ASSERT_TRUE(mdl.has_value());
  for (std::size_t w = 0; w < GAME_DEFAULT_VEHICLE_PARTS; ++w) {
    SCOPED_TRACE(w);
    const auto* list = std::get_if<assets::MdlPolyList>(&mdl->parts[w].payload);
    ASSERT_NE(list, nullptr);
    // The part sits a radius above the ground (y points down) and its lowest corner reaches it.
    const std::int32_t y = game_wheel_position(w, GAME_DEFAULT_VEHICLE_PARTS)[1];
    EXPECT_EQ(y, -GAME_WHEEL_RADIUS);
    std::int32_t lowest = -10000;
    for (const auto& poly : list->polys)
      for (const auto& v : poly.vertices) lowest = std::max<std::int32_t>(lowest, v.y);
    EXPECT_EQ(y + lowest, 0);
  }
}

}  // namespace
}  // namespace gw::testkit
