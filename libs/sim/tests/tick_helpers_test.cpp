// libs/sim/tests/tick_helpers_test.cpp: the tick's hand-off steps: collisions, driver pad words,
// hooks, the item step's blink toggles, spinners, voices, bob angles, cues and list builders.
#include "sim/tick_helpers.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/fault.hpp"
#include "sim/tests/actor_world.hpp"
#include "sim/tests/fault_text.hpp"
#include "testkit/exe.hpp"

namespace gw::sim {
namespace {

// Calls single steps of the tick directly on small hand-built state instead of running whole
// session ticks, so each rule shows on its own. Sessions come from session_with, which plants
// chosen bytes at STREAM and starts the race's random cursor there. A test then reads from
// rand_cursor minus STREAM how many bytes a step used, and from the results which bytes they were.
// Hooks and spinners are raw byte records, so the file has its own builders and readers for their
// low-byte-first fields. Many starting values are picked to differ from the expected ones, so that
// a step which does nothing fails.
constexpr std::uint32_t STREAM = 0x80030000;

// A session on the standard executable with `stream` at STREAM and the race's cursor there.
SimSession session_with(std::initializer_list<std::uint8_t> stream,
                        const std::vector<std::pair<std::uint32_t, std::uint8_t>>& bytes = {}) {
  // The stream bytes land one after another from STREAM, in the order a step will draw them. The
  // address and value pairs in `bytes` patch other places, such as the entries the voice tests
  // need.
  testkit::ExeBuilder b;
  b.standard_tables();
  std::uint32_t a = STREAM;
  for (const std::uint8_t v : stream) b.put_u8(a++, v);
  for (const auto& [addr, v] : bytes) b.put_u8(addr, v);
  SimSession s;
  s.world.exe = exe_text_from_psx(b.build()).value();
  // The tables are worked out from the executable text stored just above, so that assignment has
  // to come first.
  s.world.tables = world_tables(s.world.exe);
  s.world.terrain = actors_test::small_terrain(2);
  s.race.rand_cursor = STREAM;
  return s;
}

// --- collision pass ------------------------------------------------------------------------------

KartState racing_kart(std::int8_t index, const Point3& p) {
  KartState k = actors_test::idle_kart();
  kart_set_u8(k, 1262, 0xFF);
  k.look_origin = p;
  k.index = index;
  k.pos = p;
  // These three values are deliberately not the reset values (0x7FFFFFFF, -1 and 0), so a pass
  // that forgets to reset a kart is caught.
  k.look_dist = 5;
  k.rival = 3;
  k.warp_kind = 2;
  return k;
}

// The reset must not depend on there being a pair to compare: a lone kart still loses its old
// rival, look distance and warp kind, and no random byte is drawn.
TEST(CollisionPass, OneKartRunsNoPairButIsReset) {
  SimSession s = session_with({});
  std::vector<KartState> karts = {racing_kart(0, {0, 0, 0})};
  collision_pass(karts, s.race, s.world, 1, 0);
  EXPECT_EQ(karts[0].look_dist, 0x7FFFFFFF);
  EXPECT_EQ(karts[0].rival, -1);
  EXPECT_EQ(karts[0].warp_kind, 0);
  EXPECT_EQ(s.race.rand_cursor, STREAM);
}

TEST(CollisionPass, FarApartKartsBecomeEachOthersNearest) {
  SimSession s = session_with({});
  s.race.race_clock = 100;
  std::vector<KartState> karts = {racing_kart(0, {0, 0, 0}), racing_kart(1, {0x10000, 0, 0}),
                                  racing_kart(2, {0x40000, 0, 0})};
  collision_pass(karts, s.race, s.world, 3, 0);
  // Squared distances in units of 1024: 64 x 64 between 0 and 1, 192 x 192 between 1 and 2.
  EXPECT_EQ(karts[0].rival, 1);
  EXPECT_EQ(karts[0].look_dist, 64 * 64);
  EXPECT_EQ(karts[1].rival, 0);
  // Being nearest is not mutual: kart 2 picks kart 1 (192 units away against 256 to kart 0), while
  // kart 1 picks kart 0 at 64.
  EXPECT_EQ(karts[2].rival, 1);
  EXPECT_EQ(karts[2].look_dist, 192 * 192);
  // The look point is the rival's position shifted down by 5, here 0x10000 >> 5 = 2048.
  EXPECT_EQ(karts[2].look_point, (Point3{0x10000 >> 5, 0, 0}));
  EXPECT_EQ(karts[0].finish_fx, 0);
}

// --- computer driver pad word -------------------------------------------------------------------

TEST(AiPadWord, MoodBitFiveHoldsTheKartInEveryMode) {
  for (const std::uint16_t game_type : {0, 2, 3}) {
    SCOPED_TRACE(game_type);
    SimSession s = session_with({1, 0});
    s.race.game_type = game_type;
    KartState k;
    k.mood = 0x20;
    // A finished kart in game type 3 would otherwise draw two bytes, as StuntCourseRule shows, so
    // this checks that the mood bit wins over that rule.
    k.finished = 1;
    // Non-zero markers, so that any write to the pair would show, even one of zero.
    std::array<std::uint16_t, 2> pair{7, 9};
    std::uint32_t seed = 1234;
    EXPECT_EQ(ai_pad_word(k, pair, s.race, DriverBlock{}, s.world, seed), 0);
    EXPECT_EQ(seed, 1234u);
    EXPECT_EQ(s.race.rand_cursor, STREAM);
    EXPECT_EQ(pair, (std::array<std::uint16_t, 2>{7, 9}));
  }
}

TEST(AiPadWord, StuntCourseRule) {
  // `e` and `g` are the two stream bytes in drawing order; `draws` is how far the cursor must
  // move, 2 for a finished kart and 0 for one still racing.
  struct Case {
    std::uint8_t finished, mode, e, g;
    std::uint16_t pad;
    std::uint8_t mode_after;
    std::uint32_t draws;
  };
  const Case cases[] = {
      {0, 0, 1, 0, 0, 0, 0},                            // still racing: nothing, no draws
      {1, 0, 10, 0, PAD_SQUARE | PAD_LEFT, 1, 2},       // g 0 flips the path mode
      {1, 1, 16, 5, PAD_LEFT, 1, 2},                    // e 16: no square
      {1, 2, 3, 5, PAD_SQUARE | PAD_RIGHT, 2, 2},       // mode 2: right
      {1, 0xFF, 3, 5, PAD_SQUARE | PAD_LEFT, 0xFF, 2},  // -1 as a signed byte: left
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << int(c.finished) << " " << int(c.mode) << " " << int(c.e));
    SimSession s = session_with({c.e, c.g});
    s.race.game_type = 3;
    KartState k;
    k.finished = c.finished;
    k.ai_path_mode = c.mode;
    std::array<std::uint16_t, 2> pair{};
    std::uint32_t seed = 1;
    EXPECT_EQ(ai_pad_word(k, pair, s.race, DriverBlock{}, s.world, seed), c.pad);
    EXPECT_EQ(k.ai_path_mode, c.mode_after);
    EXPECT_EQ(s.race.rand_cursor, STREAM + c.draws);
  }
}

TEST(AiPadWord, PathDriverWithoutSegmentGivesNothing) {
  SimSession s = session_with({});
  KartState k;
  // Segment 0xFFFF stands for no segment. The driver then presses nothing and its path mode is
  // left alone.
  kart_set_u16(k, AI_SEGMENT, 0xFFFF);
  k.ai_path_mode = 1;
  std::array<std::uint16_t, 2> pair{};
  std::uint32_t seed = 1;
  EXPECT_EQ(ai_pad_word(k, pair, s.race, DriverBlock{}, s.world, seed), 0);
  EXPECT_EQ(k.ai_path_mode, 1);
}

// --- hooks
// ----------------------------------------------------------------------------------------

std::array<std::uint8_t, 28> hook(std::uint16_t phase, std::uint8_t owner, std::int32_t display_x) {
  // Fields not set here stay zero, including the path position and the wrapped flag, which
  // hooks_tick fills in. The phase is stored low byte first: 0x7FE0 becomes E0, 7F. Of the display
  // position just x is given.
  std::array<std::uint8_t, 28> r{};
  r[HOOK_PHASE] = static_cast<std::uint8_t>(phase);
  r[HOOK_PHASE + 1] = static_cast<std::uint8_t>(phase >> 8);
  r[HOOK_OWNER] = owner;
  // Splitting the unsigned form into bytes works the same way for negative positions.
  const auto u = static_cast<std::uint32_t>(display_x);
  for (std::size_t i = 0; i < 4; ++i)
    r[HOOK_DISPLAY_POS + i] = static_cast<std::uint8_t>(u >> (8 * i));
  return r;
}

// Reads back four bytes, low byte first. The bytes are widened to 32 unsigned bits before
// shifting, so the top one cannot overflow an int, and the final cast restores negative values
// such as -3 * 32.
std::int32_t i32_at(const std::array<std::uint8_t, 28>& r, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v |= std::uint32_t{r[at + i]} << (8 * i);
  return static_cast<std::int32_t>(v);
}

std::uint16_t phase_of(const std::array<std::uint8_t, 28>& r) {
  return static_cast<std::uint16_t>(r[HOOK_PHASE] | (r[HOOK_PHASE + 1] << 8));
}

// A key path whose points step by `step` in x from 100.
KeyPath ramp_path(std::int32_t step) {
  // A step of 0 makes all 32 points equal, so the path position stands still while the phase
  // advances and any movement left is the hook's own.
  KeyPath p{};
  for (std::int32_t i = 0; i < 32; ++i) p[static_cast<std::size_t>(i)] = {100 + step * i, 7, -3};
  return p;
}

TEST(HooksTick, PhaseWrapsAndTheDisplayJumpsToThePath) {
  SimSession s = session_with({});
  s.world.paths.objects.key_paths = {ramp_path(64)};
  s.race.vblanks = 2;
  // The phase gains 32 a VBlank: 0x7FE0 + 64 = 0x8020, which wraps at 0x8000 to 0x20. The display
  // x of 123456 is far off the path, so a swing toward it could not be mistaken for the jump
  // expected on a wrap.
  s.race.objects.hooks = {hook(0x7FE0, 255, 123456)};
  hooks_tick(s.race, s.world, {});
  const auto& r = s.race.objects.hooks[0];
  EXPECT_EQ(phase_of(r), 0x0020);
  EXPECT_EQ(r[HOOK_WRAPPED], 1);
  // Phase 0x20: t = 63488, segment 0, fraction 1: x = 100 x 32 + (64 x 1 >> 1).
  EXPECT_EQ(i32_at(r, HOOK_PATH_POS), 3200 + 32);
  EXPECT_EQ(i32_at(r, HOOK_PATH_POS + 4), 7 * 32);
  EXPECT_EQ(i32_at(r, HOOK_PATH_POS + 8), -3 * 32);
  for (std::size_t c = 0; c < 3; ++c)
    EXPECT_EQ(i32_at(r, HOOK_DISPLAY_POS + 4 * c), i32_at(r, HOOK_PATH_POS + 4 * c));
}

TEST(HooksTick, FreeHookSwingsThroughThePathShrinkingBySevenEighths) {
  SimSession s = session_with({});
  s.world.paths.objects.key_paths = {ramp_path(0)};
  s.race.vblanks = 1;
  // Path points are held at 1/32 of the scale of positions, so x 100 on the path is 3200 here.
  const std::int32_t path_x = 100 * 32;
  s.race.objects.hooks = {hook(0, 255, path_x - 8)};
  // Each tick the offset from the path changes sign and keeps seven eighths, with the fraction
  // dropped: -8 gives 7, 7 gives -6 (6.125) and -6 gives 5 (5.25).
  for (const std::int32_t expected : {7, -6, 5}) {
    hooks_tick(s.race, s.world, {});
    const auto& r = s.race.objects.hooks[0];
    EXPECT_EQ(r[HOOK_WRAPPED], 0);
    EXPECT_EQ(i32_at(r, HOOK_DISPLAY_POS) - path_x, expected);
  }
}

TEST(HooksTick, HeldHookFollowsItsKartAndThePathGoesPerThreeHooks) {
  SimSession s = session_with({});
  s.world.paths.objects.key_paths = {ramp_path(0), ramp_path(0)};
  s.world.paths.objects.key_paths[1][0] = {1, 2, 3};
  // Hook 0 is held by kart 1, hook 1 names a kart that does not exist, and 255 marks the last two
  // as free. Hooks 0 to 2 share path 0, and hook 3 is the first on path 1.
  s.race.objects.hooks = {hook(0, 1, 0), hook(0, 5, 0), hook(0, 255, 0), hook(0, 255, 0)};
  const std::vector<Point3> karts = {{10, 20, 30}, {40, 50, 60}};
  hooks_tick(s.race, s.world, karts);
  const auto& h = s.race.objects.hooks;
  // The held hook takes the kart's position as it is, without the factor of 32 used for path
  // points.
  EXPECT_EQ(i32_at(h[0], HOOK_DISPLAY_POS + 4), 50);
  EXPECT_EQ(i32_at(h[1], HOOK_DISPLAY_POS), i32_at(h[1], HOOK_PATH_POS));  // owner past the karts
  // Hook 3 runs on path 1: phase 64 is fraction 3 of the way from (1, 2, 3) to (100, 7, -3).
  EXPECT_EQ(i32_at(h[3], HOOK_PATH_POS), 32 + ((100 - 1) * 3 >> 1));
}

TEST(HooksTick, MissingPathIsTheIndexFault) {
  SimSession s = session_with({});
  s.world.paths.objects.key_paths = {ramp_path(0)};
  // Four hooks are the fewest that reach a second path: hook 3 needs path 3 / 3 = 1, and just path
  // 0 exists.
  s.race.objects.hooks.assign(4, hook(0, 255, 0));
  EXPECT_EQ(fault_text([&] { hooks_tick(s.race, s.world, {}); }),
            "index out of bounds: the len is 1 but the index is 1");
}

// --- item step
// ------------------------------------------------------------------------------------

TEST(ItemsStep, BlinkCountdownTwoToggleAtTwoVBlanksThreeDoesNot) {
  SimSession s = session_with({0x50, 0xF0});
  s.race.vblanks = 2;
  // The bytes are two pairs of toggle and countdown. After two VBlanks the first countdown goes
  // from 2 to 0, so its toggle flips and a drawn byte sets the new countdown: 0x50 / 16 + 7 = 12.
  // The second goes from 3 to 1 and draws nothing.
  s.race.item_block.blink = {0, 2, 1, 3};
  std::uint32_t seed = 9;
  items_step({}, s.race, s, ItemFrame{}, 0, 0, 0, seed);
  EXPECT_EQ(s.race.item_block.blink, (std::array<std::uint8_t, 4>{1, 0x50 / 16 + 7, 1, 1}));
  EXPECT_EQ(s.race.rand_cursor, STREAM + 1);
  // Next tick: the second countdown (1) runs out.
  items_step({}, s.race, s, ItemFrame{}, 0, 0, 0, seed);
  // The first countdown is now 12 - 2 = 10. The second had 1 left, less than the tick's two
  // VBlanks, and still counts as run out; its new value is 15 + 7 = 22.
  EXPECT_EQ(s.race.item_block.blink, (std::array<std::uint8_t, 4>{1, 10, 0, 0xF0 / 16 + 7}));
  EXPECT_EQ(s.race.rand_cursor, STREAM + 2);
}

TEST(ItemsStep, ItemsOffAppliesOnlyTheCursorAdvanceOfBitZero) {
  for (const auto& [flag, moved] : {std::pair{1u, 40u}, std::pair{3u, 40u}, std::pair{2u, 0u}}) {
    SCOPED_TRACE(flag);
    SimSession s = session_with({});
    // Countdowns of 100 cannot run out in this tick, so no blink draw mixes with the cursor
    // movement being measured.
    s.race.item_block.blink = {0, 100, 0, 100};
    std::uint32_t seed = 9;
    items_step({}, s.race, s, ItemFrame{}, 0, flag, 40, seed);
    EXPECT_EQ(s.race.rand_cursor, STREAM + moved);
  }
}

TEST(ItemsStep, AdvanceModeSkipsTheKartEffects) {
  SimSession s = session_with({});
  s.race.item_block.blink = {0, 100, 0, 100};
  std::vector<KartState> karts(1);
  karts[0].pos = {5, 6, 7};
  const std::vector<KartState> before = karts;
  const std::array<KartState*, 1> list{&karts[0]};
  std::uint32_t seed = 9;
  // Items are on here, but bit 0 of the flag is set as well: the cursor just advances by the given
  // 12 and the kart stays equal to its copy.
  items_step(list, s.race, s, ItemFrame{}, 1, 1, 12, seed);
  EXPECT_EQ(s.race.rand_cursor, STREAM + 12);
  EXPECT_EQ(karts, before);
}

TEST(ItemsStep, SecondHalfOfSixtyHertzRunsNoEffects) {
  SimSession s = session_with({});
  s.race.hz60 = 1;
  // Phase 1 is the second half of a 60 Hz game tick. Item effects are left out in it, but the
  // blink countdown still falls by its one VBlank, from 100 to 99.
  s.race.tick_phase = 1;
  s.race.vblanks = 1;
  s.race.item_block.blink = {0, 100, 0, 100};
  std::vector<KartState> karts(1);
  karts[0].pos = {5, 6, 7};
  const std::array<KartState*, 1> list{&karts[0]};
  std::uint32_t seed = 9;
  items_step(list, s.race, s, ItemFrame{}, 1, 0, 0, seed);
  EXPECT_EQ(s.race.rand_cursor, STREAM);
  EXPECT_EQ(s.race.vblanks, 1u);
  EXPECT_EQ(s.race.item_block.blink[1], 99);
}

// --- spinners
// -------------------------------------------------------------------------------------

ObjectStateRecord spinner(std::uint8_t object, std::uint8_t ramp, std::int16_t speed) {
  ObjectStateRecord r{};
  // The three axes get one, two and three times `speed`, so a mix-up of axes shows in the results.
  // Just the first axis starts at a non-zero angle, close to the 4096 wrap.
  for (std::size_t a = 0; a < 3; ++a) {
    const auto v = static_cast<std::uint16_t>(speed * static_cast<std::int16_t>(a + 1));
    r[SPINNER_SPEEDS + 2 * a] = static_cast<std::uint8_t>(v);
    r[SPINNER_SPEEDS + 2 * a + 1] = static_cast<std::uint8_t>(v >> 8);
  }
  r[SPINNER_ANGLES] = 0xFE;
  r[SPINNER_ANGLES + 1] = 0x0F;  // 4094
  r[SPINNER_RAMP] = ramp;
  r[SPINNER_OBJECT] = object;
  return r;
}

std::int32_t u16_at(const ObjectStateRecord& r, std::size_t at) { return r[at] | (r[at + 1] << 8); }

TEST(SpinnersTick, AnglesTurnAndRecordsRampWithTheirObjects) {
  RaceContext race;
  race.vblanks = 2;
  // Two VBlanks give 4090 + 2 * 5 = 4100, which wraps to 4, and 100 - 2 * 15 = 70. The third angle
  // has no speed of its own and must stay at 7 rather than read past the speed list.
  race.objects.spinner_angles = {4090, 100, 7};
  race.objects.spinner_speeds = {5, -15};
  race.objects.span_list = {SpanRecord{.on = 1}, SpanRecord{.on = 0}};
  // The ramp moves by 2 a VBlank, up for a free spinner (object 255) or one whose object is on,
  // down otherwise, and stays within 0 to 64. So 10 becomes 14 or 6, and 3 stops at 0.
  race.objects.course_objects = {spinner(255, 60, 64), spinner(0, 10, 64), spinner(1, 10, 64),
                                 spinner(9, 3, 64)};
  spinners_tick(race);
  EXPECT_EQ(race.objects.spinner_angles, (std::vector<std::int16_t>{4, 70, 7}));
  const auto& r = race.objects.course_objects;
  EXPECT_EQ(r[0][SPINNER_RAMP], 64);  // 62, then capped at 64
  EXPECT_EQ(r[1][SPINNER_RAMP], 14);
  EXPECT_EQ(r[2][SPINNER_RAMP], 6);  // object off
  EXPECT_EQ(r[3][SPINNER_RAMP], 0);  // object index past the list
  // Free spinner: steps 64 x 62 / 64 = 62, then 64; angle 4094 + 126 wraps to 124.
  EXPECT_EQ(u16_at(r[0], SPINNER_STEPS), 64);
  EXPECT_EQ(u16_at(r[0], SPINNER_ANGLES), (4094 + 62 + 64) & 0xFFF);
  EXPECT_EQ(u16_at(r[0], SPINNER_ANGLES + 2), 2 * 62 + 2 * 64);
  // Third axis of the spinner that is slowing down: speed 192 at ramp 6 of 64 gives a step of 18.
  EXPECT_EQ(u16_at(r[2], SPINNER_STEPS + 4), 3 * 64 * 6 / 64);
}

// --- voices
// ---------------------------------------------------------------------------------------

TEST(KartVoices, EmptyEntriesPassToTheNextVoiceBit) {
  constexpr std::uint8_t character = 3;
  const std::uint32_t base = VOICE_ENTRIES_ADDR + 20 * character;
  // Each character has 20 bytes of entries, and voice bit n reads byte n of them; 0xFF means
  // empty. Bit 0 finds nothing here, so bit 1 is set as well and its entry 42 is the one spoken.
  SimSession s = session_with({}, {{base, 0xFF}, {base + 1, 42}, {base + 2, 0xFF}});
  s.race.vblanks = 2;
  std::vector<KartState> karts(1);
  karts[0].character = character;
  karts[0].finish_fx = 1;
  kart_voices(karts, s.race, s.world);
  EXPECT_EQ(karts[0].finish_fx, 3);
  EXPECT_EQ(s.race.voice_timers[0], 60);
  ASSERT_FALSE(s.race.sound_queue.empty());
  EXPECT_EQ(s.race.sound_queue.back().requests.back(), (SoundRequest{0, 42, 6144, 160, 160, 0}));
}

TEST(KartVoices, TimerAndReadiness) {
  struct Case {
    std::uint8_t timer;
    std::uint8_t after;
    bool spoken;
  };
  // The timer loses the tick's two VBlanks first, and the kart may speak once nothing is left: 2
  // is ready at once, while 3 still has 1 to go. 200 counts as run out too, as it would read as a
  // signed byte (-56). Speaking restarts the timer at 60.
  const Case cases[] = {
      {0, 60, true}, {1, 60, true}, {2, 60, true}, {3, 1, false}, {200, 60, true}};
  constexpr std::uint8_t character = 17;
  const std::uint32_t base = VOICE_ENTRIES_ADDR + 20 * character;
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.timer));
    SimSession s = session_with({}, {{base + 5, 9}});
    s.race.vblanks = 2;
    s.race.voice_timers[0] = c.timer;
    std::vector<KartState> karts(1);
    karts[0].character = character;
    karts[0].finish_fx = 0x20;
    kart_voices(karts, s.race, s.world);
    EXPECT_EQ(s.race.voice_timers[0], c.after);
    // A queue entry may exist without any requests, so both levels are checked before back() is
    // used on them.
    const bool spoken = !s.race.sound_queue.empty() && !s.race.sound_queue.back().requests.empty();
    EXPECT_EQ(spoken, c.spoken);
    if (spoken) {
      EXPECT_EQ(s.race.sound_queue.back().requests.back()[2], 5376);
    }
  }
}

TEST(KartVoices, NoVoiceBitsOrAllEntriesEmptyStaySilent) {
  constexpr std::uint8_t character = 2;
  const std::uint32_t base = VOICE_ENTRIES_ADDR + 20 * character;
  SimSession s = session_with({}, {{base + 4, 0xFF}, {base + 5, 0xFF}});
  std::vector<KartState> karts(2);
  karts[0].character = character;
  karts[0].finish_fx = 0x40;  // bit 6 is no voice bit
  karts[1].character = character;
  karts[1].finish_fx = 0x10;
  kart_voices(karts, s.race, s.world);
  // Bit 4 is empty and passes to bit 5, which is empty too and is the last voice bit, so the
  // search ends there. The added bit stays set, but without a voice the timer is not started.
  EXPECT_EQ(karts[1].finish_fx, 0x30);
  EXPECT_TRUE(s.race.sound_queue.empty());
  EXPECT_EQ(s.race.voice_timers[1], 0);
}

// --- bob angles
// -----------------------------------------------------------------------------------

TEST(RaceBobAngles, QuarterTurnsOfTheSineAddedToTheYaw) {
  SimSession s = session_with({});
  const auto& sin = s.world.tables.sin;
  race_bob_angles(s.race, s.world, 0);
  for (std::size_t k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    // The four angles read the sine a quarter turn (1024 entries) apart. The mask keeps a negative
    // sine within the 12-bit angle range.
    EXPECT_EQ(s.race.bob_angles[k], static_cast<std::uint16_t>((sin[k * 1024] / 64) & 0xFFF));
  }
  s.race.frame_counter = 3;
  race_bob_angles(s.race, s.world, 4000);
  // The frame counter moves the sine index on by 64 a frame, so frame 3 reads from 192, plus 1024
  // for the second angle.
  EXPECT_EQ(s.race.bob_angles[1],
            static_cast<std::uint16_t>((4000 + sin[192 + 1024] / 64) & 0xFFF));
}

// --- cue step
// -------------------------------------------------------------------------------------

TEST(RaceCueStep, StartSkipsTheCursor) {
  struct Case {
    std::int8_t button;
    std::int32_t countdown;
    std::uint32_t moved;
  };
  // The cursor moves while the countdown is above 0 and below the start window of 300; both ends
  // are tested as outside. Start button 4 skips 6 bytes, the other values tried inside the window
  // skip 7. The old announcer request is cleared in every case.
  for (const Case& c :
       {Case{3, 10, 7}, Case{4, 10, 6}, Case{-1, 10, 7}, Case{0, 300, 0}, Case{0, 0, 0}}) {
    SCOPED_TRACE(c.countdown);
    SimSession s = session_with({});
    s.race.race_kind = 1;
    s.race.start_window = 300;
    s.race.countdown = c.countdown;
    s.race.announcer_request = {1, {1, 2, 3}};
    KartState k;
    k.start_button = c.button;
    race_cue_step(s.race, s, k, {}, 0);
    EXPECT_EQ(s.race.rand_cursor, STREAM + c.moved);
    EXPECT_EQ(s.race.announcer_request.flag, 0);
  }
}

TEST(RaceCueStep, CueDrawInTheControlLockWindow) {
  // The lock must be above 800 and below 1000, and the kart not finished. A draw takes three bytes
  // in stream order, and without one the cursor stays put.
  for (const auto& [lock, finished, drawn] :
       {std::tuple{900, 0, true}, std::tuple{801, 0, true}, std::tuple{800, 0, false},
        std::tuple{1000, 0, false}, std::tuple{900, 1, false}}) {
    SCOPED_TRACE(lock);
    SimSession s = session_with({11, 22, 33});
    s.race.race_kind = 2;
    KartState k;
    k.control_lock = static_cast<std::int16_t>(lock);
    k.finished = static_cast<std::uint8_t>(finished);
    race_cue_step(s.race, s, k, {}, 0);
    if (drawn) {
      EXPECT_EQ(s.race.announcer_request, (AnnouncerRequest{1, {11, 22, 33}}));
    } else {
      EXPECT_EQ(s.race.announcer_request.flag, 0);
      EXPECT_EQ(s.race.rand_cursor, STREAM);
    }
  }
}

TEST(RaceCueStep, ArenaSkipsThreeBytesPerHeldExtraKart) {
  SimSession s = session_with({11, 22, 33});
  s.race.race_kind = 7;
  s.race.countdown = -5;
  KartState k;
  k.finished = 1;  // only the window counts here
  k.control_lock = 850;
  std::vector<KartState> extras(3);
  extras[0].control_lock = 900;
  extras[1].control_lock = 100;
  // This kart is inside the window as well, but the count of 2 passed below leaves it out. The
  // cursor therefore moves 3 bytes for the player's cue and 3 for extras[0]; extras[1] is outside
  // the window.
  extras[2].control_lock = 900;
  race_cue_step(s.race, s, k, extras, 2);
  EXPECT_EQ(s.race.announcer_request, (AnnouncerRequest{1, {11, 22, 33}}));
  EXPECT_EQ(s.race.rand_cursor, STREAM + 3 + 3);
}

TEST(RaceCueStep, CycleSkipsHiddenMarkers) {
  SimSession s = session_with({});
  s.race.race_kind = 1;
  s.race.time_limit_on = 1;
  s.race.vblanks = 2;
  s.race.frame_counter = 34;  // 32 / 33 = 0 < 34 / 33 = 1
  s.race.item_block.token_count = 4;
  s.race.cycle_index = 0;
  // Cycle index i stands for pickup 48 + i. From index 0 the step passes the hidden 49 and 50 and
  // stops at 51, which is index 3.
  auto& p = s.race.item_block.pickups;
  p[48].state = items::PICKUP_SHOWN;
  p[49].state = items::PICKUP_HIDDEN;
  p[50].state = items::PICKUP_HIDDEN;
  p[51].state = items::PICKUP_SHOWN;
  KartState k;
  race_cue_step(s.race, s, k, {}, 0);
  EXPECT_EQ(s.race.cycle_index, 3);
  s.race.frame_counter = 35;  // no new 33-frame period
  race_cue_step(s.race, s, k, {}, 0);
  EXPECT_EQ(s.race.cycle_index, 3);
  // (66 - 2) / 33 = 1 and 66 / 33 = 2, so a new period has begun. Index 3 is the last of the four
  // tokens, so the cycle wraps to 0, whose marker is shown.
  s.race.frame_counter = 66;
  race_cue_step(s.race, s, k, {}, 0);
  EXPECT_EQ(s.race.cycle_index, 0);
  // All markers hidden: one plain advance.
  for (std::size_t i = 48; i < 52; ++i) p[i].state = items::PICKUP_HIDDEN;
  s.race.frame_counter = 99;
  race_cue_step(s.race, s, k, {}, 0);
  EXPECT_EQ(s.race.cycle_index, 1);
  // No counting on the title course.
  s.race.course = 30;
  // 130 / 33 = 3 and 132 / 33 = 4, so the index would step here on another course; this keeps the
  // check from passing merely because no period ended.
  s.race.frame_counter = 132;
  race_cue_step(s.race, s, k, {}, 0);
  EXPECT_EQ(s.race.cycle_index, 1);
}

// --- list builders
// --------------------------------------------------------------------------------

TEST(ListBuilders, ActiveItemPoints) {
  // Slots 0 and 2 stay inactive to show that gaps are skipped. The points come out in slot order
  // and carry x and z, without the height.
  items::ItemState items;
  items.slots[1].active = true;
  items.slots[1].position = {10, 20, 30};
  items.slots[3].active = true;
  items.slots[3].position = {-1, -2, -3};
  EXPECT_EQ(active_item_points(items),
            (std::vector<std::array<std::int32_t, 2>>{{10, 30}, {-1, -3}}));
}

}  // namespace
}  // namespace gw::sim
