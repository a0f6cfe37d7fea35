// testkit/race_effects.cpp: what the test game's races need to draw their effects.
#include "testkit/race_effects.hpp"

#include "testkit/course_fixture.hpp"
#include "testkit/course_scenery.hpp"
#include "testkit/hud_pages.hpp"
#include "testkit/scene_fixture.hpp"
#include "testkit/short_course.hpp"

namespace gw::testkit {

void race_effects_files(std::vector<GameFile>& files) {
  for (const std::uint8_t id : {RACE_COURSE_ID, ORACLE_GRID_COURSE_ID, SHORT_COURSE_ID}) {
    const std::string raw = scene_course_path(id) + ".RAW";
    for (GameFile& f : files)
      if (f.path == raw) f.bytes = course_scenery_raw(true, hud_page_images());
  }
}

}  // namespace gw::testkit
