#include "scene/movers_lights.hpp"

#include <gtest/gtest.h>

#include "fx/effects.hpp"
#include "fx/fxscene.hpp"
#include "shell/capture.hpp"
#include "shell/startup.hpp"
#include "testkit/capture.hpp"
#include "testkit/lights.hpp"
#include "testkit/tempdir.hpp"

namespace gw::game {
namespace {

constexpr std::uint8_t BEAM_BYTE = 0x40;
constexpr std::uint8_t GLOW_BYTE = 0x60;

LightRec light_of(const testkit::KitLight& k) {
  return {k.pos, k.height, k.counter, k.size, k.colour, 0};
}

// The session's lights as the shown frame publishes them.
MoverPosesFrame shown_lights(std::uint8_t style) {
  const testkit::SessionLights s = testkit::session_lights(style);
  MoverPosesFrame f;
  for (const testkit::KitLight& k : s.records)
    if (k.counter != -1) f.lights.push_back(light_of(k));
  f.light_glow = s.style;
  return f;
}

// Texture slot 21 paged (page 0x0145, palette 0x7A00), every other slot without a texture.
FxTables light_tables() {
  FxTables t;
  for (TexSlot& s : t.tex_slots) s.state = 2;
  t.tex_slots[LIGHT_GLOW_SLOT] = TexSlot{};
  t.tex_slots[LIGHT_GLOW_SLOT].state = 1;
  t.tex_slots[LIGHT_GLOW_SLOT].tpage = 0x0145;
  t.tex_slots[LIGHT_GLOW_SLOT].clut = 0x7A00;
  return t;
}

RenderPose pose_at(const std::array<std::int32_t, 3>& eye, bool valid = true) {
  RenderPose p;
  p.cam_present = valid ? 1 : 0;
  p.cam.eye = eye;
  return p;
}

TEST(MoversLights, GlowSpritesAndBeams) {
  const FxTables tables = light_tables();
  const RenderPose pose = pose_at({0, 0, 0});
  const LightRec l{{1000, -100, 2000}, 50, 0, {8, 6}, {200, 180, 40}, 0};

  FxScene beams;
  lights_to_scene(tables, {{l}, false}, BEAM_BYTE, pose, beams);
  ASSERT_EQ(beams.lines.size(), 1u);
  EXPECT_TRUE(beams.sprites.empty());
  // y -100 with height 50: from -128 up to (-100 - 100) rounded down to 32, -224.
  EXPECT_EQ(beams.lines[0], (FxLine{{992, -128, 1984}, {992, -224, 1984}, {200, 180, 40}, {}}));

  FxScene glow;
  lights_to_scene(tables, {{l}, true}, GLOW_BYTE, pose, glow);
  ASSERT_EQ(glow.sprites.size(), 1u);
  EXPECT_TRUE(glow.lines.empty());
  Billboard want;
  want.pos = {992, -128, 1984};
  want.hw = 8;
  want.hh = 6;
  want.uw = 15;
  want.vh = 15;
  want.u = 128;
  want.v = 192;
  want.tpage = 0x0125;  // the page's blend bits replaced by additive
  want.clut = 0x7A0E;
  want.rgb = {200, 180, 40};
  want.abr = 1;
  want.semi = true;
  EXPECT_EQ(glow.sprites[0], want);
  EXPECT_FALSE(glow.second_view);
}

TEST(MoversLights, GlowTextureFromSlot21) {
  const RenderPose pose = pose_at({0, 0, 0});
  const LightRec l{{0, 0, 0}, 0, 0, {1, 1}, {1, 2, 3}, 0};
  struct Case {
    std::uint16_t state;
    std::uint16_t tpage;
    std::uint16_t want_tpage;
    std::uint16_t want_clut;
  };
  for (const Case c :
       {Case{2, 0x0145, 0, 0}, Case{1, 0x00E5, 0x00A5, 0x7A0E}, Case{0, 0x0145, 0x0020, 0x7A0E}}) {
    FxTables tables = light_tables();
    tables.tex_slots[LIGHT_GLOW_SLOT].state = c.state;
    tables.tex_slots[LIGHT_GLOW_SLOT].tpage = c.tpage;
    FxScene scene;
    lights_to_scene(tables, {{l}, true}, GLOW_BYTE, pose, scene);
    ASSERT_EQ(scene.sprites.size(), 1u) << c.state;
    EXPECT_EQ(scene.sprites[0].tpage, c.want_tpage) << c.state;
    EXPECT_EQ(scene.sprites[0].clut, c.want_clut) << c.state;
  }
}

TEST(MoversLights, OnlyNearTheEyeOnXAndZ) {
  const FxTables tables = light_tables();
  // The eye at x 3200 (100 after the shift), z -320 (-10).
  const RenderPose pose = pose_at({3200, 999999, -320});
  struct Case {
    std::array<std::int32_t, 3> pos;
    bool drawn;
  };
  const std::int32_t y_far = -2000000000;
  for (const Case c :
       {Case{{(100 + 20000) * 32, 0, 0}, true}, Case{{(100 + 20001) * 32, 0, 0}, false},
        Case{{(100 - 20000) * 32, 0, 0}, true}, Case{{(100 - 20001) * 32, 0, 0}, false},
        Case{{0, 0, (-10 + 20000) * 32}, true}, Case{{0, 0, (-10 - 20001) * 32}, false},
        Case{{0, y_far, 0}, true}}) {
    FxScene scene;
    lights_to_scene(tables, {{LightRec{c.pos, 1, 0, {}, {}, 0}}, false}, BEAM_BYTE, pose, scene);
    EXPECT_EQ(scene.lines.size(), c.drawn ? 1u : 0u) << c.pos[0] << " " << c.pos[2];
  }
}

TEST(MoversLights, CourseLightByteAndViewGateEverything) {
  const FxTables tables = light_tables();
  const MoverPosesFrame shown = shown_lights(testkit::LIGHT_STYLE_GLOW);
  const CourseLights lights{shown.lights, true};
  ASSERT_EQ(lights.lights.size(), 3u);
  for (const std::uint8_t byte : {0x00, 0x9F, 0x20, 0x40, 0x60}) {
    FxScene scene;
    lights_to_scene(tables, lights, byte, pose_at({0, 0, 0}), scene);
    EXPECT_EQ(scene.sprites.size(), (byte & 0x60) != 0 ? 2u : 0u) << int{byte};
  }
  FxScene no_view;
  lights_to_scene(tables, lights, GLOW_BYTE, pose_at({0, 0, 0}, false), no_view);
  EXPECT_TRUE(no_view.sprites.empty());
}

// A world as the frame leaves it: tables, a fresh scene, the shown frame's lights and player 1's
// eye at the origin.
struct LightsWorld {
  engine::World world;
  explicit LightsWorld(std::optional<MoverPosesFrame> shown) {
    world.insert_resource(light_tables());
    world.insert_resource(FxScene{});
    world.insert_resource(MoverPoses{std::move(shown)});
    RaceRes race;
    race.pose = pose_at({0, 0, 0});
    world.insert_resource(std::move(race));
  }
  const FxScene& scene() { return world.resource<FxScene>(); }
};

TEST(MoversLights, StyleComesFromTheShownFrame) {
  for (const std::uint8_t style : {testkit::LIGHT_STYLE_BEAM, testkit::LIGHT_STYLE_GLOW}) {
    LightsWorld w(shown_lights(style));
    movers_lights_with(w.world, GLOW_BYTE);
    // Records 0 and 9 lie near the eye; record 3 is 2000 units away on x.
    const std::size_t glow = style == testkit::LIGHT_STYLE_GLOW ? 2 : 0;
    EXPECT_EQ(w.scene().sprites.size(), glow);
    EXPECT_EQ(w.scene().lines.size(), 2 - glow);
    EXPECT_TRUE(w.scene().lights_done);
  }
}

TEST(MoversLights, OnlyAFreshSceneTakesLightsAndOnlyOnce) {
  LightsWorld w(shown_lights(testkit::LIGHT_STYLE_BEAM));
  movers_lights_with(w.world, BEAM_BYTE);
  movers_lights_with(w.world, BEAM_BYTE);
  EXPECT_EQ(w.scene().lines.size(), 2u);

  // A scene kept from an earlier frame whose lights were stopped (no view then) stays without.
  LightsWorld kept(shown_lights(testkit::LIGHT_STYLE_BEAM));
  kept.world.resource_mut<RaceRes>().pose.cam_present = 0;
  movers_lights_with(kept.world, BEAM_BYTE);
  kept.world.resource_mut<RaceRes>().pose.cam_present = 1;
  movers_lights_with(kept.world, BEAM_BYTE);
  EXPECT_TRUE(kept.scene().lines.empty());

  // The next frame's new scene takes them again.
  kept.world.insert_resource(FxScene{});
  movers_lights_with(kept.world, BEAM_BYTE);
  EXPECT_EQ(kept.scene().lines.size(), 2u);
}

TEST(MoversLights, NothingWithoutTablesOrShownFrame) {
  LightsWorld no_tables(shown_lights(testkit::LIGHT_STYLE_BEAM));
  no_tables.world.remove_resource<FxTables>();
  movers_lights_with(no_tables.world, BEAM_BYTE);
  EXPECT_FALSE(no_tables.scene().lights_done);

  LightsWorld no_frame(std::nullopt);
  movers_lights_with(no_frame.world, BEAM_BYTE);
  EXPECT_TRUE(no_frame.scene().lines.empty());
  EXPECT_TRUE(no_frame.scene().sprites.empty());
}

// A capture whose frame at VBlank 20 records the light table (lights 0 and 9 of the kit moved to
// x + 64); frame 10 records only the particle pool.
struct LightCapture {
  testkit::TempDir dir;
  LightCapture() {
    testkit::SessionLights lights = testkit::session_lights(testkit::LIGHT_STYLE_BEAM);
    for (testkit::KitLight& l : lights.records) l.pos[0] += 64;
    testkit::CaptureBuilder b;
    b.region(0x800E0C20, 4).region(testkit::LIGHT_RAM_ADDR, testkit::LIGHT_RAM_BYTES);
    b.frame(10);
    b.frame(20).poke(testkit::LIGHT_RAM_ADDR, testkit::light_ram_table(lights.records));
    b.write(dir.path());
  }
  CaptureFrames open() const {
    std::vector<std::string> warnings;
    auto c = capture_frames_open(dir.path().string(), warnings);
    EXPECT_TRUE(c.has_value());
    return std::move(*c);
  }
};

TEST(MoversLights, CapturedRecordsInRecordOrder) {
  const LightCapture capture;
  const CaptureFrames frames = capture.open();
  const auto lights = capture_lights(frames, 20);
  ASSERT_TRUE(lights.has_value());
  const testkit::SessionLights kit = testkit::session_lights(testkit::LIGHT_STYLE_BEAM);
  std::vector<LightRec> want;
  for (const std::size_t k : {0, 3, 9}) {
    LightRec l = light_of(kit.records[k]);
    l.pos[0] += 64;
    want.push_back(l);
  }
  EXPECT_EQ(*lights, want);
  // A recorded frame whose light records are all zero: sixteen lights at the origin.
  EXPECT_EQ(capture_lights(frames, 10)->size(), 16u);
  EXPECT_FALSE(capture_lights(frames, 30).has_value());
}

TEST(MoversLights, CaptureRunReadsTheShownFrameElseTheMoverPoses) {
  const LightCapture capture;
  struct Case {
    std::int64_t vb;
    std::uint8_t light_byte;
    std::size_t sprites;
    std::size_t lines;
    std::int32_t first_x;
  };
  // VBlank 20: the captured lights, glow by bit 5 of the light byte. VBlank 30 was not recorded:
  // the shown frame's lights (glow by its own style byte, here beams).
  for (const Case c : {Case{20, GLOW_BYTE, 2, 0, 1056}, Case{20, BEAM_BYTE, 0, 2, 1056},
                       Case{30, GLOW_BYTE, 0, 2, 992}}) {
    LightsWorld w(shown_lights(testkit::LIGHT_STYLE_BEAM));
    w.world.insert_resource(capture.open());
    CaptureRun run;
    run.shown_vb = c.vb;
    w.world.insert_resource(std::move(run));
    movers_lights_with(w.world, c.light_byte);
    EXPECT_EQ(w.scene().sprites.size(), c.sprites) << c.vb;
    ASSERT_EQ(w.scene().lines.size(), c.lines) << c.vb;
    const std::int32_t x =
        c.sprites != 0 ? w.scene().sprites[0].pos[0] : w.scene().lines[0].start[0];
    EXPECT_EQ(x, c.first_x) << c.vb;
  }
}

}  // namespace
}  // namespace gw::game
