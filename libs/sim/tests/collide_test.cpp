// libs/sim/tests/collide_test.cpp: pairs and groups of karts bumping, landing on each other,
// scoring and keeping their nearest rivals.
#include "sim/collide.hpp"
#include "sim/tests/actor_world.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/fault.hpp"
#include "sim/session.hpp"
#include "testkit/exe.hpp"

namespace gw::sim {
namespace collide_test {
namespace {

using testkit::ExeBuilder;

// Address where a test places its own table bytes. The race's cursor starts here, so the collision
// code reads them in the order listed.
constexpr std::uint32_t STREAM = 0x80030000;
// Start of the cursor for passes that read more bytes than are worth listing. They come from the
// standard tables, so those tests check relations and not exact draws.
constexpr std::uint32_t STANDARD_STREAM = 0x8001F94C;

// Accepts any callable and returns the wording of its tick fault, so a test can compare the exact
// text.
template <typename F>
std::string fault_text(F&& f) {
  try {
    f();
  } catch (const base::TickFault& e) {
    return e.text;
  }
  return "no fault";
}

// Builds an image with the standard tables, then writes the given bytes one after another from
// STREAM. The trig tables are read from the finished image, so the bytes must go in before it is
// built.
CourseWorld make_world(std::initializer_list<std::uint8_t> stream) {
  ExeBuilder b;
  b.standard_tables();
  std::uint32_t a = STREAM;
  for (const std::uint8_t v : stream) b.put_u8(a++, v);
  CourseWorld w;
  w.exe = exe_text_from_psx(b.build()).value();
  w.tables = world_tables(w.exe);
  return w;
}

void set32(KartState& k, std::uint32_t at, std::int32_t v) {
  kart_set_u32(k, at, static_cast<std::uint32_t>(v));
}
// Keeps the low 16 bits, so a negative value is stored in two's complement: -64 becomes 0xFFC0 and
// reads back as -64 through kart_i16.
void set16(KartState& k, std::uint32_t at, std::int32_t v) {
  kart_set_u16(k, at, static_cast<std::uint16_t>(v));
}

// Kart `n` at rest at `p`, on the ground, full size, reach 200, top 64 above and bottom 32 below.
KartState kart(std::uint8_t n, const Point3& p) {
  KartState k = actors_test::idle_kart();
  // The position is written to three places in the record. Equal copies mean that the kart has not
  // moved between them; the landing tests change one height to make it arrive from above.
  for (std::uint32_t i = 0; i < 3; ++i) {
    set32(k, 4 * i, p[i]);
    set32(k, 744 + 4 * i, p[i]);
    set32(k, 804 + 4 * i, p[i]);
  }
  set16(k, 1080, -64);
  set16(k, 1082, 32);
  set16(k, 1090, 4096);
  set16(k, 374, 200);
  kart_set_u8(k, 1239, n);
  // The kart's own bit in the touch masks. Other karts collect it at 1040, so kart 1 shows up
  // there as 2. The mask has 16 bits, which limits n to 15.
  kart_set_u16(k, 1042, static_cast<std::uint16_t>(1u << n));
  kart_set_u8(k, 1248, 10);
  for (const std::uint32_t at : {1251u, 1254u, 1255u, 1256u, 1262u}) kart_set_u8(k, at, 0xFF);
  // The nearest distance starts at the largest value, so the first one measured replaces it, and
  // 255 at 1244 stands for no nearest kart yet.
  set32(k, 716, 0x7FFFFFFF);
  kart_set_u8(k, 1244, 255);
  return k;
}

// The race kind set here scores no points in these tests; those about scoring replace it. The
// effects block is filled in because sparks are stored there.
RaceContext race_at(std::uint32_t cursor = STREAM) {
  RaceContext r;
  r.vblanks = 2;
  r.players = 1;
  r.course = 1;
  r.race_clock = 1000;
  r.race_kind = 3;
  r.rand_cursor = cursor;
  r.fx_state = EffectsBlock{};
  return r;
}

// Looks at the last queued entry alone, and gives an empty list when nothing was queued, so
// callers can compare without checking first.
std::vector<SoundRequest> sounds(const RaceContext& race) {
  return race.sound_queue.empty() ? std::vector<SoundRequest>{} : race.sound_queue.back().requests;
}

// Runs the full pass on two karts, with a first. The order counts: the pair's distances are taken
// as a minus b. The first number in the braces is the kart count.
void pass_of_two(KartState& a, KartState& b, RaceContext& race, const CourseWorld& w,
                 CatchEvent& event) {
  KartState* karts[] = {&a, &b};
  collide_pass(karts, race, w, event, {2, 0});
}

// The rate is zero at multiples of 1024, reaches 512 in size halfway between them, and changes
// sign with the angle. Between -512 and 512 it is simply the negated angle, as 100 gives -100.
TEST(SpinRateForAngle, Shape) {
  const std::pair<std::int32_t, std::int32_t> cases[] = {
      {0, 0},      {256, -256}, {512, -512}, {1024, 0},     {1536, 512}, {2048, 0},
      {-256, 256}, {-512, 512}, {-1024, 0},  {-1536, -512}, {-2048, 0},  {100, -100}};
  for (const auto& [a, r] : cases) {
    SCOPED_TRACE(a);
    EXPECT_EQ(spin_rate_for_angle(a), r);
  }
}

TEST(CollideKarts, ASideBumpTradesVelocitiesAlongTheLine) {
  // Tie byte 0 (B rams), rammer cue (0, then 0x80: cue 4), rammed no cue (20), nine sparks.
  const CourseWorld w = make_world({0, 0, 0x80, 20, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  RaceContext race = race_at();
  race.listeners[0] = {500, 0, 0};
  KartState a = kart(0, {0, 0, 0}), b = kart(1, {1000, 0, 0});
  // The karts close at 2000 + 2000 = 4000. The speed marks and the turn checked below are worked
  // out from that sum.
  set32(a, 756, 2000);
  set32(b, 756, -2000);
  CatchEvent event;
  pass_of_two(a, b, race, w, event);

  EXPECT_EQ(kart_i32(a, 756), -2000);
  EXPECT_EQ(kart_i32(b, 756), 2000);
  // Each mask gains the other kart's bit, which makes the next tick treat the pair as already
  // touching.
  EXPECT_EQ(kart_u16(a, 1040), 2);
  EXPECT_EQ(kart_u16(b, 1040), 1);
  EXPECT_EQ(kart_i16(a, 1156), 56);  // 8 x (4000 >> 9), A was rammed
  EXPECT_EQ(kart_i16(b, 1156), 8);
  EXPECT_EQ(kart_u8(b, 1245), 4);
  EXPECT_EQ(kart_u8(a, 1245), 0);
  EXPECT_EQ(kart_u8(a, 1207), 250);  // 4000 >> 4
  // The rammer's mark is a quarter of the 250 above, rounded down.
  EXPECT_EQ(kart_u8(b, 1258), 62);
  EXPECT_EQ(sounds(race), (std::vector<SoundRequest>{{0, 12, 5632, 128, 128, 0}}));
  // The 13 bytes are one for the tie, two for the rammer's cue, one for the rammed kart's and nine
  // for the sparks. Adding or dropping a draw shifts what later code reads.
  EXPECT_EQ(race.rand_cursor, STREAM + 13);
  EXPECT_EQ(race.fx_state->spark_index, 3);
  // Nearest kart and rival.
  EXPECT_EQ(kart_i32(a, 716), 1);
  EXPECT_EQ(kart_i32(a, 704), 1000 >> 5);
  EXPECT_EQ(kart_u8(a, 1244), 1);
  EXPECT_EQ(kart_u8(b, 1244), 0);
  EXPECT_EQ(kart_u8(a, 1281), 1);
}

TEST(CollideKarts, BumpScoringAndTheBigHitAt4800) {
  struct Case {
    std::int32_t vb;
    std::int32_t y;
    std::uint8_t rammer_cues;
    std::uint8_t rammed_cues;
    std::int16_t damage_before;
    std::uint8_t kind;
  };
  // The rows differ by one unit of closing speed. 2400 + 2400 = 4800 scores 4800 / 32 = 150 and
  // sets the big-hit cues; 4799 scores 149 and sets none.
  const Case cases[] = {{-2400, 150, 1, 32, 900, 16}, {-2399, 149, 0, 0, 0, 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.vb);
    const CourseWorld w = make_world({0x80, 20, 20});
    RaceContext race = race_at();
    race.race_kind = 7;
    KartState a = kart(0, {0, 0, 0}), b = kart(1, {1000, 0, 0});
    set32(a, 756, 2400);
    set32(a, 1024, 5000);  // A is faster: A rams
    set32(b, 756, c.vb);
    set16(b, 1088, c.damage_before);
    CatchEvent event;
    pass_of_two(a, b, race, w, event);
    EXPECT_EQ(kart_i16(a, 1084), c.y);
    EXPECT_EQ(kart_i16(a, 1092), c.y);
    EXPECT_EQ(kart_i16(a, 1144), c.y);
    // The first row also takes B's damage from 900 to 1050 and ends with 16, as does the landing
    // that goes from 950 to 1050. Where the total stays low, the value is 10.
    EXPECT_EQ(kart_u8(a, 1276), c.kind);
    EXPECT_EQ(kart_u8(a, 1275), c.kind == 16 ? 1 : 0);
    EXPECT_EQ(kart_i16(b, 1086), c.y);
    // The points add to the damage B already had, while 1086 holds this hit's share alone.
    EXPECT_EQ(kart_i16(b, 1088), c.damage_before + c.y);
    // The value at 1092 is signed: the scoring kart gets the points as a plus and the kart that
    // was hit gets them as a minus.
    EXPECT_EQ(kart_i16(b, 1092), -c.y);
    EXPECT_EQ(kart_u8(a, 1245), c.rammer_cues);
    EXPECT_EQ(kart_u8(b, 1245), c.rammed_cues);
  }
}

TEST(CollideKarts, LandingOnAnotherKart) {
  // Upper cue (0x80: 4), lower cue (0: 16), the lower kart's spin direction (0: negative).
  const CourseWorld w = make_world({0x80, 0, 0});
  RaceContext race = race_at();
  race.race_kind = 2;
  KartState a = kart(0, {0, -50, 0}), b = kart(1, {0, 0, 0});
  // Heights grow downward. One copy of A's height is 1000 above B while its current one is 50
  // above, so A counts as coming down onto B instead of bumping its side.
  set32(a, 748, -1000);
  set32(a, 760, 500);
  kart_set_u8(b, 1248, 0);  // in the air
  set16(b, 1088, 950);
  CatchEvent event;
  pass_of_two(a, b, race, w, event);

  // The upper kart is thrown back up at a fixed 2048, and the lower one takes over its falling
  // speed of 500 plus 1536.
  EXPECT_EQ(kart_i32(a, 760), -2048);
  EXPECT_EQ(kart_i32(b, 760), 500 + 1536);
  EXPECT_EQ(kart_u8(a, 1245), 4);
  EXPECT_EQ(kart_u8(b, 1245), 16);
  // The third byte picks the direction of the lower kart's spin, and 0 gives the negative one.
  EXPECT_EQ(kart_i16(b, 1126), -6144);
  EXPECT_EQ(kart_i16(b, 1154), -85);
  EXPECT_EQ(kart_i16(b, 1156), 48);
  EXPECT_EQ(kart_u8(a, 1253), 1);
  EXPECT_EQ(kart_u8(b, 1253), 1);
  EXPECT_EQ(kart_i32(a, 848), -1000);
  EXPECT_EQ(kart_u8(a, 1207), 200);
  EXPECT_EQ(kart_u8(b, 1259), 50);
  EXPECT_EQ(kart_u16(a, 1040), 2);
  EXPECT_EQ(kart_i16(a, 1084), 100);
  EXPECT_EQ(kart_i16(b, 1088), 1050);
  EXPECT_EQ(kart_i16(b, 1092), -100);
  EXPECT_EQ(kart_u8(a, 1276), 16);
  EXPECT_EQ(kart_u8(a, 1275), 1);
  EXPECT_EQ(race.rand_cursor, STREAM + 3);
  ASSERT_EQ(sounds(race).size(), 1u);
  // The landing plays sound 33, where the side bump plays 12.
  EXPECT_EQ(sounds(race)[0][1], 33);
}

TEST(CollideKarts, ATouchingPairIsOnlyPushedApart) {
  const CourseWorld w = make_world({});
  RaceContext race = race_at();
  KartState a = kart(0, {0, 0, 0}), b = kart(1, {5000, 0, 0});
  set32(a, 756, 300);
  // Both masks already hold the other kart's bit, so this is a lasting contact and not a new bump.
  // That is why the speeds stay as they were and neither a sound nor a table byte is used.
  kart_set_u16(a, 1040, 2);
  kart_set_u16(b, 1040, 1);
  CatchEvent event;
  pass_of_two(a, b, race, w, event);
  // 4 x 2048 / 20 is 409 in whole numbers, and half of that is 204. The karts get equal and
  // opposite pushes.
  EXPECT_EQ(kart_i16(a, 1118), -204);  // 4 x 2048 / 20, halved
  EXPECT_EQ(kart_i16(b, 1118), 204);
  EXPECT_EQ(kart_i32(a, 756), 300);
  EXPECT_EQ(kart_i16(a, 1156), 0);
  EXPECT_TRUE(sounds(race).empty());
  EXPECT_EQ(race.rand_cursor, STREAM);
}

TEST(CollideKarts, KartsApartDropTheirTouchBits) {
  const CourseWorld w = make_world({});
  RaceContext race = race_at();
  KartState a = kart(0, {0, 0, 0}), b = kart(1, {20000, 0, 0});
  // Bit 8 belongs to kart 3, which is not in this pass. Parting from kart 1 must clear bit 2 and
  // leave that one standing.
  kart_set_u16(a, 1040, 2 | 8);
  kart_set_u16(b, 1040, 1);
  CatchEvent event;
  pass_of_two(a, b, race, w, event);
  EXPECT_EQ(kart_u16(a, 1040), 8);
  EXPECT_EQ(kart_u16(b, 1040), 0);
}

TEST(CollideKarts, AKartOutOfPlayNeverCollides) {
  const CourseWorld w = make_world({});
  RaceContext race = race_at();
  KartState a = kart(0, {0, 0, 0}), b = kart(1, {0, 0, 0});
  // Zero at 1255 takes the kart out of play. Although both stand on the same point, the pair is
  // skipped before distances are taken, so the nearest-kart fields keep their start values as
  // well.
  kart_set_u8(b, 1255, 0);
  set32(a, 756, 100);
  CatchEvent event;
  pass_of_two(a, b, race, w, event);
  EXPECT_EQ(kart_i32(a, 756), 100);
  EXPECT_EQ(kart_i32(a, 716), 0x7FFFFFFF);
  EXPECT_EQ(kart_u8(a, 1244), 255);
  EXPECT_EQ(kart_u16(a, 1040), 0);
}

TEST(CollideKarts, KartsAtTheSamePointStillTradeVelocities) {
  const CourseWorld w = make_world({20, 20});
  RaceContext race = race_at();
  // With both karts on one point there is no line between them to trade along. The pass must still
  // get through and hand A's speed of 100 to B.
  KartState a = kart(0, {0, 0, 0}), b = kart(1, {0, 0, 0});
  set32(a, 756, 100);
  CatchEvent event;
  pass_of_two(a, b, race, w, event);
  EXPECT_EQ(kart_i32(a, 756), 0);
  EXPECT_EQ(kart_i32(b, 756), 100);
}

TEST(CollideKarts, ARivalListShorterThanTheKartNumbersStopsTheTick) {
  const CourseWorld w = make_world({});
  RaceContext race = race_at();
  KartState a = kart(0, {0, 0, 0}), b = kart(8, {20000, 0, 0});
  // The list has room for kart numbers 0 to 7, and kart 8 indexes one past it. The karts are far
  // apart, so the list is used even without contact.
  std::vector<std::int32_t> rivals(8, 0x7FFFFFFF);
  CatchEvent event;
  bool out = false;
  EXPECT_EQ(fault_text([&] {
              collide_karts(a, b, race, w, event, {9, 0}, rivals, out);
            }),
            "index out of bounds: the len is 8 but the index is 8");
}

// Numbers the karts from 0 along the x axis. A spacing of 20000 keeps neighbours out of reach,
// while 100 piles them up.
std::vector<KartState> line_of(std::size_t n, std::int32_t spacing) {
  std::vector<KartState> karts;
  for (std::size_t i = 0; i < n; ++i)
    karts.push_back(
        kart(static_cast<std::uint8_t>(i), {static_cast<std::int32_t>(i) * spacing, 0, 0}));
  return karts;
}

// The pointers lead into the caller's vector, so results appear in karts directly. The vector must
// not grow while the pass runs, or they would dangle.
void run_pass(std::vector<KartState>& karts, RaceContext& race, const CourseWorld& w,
              CatchEvent& event) {
  std::vector<KartState*> ptrs;
  for (KartState& k : karts) ptrs.push_back(&k);
  collide_pass(ptrs, race, w, event, {static_cast<std::uint32_t>(karts.size()), 0});
}

TEST(CollidePass, NearestRivalsOfThreeAndNineKarts) {
  for (const std::size_t n : {3u, 9u}) {
    SCOPED_TRACE(n);
    const CourseWorld w = make_world({});
    RaceContext race = race_at();
    std::vector<KartState> karts = line_of(n, 20000);
    CatchEvent event;
    run_pass(karts, race, w, event);
    for (std::size_t i = 0; i < n; ++i) {
      SCOPED_TRACE(i);
      // A middle kart has two neighbours at the same stored distance and keeps the lower-numbered
      // one, so an equal distance does not replace an earlier find. Kart 0 has no lower neighbour
      // and gets kart 1.
      EXPECT_EQ(kart_u8(karts[i], 1244), i == 0 ? 1u : i - 1);
      EXPECT_EQ(kart_i32(karts[i], 716), 20 * 20);  // (0 - 20000) >> 10, rounded down
      EXPECT_EQ(kart_u8(karts[i], 1281), 1);
      EXPECT_EQ(kart_u16(karts[i], 1040), 0);
    }
  }
}

TEST(CollidePass, NineKartsInAHeapAllTouch) {
  const CourseWorld w = make_world({});
  RaceContext race = race_at(STANDARD_STREAM);
  race.race_kind = 7;
  std::vector<KartState> karts = line_of(9, 100);
  // Alternating directions make neighbours run into each other, so there are closing speeds to
  // score from.
  for (std::size_t i = 0; i < karts.size(); ++i)
    set32(karts[i], 756, static_cast<std::int32_t>(i % 2 == 0 ? 1500 : -1500));
  CatchEvent event;
  run_pass(karts, race, w, event);
  std::int32_t points = 0, damage = 0;
  for (std::size_t i = 0; i < karts.size(); ++i) {
    SCOPED_TRACE(i);
    // Nine karts fill the bits 0x1FF, and a kart's own bit is left out. Kart 0, for example, ends
    // with 0x1FE.
    EXPECT_EQ(kart_u16(karts[i], 1040), 0x1FFu & ~(1u << i));
    points += kart_i16(karts[i], 1084);
    damage += kart_i16(karts[i], 1086);
  }
  EXPECT_GT(points, 0);
  EXPECT_EQ(points, damage);  // every point scored is damage taken
  EXPECT_GT(race.rand_cursor, STANDARD_STREAM);
}

TEST(KartCatchCheck, RecordsTheCatchingKartsCharacter) {
  // A challenge (time trial) on the stunt course: the catch wins the challenge's catch bit.
  RaceContext race = race_at();
  race.time_limit_on = 1;
  race.game_type = 3;
  KartState a = kart(0, {0, 0, 0}), b = kart(2, {0, 0, 0});
  // This flag marks the kart whose contact counts as a catch, and the value at 1202 is what the
  // event records.
  kart_set_u16(a, 1174, 0x20);
  kart_set_u8(a, 1202, 7);
  CatchEvent event;
  bool out = false;
  kart_catch_check(a, b, race, event, 0, out);
  EXPECT_EQ(event.character, 7);
  EXPECT_EQ(race.challenge.bits, items::CHALLENGE_CAUGHT);
  EXPECT_EQ(kart_u8(a, 1245), 8);
  // Kart 0 is one of the pair and has its cue already, so the flag stays down. It is raised when
  // neither is kart 0, because the check cannot reach that kart itself.
  EXPECT_FALSE(out);
  EXPECT_EQ(sounds(race), (std::vector<SoundRequest>{{0, 36, 5000, 128, 128, 0}}));

  // Another course: the record is kept, no bit and no sound. Neither kart is kart 0: the pass
  // is told.
  RaceContext plain = race_at();
  plain.time_limit_on = 1;
  KartState c = kart(1, {0, 0, 0});
  kart_set_u16(c, 1174, 0x20);
  kart_set_u8(c, 1202, 3);
  CatchEvent other;
  kart_catch_check(c, b, plain, other, 0, out);
  EXPECT_EQ(other.character, 3);
  EXPECT_EQ(plain.challenge.bits, 0);
  EXPECT_TRUE(sounds(plain).empty());
  EXPECT_TRUE(out);

  // Outside a challenge, or once the player has finished: nothing.
  for (const auto& [challenge, finished] : {std::pair{0, 0}, std::pair{1, 2}}) {
    RaceContext r = race_at();
    // The game type that earns the bit is set on purpose, so that the empty result comes from the
    // missing challenge or the finished player and not from the course.
    r.game_type = 3;
    r.time_limit_on = static_cast<std::uint16_t>(challenge);
    CatchEvent none;
    bool flag = false;
    kart_catch_check(c, b, r, none, static_cast<std::uint8_t>(finished), flag);
    EXPECT_EQ(none.character, 255);
    EXPECT_EQ(r.challenge.bits, 0);
    EXPECT_FALSE(flag);
  }
}

TEST(CollidePass, ACatchBetweenOtherKartsCuesKartZero) {
  const CourseWorld w = make_world({});
  RaceContext race = race_at(STANDARD_STREAM);
  race.time_limit_on = 1;
  race.game_type = 3;
  // Kart 0 waits 40000 away while karts 1 and 2 touch. Its cue at the end can therefore come only
  // from the pass acting on the flag that the catch check raises.
  std::vector<KartState> karts = {kart(0, {40000, 0, 0}), kart(1, {0, 0, 0}),
                                  kart(2, {1000, 0, 0})};
  kart_set_u16(karts[1], 1174, 0x21);  // the time trial's record kart (set-up flags 33)
  kart_set_u8(karts[1], 1202, 5);
  CatchEvent event;
  run_pass(karts, race, w, event);
  EXPECT_EQ(event.character, 5);
  EXPECT_EQ(race.challenge.bits, items::CHALLENGE_CAUGHT);
  EXPECT_EQ(kart_u8(karts[0], 1245), 8);
}

TEST(CollideKarts, LandingScoresPointsAndCountsTheBumpInGameMode1WithFlag8) {
  // Game mode 1 with flag word bit 0x08: both the point rule and the bump count apply; the
  // flag word is none of 0, 2 and 16, so the bump shows nothing of its own.
  const CourseWorld w = make_world({0x80, 0, 0});
  RaceContext race = race_at();
  race.race_kind = 1;
  race.course_flags = 0x08;
  KartState a = kart(0, {0, -50, 0}), b = kart(1, {0, 0, 0});
  kart_set_u16(a, 1174, 1);  // kept from the mode-1 spin rule's heading term
  kart_set_u16(b, 1174, 1);
  // As in the landing test above, this height makes A arrive from above, which earns 100 points.
  set32(a, 748, -1000);
  CatchEvent event;
  pass_of_two(a, b, race, w, event);
  EXPECT_EQ(kart_i16(a, 1084), 100);
  EXPECT_EQ(kart_i16(b, 1086), 100);
  EXPECT_EQ(kart_i16(a, 1092), 100);
  // B's damage goes from 0 to 100, so the value is 10 here and not the 16 seen when the total
  // passed 1000.
  EXPECT_EQ(kart_u8(a, 1276), 10);
  // The bump is counted in two places: at 1170 for the kart that landed and at 1172 for the one
  // underneath.
  EXPECT_EQ(kart_i16(a, 1170), 1);
  EXPECT_EQ(kart_i16(b, 1172), 1);
}

}  // namespace
}  // namespace collide_test
}  // namespace gw::sim
