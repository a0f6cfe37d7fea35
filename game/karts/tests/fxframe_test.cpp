// The effect geometry of each frame: which ticks are shown and how they blend, the RAM image the
// builders read, the live system's resources, and the scene of a recorded capture.
#include "karts/fxframe.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "engine/app/time.hpp"
#include "fx/fxbytes.hpp"
#include "fx/tests/fx_fixture.hpp"
#include "karts/karts.hpp"
#include "services/settings.hpp"
#include "shell/capture.hpp"
#include "shell/startup.hpp"
#include "testkit/fx_capture.hpp"
#include "testkit/fx_ram.hpp"
#include "testkit/tempdir.hpp"

namespace gw::game {
namespace fxframe_test {
namespace {

using fxbytes::i16_at;
using fxbytes::i32_at;
using testkit::Bytes;
using Span = std::span<std::uint8_t>;

// Stores v low byte first: 400, which is 0x190, becomes 0x90, 0x01, 0, 0. The shift runs on the
// unsigned form, so a negative value keeps its two's complement bits.
void put32(Span b, std::size_t at, std::int32_t v) {
  for (std::size_t i = 0; i < 4; ++i)
    b[at + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * i));
}
// Takes an int32 so that a value such as 0x8000 | 10 can be passed as it stands. Bits above the
// low 16 are dropped, and the low byte goes first.
void put16(Span b, std::size_t at, std::int32_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

constexpr std::size_t LINE_AT = 4;  // the line block's records follow one word

// The span points into the frame's own storage, so a write through it edits f, and it is valid
// only as long as that block lives. The particle block must already exist, since the optional is
// dereferenced unchecked.
Span particle(MoversFrame& f, std::size_t k) {
  return Span(f.particles->slots).subspan(68 * k, 68);
}
Span line(MoversFrame& f, std::size_t k) { return Span(*f.lines).subspan(LINE_AT + 32 * k, 32); }
Span quad(MoversFrame& f, std::size_t k) { return Span(*f.effects).subspan(52 * k, 52); }

// A frame of tick `tick` in which everything blendable sits at x: kart 0 (effect kind 4, its
// target and second base point too), particle 0, line 0, effect record 0, light 0 (height x),
// both cameras. `life` counts down from one tick to the next.
MoversFrame frame_at(std::uint64_t tick, std::int32_t x, std::int16_t life) {
  MoversFrame f;
  f.tick = tick;
  Bytes rec = testkit::fx_kart_record({x, 0, 0}, 4, 0);
  // Three words 4 bytes apart from 768, then three words 8 bytes apart from 816. The blend cases
  // read the first and the last of them, 768 and 832.
  for (const std::size_t at : {768, 772, 776, 816, 824, 832}) put32(rec, at, x);
  f.karts.push_back({0, rec});
  // The blocks are created before anything is written, because particle(), line() and quad()
  // dereference them.
  f.particles.emplace();
  f.lines.emplace();
  f.effects.emplace();
  put32(particle(f, 0), 0, x);
  put16(particle(f, 0), 36, life);
  // Bytes 52 and 53 are the kind and tag that must agree at both ends of a blend. They are fixed
  // here, so two frames blend unless a case edits one of them.
  particle(f, 0)[52] = 3;
  particle(f, 0)[53] = 7;
  for (std::size_t k = 1; k < 32; ++k) line(f, k)[24] = 255;  // free
  put32(line(f, 0), 0, x);
  line(f, 0)[24] = static_cast<std::uint8_t>(life);
  put32(quad(f, 0), 24, x);
  put16(quad(f, 0), 42, life);
  quad(f, 0)[44] = 20;
  // Only the height follows x. The other two coordinates stay at 1000 and 2000, because a light
  // that has moved on x is not blended. The counter takes `life`, so it falls from tick to tick
  // like the others.
  f.lights.push_back(LightRec{{1000, x, 2000}, 0, life, {}, {}, 0});
  f.cam1.pos = {x, 0, 0};
  f.cam2 = CameraPose{0, 0, {x, 0, 0}};
  return f;
}

// ---- which ticks are shown --------------------------------------------------------------------

TEST(FxEnds, WhichTicksAreBlended) {
  struct Case {
    const char* name;
    bool low_latency;
    std::optional<std::uint64_t> prev;
    std::optional<std::uint64_t> lookahead;
    bool from_prev, from_current, to_current, to_lookahead;
  };
  // The current tick is 5, so 4 is the fitting older tick and 6 the fitting look-ahead, while 3
  // and 7 leave a gap. With low latency off, a fitting look-ahead is ignored. With it on and no
  // usable look-ahead, `from` is the current frame and `to` is neither frame.
  const Case cases[] = {
      {"off: the tick before and the newest", false, 4, std::nullopt, true, false, true, false},
      {"off: the first frame has no older tick", false, std::nullopt, 6, false, false, true, false},
      {"off: ticks that are not consecutive", false, 3, std::nullopt, false, false, true, false},
      {"on: the newest and the coming tick", true, 4, 6, false, true, false, true},
      {"on: no look-ahead", true, 4, std::nullopt, false, true, false, false},
      {"on: a look-ahead of another tick", true, 4, 7, false, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FrameCache cache;
    cache.current = frame_at(5, 0, 1);
    if (c.prev) cache.prev = frame_at(*c.prev, 0, 1);
    LookaheadFrame ahead;
    if (c.lookahead) ahead.frame = frame_at(*c.lookahead, 0, 1);
    const FxEnds e = fx_ends(cache, &ahead, c.low_latency);
    // Addresses are compared: the ends point at the frames held by the cache and the look-ahead,
    // not at copies, so both must outlive `e`. Testing for null first avoids dereferencing an
    // empty `prev` in the row that has no older tick.
    EXPECT_EQ(e.from != nullptr && e.from == &*cache.prev, c.from_prev);
    EXPECT_EQ(e.from != nullptr && e.from == &*cache.current, c.from_current);
    EXPECT_EQ(e.to != nullptr && e.to == &*cache.current, c.to_current);
    EXPECT_EQ(e.to != nullptr && ahead.frame && e.to == &*ahead.frame, c.to_lookahead);
  }
  // An empty cache and a null look-ahead are accepted and give no frame to start from.
  EXPECT_EQ(fx_ends(FrameCache{}, nullptr, true).from, nullptr);
}

// ---- the blend --------------------------------------------------------------------------------

TEST(FxBlend, TheBaseSwitchesAtHalf) {
  MoversFrame from = frame_at(1, 0, 10);
  MoversFrame to = frame_at(2, 100, 9);
  // Hidden slots, the tick and the glow cannot be mixed, so they come whole from one frame, the
  // base: the older one below u = 0.5, the newer one from 0.5 on.
  from.hidden = {1};
  to.hidden = {2};
  from.light_glow = 0;
  to.light_glow = 1;
  EXPECT_EQ(fx_blend(from, to, 0.49f).hidden, std::vector<std::uint16_t>{1});
  EXPECT_EQ(fx_blend(from, to, 0.49f).tick, 1u);
  EXPECT_EQ(fx_blend(from, to, 0.5f).hidden, std::vector<std::uint16_t>{2});
  EXPECT_EQ(fx_blend(from, to, 0.5f).light_glow, 1);
  // The camera is still interpolated whichever frame is the base: 0 + 100 * 0.49 = 49.
  EXPECT_EQ(fx_blend(from, to, 0.49f).cam1.pos[0], 49);
}

TEST(FxBlend, SlotPosesTakeTheShortWayRoundAndNeedBothPositions) {
  MoversFrame from = frame_at(1, 0, 10);
  MoversFrame to = frame_at(2, 0, 9);
  SlotPose a, b;
  // With 4096 units to a turn, going from 4000 to 100 is 196 forward and from 100 to 4000 is 196
  // back. The third angle does not cross zero and blends plainly: 10 + 10 / 4 = 12.5.
  a.rot = {4000.0f, 100.0f, 10.0f};
  b.rot = {100.0f, 4000.0f, 20.0f};
  a.dy = 0.0f;
  b.dy = 8.0f;
  a.scale = {4096.0f, 0.0f, 0.0f};
  b.scale = {0.0f, 4096.0f, 0.0f};
  a.pos = std::array<float, 3>{1.0f, 2.0f, 3.0f};  // only in the older frame
  // Slot 5 is in both frames, 6 only in the older and 7 only in the newer. At u = 0.25 the older
  // frame is the base, so the result lists 5 and 6, and 7 does not appear.
  from.poses = {{5, a}, {6, a}};
  to.poses = {{5, b}, {7, b}};
  const MoversFrame shown = fx_blend(from, to, 0.25f);
  ASSERT_EQ(shown.poses.size(), 2u);
  const SlotPose& p = shown.poses[0].second;
  EXPECT_FLOAT_EQ(p.rot[0], 4049.0f);  // 4000 + 196 / 4, through 4096
  EXPECT_FLOAT_EQ(p.rot[1], 51.0f);    // 100 - 196 / 4
  EXPECT_FLOAT_EQ(p.rot[2], 12.5f);
  EXPECT_FLOAT_EQ(p.dy, 2.0f);
  // Scales blend linearly, axis by axis: 4096 * 0.75 = 3072 and 4096 * 0.25 = 1024.
  EXPECT_EQ(p.scale, (std::array<float, 3>{3072.0f, 1024.0f, 0.0f}));
  EXPECT_EQ(p.pos, a.pos) << "a position in one frame only keeps the base's";
  EXPECT_EQ(shown.poses[1].second, a) << "a slot missing from the newer frame keeps the base's";
  // At 0.5 the newer frame is already the base, yet the angle is still counted from the older one:
  // 4000 + 196 / 2 = 4098. The result is not wrapped back below 4096.
  EXPECT_FLOAT_EQ(fx_blend(from, to, 0.5f).poses[0].second.rot[0], 4098.0f);

  // Once both frames have a position it blends as well: each axis moves by 4, so a quarter of the
  // way adds 1.
  to.poses[0].second.pos = std::array<float, 3>{5.0f, 6.0f, 7.0f};
  EXPECT_EQ(fx_blend(from, to, 0.25f).poses[0].second.pos,
            (std::array<float, 3>{2.0f, 3.0f, 4.0f}));
}

// Each blended value of the frame at u = 0.25 between x = 0 and x = 100, and whether a change to
// one end stops it.
TEST(FxBlend, WhatIsBlendedAndWhen) {
  using Edit = std::function<void(MoversFrame & from, MoversFrame & to)>;
  using Read = std::function<std::int32_t(MoversFrame & shown)>;
  const Read particle_x = [](MoversFrame& s) { return i32_at(particle(s, 0), 0); };
  const Read line_x = [](MoversFrame& s) { return i32_at(line(s, 0), 0); };
  const Read quad_x = [](MoversFrame& s) { return i32_at(quad(s, 0), 24); };
  const Read kart_x = [](MoversFrame& s) { return i32_at(s.karts[0].record, 0); };
  const Read target_x = [](MoversFrame& s) { return i32_at(s.karts[0].record, 768); };
  const Read base_z = [](MoversFrame& s) { return i32_at(s.karts[0].record, 832); };
  const Read light_y = [](MoversFrame& s) { return s.lights[0].pos[1]; };
  const Read cam2_x = [](MoversFrame& s) { return s.cam2->pos[0]; };
  struct Case {
    const char* name;
    Read read;
    Edit edit;
    bool blended;
  };
  const Edit none = [](MoversFrame&, MoversFrame&) {};
  // Lives and counters run from 10 in the older frame to 9 in the newer, so writing 11 into the
  // newer one makes them grow, which stops the blend. In the bit 15 row, 0x8000 | 10 is compared
  // as 10 against 9 and still blends.
  const Case cases[] = {
      {"particle", particle_x, none, true},
      {"particle dead at one end", particle_x,
       [](MoversFrame&, MoversFrame& t) { put16(particle(t, 0), 36, 0); }, false},
      {"particle of another kind", particle_x,
       [](MoversFrame&, MoversFrame& t) { particle(t, 0)[52] = 4; }, false},
      {"particle of another tag", particle_x,
       [](MoversFrame&, MoversFrame& t) { particle(t, 0)[53] = 4; }, false},
      {"particle whose life grew", particle_x,
       [](MoversFrame&, MoversFrame& t) { put16(particle(t, 0), 36, 11); }, false},
      {"particle block missing", particle_x,
       [](MoversFrame& f, MoversFrame&) { f.particles.reset(); }, false},
      {"line", line_x, none, true},
      {"line state of 128", line_x, [](MoversFrame& f, MoversFrame&) { line(f, 0)[24] = 128; },
       false},
      {"line whose state grew", line_x, [](MoversFrame&, MoversFrame& t) { line(t, 0)[24] = 11; },
       false},
      {"effect record", quad_x, none, true},
      {"effect record ended", quad_x,
       [](MoversFrame&, MoversFrame& t) { put16(quad(t, 0), 42, 0); }, false},
      {"effect record whose life grew", quad_x,
       [](MoversFrame&, MoversFrame& t) { put16(quad(t, 0), 42, 11); }, false},
      {"effect record life compared without bit 15", quad_x,
       [](MoversFrame& f, MoversFrame&) { put16(quad(f, 0), 42, 0x8000 | 10); }, true},
      {"effect record of another texture", quad_x,
       [](MoversFrame&, MoversFrame& t) { quad(t, 0)[44] = 21; }, false},
      {"kart", kart_x, none, true},
      {"kart effect points", target_x, none, true},
      {"kart effect points", base_z, none, true},
      {"kart effect points of another kind", target_x,
       [](MoversFrame&, MoversFrame& t) { t.karts[0].record[1265] = 5; }, false},
      {"kart effect points without a kind", base_z,
       [](MoversFrame& f, MoversFrame& t) {
         // The kinds at byte 1265 now match, but both are 0. A test for equality alone would blend
         // here, so a kind of 0 has to be ruled out separately.
         f.karts[0].record[1265] = t.karts[0].record[1265] = 0;
       },
       false},
      {"kart of another index", kart_x, [](MoversFrame&, MoversFrame& t) { t.karts[0].index = 1; },
       false},
      {"light", light_y, none, true},
      {"light counter grew", light_y,
       [](MoversFrame&, MoversFrame& t) { t.lights[0].counter = 11; }, false},
      {"light moved on x", light_y, [](MoversFrame&, MoversFrame& t) { t.lights[0].pos[0] = 1; },
       false},
      {"second camera", cam2_x, none, true},
      {"second camera at one end only", cam2_x,
       [](MoversFrame& f, MoversFrame&) { f.cam2.reset(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both frames are built anew for each row, so an edit cannot carry over into the next one.
    MoversFrame from = frame_at(1, 0, 10);
    MoversFrame to = frame_at(2, 100, 9);
    c.edit(from, to);
    MoversFrame shown = fx_blend(from, to, 0.25f);
    // A blended value is 0 + 100 * 0.25 = 25. One that is not blended keeps the older frame's 0,
    // since that frame is the base below u = 0.5.
    EXPECT_EQ(c.read(shown), c.blended ? 25 : 0);
  }
  MoversFrame shown = fx_blend(frame_at(1, 0, 10), frame_at(2, 100, 9), 0.25f);
  EXPECT_EQ(i32_at(shown.karts[0].record, 4), 0) << "only the named words move";
  EXPECT_EQ(shown.cam1.pos[0], 25);
}

TEST(FxBlend, RoundsInDoublePrecisionAndSaturates) {
  // The exact results are 1.5 and -1.5. Truncating would give 1 and -1, and adding a half and
  // rounding down would give -1 for the second.
  EXPECT_EQ(fx_lerp_i32(0, 3, 0.5f), 2);
  EXPECT_EQ(fx_lerp_i32(0, -3, 0.5f), -2);
  // The fraction may lie outside 0 to 1: 2147483000 + 647 * 2 is past the int32 range, so the
  // result stops at the largest value. A NaN fraction gives 0 and not an undefined conversion.
  EXPECT_EQ(fx_lerp_i32(2147483000, 2147483647, 2.0f), 2147483647);
  EXPECT_EQ(fx_lerp_i32(1, 2, std::nanf("")), 0);
}

// ---- the RAM image ----------------------------------------------------------------------------

std::int32_t ram_i32(const sim::PsMem& m, std::uint32_t addr) {
  // The address must lie inside the image, because the result of the lookup is dereferenced
  // unchecked. The cast makes stored negative coordinates read back as negative.
  return static_cast<std::int32_t>(*sim::mem_u32(m, addr));
}

// Slot 1 gets its position even when it is inactive, so a test can tell from the bytes which frame
// an unblended slot came from. Both frames of a pair have life 5, which does not count as growing.
MoversFrame frame_with_items(std::uint64_t tick, std::int32_t x, std::uint8_t active1) {
  MoversFrame f = frame_at(tick, x, 5);
  f.items.slots[0].position[0] = x;
  f.items.slots[0].active = true;
  f.items.slots[1].position[0] = x;
  f.items.slots[1].active = active1 != 0;
  return f;
}

TEST(FxWriteRam, ItemsInFlightBlendInTheShownImage) {
  const MoversFrame from = frame_with_items(1, 0, 1);
  const MoversFrame to = frame_with_items(2, 400, 0);
  for (const float u : {0.25f, 0.75f}) {
    SCOPED_TRACE(u);
    // A new cache for each fraction, so that neither image carries bytes over from the previous
    // round.
    FrameCache cache;
    const MoversFrame shown = fx_blend(from, to, u);
    const sim::PsMem& ram = fx_write_ram(cache, shown, {&from, &to}, u);
    // The returned reference is one of the two images inside the cache, chosen by the same switch
    // at half as the base frame. It is valid only while the cache lives.
    EXPECT_EQ(&ram, u < 0.5f ? &*cache.ram_from : &*cache.ram_to);
    EXPECT_EQ(ram_i32(ram, 0x800DDC50), u < 0.5f ? 100 : 300) << "active in both: blended";
    // Slot 1 is active in the older frame only, so it is not blended: the image shown holds 0 from
    // the older frame below half and 400 from the newer one above.
    EXPECT_EQ(ram_i32(ram, 0x800DDC50 + 72), u < 0.5f ? 0 : 400) << "active in one: as written";
    // The older frame's image keeps its own bytes even when the other image is the one shown.
    EXPECT_EQ(ram_i32(*cache.ram_from, 0x800DDC50 + 72), 0);
    EXPECT_EQ(ram_i32(ram, 0x800C30A8), u < 0.5f ? 100 : 300) << "the shown kart";
  }
}

TEST(FxWriteRam, UnblendedShowsTheNewestAndPutsKartsByIndex) {
  FrameCache cache;
  MoversFrame shown = frame_with_items(1, 64, 1);
  // Second in the list but with index 3: the record has to land 3 * 1284 bytes past the first, not
  // 1284.
  shown.karts.push_back({3, testkit::fx_kart_record({-5, 0, 0}, 0, 0)});
  // 1284 * 2^30 is a multiple of 2^32, so an address worked out in 32 bits would wrap round onto
  // kart 0 and put -6 there. The check for 64 below would then fail.
  shown.karts.push_back({1u << 30, testkit::fx_kart_record({-6, 0, 0}, 0, 0)});  // past memory
  // Without an older frame the fraction has no say: 0.9 would pick the second image in a blend,
  // but here the first one is returned.
  const sim::PsMem& ram = fx_write_ram(cache, shown, {nullptr, &shown}, 0.9f);
  EXPECT_EQ(&ram, &*cache.ram_from);
  ASSERT_TRUE(cache.ram_to.has_value()) << "both images are made on first use";
  EXPECT_EQ(ram_i32(ram, 0x800DDC50 + 72), 64);
  EXPECT_EQ(ram_i32(ram, 0x800C30A8), 64);
  EXPECT_EQ(ram_i32(ram, 0x800C30A8 + 3 * 1284), -5);
  EXPECT_EQ(ram.ram.size(), sim::MEM_RAM_SIZE);
}

// ---- the live system --------------------------------------------------------------------------

FxTables tables_with_sprite() {
  FxTables t = fxtest::fx_tables();
  // Gives sprite 3 the 15 by 14 size by which the look-ahead test picks out the particle among the
  // scene's sprites.
  t.sprite_recs[3] = SpriteRec{20, 15, 14, {0x1020}};
  t.particle_params.assign(41, 0);
  return t;
}

class BuildFrame : public ::testing::Test {
 protected:
  BuildFrame() {
    world.insert_resource(fxtest::fx_tables());
    RaceRes res;
    res.source = std::make_unique<LiveRace>();
    world.insert_resource(std::move(res));
    world.insert_resource(engine::FixedTime{});
    world.insert_resource(KartRecords{});
    set("low_latency", "false");
    fraction(0.25);
    schedule.add_system("effects_build_frame", effects_build_frame);
    // Runs after the builder within the same schedule run, so mask_changed tells whether this very
    // run wrote the mask.
    schedule
        .add_system("watch",
                    [this](engine::World& w) { mask_changed = w.resource_changed<FxViewMask>(); })
        .after("effects_build_frame");
  }
  // Starts from the settings already in the world, so successive calls add up. The low latency
  // value set by the constructor stays when a test sets another key.
  void set(const std::string& key, const std::string& value) {
    Settings s = settings_default_map();
    if (const Settings* old = world.get_resource<Settings>()) s = *old;
    s.values[key] = value;
    world.insert_resource(std::move(s));
  }
  // Turns f into leftover time of a 0.25 s step: 0.25 leaves 0.0625 s, and 3.0 leaves three whole
  // steps. The fractions used are exact in binary, so the expected positions come out whole.
  void fraction(double f) {
    engine::FixedTime& t = world.resource_mut<engine::FixedTime>();
    t.set_timestep(engine::duration_from_secs(0.25));
    t.overstep = engine::duration_from_secs(0.25 * f);
  }
  // std::get throws if the race source is not a live race. The fixture installs one, and tests
  // that use tick() must leave it in place.
  sim::SimSession& session() {
    return std::get<std::unique_ptr<LiveRace>>(world.resource_mut<RaceRes>().source)->session;
  }
  // The session at tick `tick` with player 1's camera and kart at x.
  void tick(std::uint64_t tick, std::int32_t x) {
    sim::SimSession& s = session();
    // The tick number is set by hand and no simulation step runs, so a test can leave gaps such as
    // 2 to 5. The builder sees the new state only at the next schedule run.
    s.ticks = tick;
    s.camera1.race_camera.eye = {x, 0, 0};
    testkit::Bytes rec = testkit::fx_kart_record({x, 0, 0}, 0, 0);
    std::copy(rec.begin(), rec.end(), s.karts[0].bytes.begin());
  }
  const FxScene& scene() { return world.resource<FxScene>(); }

  engine::World world;
  engine::Schedule schedule{"update"};
  bool mask_changed = false;
};

TEST_F(BuildFrame, BlendsTheLastTwoTicksWithLowLatencyOff) {
  tick(1, 0);
  // This run is needed for the builder to pick up tick 1. Without it, tick 2 would have no older
  // tick to blend from.
  schedule.run(world);
  EXPECT_EQ(scene().eye[0], 0) << "the first frame shows the newest tick";
  tick(2, 400);
  schedule.run(world);
  EXPECT_EQ(scene().eye[0], 100);
  ASSERT_TRUE(world.resource<MoverPoses>().frame.has_value());
  // Running again on the same tick must keep the pair 1 and 2. If tick 2 also took the older
  // place, the eye would show 400 and not 200.
  fraction(0.5);
  schedule.run(world);
  EXPECT_EQ(scene().eye[0], 200) << "a later frame of the same tick pair";
  fraction(3.0);
  schedule.run(world);
  EXPECT_EQ(scene().eye[0], 400) << "the fraction stops at 1";
  tick(5, 1000);
  schedule.run(world);
  EXPECT_EQ(scene().eye[0], 1000) << "ticks that are not consecutive are not blended";
}

TEST_F(BuildFrame, LowLatencyBlendsTowardTheLookAheadAndDrawsItsEffects) {
  set("low_latency", "maybe");  // an unreadable value counts as on
  tick(7, 0);
  MoversFrame next = frame_at(8, 400, 9);  // its blocks are shown from u = 0.5 on
  // The far end of a line is its start plus the vector at byte 12 times the factor in byte 25: 400
  // + 2 * 3 = 406.
  put32(line(next, 0), 12, 2);
  line(next, 0)[25] = 3;
  line(next, 0)[29] = 50;
  next.items.slots[0].active = true;
  next.items.slots[0].position = {777, 0, 0};
  // The decal lies at the floor height, so its y is 55 and not the 0 of the item's own position.
  next.items.slots[0].floor_y = 55;
  put16(particle(next, 0), 38, 6);
  world.insert_resource(tables_with_sprite());
  world.insert_resource(LookaheadFrame{next});
  fraction(0.75);
  schedule.run(world);
  // The camera exists at both ends and blends: 400 * 0.75 = 300. The line and the effect record
  // below exist only in the look-ahead, so they appear at their own 400.
  EXPECT_EQ(scene().eye[0], 300);
  const auto is_particle = [](const Billboard& b) { return b.uw == 15 && b.vh == 14; };
  ASSERT_EQ(std::ranges::count_if(scene().sprites, is_particle), 1);
  EXPECT_EQ(std::ranges::find_if(scene().sprites, is_particle)->hw, 6);
  ASSERT_FALSE(scene().decals.empty());
  EXPECT_EQ(scene().decals.back().origin, (I32x3{777, 55, 0})) << "the item in flight";
  ASSERT_EQ(scene().lines.size(), 1u) << "only the look-ahead has a line block";
  EXPECT_EQ(scene().lines[0].start[0], 400);
  EXPECT_EQ(scene().lines[0].end[0], 406);
  EXPECT_EQ(scene().lines[0].start_rgb, (std::array<std::uint8_t, 3>{0, 0, 0}));
  EXPECT_EQ(scene().lines[0].end_rgb, (std::array<std::uint8_t, 3>{50, 0, 0}));
  ASSERT_EQ(scene().quads.size(), 1u);
  EXPECT_EQ(i32_at(scene().quads[0].bytes, 24), 400);
  ASSERT_TRUE(scene().second_view != nullptr) << "the look-ahead has player 2's camera";
  EXPECT_EQ(scene().second_view->lines.size(), 1u);
  // The live session gives no second camera to blend from, so player 2's eye is the look-ahead's
  // 400 and not 300.
  EXPECT_EQ(scene().second_view->eye[0], 400);
  EXPECT_EQ(std::ranges::count_if(scene().second_view->sprites, is_particle), 1);
  EXPECT_EQ(scene().second_view->decals.back().origin, (I32x3{777, 55, 0}));

  // The session is still at tick 7, so tick 9 leaves a gap and the scene falls back to tick 7
  // alone: eye at 0 and no line block.
  world.insert_resource(LookaheadFrame{frame_at(9, 400, 9)});
  schedule.run(world);
  EXPECT_EQ(scene().eye[0], 0) << "a look-ahead of another tick is not used";
  EXPECT_TRUE(scene().lines.empty());
}

TEST_F(BuildFrame, ViewMaskIsWrittenOnlyWhenAByteChanges) {
  set("faithful_draw_distance", "true");
  world.insert_resource(FxViewMask{0, 5});
  tick(1, 0);
  // Set after tick(), which has just placed the eye on the kart.
  session().camera1.race_camera.eye = {400000, 0, 0};  // far from the kart: drawn as sprites
  schedule.run(world);
  EXPECT_EQ(world.resource<FxViewMask>(), (FxViewMask{1, 1})) << "one view: the same byte twice";
  EXPECT_TRUE(mask_changed);
  // Nothing moved, so the same bytes come out. They have to be compared before the write, or the
  // mask would count as changed on each frame.
  schedule.run(world);
  EXPECT_FALSE(mask_changed);
  tick(2, 0);
  // The full fraction is needed to bring the eye back to the kart. At 0.25 the blend from 400000
  // to 0 would still leave it 300000 away.
  fraction(1.0);
  schedule.run(world);
  EXPECT_EQ(world.resource<FxViewMask>(), (FxViewMask{0, 0}));
  EXPECT_TRUE(mask_changed);
}

// The live race's mode and course flags reach the sprites: the chicken game (mode 20) and a
// race whose course flags switch the chicken on (mode 10, bit 0x40) draw it; others do not.
TEST_F(BuildFrame, TheChickenIsDrawnInItsRaces) {
  struct Case {
    const char* name;
    std::uint16_t race_kind;
    std::uint16_t course_flags;
    bool drawn;
  };
  const Case cases[] = {
      {"the chicken game", 20, 0, true},
      {"a race with the chicken flag", 10, 0x40, true},
      {"the same race without it", 10, 0, false},
      {"a plain race", 1, 0x40, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The tick is 1 for each row, so the race mode and flags have to be read again on each run
    // even when the tick has not advanced.
    tick(1, 0);
    session().race.race_kind = c.race_kind;
    session().race.course_flags = c.course_flags;
    session().race.chicken_actor.x = 64;
    session().race.chicken_actor.y = 96;
    session().race.chicken_actor.z = 128;
    schedule.run(world);
    // Matched by position and height together, because other sprites may be in the scene.
    const auto chicken = std::ranges::count_if(scene().sprites, [](const Billboard& b) {
      return b.pos == I32x3{64, 96, 128} && b.vh == 31;
    });
    EXPECT_EQ(chicken, c.drawn ? 1 : 0);
  }
}

TEST_F(BuildFrame, LeavesEverythingAsItWasWithoutALiveRace) {
  struct Case {
    const char* name;
    std::function<void(engine::World&)> setup;
  };
  const Case cases[] = {
      {"capture run", [](engine::World& w) { w.insert_resource(CaptureRun{}); }},
      {"replay", [](engine::World& w) { w.resource_mut<RaceRes>().source = ReplaySource{}; }},
      {"no effects tables", [](engine::World& w) { w.remove_resource<FxTables>(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    engine::World w;
    w.insert_resource(fxtest::fx_tables());
    RaceRes res;
    res.source = std::make_unique<LiveRace>();
    w.insert_resource(std::move(res));
    // The eye, the mask and the empty pose frame are marker values: a run that built anything
    // would overwrite them.
    w.insert_resource(FxScene{{}, {}, {}, {}, {}, nullptr, {1, 2, 3}});
    w.insert_resource(FxViewMask{3, 4});
    w.insert_resource(MoverPoses{});
    c.setup(w);
    engine::Schedule s{"update"};
    s.add_system("effects_build_frame", effects_build_frame);
    s.run(w);
    EXPECT_EQ(w.resource<FxScene>().eye, (I32x3{1, 2, 3}));
    EXPECT_EQ(w.resource<FxViewMask>(), (FxViewMask{3, 4}));
    EXPECT_FALSE(w.resource<MoverPoses>().frame.has_value());
  }
}

TEST_F(BuildFrame, LagLinePrintsWithAnEmptySwitch) {
  KartRecords& k = world.resource_mut<KartRecords>();
  // The kart renderer's pair uses the same positions that ticks 1 and 2 give the effects, so at
  // 0.25 both land on 100 and "new" prints 0. "old" is the newest tick's distance, 400 - 100 =
  // 300.
  k.previous.push_back(*karts_entry(testkit::fx_kart_record({0, 0, 0}, 0, 0), 0));
  k.current.push_back(*karts_entry(testkit::fx_kart_record({400, 0, 0}, 0, 0), 0));
  tick(1, 0);
  schedule.run(world);
  tick(2, 400);
  ::setenv("GWR_FX_LAG", "", 1);
  ::testing::internal::CaptureStderr();
  schedule.run(world);
  k.previous.clear();  // no player kart in one list: nothing
  schedule.run(world);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ::unsetenv("GWR_FX_LAG");
  // The kart renderer's kart is at 100; the effects' blended kart too, the newest tick's at 400.
  EXPECT_EQ(err, "fxlag a 0.250 new 0.000 old 300.000\n");
}

// ---- captures ---------------------------------------------------------------------------------

class Capture : public ::testing::Test {
 protected:
  Capture() {
    testkit::fx_capture_regions(kit);
    world.insert_resource(tables_with_sprite());
    world.insert_resource(settings_default_map());
    schedule.add_system("effects_capture_scene", effects_capture_scene);
  }
  // A frame at VBlank `vb` with a particle, two lines (one free), an effect record, the camera
  // at x and the frame counter.
  void frame(std::int64_t vb, std::int32_t x) {
    // Starts the record for this VBlank. The puts that follow fill it, so this call has to come
    // first.
    kit.frame(vb);
    testkit::put_capture_particle(kit, 2,
                                  {.pos = {x, 0, 0}, .life = 5, .hw = 8, .hh = 9, .sprite = 3});
    testkit::put_capture_line(kit, 0, {x, 0, 0}, {1, 2, 3}, 1, 4, {9, 8, 7});
    // The other lines carry the same data and differ only in state 255, so a second line in the
    // scene would mean that a free one was drawn.
    for (std::uint32_t k = 1; k < 32; ++k)
      testkit::put_capture_line(kit, k, {x, 0, 0}, {1, 2, 3}, 255, 4, {9, 8, 7});
    testkit::put_capture_effect(kit, 5, testkit::fx_effect_record({x, 0, 0}, 12, 20, 0));
    testkit::put_capture_fx_camera(kit, 100, -200, {x, 5, 6});
    testkit::put_capture_counter(kit, 77);
  }
  // Call it once, after the last frame() or poke: the capture is written to disk here and then
  // read back from there.
  void open() {
    kit.write(dir.path());
    std::vector<std::string> warnings;
    auto frames = capture_frames_open(dir.path().string(), warnings);
    // A failed assertion leaves only open(). The calling test goes on, without the capture
    // resources that show() needs.
    ASSERT_TRUE(frames.has_value());
    world.insert_resource(std::move(*frames));
    world.insert_resource(CaptureRun{});
  }
  void show(std::int64_t vb) {
    world.resource_mut<CaptureRun>().shown_vb = vb;
    schedule.run(world);
  }
  const FxScene& scene() { return world.resource<FxScene>(); }

  testkit::CaptureBuilder kit;
  testkit::TempDir dir;
  engine::World world;
  engine::Schedule schedule{"update"};
};

TEST_F(Capture, BuildsTheSceneFromTheRecordedRam) {
  frame(30, 640);
  open();
  show(30);
  ASSERT_EQ(scene().sprites.size(), 1u);
  EXPECT_EQ(scene().sprites[0].pos, (I32x3{640, 0, 0}));
  EXPECT_EQ(scene().sprites[0].hw, 8);
  ASSERT_EQ(scene().lines.size(), 1u);
  // Each axis is start plus vector times 4: 640 + 4, 0 + 8 and 0 + 12.
  EXPECT_EQ(scene().lines[0].end, (I32x3{644, 8, 12}));
  EXPECT_EQ(scene().lines[0].end_rgb, (std::array<std::uint8_t, 3>{9, 8, 7}));
  ASSERT_EQ(scene().quads.size(), 1u);
  EXPECT_EQ(scene().quads[0].bytes, testkit::fx_effect_record({640, 0, 0}, 12, 20, 0));
  EXPECT_EQ(scene().eye, (I32x3{640, 5, 6}));
  EXPECT_EQ(scene().second_view, nullptr);
}

TEST_F(Capture, AFrameShownOverSeveralDisplayFramesIsLoadedOnce) {
  frame(30, 640);
  frame(31, 1280);
  frame(30, 99);  // the same VBlank again: never read
  open();
  show(30);
  // Emptying the scene by hand makes a rebuild visible: it stays empty only if the next run skips
  // the frame already loaded.
  world.insert_resource(FxScene{});
  show(30);
  EXPECT_TRUE(scene().sprites.empty()) << "the same recorded frame is not built again";
  show(31);
  EXPECT_EQ(scene().eye[0], 1280);
  show(30);
  EXPECT_EQ(scene().eye[0], 640) << "the first frame of a VBlank recorded twice";
  world.insert_resource(FxScene{});
  show(32);  // not recorded: the scene stays
  EXPECT_TRUE(scene().sprites.empty());
}

TEST_F(Capture, SixKartRecordsAreAlwaysRead) {
  frame(30, 640);
  // Slots 0 and 5 are the first and last of the six. A reader that stopped before slot 5 would
  // give 3 sprites and not 5.
  for (const std::uint8_t slot : {0, 5}) {
    testkit::Bytes rec = testkit::fx_kart_record({0, 0, 0}, 0, 0);
    rec[fxbytes::kart::GLOW] = 1;
    kit.kart(slot, rec);
  }
  open();
  show(30);
  // Two glows per kart record with the glow byte, besides the particle.
  EXPECT_EQ(scene().sprites.size(), 5u);
}

TEST_F(Capture, DebugLinesInStructuredForm) {
  frame(30, 640);
  testkit::Bytes slot(72, 0);
  // This byte puts the slot in flight, which adds one decal and one sprite to the scene. The rest
  // of the 72 bytes stay 0.
  slot[46] = 1;
  kit.poke(testkit::CAPTURE_RAM_ITEM_SLOTS, slot);
  open();
  ::setenv("GWR_FX_DEBUG", "", 1);
  ::testing::internal::CaptureStderr();
  show(30);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ::unsetenv("GWR_FX_DEBUG");
  ASSERT_EQ(scene().decals.size(), 1u);
  ASSERT_EQ(scene().sprites.size(), 2u) << "the particle and the item in flight";
  EXPECT_EQ(err, "decal vb 30 " + debug(scene().decals[0]) + "\nfx vb 30 " +
                     billboard_text(scene().sprites[0]) + "\nfx vb 30 " +
                     billboard_text(scene().sprites[1]) + "\n");
  // The comparison above builds its text with debug() itself, so it would not notice a change of
  // format. This one pins the first 30 characters literally.
  EXPECT_EQ(err.substr(0, 30), "decal vb 30 ShadowRec { origin");
}

TEST(CaptureRam, RegionsOutsideTheImageAreSkippedInPlace) {
  testkit::TempDir dir;
  testkit::CaptureBuilder kit;
  // The second region is neither RAM nor scratch, and the third starts 4 bytes before the end of
  // RAM but is 8 long. These two give the two warnings. The last region follows both, so their
  // bytes must be stepped over for it to read correctly.
  kit.region(0x800E0C20, 4).region(0x1F801000, 8).region(0x801FFFFC, 8).region(0x1F800000, 4);
  kit.frame(9).poke_i32(0x800E0C20, 11).poke_i32(0x1F801000, 22).poke_i32(0x801FFFFC, 33);
  kit.poke_i32(0x1F800000, 44);
  kit.write(dir.path());
  std::vector<std::string> warnings;
  const auto frames = capture_frames_open(dir.path().string(), warnings);
  ASSERT_TRUE(frames.has_value());
  EXPECT_EQ(warnings.size(), 2u);
  const auto ram = effects_capture_ram(*frames, 9);
  ASSERT_TRUE(ram.has_value());
  EXPECT_EQ(ram_i32(*ram, 0x800E0C20), 11);
  EXPECT_EQ(ram_i32(*ram, 0x1F800000), 44) << "the regions after a skipped one stay in place";
  // The whole region is dropped, including its first 4 bytes, which would have fitted: the 33 does
  // not arrive.
  EXPECT_EQ(ram_i32(*ram, 0x801FFFFC), 0) << "a region running past RAM is not written";
  EXPECT_EQ(ram->ram.size(), sim::MEM_RAM_SIZE);
  EXPECT_EQ(ram->scratch.size(), sim::MEM_SCRATCH_SIZE);
  // A VBlank that was not recorded gives no image at all, not an empty one.
  EXPECT_FALSE(effects_capture_ram(*frames, 10).has_value());
}

}  // namespace
}  // namespace fxframe_test
}  // namespace gw::game
