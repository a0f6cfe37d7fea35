// libs/sim/tests/particles_test.cpp: the particle ring filling and recycling, the per-tick
// particle update by behaviour, sparks, and tyre marks of skidding wheels.
#include "sim/particles.hpp"

#include <gtest/gtest.h>

#include "sim/kart.hpp"
#include "sim/tests/object_world.hpp"
#include "testkit/bytes.hpp"

namespace gw::sim {
namespace particles_test {
namespace {

using objects_test::fault_of;
using objects_test::table_world;

// Kind k: look 1, 5 frames, behaviour k.
EffectsBlock effects() {
  EffectsBlock fx;
  // The look sits in the low byte, the frame count in the next and the behaviour in the top byte,
  // so kind 9 becomes 0x09000501. A test can therefore pick a behaviour just by choosing the kind.
  for (std::uint32_t k = 0; k < PARTICLE_KINDS; ++k) fx.kind_words.push_back(1u | 5u << 8 | k << 24);
  return fx;
}

ParticleSpawn thrown(std::uint8_t kind, std::int32_t life) {
  ParticleSpawn p;
  p.pos = {1000, 2000, 3000};
  p.vel = {5, -40, -3};
  p.fall = 6;
  p.kind = kind;
  p.colour = {200, 200, 200};
  p.width = 100;
  p.height = 50;
  p.life = life;
  return p;
}

// Returns a reference, so the table has to be static; this also builds the table world only once
// for all the tests here.
const std::vector<std::int16_t>& sine() {
  static const std::vector<std::int16_t> s = table_world({}).world.tables.sin;
  return s;
}

TEST(Particles, TheRingFillsAndRecyclesItsSlots) {
  EffectsBlock fx = effects();
  // The index moves on before the slot is written, so the first particle lands in slot 1 and the
  // 64th wraps round to slot 0.
  for (int i = 0; i < 64; ++i) particles_spawn(&fx, thrown(0, 3));
  EXPECT_EQ(fx.ring_index, 0);
  for (const Particle& p : fx.particles) EXPECT_EQ(p.look, 1);
  // The 65th in a row overwrites the first one thrown (slot 1).
  particles_spawn(&fx, thrown(0, 9));
  EXPECT_EQ(fx.ring_index, 1);
  EXPECT_EQ(fx.particles[1].life, 9);
  // Two ticks of 2 VBlanks use up 4 of life. The particles with life 3 run out on the second tick
  // and stop at 0 rather than -1, while the one with life 9 still has 5 left.
  particles_tick(fx, 2, sine());
  particles_tick(fx, 2, sine());
  std::size_t live = 0;
  for (const Particle& p : fx.particles) {
    if (p.look != 0) {
      ++live;
    } else {
      EXPECT_EQ(p.life, 0);
    }
  }
  EXPECT_EQ(live, 1u);
  // Slots running out do not move the index, so the next particle simply takes slot 2 after slot
  // 1.
  particles_spawn(&fx, thrown(0, 3));
  EXPECT_EQ(fx.ring_index, 2);
  EXPECT_EQ(fx.particles[2].look, 1);
}

TEST(Particles, LifeOneMovesOnceThenReadsAsFree) {
  EffectsBlock fx = effects();
  particles_spawn(&fx, thrown(0, 1));
  particles_tick(fx, 1, sine());
  const Particle& p = fx.particles[1];
  EXPECT_EQ(p.pos, (Point3{1005, 2000 - 40 + 6, 2997}));
  EXPECT_EQ(p.life, 0);
  EXPECT_EQ(p.look, 0);
  // A slot whose look is 0 is skipped, so the position stays where the last move left it.
  particles_tick(fx, 1, sine());
  EXPECT_EQ(fx.particles[1].pos, (Point3{1005, 1966, 2997}));
}

TEST(Particles, TwoVBlanksFallLikeTwoSingleOnes) {
  EffectsBlock once = effects(), twice = effects();
  particles_spawn(&once, thrown(0, 30));
  particles_spawn(&twice, thrown(0, 30));
  // The fall is added to the speed before each VBlank's move: the speed goes from -40 to -34 to
  // -28, so y changes by -62. A single tick of 2 VBlanks must add up the same steps instead of
  // doubling the first one, or motion would depend on the frame rate.
  particles_tick(once, 2, sine());
  particles_tick(twice, 1, sine());
  particles_tick(twice, 1, sine());
  EXPECT_EQ(once.particles[1], twice.particles[1]);
  EXPECT_EQ(once.particles[1].pos[1], 2000 + 2 * -40 + 3 * 6);
  EXPECT_EQ(once.particles[1].vel[1], -40 + 2 * 6);
}

TEST(Particles, ColourSizeAndFrameByBehaviour) {
  struct Case {
    const char* name;
    std::uint8_t behaviour;
    std::uint32_t vblanks;  // one tick of this many VBlanks, life 40 at the start
    std::uint8_t colour;
    std::int16_t width, height;
  };
  // Fades and the late shrink work over a quarter of the life, here 10 VBlanks: after 35 of 40, 5
  // are left, so 200 becomes 100. Growth and the plain shrink follow the elapsed share of the
  // whole life: 35/40 more than 100 is 187, with the fraction dropped. Widening adds 8 per VBlank
  // to both sizes, so 3 VBlanks give 124 and 74. Behaviour 9 is absent because its sizes depend on
  // the pulse phases; the next test covers it.
  const std::vector<Case> cases = {
      {"none", 0, 35, 200, 100, 50},
      {"fade out, last quarter", 2, 35, 100, 100, 50},
      {"fade out, before it", 5, 20, 200, 100, 50},
      {"fade in", 3, 2, 20, 100, 50},
      {"fade in and out, middle", 3, 20, 200, 100, 50},
      {"fade in and out, end", 3, 35, 100, 100, 50},
      {"fade in and grow", 1, 2, 20, 105, 52},
      {"fade out and grow", 4, 35, 100, 187, 93},
      {"grow", 6, 20, 200, 150, 75},
      {"shrink at the end, before", 7, 20, 200, 100, 50},
      {"shrink at the end", 7, 35, 200, 50, 25},
      {"widen", 8, 3, 40, 124, 74},
      {"shrink", 10, 10, 200, 75, 37},
      {"unknown", 11, 35, 200, 100, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EffectsBlock fx = effects();
    particles_spawn(&fx, thrown(c.behaviour, 40));
    particles_tick(fx, c.vblanks, sine());
    const Particle& p = fx.particles[1];
    EXPECT_EQ(p.colour, (std::array<std::uint8_t, 3>{c.colour, c.colour, c.colour}));
    EXPECT_EQ(p.width, c.width);
    EXPECT_EQ(p.height, c.height);
    // Five frames give a factor of 4, so 35 of 40 VBlanks yields 140 / 40 = 3 in whole numbers.
    // The last frame, 4, would need the full life to have passed.
    EXPECT_EQ(p.frame, 4 * static_cast<std::int32_t>(c.vblanks) / 40);
  }
}

TEST(Particles, PulseSizesAndSpin) {
  EffectsBlock fx = effects();
  // Slot 1: the width reads the sine at phase a + 160, the height at phase b + 128.
  fx.pulse_a = 1024 - 160;
  fx.pulse_b = 65536 - 128;
  ParticleSpawn p = thrown(9, 40);
  p.spin = 100;
  p.angle = 4000;
  particles_spawn(&fx, p);
  particles_tick(fx, 3, sine());
  EXPECT_EQ(fx.particles[1].width, 16384 >> 7);
  EXPECT_EQ(fx.particles[1].height, 0);
  EXPECT_EQ(fx.particles[1].angle, (4000 + 300) & 0xFFF);
}

TEST(Sparks, ThreeSparksFromTheTable) {
  // Each spark takes three signed bytes, one per axis, and doubles them: 0xFF, 0xFE, 0xFD give -2,
  // -4, -6 before the push is added. The tenth byte, 77, is drawn only because the last argument
  // asks for an extra one.
  auto tw = table_world({1, 2, 3, 0xFF, 0xFE, 0xFD, 10, 20, 30, 77});
  RaceContext race;
  race.rand_cursor = tw.cursor;
  race.fx_state.emplace();
  // Unlike the particle ring, this one writes first and then advances: the sparks go into slots
  // 31, 0 and 1, and the index ends at 2.
  race.fx_state->spark_index = 31;
  const auto extra = particles_sparks(race, tw.world.exe, {7, 8, 9}, {0, 100, -100}, true);
  EXPECT_EQ(extra, std::optional<std::uint8_t>{77});
  EXPECT_EQ(race.rand_cursor, tw.cursor + 10);
  EXPECT_EQ(race.fx_state->spark_index, 2);
  const auto& s = race.fx_state->sparks[0];
  const auto word_of = [&](std::size_t slot, std::size_t at) {
    const auto& b = race.fx_state->sparks[slot];
    // The top byte is widened to unsigned before the shift, since a byte of 0x80 or more shifted
    // by 24 would not fit a signed int.
    return static_cast<std::int32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 |
                                     static_cast<std::uint32_t>(b[at + 3]) << 24);
  };
  const auto word = [&](std::size_t at) { return word_of(0, at); };
  EXPECT_EQ(word(0), 7);
  EXPECT_EQ(word(12), -2 + 100);
  EXPECT_EQ(word(16), -4);
  EXPECT_EQ(word(20), -6 - 100);
  EXPECT_EQ(s[24] | s[25] << 8, 0x1018);
  EXPECT_EQ(s[26] | s[27] << 8, 0x7FFF);
  EXPECT_EQ(s[28], 0);
  EXPECT_EQ(word_of(31, 12), 2 + 100);  // the first spark went into slot 31
  EXPECT_EQ(word_of(31, 16), 4);

  // Upwards and downwards; without an effects block the bytes are drawn all the same.
  RaceContext bare;
  bare.rand_cursor = tw.cursor;
  EXPECT_EQ(particles_sparks(bare, tw.world.exe, {}, {1, 0, 0}, false), std::nullopt);
  EXPECT_EQ(bare.rand_cursor, tw.cursor + 9);
  // Rewinding the cursor replays the same bytes, so only the first element of the direction
  // differs: 1 takes 256 off the y speed and 2 adds 256, where 0 left it alone. The spark index is
  // not rewound, so these throws start at slots 2 and 5.
  race.rand_cursor = tw.cursor;
  particles_sparks(race, tw.world.exe, {}, {1, 0, 0}, false);
  EXPECT_EQ(race.fx_state->sparks[2][16] | race.fx_state->sparks[2][17] << 8, (4 - 256) & 0xFFFF);
  race.rand_cursor = tw.cursor;
  particles_sparks(race, tw.world.exe, {}, {2, 0, 0}, false);
  EXPECT_EQ(race.fx_state->sparks[5][16] | race.fx_state->sparks[5][17] << 8, 4 + 256);
}

// A kart record with one wheel that moved 10 units along z, 16 wide, the identity matrix.
std::vector<std::uint8_t> skid_record() {
  std::vector<std::uint8_t> r(RECORD_SIZE, 0);
  testkit::put_le32(r, 0, 7);
  testkit::put_le32(r, 4, 8);
  testkit::put_le32(r, 8, 9);
  r[369] = 1;
  r[36] = 320 & 0xFF;
  r[37] = 320 >> 8;
  r[56] = 16;
  // The matrix entries are little-endian i16, so 0x10 in the high byte is 4096, or 1.0. The
  // offsets are 8 bytes apart, which is four entries and thus the diagonal of a 3 x 3 matrix.
  for (const std::size_t m : {396u, 404u, 412u}) r[m + 1] = 0x10;  // 4096
  r[1248] = 1;
  r[1225] = 1;
  return r;
}

TEST(TyreMarks, AGrippingWheelLaysAQuadBehindItself) {
  auto tw = table_world({});
  TyreMarkRing ring;
  ring.index = 31;
  particles_kart_emitters(ring, 2, skid_record(), 1, tw.world.tables);
  // One VBlank of grip adds 5, and the mark's grey is three times the intensity, here 15. The mark
  // is written to slot 31 before the index wraps to 0.
  EXPECT_EQ(ring.intensity[2][0], 5);
  EXPECT_EQ(ring.index, 0);
  const TyreMark& m = ring.marks[31];
  using C = std::array<std::int16_t, 3>;
  // The corners lie half the width, 8, to either side, and the far pair is 80 away, a quarter of
  // the 320 stored in the record.
  EXPECT_EQ(m.corners, (std::array<C, 4>{C{8, 0, 0}, C{-8, 0, 0}, C{-8, 0, 80}, C{8, 0, 80}}));
  EXPECT_EQ(m.kart_pos, (Point3{7, 8, 9}));
  EXPECT_EQ(m.fixed, TYRE_MARK_BYTES);
  EXPECT_EQ(m.grey, (std::array<std::uint8_t, 3>{15, 15, 15}));
}

TEST(TyreMarks, IntensityRisesToTheCapAndFalls) {
  auto tw = table_world({});
  TyreMarkRing ring;
  std::vector<std::uint8_t> r = skid_record();
  // Seventeen steps of 5 reach 85, the cap. Three times 85 is 255, the largest grey a byte can
  // hold.
  for (int i = 0; i < 17; ++i) particles_kart_emitters(ring, 0, r, 1, tw.world.tables);
  EXPECT_EQ(ring.intensity[0][0], 85);
  EXPECT_EQ(ring.marks[16].grey[0], 255);
  particles_kart_emitters(ring, 0, r, 1, tw.world.tables);
  EXPECT_EQ(ring.intensity[0][0], 85);

  struct Case {
    const char* name;
    std::size_t at;
    std::uint8_t value;
    std::uint8_t intensity;  // after one tick of 2 VBlanks from 85
    bool laid;
  };
  for (const Case& c : {Case{"no grip: falls by 8, still marks", 1225, 0, 77, true},
                        Case{"sliding kart grips", 1249, 1, 85, true},
                        Case{"off the ground: falls, no mark", 1248, 0, 77, false}}) {
    SCOPED_TRACE(c.name);
    TyreMarkRing rr = ring;
    std::vector<std::uint8_t> rec = r;
    // Grip is cleared before the case's own byte is written, so in the sliding case byte 1249
    // alone has to provide it. Without grip the intensity drops 4 per VBlank, from 85 to 77 over
    // two.
    rec[1225] = 0;
    rec[c.at] = c.value;
    const std::uint8_t before = rr.index;
    particles_kart_emitters(rr, 0, rec, 2, tw.world.tables);
    EXPECT_EQ(rr.intensity[0][0], c.intensity);
    EXPECT_EQ(rr.index != before, c.laid);
  }
  // A wheel that moved less than its width lays nothing.
  TyreMarkRing rr = ring;
  // The movement of 320 counts as 80 here, so a width of 81 is just too wide for a mark.
  r[56] = 81;
  particles_kart_emitters(rr, 0, r, 1, tw.world.tables);
  EXPECT_EQ(rr.index, ring.index);
}

TEST(TyreMarks, ShortRecordsStopTheTick) {
  // The matrix begins at byte 396, so 400 bytes hold only its first two entries and the read fails
  // at the third.
  const std::vector<std::uint8_t> r(400, 0);
  EXPECT_EQ(fault_of([&] { kart_local_to_world(r, 1, 1); }),
            "index out of bounds: the len is 400 but the index is 400");
}

}  // namespace
}  // namespace particles_test
}  // namespace gw::sim
