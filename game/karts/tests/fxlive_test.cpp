// The effects of a running race: the session's particles, sparks and tyre marks reach the frame's
// effect scene where the simulation put them, and a race on the test disc draws particles.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/ecs/schedule.hpp"
#include "engine/ecs/world.hpp"
#include "fx/effects.hpp"
#include "fx/fxbytes.hpp"
#include "fx/fxprims.hpp"
#include "fx/tests/fx_fixture.hpp"
#include "karts/effects_plugin.hpp"
#include "karts/fxframe.hpp"
#include "karts/karts.hpp"
#include "services/settings.hpp"
#include "shell/startup.hpp"
#include "sim/ai.hpp"
#include "sim/particles.hpp"
#include "sim/start.hpp"
#include "sim/tests/game_disc.hpp"
#include "sim/tick.hpp"
#include "sim/world.hpp"
#include "testkit/fx_ram.hpp"
#include "testkit/game.hpp"

namespace gw::game {
namespace {

constexpr std::uint8_t KIND = 5;  // a particle kind whose look has a sprite record
constexpr std::uint8_t LOOK = 3;

// The effect builder of one frame over a live race, showing the newest tick as it is.
class LiveFrame : public ::testing::Test {
 protected:
  LiveFrame() {
    FxTables t = fxtest::fx_tables();
    t.sprite_recs[LOOK] = SpriteRec{20, 15, 14, {0x1020}};
    world.insert_resource(std::move(t));
    RaceRes res;
    res.source = std::make_unique<LiveRace>();
    world.insert_resource(std::move(res));
    world.insert_resource(settings_default_map());
    schedule.add_system("effects_build_frame", effects_build_frame);
    sim::SimSession& s = session();
    s.ticks = 1;
    s.race.fx_state.emplace();
    s.race.fx_state->kind_words.assign(41, 0);
    s.race.fx_state->kind_words[KIND] = LOOK | 4u << 8 | 0x60u << 16;
    for (auto& spark : s.race.fx_state->sparks) spark[sim::SPARK_LIFE_BYTE] = 0xFF;
  }
  sim::SimSession& session() {
    return std::get<std::unique_ptr<LiveRace>>(world.resource_mut<RaceRes>().source)->session;
  }
  const FxScene& scene() { return world.resource<FxScene>(); }

  engine::World world;
  engine::Schedule schedule{"update"};
};

TEST_F(LiveFrame, AParticleThrownAtAKartIsDrawnAtTheKart) {
  sim::SimSession& s = session();
  const std::array<std::int32_t, 3> at{-123456, -2048, 654321};
  const testkit::Bytes rec = testkit::fx_kart_record(at, 0, 0);
  std::copy(rec.begin(), rec.end(), s.karts[0].bytes.begin());
  s.camera1.race_camera.eye = {at[0], at[1] - 4096, at[2] - 40960};
  // Thrown as the kart effects throw them: at the position the kart record holds.
  sim::ParticleSpawn p;
  p.pos = fxbytes::point_at(s.karts[0].bytes, 0, 4, 8);
  p.kind = KIND;
  p.colour = {100, 110, 120};
  p.width = 40;
  p.height = 30;
  p.life = 20;
  sim::particles_spawn(&*s.race.fx_state, p);
  schedule.run(world);

  const auto is_particle = [](const Billboard& b) { return b.uw == 15 && b.vh == 14; };
  ASSERT_EQ(std::ranges::count_if(scene().sprites, is_particle), 1);
  const Billboard& b = *std::ranges::find_if(scene().sprites, is_particle);
  EXPECT_EQ(b.pos, at);
  EXPECT_EQ(b.hw, 40);
  EXPECT_EQ(b.hh, 30);
  EXPECT_EQ(b.rgb, (std::array<std::uint8_t, 3>{100, 110, 120}));
  EXPECT_FALSE(b.semi) << "flags 0x60: opaque";

  // On screen: the sprite's centre is where the kart is placed (x32 units over 4096, y and z
  // turned to the renderer's axes).
  std::vector<FxPrim> prims;
  FxScene only;
  only.sprites = {b};
  effects_scene_prims(only, nullptr, {}, engine::Transform{}, prims);
  ASSERT_EQ(prims.size(), 1u);
  const glm::vec3 kart{static_cast<float>(at[0]) / 4096.0f, -static_cast<float>(at[1]) / 4096.0f,
                       -static_cast<float>(at[2]) / 4096.0f};
  EXPECT_NEAR(prims[0].centre.x, kart.x, 1e-3f);
  EXPECT_NEAR(prims[0].centre.y, kart.y, 1e-3f);
  EXPECT_NEAR(prims[0].centre.z, kart.z, 1e-3f);

  // Once its life has run out the slot is free and nothing is drawn.
  s.race.fx_state->particles[1].life = 0;
  s.race.fx_state->particles[1].look = 0;
  s.ticks = 2;
  schedule.run(world);
  EXPECT_EQ(std::ranges::count_if(scene().sprites, is_particle), 0);
}

TEST_F(LiveFrame, SparksAreDrawnAsLinesAndTyreMarksAsEffectRecords) {
  sim::SimSession& s = session();
  s.camera1.race_camera.eye = {1000, 0, 2000};
  auto& spark = s.race.fx_state->sparks[6];
  const auto put32 = [&](std::size_t at, std::int32_t v) {
    for (std::size_t i = 0; i < 4; ++i)
      spark[at + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * i));
  };
  for (std::size_t i = 0; i < 3; ++i) put32(4 * i, 1000 + static_cast<std::int32_t>(i));
  for (std::size_t i = 0; i < 3; ++i) put32(12 + 4 * i, 3 - static_cast<std::int32_t>(i));
  spark[24] = 0x18;  // state, then the length of 16 steps
  spark[25] = 0x10;
  spark[29] = 90;  // the colour the line fades to
  s.race.fx_state->spark_index = 7;

  sim::TyreMark& mark = s.race.fx_state->tyres.marks[30];
  mark.corners = {{{-8, 0, 8}, {8, 0, 8}, {8, 0, -8}, {-8, 0, -8}}};
  mark.kart_pos = {1100, 0, 2100};
  mark.fixed = sim::TYRE_MARK_BYTES;
  mark.grey = {60, 60, 60};
  schedule.run(world);

  ASSERT_EQ(scene().lines.size(), 1u) << "free sparks draw nothing";
  EXPECT_EQ(scene().lines[0].start, (I32x3{1000, 1001, 1002}));
  EXPECT_EQ(scene().lines[0].end, (I32x3{1048, 1033, 1018}));
  EXPECT_EQ(scene().lines[0].end_rgb, (std::array<std::uint8_t, 3>{90, 0, 0}));
  ASSERT_EQ(scene().quads.size(), 1u) << "marks never laid have no life";
  EXPECT_EQ(fxquad::origin(scene().quads[0]), (I32x3{1100, 0, 2100}));
  EXPECT_EQ(fxquad::offsets(scene().quads[0])[0], -8);
  EXPECT_EQ(scene().quads[0].bytes[fxquad::SLOT], 20);

  s.race.fx_state.reset();
  s.ticks = 2;
  schedule.run(world);
  EXPECT_TRUE(scene().lines.empty() && scene().quads.empty()) << "a session without effects";
}

// Whether a live particle of the session has its sprite at its place in the scene.
bool particle_drawn(const sim::Particle& p, const FxTables& tables, const FxScene& scene) {
  const auto& rec = p.look < tables.sprite_recs.size() ? tables.sprite_recs[p.look] : std::nullopt;
  if (p.look == 0 || !rec || rec->slot >= tables.tex_slots.size() ||
      tables.tex_slots[rec->slot].state == 2)
    return false;
  return std::ranges::any_of(scene.sprites, [&](const Billboard& b) {
    return b.pos == p.pos && b.uw == rec->width && b.vh == rec->height;
  });
}

TEST(LiveRaceEffects, ARaceOnTheTestDiscDrawsParticles) {
  const disc::DiscImage& disc = sim::game_test::game_disc();
  const std::uint8_t course = testkit::ORACLE_GRID_COURSE_ID;
  auto loaded = sim::world_load(disc, course);
  ASSERT_TRUE(loaded.has_value());
  sim::SessionSetup setup = sim::course_setup_for_row(loaded->course);
  setup.logic_hz = 60;
  auto live = std::make_unique<LiveRace>();
  auto started = sim::session_start(disc, setup);
  ASSERT_TRUE(started.has_value());
  live->session = std::move(*started);
  sim::SimSession& s = live->session;

  engine::World world;
  auto tables = fx_tables_read(disc, course);
  ASSERT_TRUE(tables.has_value()) << tables.error();
  world.insert_resource(std::move(*tables));
  world.insert_resource(settings_default_map());
  RaceRes res;
  res.source = std::move(live);
  world.insert_resource(std::move(res));
  engine::Schedule schedule{"update"};
  schedule.add_system("effects_build_frame", effects_build_frame);

  std::size_t frames_with_particles = 0, most = 0;
  for (int tick = 0; tick < 300; ++tick) {
    ASSERT_TRUE(sim::session_step(s, sim::PAD_CROSS)) << "tick " << tick;
    schedule.run(world);
    const FxTables& t = world.resource<FxTables>();
    const FxScene& scene = world.resource<FxScene>();
    const auto drawn = static_cast<std::size_t>(
        std::ranges::count_if(s.race.fx_state->particles,
                              [&](const sim::Particle& p) { return particle_drawn(p, t, scene); }));
    if (drawn > 0) ++frames_with_particles;
    most = std::max(most, drawn);
    for (const sim::Particle& p : s.race.fx_state->particles) {
      if (p.look != 0) {
        // Thrown with a size: the pulse object's particles are a third of its radius, +-32.
        ASSERT_GT(p.base_width, 0) << "tick " << tick << " kind " << int{p.kind};
        ASSERT_GT(p.base_height, 0) << "tick " << tick << " kind " << int{p.kind};
      }
    }
  }
  EXPECT_GT(frames_with_particles, 100u);
  EXPECT_GE(most, 5u);
}

}  // namespace
}  // namespace gw::game
