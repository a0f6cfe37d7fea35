// libs/sim/tests/hooks_test.cpp: warps through records and pairs (their timing, sounds and
// random draws at 30 and 60 Hz), grab hooks, and the order of the ground step.
#include "sim/hooks.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/fault.hpp"
#include "sim/fixed.hpp"
#include "sim/session.hpp"
#include "sim/tests/actor_world.hpp"
#include "testkit/exe.hpp"

namespace gw::sim {
namespace hooks_test {
namespace {

// The Rig loads its blank text here and also starts rand_cursor here, so rand_cursor - BASE is the
// number of random bytes a test has read.
constexpr std::uint32_t BASE = 0x80010000;

// Built on the first call and shared by the tests through a const reference, so no test can alter
// the tables for another.
const WorldTables& tables() {
  static const WorldTables t = [] {
    testkit::ExeBuilder b;
    b.standard_tables();
    return world_tables(exe_text_from_psx(b.build()).value());
  }();
  return t;
}

struct Rig {
  // The text is 4096 zero bytes, so draws within it read zero and leave the cursor position as the
  // thing to check.
  ExeText exe{std::vector<std::uint8_t>(4096, 0), BASE};
  RaceContext race;
  KartState kart = actors_test::idle_kart();
  // Two VBlanks per step stand for 30 Hz and one for 60 Hz; hz60 is derived here so the two cannot
  // disagree. The hook test passes 0 to reach the division failure.
  explicit Rig(std::uint32_t vblanks = 2) {
    race.vblanks = vblanks;
    race.hz60 = vblanks == 1 ? 1 : 0;
    race.rand_cursor = BASE;
    race.players = 1;
    race.course = 1;
  }
  MotionWorld world() const { return MotionWorld{tables(), exe}; }
  // Walks the whole queue, not just the latest tick, and compares element 1 of each request, which
  // holds the sound id.
  std::size_t sounds(std::uint16_t id) const {
    std::size_t n = 0;
    for (const auto& g : race.sound_queue)
      for (const auto& r : g.requests) n += r[1] == id ? 1 : 0;
    return n;
  }
};

// A record warp from (0, 0, 0) to (1000, 0, 0), course units.
const std::vector<WarpRecord> RECORDS = {{0, 0, 0, 1000, 0, 0, 1000, 0, 100}};

TEST(Warp, LerpTruncates) {
  // The 7 is what exercises the rounding: halfway along it is 3.5, and the fraction is dropped to
  // give 3.
  EXPECT_EQ(warp_lerp({0, 0, 0}, {120, -120, 7}, 60), (Point3{60, -60, 3}));
  EXPECT_EQ(warp_lerp({10, 10, 10}, {10, 10, 10}, 119), (Point3{10, 10, 10}));
}

// At 30 Hz the loop takes 121 steps (242 VBlanks), at 60 Hz 241 steps. Both touch 121 game ticks,
// which is why one random byte count, 121 x 3 = 363, holds for both rates.
TEST(Warp, TakesTwoHundredFortyVBlanksAtBothRates) {
  for (std::uint32_t vb : {2u, 1u}) {
    SCOPED_TRACE(vb);
    Rig r(vb);
    const WarpCourse course{RECORDS, {}, {}, {}};
    int ticks = 0;
    bool skipped = true;
    // The limit of 1000 turns a warp that never finishes into a failed expectation instead of a
    // hang.
    while (skipped && ticks < 1000) {
      skipped = kart_warp_step(r.kart, r.race, r.world(), course);
      // The step tells the two 60 Hz halves apart by tick_phase but leaves it alone, so the loop
      // flips it between calls.
      if (r.race.hz60 == 1) r.race.tick_phase ^= 1;
      ++ticks;
      if (ticks == 1) {
        EXPECT_EQ(r.kart.warp, 0);
        EXPECT_EQ(r.kart.warp_kind, 1);
        EXPECT_EQ(r.kart.finish_fx & 8, 8);
      }
    }
    // 240 VBlanks of sequence, then the tick that finds it done.
    EXPECT_EQ(static_cast<std::uint32_t>(ticks) * vb, 240 + vb);
    EXPECT_EQ(r.kart.warp, 255);
    EXPECT_EQ(r.kart.warp_kind, 0);
    EXPECT_EQ(r.kart.blend, 4096);
    EXPECT_EQ(r.sounds(30), 2u);
    // Three bytes a game tick: the second 60 Hz half reads the same ones again.
    EXPECT_EQ(r.race.rand_cursor - BASE, 363u);
  }
}

// The first call registers the warp; after that the test sets warp_time directly to jump between
// phases. Blend falls from 4096 over the first 60 VBlanks, is 0 in the middle and rises again over
// the last 60.
TEST(Warp, PhasesOfTheSequence) {
  Rig r;
  const WarpCourse course{RECORDS, {}, {}, {}};
  kart_warp_step(r.kart, r.race, r.world(), course);  // t 0 -> 2
  EXPECT_EQ(r.kart.warp_time, 2);
  EXPECT_EQ(r.kart.blend, 4096);  // (60 - 0) x 4096 / 60
  EXPECT_EQ(r.kart.vel, (Point3{0, 0, 0}));
  r.kart.warp_time = 100;
  kart_warp_step(r.kart, r.race, r.world(), course);
  EXPECT_EQ(r.kart.blend, 0);
  EXPECT_EQ(r.kart.pitch, 0);
  EXPECT_EQ(r.kart.attitude_a, static_cast<std::int32_t>(0xF0000000u));
  // The record's third point less its destination is (1000, 0, 100) - (1000, 0, 0), so the arrival
  // heading is the angle of x 0, z 100.
  EXPECT_EQ(r.kart.heading, fixed_ratan2(tables(), 0, 100) & 0xFFF);
  r.kart.warp_time = 210;
  kart_warp_step(r.kart, r.race, r.world(), course);
  // 210 is 30 VBlanks past 180, where the fade back in begins: 30 x 4096 / 60 = 2048.
  EXPECT_EQ(r.kart.blend, 30 * 4096 / 60);
  r.kart.warp_time = 239;
  kart_warp_step(r.kart, r.race, r.world(), course);
  EXPECT_EQ(r.kart.warp_time, 240);  // capped
}

TEST(Warp, PairDoesNotSendTheKartBack) {
  // Pair 0 at x 0, pair 1 at x 1000 (course units); direction points beside them.
  const std::vector<Point3> pairs = {{0, 0, 0}, {0, 0, 50}, {1000, 0, 0}, {1000, 0, 50}};
  Rig r;
  const WarpCourse course{RECORDS, std::span<const Point3>(pairs), {}, {}};
  kart_warp_step(r.kart, r.race, r.world(), course);
  // The kart stands at pair 0 and warp names the pair it travels to. A record starts at the same
  // place, yet the kind is 2, so pairs are tried before records.
  EXPECT_EQ(r.kart.warp, 1);
  EXPECT_EQ(r.kart.warp_kind, 2);
  r.kart.warp_time = 240;
  // Kart positions are 32 times finer than course units, so this puts the kart exactly on pair 1.
  r.kart.pos = {1000 * 32, 0, 0};
  EXPECT_FALSE(kart_warp_step(r.kart, r.race, r.world(), course));
  EXPECT_EQ(r.kart.warp, 1);  // still registered on the destination
  // warp_free marks a finished warp that is still registered. Without that state the next search
  // would find the kart on pair 1 and send it back to pair 0.
  EXPECT_EQ(r.kart.warp_free, 1);
  EXPECT_FALSE(kart_warp_step(r.kart, r.race, r.world(), course));
  EXPECT_EQ(r.kart.warp, 1);
  r.kart.pos = {1000 * 32 + 20 * 1024, 0, 0};  // left the neighbourhood
  EXPECT_FALSE(kart_warp_step(r.kart, r.race, r.world(), course));
  EXPECT_EQ(r.kart.warp, 255);
  EXPECT_EQ(r.kart.warp_free, 0);
}

// Six points make three pairs, which is not an accepted count, so the search falls through to the
// record and the kind is 1.
TEST(Warp, PairsOfABadCountAreIgnored) {
  const std::vector<Point3> pairs = {{0, 0, 0},     {0, 0, 50}, {1000, 0, 0},
                                     {1000, 0, 50}, {5, 0, 0},  {5, 0, 50}};
  Rig r;
  const WarpCourse course{RECORDS, std::span<const Point3>(pairs), {}, {}};
  EXPECT_TRUE(kart_warp_step(r.kart, r.race, r.world(), course));
  EXPECT_EQ(r.kart.warp_kind, 1);
}

// The kart stands on a record's start, but with an item effect no new warp begins. A warp already
// running still returns true, which keeps the ground step skipped, while its clock stays at 70.
TEST(Warp, ItemEffectFreezesARunningWarp) {
  Rig r;
  const WarpCourse course{RECORDS, {}, {}, {}};
  r.kart.item_effect = 3;
  EXPECT_FALSE(kart_warp_step(r.kart, r.race, r.world(), course));  // no search
  EXPECT_EQ(r.kart.warp, 255);
  r.kart.warp = 0;
  r.kart.warp_time = 70;
  EXPECT_TRUE(kart_warp_step(r.kart, r.race, r.world(), course));
  EXPECT_EQ(r.kart.warp_time, 70);
}

// Packs the position as three little-endian 32-bit words; the cast to unsigned comes before the
// shift so that negatives keep their two's complement bytes. For -3200 (0xFFFFF380) the bytes are
// 80 F3 FF FF. Holder 255 means the hook is free.
std::array<std::uint8_t, 28> hook_at(std::int32_t x, std::int32_t y, std::int32_t z) {
  std::array<std::uint8_t, 28> h{};
  const std::array<std::int32_t, 3> p{x, y, z};
  for (std::size_t i = 0; i < 3; ++i)
    for (std::size_t b = 0; b < 4; ++b)
      h[4 * i + b] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(p[i]) >> (8 * b));
  h[HOOK_HOLDER_BYTE] = 255;
  return h;
}

TEST(Hook, GrabPullAndRelease) {
  Rig r;
  // Hook 0 lies right on the kart but is held, so the search must pass over it and take the
  // farther hook 1.
  r.race.objects.hooks = {hook_at(0, 0, 0), hook_at(1600, -3200, 0)};
  r.race.objects.hooks[0][HOOK_HOLDER_BYTE] = 5;  // taken by another kart
  r.kart.index = 2;
  r.kart.pos = {0, 0, 0};
  r.kart.prev_pos = {0, 0, 0};
  kart_hook_step(r.kart, r.race);
  EXPECT_EQ(r.kart.hook, 1);
  EXPECT_EQ(r.race.objects.hooks[1][HOOK_HOLDER_BYTE], 2);
  EXPECT_EQ(r.kart.finish_fx & 8, 8);
  // One step closes a sixteenth of the gap: 1600 / 16 = 100 and -3200 / 16 = -200. Velocity is
  // that move divided by the 2 VBlanks, giving 50 and -100.
  EXPECT_EQ(r.kart.pos, (Point3{100, -200, 0}));
  EXPECT_EQ(r.kart.vel, (Point3{50, -100, 0}));

  // Setting the release byte must clear both sides of the link, the kart's hook and the hook's
  // holder.
  r.race.objects.hooks[1][HOOK_RELEASE_BYTE] = 1;
  kart_hook_step(r.kart, r.race);
  EXPECT_EQ(r.kart.hook, 255);
  EXPECT_EQ(r.race.objects.hooks[1][HOOK_HOLDER_BYTE], 255);
}

// Each case breaks one condition for a grab; the ground and released cases put the hook right at
// the kart, so distance cannot be what stops them.
TEST(Hook, NotTakenOnTheGroundFarOrAfterLettingGo) {
  struct Case {
    const char* name;
    std::uint8_t contact;
    std::uint8_t released;
    std::int32_t x;
  };
  for (const Case c :
       {Case{"ground", 5, 0, 0}, Case{"released", 0, 1, 0}, Case{"far", 0, 0, 16 << 10}}) {
    SCOPED_TRACE(c.name);
    Rig r;
    r.race.objects.hooks = {hook_at(0, 0, 0)};
    r.kart.ground_contact = c.contact;
    r.kart.hook_released = c.released;
    r.kart.pos = {c.x, 0, 0};
    kart_hook_step(r.kart, r.race);
    EXPECT_EQ(r.kart.hook, 255);
    EXPECT_EQ(r.race.objects.hooks[0][HOOK_HOLDER_BYTE], 255);
  }
}

// The hook is within reach, so it is taken and the step goes on to divide the movement by the
// VBlank count, which is 0 here.
TEST(Hook, ZeroVBlanksWhileHeldIsTheDivisionFailure) {
  Rig r(0);
  r.race.objects.hooks = {hook_at(0, 0, 0)};
  try {
    kart_hook_step(r.kart, r.race);
    FAIL() << "no fault";
  } catch (const base::TickFault& f) {
    EXPECT_EQ(f.text, "division by zero (the game would trap: break 0x1c00)");
  }
}

// Each actor appends its letter, so the string records both which actors ran and in what order.
// That order, S R G C Z, differs from the order in which GroundActors lists them.
TEST(GroundStep, OrderOfTheActors) {
  Rig r;
  std::string order;
  const auto g = [&](KartState&) { order += "G"; };
  const auto st = [&](KartState&) { order += "S"; };
  const auto z = [&](KartState&) { order += "Z"; };
  const auto rs = [&](KartState&) { order += "R"; };
  const auto c = [&](KartState&) { order += "C"; };
  const GroundActors actors{g, st, z, rs, c};
  const WarpCourse none{{}, {}, {}, {}};
  kart_ground_step(r.kart, r.race, r.world(), none, actors);
  EXPECT_EQ(order, "SRGCZ");
  order.clear();
  // A special state leaves just the ground actor running; even the S and Z actors are skipped.
  r.kart.special_state = 1;
  kart_ground_step(r.kart, r.race, r.world(), none, actors);
  EXPECT_EQ(order, "G");
  order.clear();
  r.kart.special_state = 0;
  r.kart.stunt_zone = 2;
  kart_ground_step(r.kart, r.race, r.world(), none, actors);
  EXPECT_EQ(order, "SZ");
  order.clear();
  r.kart.stunt_zone = -1;
  const WarpCourse warp{RECORDS, {}, {}, {}};
  kart_ground_step(r.kart, r.race, r.world(), warp, actors);
  // S runs before the warp check and Z after it, so both still appear while R, G and C are left
  // out.
  EXPECT_EQ(order, "SZ");  // inside a warp: no ground
}

TEST(GroundStep, ScriptedPathPullsTheKart) {
  Rig r;
  // Just the last point is away from the origin, so the final position shows which script point
  // the kart was pulled toward.
  const std::vector<Point3> script = {{0, 0, 0}, {0, 0, 0}, {10, 20, 30}};
  r.kart.mood = 0x40;
  r.kart.script_path = 1;
  r.kart.blend = 100;
  // Velocity and blend start nonzero so that the zeros below prove the scripted path clears them.
  r.kart.vel = {5, 5, 5};
  const WarpCourse course{{}, {}, std::span<const Point3>(script), {1, 1}};
  kart_ground_step(r.kart, r.race, r.world(), course, {});
  // Two sixteenths toward (320, 640, 960).
  EXPECT_EQ(r.kart.pos, (Point3{20 + 18, 40 + 37, 60 + 56}));
  EXPECT_EQ(r.kart.vel, (Point3{0, 0, 0}));
  EXPECT_EQ(r.kart.blend, 0);
}

}  // namespace
}  // namespace hooks_test
}  // namespace gw::sim
