// testkit/game.cpp: the test game's disc contents.
#include "testkit/game.hpp"

#include <vector>

#include "testkit/ter.hpp"

#include "testkit/course_fixture.hpp"
#include "testkit/course_scenery.hpp"
#include "testkit/exe.hpp"
#include "testkit/game_models.hpp"
#include "testkit/game_sky.hpp"
#include "testkit/race_effects.hpp"
#include "testkit/racers_fixture.hpp"
#include "testkit/scene_fixture.hpp"
#include "testkit/screen_pictures.hpp"
#include "testkit/sfx_fixture.hpp"
#include "testkit/short_course.hpp"
#include "testkit/title_fixture.hpp"

namespace gw::testkit {

namespace {

// The race course's DAT with its boxes and charges just ahead of the player's grid slot (2,
// a tenth of a lap from the start), in the chase camera's view before and after the start.
// They lie beside the racing line, out of the karts' reach, so the race runs as on the race
// course itself. It is the test game's mirror course.
DatBuilder grid_course_dat() {
  DatBuilder d = race_course_scenery_dat(CourseMirror::On);
  std::erase_if(d.chunks, [](const DatBuilder::Chunk& c) { return c.kind == 19 || c.kind == 18; });
  d.add_points(19, {race_course_loop_point(0.125, -200), race_course_loop_point(0.14, 200)});
  d.add_points(18, {race_course_loop_point(0.155, -200)});
  // The course's object link lifts terrain group 0 by lift 0: here a lift that waits 60 VBlanks
  // at each end and travels 512 down from where the platform starts (start w1, end B w4, then
  // the two waits' points).
  std::erase_if(d.chunks, [](const DatBuilder::Chunk& c) { return c.kind == 24; });
  d.add_points(24, {{0, GRID_LIFT_START, 0},
                    {0, GRID_LIFT_END, 0},
                    {0, GRID_LIFT_END, 50},
                    {0, GRID_LIFT_END, 100}});
  return d;
}

// The race course's terrain with the lift's platform, terrain group 0: a square far off the
// loop, raised over the floor, that no racer reaches on its own.
TerBuilder grid_course_ter() {
  TerBuilder t = race_course_ter();
  const std::int32_t x0 = GRID_LIFT_PLATFORM[0] - GRID_LIFT_HALF;
  const std::int32_t x1 = GRID_LIFT_PLATFORM[0] + GRID_LIFT_HALF;
  const std::int32_t z0 = GRID_LIFT_PLATFORM[1] - GRID_LIFT_HALF;
  const std::int32_t z1 = GRID_LIFT_PLATFORM[1] + GRID_LIFT_HALF;
  const std::int32_t y = GRID_LIFT_PLATFORM_Y;
  TerBuilder::Group g;
  g.first_vertex = static_cast<std::uint16_t>(t.vertices.size());
  g.first_face = static_cast<std::uint16_t>(t.faces.size());
  // Corners clockwise seen from above, as the floor's.
  const std::uint16_t deck = t.quad({{{x0, y, z0}, {x0, y, z1}, {x1, y, z1}, {x1, y, z0}}}, 0x80, 13);
  t.faces[deck].attr1 = -4096;
  g.vertex_count = 4;
  g.face_count = 1;
  t.groups.push_back(g);
  const std::int32_t cell = t.cell_size[0];
  const auto column = static_cast<std::uint32_t>((GRID_LIFT_PLATFORM[0] - t.origin[0]) / cell);
  const auto row = static_cast<std::uint32_t>((GRID_LIFT_PLATFORM[1] - t.origin[2]) / cell);
  t.cell(column, row).floors.push_back(deck);
  return t;
}

}  // namespace

std::vector<GameFile> race_course_layout_files(std::uint8_t id) {
  const std::string path = scene_course_path(id);
  return {GameFile{path + ".TER", race_course_ter().build()},
          GameFile{path + ".DAT", race_course_scenery_dat(CourseMirror::Off).build().bytes},
          GameFile{path + ".RAW", course_scenery_raw(false)},
          GameFile{path + ".AXE", game_sky_axe()}};
}

std::vector<GameFile> test_game_files() {
  ExeBuilder exe;
  exe.standard_tables();
  // After the standard tables: the course's own tables fill only bytes still unwritten.
  race_course_exe_tables(exe);
  racer_exe_tables(exe);
  std::vector<GameFile> files;
  files.push_back(GameFile{"ZQVX_518.26", exe.build()});
  for (GameFile& f : race_course_files()) files.push_back(std::move(f));
  for (GameFile& f : racer_files()) files.push_back(std::move(f));
  // Kart 0's character is drawn from the model the world reads its anchor from.
  for (GameFile& f : files)
    if (f.path == GAME_DEFAULT_CHARACTER) f.bytes = game_character_mdl(0, RACE_COURSE_ANCHOR);
  for (GameFile& f : sfx_files()) files.push_back(std::move(f));
  // The title course, where a run starts, the race course and the course a tool run races on by
  // default have the scene loader's RAW with the scenery's textures and a sky all around.
  for (const std::uint8_t id : {TITLE_COURSE_ID, RACE_COURSE_ID, ORACLE_GRID_COURSE_ID}) {
    const std::string path = scene_course_path(id);
    files.push_back(GameFile{path + ".RAW", course_scenery_raw(false)});
    files.push_back(GameFile{path + ".AXE", game_sky_axe()});
  }
  // Race-list entries 0, 5 and 10, which a boot soak visits first, are laid out as the race course.
  for (const std::uint8_t id : SOAK_COURSE_IDS)
    for (GameFile& f : race_course_layout_files(id)) files.push_back(std::move(f));
  for (GameFile& f : screen_picture_files()) files.push_back(std::move(f));
  for (GameFile& f : short_course_files(SHORT_COURSE_ID)) files.push_back(std::move(f));
  // League 0's course 9 and world 6's first two courses load as the race course.
  for (const std::uint8_t id : EXTRA_LAYOUT_COURSE_IDS)
    for (GameFile& f : race_course_layout_files(id)) files.push_back(std::move(f));
  // The comparison grid's course (3) is laid out as the race course.
  const std::string grid = scene_course_path(ORACLE_GRID_COURSE_ID);
  files.push_back(GameFile{grid + ".TER", grid_course_ter().build()});
  files.push_back(GameFile{grid + ".DAT", grid_course_dat().build().bytes});
  race_effects_files(files);
  return files;
}

}  // namespace gw::testkit
