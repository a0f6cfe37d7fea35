// The character-select preview karts drawn offscreen on the software driver: the records that
// menus_preview_models makes for two players, put in the kart list as the race driver does, are
// drawn as rigs, the one whose character is not yet open in black. Named without the _test.cpp
// ending so the unit-test glob of game/ leaves it to its own GPU program.
#include <gtest/gtest.h>

#include <cstring>

#include "karts/tests/gpu/rig_suite.hpp"
#include "screens/charselect.hpp"
#include "sim/save.hpp"
#include "testkit/exe_hud.hpp"

namespace gw::game {
namespace charselect_gpu {
namespace {

namespace render = engine::render;

constexpr std::uint32_t SIDE = 64;
constexpr std::uint32_t HALF = SIDE / 2;
using test::Rgba;

class CharSelectGpu : public test::KartRigSuite<CharSelectGpu, SIDE> {
 protected:
  CharSelectGpu() {
    update.add_system("karts_semi_tint", karts_semi_tint).after("karts_model_setup");
  }

  // Player 1's kart seen in the upper half, player 2's in the lower half (each camera over its
  // kart, 5 units either side of the preview's centre).
  void cameras() {
    for (const std::uint32_t p : {0u, 1u}) {
      render::Camera c;
      c.clear_color = glm::vec4(0, 0, 1, 1);
      c.viewport = render::Viewport{0, p * HALF, SIDE, HALF};
      c.projection = render::Orthographic{render::FixedArea{4, 2}, {0.5f, 0.5f}, 0, 100};
      const float x = p == 0 ? -5.0f : 5.0f;
      world.spawn(c, engine::Transform::from_xyz(x + 0.1f, 0, 10), engine::Visibility::Inherited,
                  engine::RenderLayers::layer(0).with(p == 0 ? 13 : 14));
    }
  }
};

TEST_F(CharSelectGpu, TheKartNotYetOpenIsBlack) {
  // The camera 8192 above and 43690 behind the kart line, looking straight ahead.
  sim::SimSession session;
  session.camera_tables = *sim::trig_tables_from_exe(testkit::standard_exe_file());
  session.camera1.race_camera.matrix = {4096, 0, 0, 0, 4096, 0, 0, 0, 4096};
  session.camera1.race_camera.eye = {0, -8192, -43690};
  const std::vector<std::uint8_t> still = test::still_kart_record();
  std::memcpy(session.karts.front().bytes.data(), still.data(), still.size());

  MenuState s;
  s.select_players = 2;
  s.p1_character = 0;
  s.p1_vehicle = 0;
  s.p2_character = 1;
  s.p2_vehicle = 1;
  sim::save_set_u32(s.save_copy, sim::SAVE_CHARACTERS, 1u);  // character 0 only
  sim::save_set_u8(s.save_copy, sim::SAVE_VEHICLE_SETS, 1u);  // and its vehicle 0
  const std::vector<PreviewKart> karts = menus_preview_models(s, session, still);
  ASSERT_EQ(karts.size(), 2u);
  KartRecords& records = world.resource_mut<KartRecords>();
  for (const PreviewKart& k : karts) records.current.push_back(*karts_entry(k.record, k.slot));

  cameras();
  const auto px = frame();
  const auto coloured = [](const Rgba& c) { return c[0] != 0 || c[1] != 0; };
  const auto black = [](const Rgba& c) { return c == Rgba{0, 0, 0, 255}; };
  EXPECT_GT(count(px, 0, HALF, coloured), 0u) << "player 1's kart in its colours";
  EXPECT_EQ(count(px, HALF, SIDE, coloured), 0u) << "player 2's kart has no colour";
  EXPECT_GT(count(px, HALF, SIDE, black), 0u) << "player 2's kart is drawn, black";
}

}  // namespace
}  // namespace charselect_gpu
}  // namespace gw::game
