// libs/sim/tests/items_specials_test.cpp: firing a character's special, the victims it picks,
// the marks it earns, and the effect timers, ends and per-kind steps of the special's tick.
#include <gtest/gtest.h>

#include <algorithm>

#include "base/fault.hpp"
#include "sim/items/character_moves.hpp"
#include "sim/race.hpp"
#include "testkit/exe.hpp"
#include "testkit/move_tables.hpp"

namespace gw::sim::items {
namespace items_character_moves_test {
namespace {

// First address of the random stream, used as the starting cursor and as the start of the search
// in cursor_where; RANDOM_END bounds that search.
constexpr std::uint32_t RANDOM_FIRST = 0x8001F94C;
constexpr std::uint32_t RANDOM_END = 0x80020F1C;

struct Tables {
  ExeText exe;
  WorldTables world;
};

// Built once and kept for the whole run, which lets each Fixture hold plain pointers to the
// executable and its tables.
const Tables& tables() {
  static const Tables t = [] {
    testkit::ExeBuilder b;
    b.standard_tables();
    testkit::put_special_tables(b);
    Tables out;
    out.exe = exe_text_from_psx(b.build()).value();
    out.world = world_tables(out.exe);
    return out;
  }();
  return t;
}

// Goes through unsigned 32 bits, so a negative value is stored as its 16-bit two's complement
// pattern.
void set16(KartState& k, std::uint32_t off, std::int32_t v) {
  kart_set_u16(k, off, static_cast<std::uint16_t>(static_cast<std::uint32_t>(v)));
}

// Character c is a racer with racer number `racer`; unaffected, full size, no guards.
KartState racer(std::uint8_t racer_number, std::uint8_t character) {
  KartState k;
  // 0xFF means not held in the three guard bytes and no effect in 1265. Left at 0, the guards
  // would count as held and the kart could not be struck.
  for (const std::uint32_t off : {1254u, 1255u, 1256u, 1265u}) kart_set_u8(k, off, 0xFF);
  // 4096 is full size; a smaller scale counts as already shrunk and rules the kart out as a
  // victim.
  set16(k, K_SCALE, 4096);
  kart_set_u8(k, K_RACER, racer_number);
  kart_set_u8(k, K_CHARACTER, character);
  kart_set_u8(k, K_NUMBER, testkit::special_number(character));
  kart_set_u32(k, 1024, 4096);  // full speed kept at the end of an effect
  return k;
}

// The first cursor in the random stream whose next bytes pass `ok`.
std::uint32_t cursor_where(const std::function<bool(std::uint32_t)>& ok) {
  // Tests pick their random bytes by searching for a fitting place in the stream instead of
  // changing it. Stopping 16 bytes early leaves room to read on from the cursor that is found.
  for (std::uint32_t a = RANDOM_FIRST; a + 16 < RANDOM_END; ++a) {
    if (ok(a)) return a;
  }
  ADD_FAILURE() << "no such cursor";
  // The failure is already recorded; a usable cursor is returned so that the test can run on
  // without a fault.
  return RANDOM_FIRST;
}

std::uint8_t byte_at(std::uint32_t a) { return exe_u8(tables().exe, a); }

// Holds everything that firing and ticking share. The order of karts is the list position used by
// fire, and it is separate from the racer number inside each kart.
struct Fixture {
  RaceContext race;
  ItemState items;
  SpecialsEnv env;
  PsRand rand{7};
  std::vector<KartState> karts;
  std::vector<KartState*> ptrs;

  explicit Fixture(std::vector<KartState> k) : karts(std::move(k)) {
    // The pointers refer into `karts`, so that vector must not grow afterwards, or they would
    // dangle.
    for (KartState& s : karts) ptrs.push_back(&s);
    env.exe = &tables().exe;
    env.tables = &tables().world;
    env.players = 1;
    // With one human, racer number 0 is the human and higher numbers are computer karts.
    env.humans = 1;
    env.vblanks = 2;
    race.rand_cursor = RANDOM_FIRST;
    race.players = 1;
    race.fx_state.emplace();
  }
  // `who` is a list position, not a racer number.
  void fire(std::size_t who) { specials_kart_in_range(ptrs, who, items, race, env); }
  void tick() { specials_tick(ptrs, items, race, env, rand); }
  // Counts requests over all queued ticks, so a test can check how often a sound came up during a
  // long run.
  std::size_t sounds(std::uint16_t id) const {
    std::size_t n = 0;
    for (const SoundTick& t : race.sound_queue) {
      n += static_cast<std::size_t>(std::count_if(
          t.requests.begin(), t.requests.end(), [&](const SoundRequest& r) { return r[1] == id; }));
    }
    return n;
  }
};

// The number of each of the 25 characters is looked up in the grid and the slot is mapped back to
// the character. A number with no cell gives -1.
TEST(SpecialsGallerySlot, FindsTheFirstCellOfTheNumber) {
  for (std::uint32_t c = 0; c < 25; ++c) {
    SCOPED_TRACE(c);
    const std::int32_t slot = specials_gallery_slot(tables().exe, testkit::special_number(c));
    ASSERT_GE(slot, 0);
    EXPECT_EQ(testkit::special_grid_character(static_cast<std::uint32_t>(slot)), c);
  }
  EXPECT_EQ(specials_gallery_slot(tables().exe, 200), -1);
}

// Starting 10 bytes into the stream shows that the draws follow the cursor. It must end just past
// the last byte read, since the next draw goes on from there.
TEST(SpecialsRandomList, DrawsInOrderAndMovesTheCursor) {
  RaceContext race;
  race.rand_cursor = RANDOM_FIRST + 10;
  const auto l = specials_random_list(race, tables().exe, 5);
  ASSERT_EQ(l.size(), 5u);
  for (std::uint32_t i = 0; i < 5; ++i) EXPECT_EQ(l[i], byte_at(RANDOM_FIRST + 10 + i));
  EXPECT_EQ(race.rand_cursor, RANDOM_FIRST + 15);
}

// The address lies below the loaded text, so the read raises a fault instead of returning a
// made-up byte.
TEST(SpecialsRandomList, CursorOutsideTheTextStopsTheTick) {
  RaceContext race;
  race.rand_cursor = 0x80000000;
  try {
    specials_random_list(race, tables().exe, 1);
    FAIL() << "no fault";
  } catch (const base::TickFault& f) {
    EXPECT_EQ(f.text, "address 80000000 outside ZQVX_518.26 text");
  }
}

TEST(SpecialsTint, EntryWithAKeptValueLeavesItsTriple) {
  // First byte picks entry 0 (keeps), second entry 2.
  const std::uint32_t at = cursor_where(
      [](std::uint32_t a) { return byte_at(a) / 52 == 0 && byte_at(a + 1) / 52 == 2; });
  // Dividing a byte by 52 picks one of five entries, 0 to 4, so the two bytes lie in 0 to 51 and
  // 104 to 155. Each of them chooses for one of the two colour triples.
  KartState k = racer(0, 0);
  for (std::uint32_t j = 0; j < 6; ++j) {
    // The triples are interleaved: A uses offsets 0, 4 and 8, B uses 2, 6 and 10. Current values
    // of 100 to 105 make it visible which were copied.
    set16(k, K_COLOUR_NOW + 2 * j, 100 + static_cast<std::int32_t>(j));
    set16(k, K_COLOUR_TARGET + 2 * j, 4096);
  }
  RaceContext race;
  race.rand_cursor = at;
  specials_tint(k, race, tables().exe);
  EXPECT_EQ(race.rand_cursor, at + 2);
  for (std::uint32_t j = 0; j < 3; ++j) {
    SCOPED_TRACE(j);
    EXPECT_EQ(kart_i16(k, K_COLOUR_TARGET + 4 * j), 4096);  // triple A kept
    EXPECT_EQ(kart_i16(k, K_COLOUR_START + 4 * j), 0);
    EXPECT_EQ(kart_u16(k, K_COLOUR_TARGET + 4 * j + 2), testkit::SPECIAL_TINTS[2][j]);
    // A changed triple starts from the colour shown now, so B's start values are 101, 103 and 105.
    // A's start was never written and stays 0.
    EXPECT_EQ(kart_i16(k, K_COLOUR_START + 4 * j + 2), 101 + 2 * static_cast<std::int32_t>(j));
  }
}

// The kind is the firing character, here 2. One firing strikes both other karts but never the one
// that fired, and it adds one event and one sound, however many are struck.
TEST(SpecialsFire, SetsTheActiveSpecialAndStrikesEligibleKarts) {
  Fixture f({racer(0, 2), racer(1, 7), racer(2, 8)});
  f.karts[1].pos = {5, 6, 7};
  f.fire(0);
  EXPECT_EQ(f.items.special_kind, 2);
  EXPECT_EQ(f.items.special_timer, 0);
  EXPECT_EQ(f.items.special_user, 0);
  EXPECT_EQ(kart_u32(f.karts[0], K_EFFECT_BITS) & 1u, 1u);
  EXPECT_EQ(kart_u8(f.karts[0], K_EFFECT_KIND), SPECIAL_NONE);
  for (std::size_t v = 1; v < 3; ++v) {
    SCOPED_TRACE(v);
    EXPECT_EQ(kart_u8(f.karts[v], K_EFFECT_KIND), 2);
    EXPECT_EQ(kart_u32(f.karts[v], K_EFFECT_BITS), 0x4202000u);
  }
  ASSERT_EQ(f.items.item_events.size(), 1u);
  EXPECT_EQ(f.items.item_events[0][0], 4);
  EXPECT_EQ(f.items.item_events[0][1], 0);
  EXPECT_EQ(f.items.item_events[0][2], 2);
  EXPECT_EQ(f.sounds(18), 1u);
}

// The victim starts as an eligible computer kart and each row changes one thing. The firing
// character is 0, so a struck victim has effect kind 0 and an untouched one keeps SPECIAL_NONE.
TEST(SpecialsFire, VictimRules) {
  struct Case {
    const char* name;
    // Computer karts do not strike each other, so the firing kart's racer number decides which
    // victims are open to it.
    std::uint8_t firing_racer;  // humans: racer 0 only
    std::function<void(KartState&)> change;
    bool struck;
  };
  const std::vector<Case> cases = {
      {"human fires at a computer kart", 0, [](KartState&) {}, true},
      {"computer fires at a computer kart", 2, [](KartState&) {}, false},
      {"computer fires at the human", 2, [](KartState& v) { kart_set_u8(v, K_RACER, 0); }, true},
      {"already shrunk", 0, [](KartState& v) { set16(v, K_SCALE, 2048); }, false},
      {"on its path special", 0, [](KartState& v) { kart_set_u8(v, 1238, 1); }, false},
      {"counter 1086 above 999", 0, [](KartState& v) { set16(v, 1086, 1000); }, false},
      {"guard 1254 held", 0, [](KartState& v) { kart_set_u8(v, 1254, 0); }, false},
      {"guard 1254 held with 1203 set", 0,
       [](KartState& v) {
         // A held guard 1254 normally protects the kart, but not while 1203 is set. A hit clears
         // 1203 again, which the check below requires.
         kart_set_u8(v, 1254, 0);
         kart_set_u8(v, 1203, 1);
       },
       true},
      {"guard 1255 held", 0, [](KartState& v) { kart_set_u8(v, 1255, 0); }, false},
      {"guard 1256 held", 0, [](KartState& v) { kart_set_u8(v, 1256, 0); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KartState victim = racer(1, 4);
    c.change(victim);
    Fixture f({racer(c.firing_racer, 0), victim});
    f.fire(0);
    EXPECT_EQ(kart_u8(f.karts[1], K_EFFECT_KIND) == 0, c.struck);
    if (c.struck) {
      EXPECT_EQ(kart_u8(f.karts[1], 1203), 0);
    }
  }
}

TEST(SpecialsFire, HumanEarnsAMarkOncePerCharacter) {
  Fixture f({racer(0, 3), racer(1, 4)});
  f.fire(0);
  const std::uint8_t number = testkit::special_number(4);
  // Each firing character has two 32-bit words, one bit per victim number. Victim character 4 has
  // number (4 + 3) mod 25 = 7, so the mark is bit 7 of word 2 x 3 = 6.
  EXPECT_EQ(f.items.words[2 * 3 + number / 32] & (1u << (number % 32)), 1u << (number % 32));
  EXPECT_EQ(f.sounds(36), 1u);
  EXPECT_EQ(kart_u8(f.karts[0], 1276), 14);
  EXPECT_EQ(kart_i16(f.karts[0], 1092), 1);

  // Struck again after its effect: no new mark, no sound.
  Fixture g({racer(0, 3), racer(1, 4)});
  // Carrying over the marks alone shows that they, and not any state in the karts, stop a second
  // reward.
  g.items.words = f.items.words;
  g.fire(0);
  EXPECT_EQ(g.sounds(36), 0u);
  EXPECT_EQ(kart_u8(g.karts[0], 1276), 0);
}

TEST(SpecialsFire, NoMarkForAnUnmarkedNumberOrAComputer) {
  // Character c has number (c + 3) mod 25: the unmarked number 5 belongs to character 2.
  Fixture f({racer(0, 3), racer(1, 2)});
  f.fire(0);
  EXPECT_EQ(f.sounds(36), 0u);
  // The table has 25 x 2 = 50 words, so 50 zeros mean that no mark was set anywhere.
  EXPECT_EQ(std::count(f.items.words.begin(), f.items.words.end(), 0u), 50);

  Fixture g({racer(1, 3), racer(0, 4)});  // computer fires at the human
  g.fire(0);
  // The hit itself works as usual; it is just the mark that needs a human behind the special.
  EXPECT_EQ(kart_u8(g.karts[1], K_EFFECT_KIND), 3);
  EXPECT_EQ(std::count(g.items.words.begin(), g.items.words.end(), 0u), 50);
}

TEST(SpecialsFire, MarkingSwitchedOffInTheRaceMarksNothing) {
  Fixture f({racer(0, 3), racer(1, 4)});
  f.race.marking_off = 1;
  f.fire(0);
  // The switch affects marks and their sound, while the victim is still struck.
  EXPECT_EQ(kart_u8(f.karts[1], K_EFFECT_KIND), 3);
  EXPECT_EQ(std::count(f.items.words.begin(), f.items.words.end(), 0u), 50);
  EXPECT_EQ(f.sounds(36), 0u);
}

TEST(SpecialsFire, GameModeOneCountsHits) {
  // Both victims are character 2, whose number is unmarked, so the mark's own reward of 14 cannot
  // mix with the values of this mode.
  Fixture f({racer(0, 3), racer(1, 2), racer(2, 2)});
  f.env.game_mode = 1;
  f.fire(0);
  // The attacker gains one point per victim, 2 in all, while each victim records its own hit and
  // loses one.
  EXPECT_EQ(kart_i16(f.karts[0], 1170), 2);
  EXPECT_EQ(kart_u8(f.karts[1], 1215), 1);
  EXPECT_EQ(kart_u8(f.karts[1], 1276), 15);
  EXPECT_EQ(kart_i16(f.karts[1], 1092), -1);
  EXPECT_EQ(kart_u8(f.karts[0], 1276), 15);
  EXPECT_EQ(kart_i16(f.karts[0], 1092), 2);
}

TEST(SpecialsFire, MoreThanEightKartsStopsTheTick) {
  // The victim list has room for eight karts, so the ninth, at index 8, stops the tick.
  std::vector<KartState> nine(9, racer(1, 0));
  Fixture f(nine);
  try {
    f.fire(0);
    FAIL() << "no fault";
  } catch (const base::TickFault& e) {
    EXPECT_EQ(e.text, "index out of bounds: the len is 8 but the index is 8");
  }
}

TEST(SpecialsTick, EffectEndsAfter300VBlanksAndTheSpecialAfterThat) {
  Fixture f({racer(0, 0), racer(1, 4)});
  set16(f.karts[1], K_SPEED, 1000);
  kart_set_u32(f.karts[1], 1024, 32 * 16);  // a quarter of the speed is kept
  f.fire(0);
  ASSERT_EQ(kart_u8(f.karts[1], K_EFFECT_KIND), 0);
  // 149 ticks of 2 VBlanks bring the timer to 298, the last value at which the effect still runs;
  // the next tick reaches 300.
  for (int i = 0; i < 149; ++i) f.tick();
  EXPECT_EQ(kart_u8(f.karts[1], K_EFFECT_KIND), 0);
  EXPECT_EQ(kart_i16(f.karts[1], K_EFFECT_TIMER), 298);
  f.tick();
  EXPECT_EQ(f.items.special_timer, 300);
  EXPECT_EQ(kart_u8(f.karts[1], K_EFFECT_KIND), SPECIAL_NONE);
  EXPECT_EQ(kart_u32(f.karts[1], K_EFFECT_BITS), 0u);
  // A quarter of the speed of 1000 is left, and the same 250 is also set as the push.
  EXPECT_EQ(kart_i16(f.karts[1], K_SPEED), 250);
  EXPECT_EQ(kart_i16(f.karts[1], K_PUSH), 250);
  EXPECT_EQ(kart_i16(f.karts[1], K_PUSH_STEP), 8);
  EXPECT_EQ(kart_i16(f.karts[1], K_SHADOW), 15360);
  for (std::uint32_t j = 0; j < 6; ++j)
    EXPECT_EQ(kart_i16(f.karts[1], K_COLOUR_TARGET + 2 * j), 4096);
  EXPECT_EQ(f.items.special_kind, 0);  // a kart was affected as this tick began
  // The special ends on a tick that begins with no kart affected, so it outlives the last effect
  // by one tick.
  f.tick();
  EXPECT_EQ(f.items.special_kind, SPECIAL_NONE);
  EXPECT_EQ(f.sounds(35), 4u);  // 60, 120, 180, 240
}

// Doubling uses up charge at 2 a tick. From 3 it drops to 1, then to 0 with the last partial
// charge still paying for a full double tick, so the timer reads 4, 8 and then 10.
TEST(SpecialsTick, HoldingR2RunsTheEffectOutTwiceAsFast) {
  Fixture f({racer(0, 0), racer(1, 4)});
  f.fire(0);
  kart_set_u16(f.karts[1], K_PAD, 0x200);
  set16(f.karts[1], K_CHARGE, 3);
  const std::uint32_t cursor = f.race.rand_cursor;
  f.tick();
  EXPECT_EQ(kart_i16(f.karts[1], K_EFFECT_TIMER), 4);
  EXPECT_EQ(kart_i16(f.karts[1], K_CHARGE), 1);
  f.tick();
  EXPECT_EQ(kart_i16(f.karts[1], K_EFFECT_TIMER), 8);
  EXPECT_EQ(kart_i16(f.karts[1], K_CHARGE), 0);
  f.tick();  // charge gone: back to the normal pace
  EXPECT_EQ(kart_i16(f.karts[1], K_EFFECT_TIMER), 10);
  EXPECT_EQ(f.race.rand_cursor, cursor + 3);  // one shake byte a tick
}

// On a half tick the shake reads its byte without moving the cursor, so that 60 Hz uses up the
// stream no faster than 30 Hz.
TEST(SpecialsTick, HalfTickShakeReadsWithoutAdvancing) {
  Fixture f({racer(0, 0), racer(1, 4)});
  f.fire(0);
  f.env.half_tick = true;
  f.env.vblanks = 1;
  const std::uint32_t cursor = f.race.rand_cursor;
  f.tick();
  EXPECT_EQ(f.race.rand_cursor, cursor);
}

TEST(SpecialsTick, KindNinePlaysItsSoundThreeTimes) {
  Fixture f({racer(0, 9), racer(1, 4)});
  f.env.vblanks = 1;
  f.fire(0);
  // At one VBlank a tick, 320 ticks go past the end at 300, so the counts cover the whole life of
  // the special and its end.
  for (int i = 0; i < 320; ++i) f.tick();
  EXPECT_EQ(f.sounds(87), 3u);
  EXPECT_EQ(f.sounds(35), 4u);
  EXPECT_EQ(f.items.special_kind, SPECIAL_NONE);
}

// The three scales follow one timer T: the kart shrinks at first, holds, and grows back as T nears
// 300. For kind 19, T = 8 gives 4096 - 2048, and T = 290 leaves 10 VBlanks, giving 4096 - 2560.
TEST(SpecialsTick, ShrinkingKindsFollowTheirTimer) {
  struct Case {
    std::uint8_t kind;
    std::int32_t ticks;  // of 2 VBlanks
    std::int16_t scale;
  };
  const Case cases[] = {
      {19, 4, 4096 - 256 * 8},    {19, 100, 0},
      {19, 145, 4096 - 256 * 10}, {13, 10, 4096 - 1920},
      {13, 100, 4096 - 3072},     {7, 8, 4096 - 128 * 16},
      {7, 100, 4096 - 128 * 32},  {7, 145, 4096 - 128 * 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << int{c.kind} << " after " << c.ticks);
    Fixture f({racer(0, c.kind), racer(1, 2)});
    f.fire(0);
    for (int i = 0; i < c.ticks; ++i) f.tick();
    EXPECT_EQ(kart_i16(f.karts[1], K_SCALE), c.scale);
  }
}

TEST(SpecialsTick, KindEightCountsDownTheRacesPairOfTheVictim) {
  // The victim (list position 1) has the race's pair (3, 2): a = 4 x (3 + 2) = 20 and
  // f = (a - T) / 4 parts shown, the first 3 from 768, the rest from 772.
  struct Case {
    int ticks;  // of 2 VBlanks
    std::int32_t w768, w772;
  };
  // With a = 20, T = 2 leaves 18 / 4 = 4 parts, split into 3 and 1. T = 10 leaves 2, which all fit
  // in the first value, and T = 20 leaves none.
  for (const Case c : {Case{1, 3, 1}, Case{5, 2, 0}, Case{10, 0, 0}}) {
    SCOPED_TRACE(c.ticks);
    Fixture f({racer(0, 8), racer(1, 2)});
    // The pair is indexed by the victim's position in the list, so it is set at 1, not at the
    // firing kart's 0.
    f.race.kart_pairs[1] = {3, 2};
    f.fire(0);
    for (int i = 0; i < c.ticks; ++i) f.tick();
    EXPECT_EQ(kart_i32(f.karts[1], K_WORK_768), c.w768);
    EXPECT_EQ(kart_i32(f.karts[1], K_WORK_772), c.w772);
  }
}

TEST(SpecialsTick, KindSixteenWorkValues) {
  KartState v = racer(1, 2);
  set16(v, 392, 100);
  set16(v, 394, 28);
  Fixture f({racer(0, 16), v});
  f.fire(0);
  // This sound is asked for when the special is fired, before any tick has run.
  EXPECT_EQ(f.sounds(85), 1u);
  for (int i = 0; i < 5; ++i) f.tick();
  EXPECT_EQ(kart_i32(f.karts[1], K_WORK_768), 10);
  EXPECT_EQ(kart_i32(f.karts[1], K_WORK_772), 60);
  EXPECT_EQ(kart_u32(f.karts[1], K_EFFECT_BITS), 0x10000600u);
}

TEST(SpecialsTick, KindFifteenPlacesAroundTheBasePointEvery61VBlanks) {
  // a = 0: the angle is a quarter turn either way, so the offset lies along x only.
  const std::uint32_t at = cursor_where([](std::uint32_t a) { return byte_at(a) == 0; });
  KartState v = racer(1, 2);
  set16(v, 374, 100);
  // Offsets 804 to 812 hold the base point. The 70 at 796 is the height handed to the floor probe,
  // in place of the base point's own 50.
  for (const auto& [off, value] : {std::pair{804u, 1000}, {808u, 50}, {812u, 2000}, {796u, 70}}) {
    kart_set_u32(v, off, static_cast<std::uint32_t>(value));
  }
  Fixture f({racer(0, 15), v});
  std::vector<Point3> probes;
  // Records each probe position and answers with a fixed floor height and address, so both the
  // question and the use of the answer can be checked.
  f.env.floor_probe = [&](std::int32_t x, std::int32_t y,
                          std::int32_t z) -> std::optional<std::pair<std::int32_t, std::uint32_t>> {
    probes.push_back({x, y, z});
    return std::pair{-300, 0x80123456u};
  };
  f.race.rand_cursor = at;
  f.fire(0);
  EXPECT_EQ(f.race.rand_cursor, at + 4);
  const KartState& k = f.karts[1];
  const std::int32_t x = byte_at(at + 1) >= 128 ? 1000 - 4800 : 1000 + 4800;
  EXPECT_EQ(kart_i32(k, K_WORK_768), x);
  EXPECT_EQ(kart_i32(k, K_WORK_776), 2000);
  EXPECT_EQ(kart_i32(k, K_WORK_772), -300);
  EXPECT_EQ(kart_u32(k, K_WORK_792), 0x80123456u);
  // The byte is taken as signed, doubled and wrapped to an even 12-bit angle: 0xFF is -1, doubled
  // -2, which wraps to 4094.
  EXPECT_EQ(kart_i32(k, K_WORK_784), (2 * static_cast<std::int8_t>(byte_at(at + 2))) & 0xFFE);
  EXPECT_EQ(kart_i32(k, K_WORK_788), static_cast<std::int8_t>(byte_at(at + 3)) / 4);
  ASSERT_EQ(probes.size(), 1u);
  EXPECT_EQ(probes[0], (Point3{x, 70, 2000}));
  // Thirty ticks bring the timer to 60, one short of the next placement, so each of them has read
  // just its shake byte.
  for (int i = 0; i < 30; ++i) f.tick();
  EXPECT_EQ(f.race.rand_cursor, at + 4 + 30);
  f.tick();  // 60 -> 62: placed again (five bytes) before the shake byte
  EXPECT_EQ(f.race.rand_cursor, at + 4 + 30 + 6);
  EXPECT_EQ(probes.size(), 2u);
  EXPECT_EQ(kart_i32(f.karts[1], K_WORK_780), 16);  // m = 1
}

TEST(SpecialsTick, KindThreeBlinksBetweenItsTwoLooks) {
  Fixture f({racer(0, 3), racer(1, 2)});
  f.fire(0);
  KartState& k = f.karts[1];
  EXPECT_EQ(kart_u32(k, K_EFFECT_BITS), 0x800u);
  // The counter in 768 rises by 2 and passes its limit of 0. That flips the look in 776, resets
  // the counter and sets a new limit of at least 8 in 772.
  f.tick();  // 768 = 2 passes 772 = 0
  EXPECT_EQ(kart_i32(k, K_WORK_776), 1);
  EXPECT_EQ(kart_i32(k, K_WORK_768), 0);
  EXPECT_GE(kart_i32(k, K_WORK_772), 8);
  EXPECT_EQ(kart_u32(k, K_EFFECT_BITS), 0x800u | 0x600Du);
  EXPECT_EQ(kart_i16(k, K_SHADOW), 1792);
  EXPECT_EQ(kart_i16(k, K_COLOUR_TARGET), 16384);
  while (kart_i32(k, K_WORK_776) == 1) f.tick();
  // The plain look clears the bits and sets shadow and colour back to lower values, so each flip
  // must write all three or the looks would mix.
  EXPECT_EQ(kart_u32(k, K_EFFECT_BITS), 0u);
  EXPECT_EQ(kart_i16(k, K_SHADOW), 3840);
  EXPECT_EQ(kart_i16(k, K_COLOUR_TARGET), 4096);
}

// Nothing was fired, so the tick must leave before its first random read; a stray read would shift
// later draws.
TEST(SpecialsTick, InactiveSpecialDoesNothing) {
  Fixture f({racer(0, 0), racer(1, 2)});
  const std::uint32_t cursor = f.race.rand_cursor;
  f.tick();
  EXPECT_EQ(f.race.rand_cursor, cursor);
  EXPECT_EQ(kart_i16(f.karts[1], K_EFFECT_TIMER), 0);
}

TEST(SpecialsNearView, EitherViewCountsAndThreeViewsFault) {
  KartState k;
  // Kart positions are 32 times finer than view positions, so the kart is at x 20000. The view at
  // 0 is too far away, while the one at 15000, a gap of 5000, is near enough.
  k.pos = {32 * 20000, 0, 0};
  const std::vector<Point3> none;
  const std::vector<Point3> far{{0, 0, 0}};
  const std::vector<Point3> two{{0, 0, 0}, {15000, 0, 0}};
  EXPECT_FALSE(specials_near_view(k, none));
  EXPECT_FALSE(specials_near_view(k, far));
  EXPECT_TRUE(specials_near_view(k, two));
  // Two views are the most that are supported; a third raises a fault instead of being ignored.
  const std::vector<Point3> three(3);
  EXPECT_THROW(specials_near_view(k, three), base::TickFault);
}

}  // namespace
}  // namespace items_character_moves_test
}  // namespace gw::sim::items
