// Shadow records from kart records, their projection for one camera, and the kart shadows of a
// frame.
#include "fx/kartshadow.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <glm/geometric.hpp>
#include <string>

#include "engine/app/time.hpp"
#include "engine/ecs/world.hpp"
#include "karts/karts.hpp"
#include "scene/scenesetup.hpp"
#include "shell/startup.hpp"
#include "disc/lib.hpp"
#include "sim/start.hpp"
#include "sim/tick.hpp"
#include "sim/world.hpp"
#include "testkit/disc.hpp"
#include "testkit/exe_tables.hpp"
#include "testkit/proving_course.hpp"
#include "testkit/tempdir.hpp"

namespace gw::game {
namespace kartshadow_test {
namespace {

std::vector<std::int16_t> sine() {
  std::vector<std::int16_t> s;
  for (std::uint32_t i = 0; i < 5120; ++i) s.push_back(testkit::sine_entry(i));
  return s;
}

void put16(std::vector<std::uint8_t>& r, std::size_t at, std::int32_t v) {
  r[at] = static_cast<std::uint8_t>(v);
  r[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::vector<std::uint8_t>& r, std::size_t at, std::int32_t v) {
  put16(r, at, v);
  put16(r, at + 2, v >> 16);
}

// A kart on flat ground (normal straight up, the game's y pointing down) at (x, ground, z),
// heading h, extents 20, -20 across and -30, 30 along, cell (64, 0), size word 4096.
std::vector<std::uint8_t> kart(std::array<std::int32_t, 3> at, std::int32_t heading = 0) {
  std::vector<std::uint8_t> r(sim::RECORD_SIZE, 0);
  put32(r, 0, at[0]);
  put32(r, 8, at[2]);
  put32(r, 796, at[1]);
  put16(r, 14, heading);
  put16(r, 722, -4096);
  put16(r, 356, 20);
  put16(r, 358, -20);
  put16(r, 360, -30);
  put16(r, 362, 30);
  r[364] = 64;
  put16(r, 1090, 4096);
  return r;
}

TEST(KartShadowRecord, FromTheKartRecord) {
  const auto rec = kartshadow_rec_from_kart(kart({100, -200, 300}), sine());
  ASSERT_TRUE(rec.has_value());
  EXPECT_EQ(debug(*rec),
            "ShadowRec { origin: [100, -200, 300], offs: [[20, 0, -30], [-20, 0, -30], [-20, 0, "
            "30], [20, 0, 30]], uv0: [64, 0], size: [32, 32], slot: 20, scale: 128, count: 1, "
            "intensity: 128, tpage_add: 64 }");
  // A quarter turn swaps the axes: the first extent runs along -z, the third along x.
  const auto turned = kartshadow_rec_from_kart(kart({0, 0, 0}, 1024), sine());
  ASSERT_TRUE(turned.has_value());
  EXPECT_EQ(turned->offs[0], (std::array<std::int16_t, 3>{-30, 0, -20}));
}

TEST(KartShadowRecord, SizeWordAndSwitches) {
  const struct {
    std::int16_t size;
    std::uint8_t scale;
  } sizes[] = {{0, 0}, {31, 0}, {32, 1}, {4096, 128}, {-32, 255}};
  for (const auto& c : sizes) {
    SCOPED_TRACE(c.size);
    auto r = kart({0, 0, 0});
    put16(r, 1090, c.size);
    EXPECT_EQ(kartshadow_rec_from_kart(r, sine())->scale, c.scale);
  }
  auto off = kart({0, 0, 0});
  off[855] = 0x08;
  EXPECT_FALSE(kartshadow_rec_from_kart(off, sine()).has_value());
  EXPECT_FALSE(kartshadow_rec_from_kart(std::span(off).first(1283), sine()).has_value());
}

TEST(KartShadowRecord, CornersKeepElevenSignedBits) {
  // 32767 x 4096 / 4096 is 32767, cut to 11 bits: 0x7FF, which is -1.
  auto r = kart({0, 0, 0});
  put16(r, 356, 32767);
  EXPECT_EQ(kartshadow_rec_from_kart(r, sine())->offs[0][0], -1);
  put16(r, 356, 1023);
  EXPECT_EQ(kartshadow_rec_from_kart(r, sine())->offs[0][0], 1023);
  put16(r, 356, 1024);
  EXPECT_EQ(kartshadow_rec_from_kart(r, sine())->offs[0][0], -1024);
}

TEST(DecalCorners, ScaledThenPlaced) {
  const std::array<std::array<std::int16_t, 3>, 4> offs{
      {{-3, 5, 7}, {3, 0, 0}, {0, 0, 0}, {0, 0, 0}}};
  const auto scaled = decal_scale_offsets(offs, 64);
  EXPECT_EQ(scaled[0], -1);  // -1.5 toward zero
  EXPECT_EQ(scaled[1], 2);
  EXPECT_EQ(scaled[2], 3);
  const auto corners = decal_corners(scaled, {4096, 4096, 4096});
  EXPECT_EQ(corners[0],
            glm::vec3((4096 - 32) / 4096.0f, -(4096 + 64) / 4096.0f, -(4096 + 96) / 4096.0f));
}

// A record seen from above by a camera looking along +z, depth d in front of it.
struct Projection {
  ShadowRec rec = *kartshadow_rec_from_kart(kart({0, 0, 0}), sine());
  std::array<std::int32_t, 3> eye{0, -4096, 0};
  std::array<std::int32_t, 9> rot{4096, 0, 0, 0, 4096, 0, 0, 0, 4096};
  std::optional<ShadowQuad> at_depth(std::int32_t d) {
    eye[2] = rec.origin[2] - 32 * d;
    return kartshadow_project(rec, shadow_corners(rec), eye, rot, 0x0005, 0x7800);
  }
};

TEST(KartShadowProject, AlphaFadesWithDepth) {
  const struct {
    std::int32_t depth;
    std::optional<std::uint8_t> alpha;
  } cases[] = {{-500, 128}, {4095, 128},          {4096, 128},         {5120, 64},
               {6143, 0},   {6144, std::nullopt}, {6145, std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.depth);
    Projection p;
    const auto q = p.at_depth(c.depth);
    if (!c.alpha || *c.alpha == 0) {
      EXPECT_FALSE(q.has_value());
      continue;
    }
    ASSERT_TRUE(q.has_value());
    EXPECT_EQ(q->depth, c.depth);
    EXPECT_EQ(q->alpha, *c.alpha);
    EXPECT_EQ(q->prim.corners[0].r, *c.alpha / 128.0f);
  }
}

TEST(KartShadowProject, PageCellAndPalette) {
  const struct {
    std::uint8_t u, v;
    std::uint8_t u_right, v_bottom;
    std::uint16_t clut;
  } cases[] = {
      {64, 0, 95, 31, 0x7801},    // cell palette 4 x 0 + 1
      {160, 0, 191, 31, 0x7802},  // + 2
      {0, 144, 31, 175, 0x7800},  // the row at v = 144 keeps the base palette
      {0, 128, 31, 159, 0x7808},  // 4 x 2
      {240, 0, 15, 31, 0x7803},   // u wraps: 240 + 31 gives 15
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int{c.u});
    Projection p;
    p.rec.uv0 = {c.u, c.v};
    const auto q = p.at_depth(10);
    ASSERT_TRUE(q.has_value());
    const FxPrim& f = q->prim;
    EXPECT_EQ(f.clut, c.clut);
    EXPECT_EQ(f.corners[0].u, c.u);
    EXPECT_EQ(f.corners[0].v, c.v);
    EXPECT_EQ(f.corners[1].u, c.u_right);
    EXPECT_EQ(f.corners[2].v, c.v_bottom);
    EXPECT_EQ(f.corners[3].u, c.u_right);
    EXPECT_EQ(f.corners[3].v, c.v_bottom);
    // 0x0005 + 64: blend mode 2, page bits kept.
    EXPECT_EQ(f.tpage, 0x0005);
    EXPECT_EQ(f.abr, 2);
    EXPECT_EQ(f.texture, 1);
    EXPECT_EQ(f.semi, 1);
    EXPECT_EQ(f.depth_test, 0);
  }
}

TEST(KartShadowProject, GeometryAndCulling) {
  Projection p;
  const auto q = p.at_depth(10);
  ASSERT_TRUE(q.has_value());
  const auto corners = shadow_corners(p.rec);
  // Corners 2 and 3 of the primitive are the record's corners 3 and 2.
  EXPECT_EQ(q->prim.corners[2].x, corners[3].x);
  EXPECT_EQ(q->prim.corners[3].z, corners[2].z);
  ASSERT_TRUE(q->prim.ground_normal.has_value());
  EXPECT_NEAR(glm::distance(*q->prim.ground_normal, glm::vec3(0, 1, 0)), 0.0f, 1e-6f);
  EXPECT_EQ(q->prim.centre, glm::vec3(0, 0, 0));
  const float reach = glm::length(corners[0]);
  EXPECT_FLOAT_EQ(q->prim.ground_eps, 0.1f * reach);
  EXPECT_FLOAT_EQ(q->prim.ground_radius, 2.0f * reach);

  // From below the quad faces away.
  Projection below;
  below.eye[1] = 4096;
  below.eye[2] = -320;
  EXPECT_FALSE(
      kartshadow_project(below.rec, shadow_corners(below.rec), below.eye, below.rot, 5, 0x7800));
  // All corners on one line: drawn, with a zero normal.
  Projection line;
  line.rec.offs = {{{-20, 0, 0}, {0, 0, 0}, {20, 0, 0}, {40, 0, 0}}};
  const auto flat = line.at_depth(10);
  ASSERT_TRUE(flat.has_value());
  EXPECT_EQ(flat->prim.ground_normal, glm::vec3(0.0f));
  // No count, no scale, no intensity: nothing.
  for (const auto change : {+[](ShadowRec& r) { r.count = 0; }, +[](ShadowRec& r) { r.scale = 0; },
                            +[](ShadowRec& r) { r.intensity = 0; }}) {
    Projection none;
    change(none.rec);
    EXPECT_FALSE(none.at_depth(10).has_value());
  }
}

// A world with a camera at `eye` looking along +z, the shadow table and the karts given.
struct ShadowWorld : engine::World {
  ShadowWorld() {
    RaceRes race;
    race.pose.cam_present = 1;
    race.pose.cam.eye = {0, -4096, 0};
    race.pose.cam.matrix = {4096, 0, 0, 0, 4096, 0, 0, 0, 4096};
    insert_resource(std::move(race));
    insert_resource(ShadowState{sine(), 0x0005, 0x7800, 0});
    insert_resource(KartRecords{});
    insert_resource(FxPrims{});
  }
  void add(std::vector<std::uint8_t> record, std::uint8_t slot, bool previous = false) {
    auto& list =
        previous ? resource_mut<KartRecords>().previous : resource_mut<KartRecords>().current;
    list.push_back(*karts_entry(record, slot));
  }
  const std::vector<FxPrim>& run() {
    kartshadow_update(*this);
    return resource<FxPrims>().prims;
  }
};

TEST(KartShadowUpdate, OneQuadPerKartWithinTheWindow) {
  const struct {
    std::int32_t dx;
    bool drawn;
  } cases[] = {{0x30000, true}, {-0x30000, true}, {0x30001, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dx);
    ShadowWorld w;
    w.add(kart({c.dx, 0, 320}), 0);
    const auto& prims = w.run();
    ASSERT_EQ(prims.size(), c.drawn ? 1u : 0u);
    if (c.drawn) {
      EXPECT_EQ(prims[0].exclusive, 0);
      EXPECT_EQ(prims[0].view, FX_VIEW_CHASE);
    }
  }
}

TEST(KartShadowUpdate, SplitScreenGivesTwoExclusiveQuads) {
  ShadowWorld w;
  RaceRes& race = w.resource_mut<RaceRes>();
  race.pose.cam2_present = 1;
  race.pose.cam2 = race.pose.cam;
  w.add(kart({0, 0, 320}), 0);
  w.add(kart({64, 0, 320}), 1);
  const auto& prims = w.run();
  ASSERT_EQ(prims.size(), 4u);
  // Views outside, karts inside.
  EXPECT_EQ(prims[0].view, FX_VIEW_CHASE);
  EXPECT_EQ(prims[1].view, FX_VIEW_CHASE);
  EXPECT_EQ(prims[2].view, FX_VIEW_CHASE2);
  EXPECT_EQ(prims[3].view, FX_VIEW_CHASE2);
  for (const FxPrim& p : prims) EXPECT_EQ(p.exclusive, 1);
  EXPECT_LT(prims[0].centre.x, prims[1].centre.x);
}

TEST(KartShadowUpdate, CornersBlendBetweenTicks) {
  ShadowWorld w;
  w.add(kart({4096, 0, 320}), 3);
  w.add(kart({0, 0, 320}), 3, true);
  w.add(kart({0, 0, 320}), 7, true);  // another kart's previous record is not used
  engine::FixedTime fixed;
  fixed.set_timestep(engine::duration_from_secs(1.0 / 30.0));
  fixed.overstep = fixed.timestep / 4;
  w.insert_resource(fixed);
  const auto& prims = w.run();
  ASSERT_EQ(prims.size(), 1u);
  EXPECT_NEAR(prims[0].centre.x, 0.25f, 1e-6f);
}

TEST(KartShadowUpdate, NothingWhenSwitchedOffOrMissing) {
  {
    ShadowWorld w;
    auto r = kart({0, 0, 320});
    r[KART_NO_SHADOW_BYTE] = 0xFF;
    w.add(r, 0);
    EXPECT_TRUE(w.run().empty());
  }
  {
    ShadowWorld w;
    w.add(kart({0, 0, 320}), 0);
    w.remove_resource<ShadowState>();
    EXPECT_TRUE(w.run().empty());
  }
  {
    ShadowWorld w;
    w.add(kart({0, 0, 320}), 0);
    w.resource_mut<RaceRes>().pose.cam_present = 0;
    EXPECT_TRUE(w.run().empty());
  }
  {
    ShadowWorld w;
    w.add(kart({0, 0, 320}), 0);
    ::setenv("GWR_NO_SHADOW", "", 1);
    EXPECT_TRUE(w.run().empty());
    ::unsetenv("GWR_NO_SHADOW");
    EXPECT_EQ(w.run().size(), 1u);
  }
}

// The proving course's ramp tilts the ground normal the simulation gives a kart (byte 722 is no
// longer -4096), and the kart's shadow tilts with it: the quad's ground normal is the kart's.
TEST(KartShadowUpdate, TiltsWithTheRampUnderTheKart) {
  testkit::TempDir dir;
  testkit::DiscBuilder builder;
  for (const auto& f : testkit::proving_game_files()) builder.add_file(f.path, f.bytes);
  const auto disc =
      disc::disc_open(testkit::write_disc(dir.path(), "proving", builder.build()).string());
  ASSERT_TRUE(disc.has_value());
  const auto course = sim::world_load(*disc, testkit::PROVING_COURSE_ID);
  ASSERT_TRUE(course.has_value()) << course.error().text;
  auto session = sim::session_start(*disc, sim::course_setup_for_row(course->course));
  ASSERT_TRUE(session.has_value()) << sim::session_error_debug(session.error());
  session->autopilot = 1;
  const auto normal_of = [](const sim::KartState& k) {
    return std::array<std::int32_t, 3>{sim::kart_i16(k, 720), sim::kart_i16(k, 722),
                                       sim::kart_i16(k, 724)};
  };
  // A kart on the ramp: tilted by more than 5 degrees (cos 5 x 4096 is 4080).
  std::optional<sim::KartState> tilted;
  for (int t = 0; t < 4000 && !tilted; ++t) {
    const sim::StepOutcome r = sim::session_step(*session, 0);
    ASSERT_TRUE(r.has_value()) << t << ": " << sim::session_error_debug(r.error());
    session->race.sound_queue.clear();
    for (const sim::KartState& k : session->karts)
      if (const auto n = normal_of(k); n[1] < -2048 && n[1] > -4080) tilted = k;
  }
  ASSERT_TRUE(tilted.has_value());
  const auto sim_normal = normal_of(*tilted);
  // The ramp climbs along x; the same slope turned a quarter turn climbs along z, so that both
  // of the shadow's tilt angles are tried.
  const std::array<std::array<std::int32_t, 3>, 2> normals = {
      sim_normal, std::array<std::int32_t, 3>{sim_normal[2], sim_normal[1], sim_normal[0]}};
  for (const auto& n : normals) {
    std::vector<std::uint8_t> record(tilted->bytes.begin(), tilted->bytes.end());
    put16(record, 720, n[0]);
    put16(record, 724, n[2]);
    ShadowWorld w;
    // The camera a little above the kart, level with it along the view.
    CamPose& cam = w.resource_mut<RaceRes>().pose.cam;
    cam.eye = {tilted->pos[0], sim::kart_i32(*tilted, 796) - (200 << 5), tilted->pos[2]};
    w.add(record, 0);
    const std::vector<FxPrim>& prims = w.run();
    ASSERT_EQ(prims.size(), 1u);
    ASSERT_TRUE(prims[0].ground_normal.has_value());
    const glm::vec3 shadow = *prims[0].ground_normal;
    // The game's y and z point the other way.
    const glm::vec3 ground = glm::normalize(glm::vec3(n[0], -n[1], -n[2]));
    SCOPED_TRACE(::testing::Message() << "kart normal " << n[0] << ", " << n[1] << ", " << n[2]
                                      << "; shadow " << shadow.x << ", " << shadow.y << ", "
                                      << shadow.z);
    EXPECT_LT(shadow.y, ground.y + 0.5f * (1.0f - ground.y));
    EXPECT_GT(glm::dot(shadow, ground), 0.999f);
  }
}

// GWR_SHADOW_DEBUG prints a line for each quad drawn: the tick, the record, its depth and colour.
TEST(KartShadowUpdate, TheDebugSwitchPrintsALinePerQuad) {
  ShadowWorld w;
  w.resource_mut<RaceRes>().app_tick = 7;
  const std::vector<std::uint8_t> drawn = kart({0, 0, 320});
  w.add(drawn, 0);
  w.add(kart({0x30001, 0, 320}), 1);  // outside the window: no quad, no line
  ::testing::internal::CaptureStderr();
  ::setenv("GWR_SHADOW_DEBUG", "", 1);
  const std::size_t quads = w.run().size();
  ::unsetenv("GWR_SHADOW_DEBUG");
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(quads, 1u);
  const std::string head =
      fmt::format("shadow tick 7 rec {} z ", debug(*kartshadow_rec_from_kart(drawn, sine())));
  EXPECT_TRUE(err.starts_with(head)) << err;
  EXPECT_NE(err.find(" colour "), std::string::npos) << err;
  EXPECT_EQ(std::ranges::count(err, '\n'), 1) << err;
}

}  // namespace
}  // namespace kartshadow_test
}  // namespace gw::game
