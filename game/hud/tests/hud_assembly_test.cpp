// The race panel layer and the one- and two-player HUDs: which pieces a race state shows and in
// which depth order, found as runs of the pieces' own builders in the assembled list.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

#include "hud/hud.hpp"
#include "hud/tests/hud_fixture.hpp"
#include "testkit/course_fixture.hpp"
#include "testkit/exe_hud.hpp"
#include "testkit/kart_record.hpp"

namespace gw::game {
namespace hud_assembly_test {
namespace {

using hud_fixture::cat;
using hud_fixture::items;
using hud_fixture::tables;

using assets::HudPrim;
using assets::HudSprite;
using Prims = std::vector<HudPrim>;

// The largest size_t, so no real index equals it. It would also pass a "not before" comparison,
// which is why callers test for it before comparing positions.
constexpr std::size_t NOT_FOUND = static_cast<std::size_t>(-1);

// Wraps plain sprites as the variant type the assembled list holds, so that both sides can be
// compared element by element.
Prims sprites(const std::vector<HudSprite>& s) {
  Prims out;
  assets::hud_push_sprites(out, s);
  return out;
}

// The expected side goes through the same hud_text the game uses, with blend 0x60 fixed. A run
// therefore matches just when the text, position, alignment, font and palette all agree.
Prims text(std::string_view s, std::int32_t x, std::int32_t y, std::uint8_t align,
           std::uint8_t font, std::uint8_t palette) {
  return sprites(assets::hud_text(tables(), s, x, y, align, font, palette, 0x60));
}

// Where `run` first lies whole in `list`; NOT_FOUND when nowhere (an empty run is a test fault).
std::size_t find_run(const Prims& list, const Prims& run) {
  // std::search reports an empty run as found at index 0, which would let a missing piece pass.
  // The failure is recorded here, and NOT_FOUND is returned so the caller does not go on with a
  // false position.
  EXPECT_FALSE(run.empty()) << "an empty run proves nothing";
  if (run.empty()) return NOT_FOUND;
  // The match must be contiguous: a piece with a foreign primitive drawn between its own parts is
  // not found.
  const auto it = std::search(list.begin(), list.end(), run.begin(), run.end());
  return it == list.end() ? NOT_FOUND : static_cast<std::size_t>(it - list.begin());
}

// Each run is found, each after the one before it.
void expect_in_order(const Prims& list, std::initializer_list<std::pair<const char*, Prims>> runs) {
  // One past the end of the run before. Other primitives may lie between two runs, but the runs
  // may not overlap.
  std::size_t last = 0;
  const char* last_name = "the start";
  for (const auto& [name, run] : runs) {
    const std::size_t at = find_run(list, run);
    // ASSERT_NE leaves this helper alone, not the test that called it, so later checks in the test
    // still run. It comes first because NOT_FOUND would satisfy the comparison below.
    ASSERT_NE(at, NOT_FOUND) << name << " is missing";
    // find_run gives the first match in the whole list, so a run that also occurs earlier is
    // judged by that earlier place. Name runs that are unique in the list.
    EXPECT_GE(at, last) << name << " lies in front of " << last_name;
    last = at + run.size();
    last_name = name;
  }
}

// The item group's badge at (237, y).
Prims group_badge(std::int32_t y) {
  return {HudSprite{.x = 237,
                    .y = y,
                    .w = 37,
                    .h = 24,
                    .uw = 37,
                    .vh = 24,
                    .palette = 6,
                    .u = 128,
                    .v = 64,
                    .tpage = 21,
                    .r = 128,
                    .g = 128,
                    .b = 128,
                    .abr = 3}};
}

// The input of a kart in mid-race. The argument changes just the first marker's character, which
// lets the two halves of a split screen have different inputs.
ItemHudInput racing_input(std::uint8_t place_character = 2) {
  ItemHudInput in;
  // The record must have its full size before the fixture writes bytes into it. Assigning it
  // afterwards would wipe them.
  in.record.assign(testkit::KART_RECORD_SIZE, 0);
  testkit::put_hud_kart_bytes(in.record, {.slot_icons = {{{1, 255}, {255, 255}}},
                                          .slot_states = {2, 255},
                                          .message = 10,
                                          .message_value = 3,
                                          .item_badge = 1});
  in.markers = {{.x = 4000, .z = 4000, .character = place_character},
                {.x = 9000, .z = 6000, .character = 4},
                {.x = 12000, .z = 2000, .character = 7}};
  in.slot_sizes = {16, 28};
  in.race_mode = 1;
  in.course = testkit::RACE_COURSE_ID;
  in.race_clock = 10;
  in.view = 4;
  return in;
}

// A running race with no message: timer 0 against a length of 300. The lap counts from 0, so lap 1
// of 3 reads "2/3". The expected clock text fits 300 counts a second: 1234 / 300 = 4.11, cut to
// "0:04.1".
PlayerHud racing_hud() {
  return {.msg_timer = 0,
          .msg_length = 300,
          .race_clock = 1234,
          .race_mode = 1,
          .lap = 1,
          .laps = 3,
          .place = 2};
}

// ---- race panel layer --------------------------------------------------------------------------

PlayerHud panel_hud(std::uint8_t rivals, std::uint32_t timer) {
  // Timer 0 gives the running race; values above msg_length (300) put the HUD in the intro, 303
  // being 3 counts in and 315 being 15.
  PlayerHud h = racing_hud();
  h.msg_timer = timer;
  // The panel's own clock, 1000, differs from race_clock, 1234, so an expected time shows which of
  // the two was read.
  h.race = {.valid = 1,
            .time = 20000,
            .clock = 1000,
            .rivals = {300, 999, 500},
            .place = 2,
            .msg_key = 5,
            .rival_count = rivals};
  return h;
}

// The countdown is five minutes less race.clock: 300 s is 90000 counts, 90000 - 1000 = 89000, and
// 89000 / 300 = 296.67 s, cut to "4:56.6". From race_clock it would read 4:55.8.
TEST(HudRacePanelLayer, RivalGaugesSitAroundTheCentreAndTheCountdownRunsFromFiveMinutes) {
  const ItemHudInput in = racing_input();
  const Prims one = one_player_hud(tables(), items(), panel_hud(1, 0), in);
  // Does not depend on the rival count, so the same map serves both lists below.
  const Prims map = minimap(items(), in, std::nullopt, false);
  expect_in_order(one, {{"badge", group_badge(48)},
                        {"item messages", item_messages(tables(), items(), in, false, 0)},
                        {"slots", item_slots(items(), in, 45)},
                        {"box", item_box(items(), in, 48)},
                        {"bar", hud_bar_quads(in, 48, 209)},
                        {"gauge at 256", hud_level_gauge(tables(), 300, 256, 210)},
                        {"minimap", map},
                        {"countdown 4:56.6", text("4:56.6", 256, 30, 0, 0, 4)}});
  // The start of the run plus its length equals the list size, so nothing is drawn after the
  // countdown. The ordered search alone would not notice extra primitives at the end.
  EXPECT_EQ(one.size(), find_run(one, text("4:56.6", 256, 30, 0, 0, 4)) +
                            text("4:56.6", 256, 30, 0, 0, 4).size())
      << "the countdown ends the list";
  // Three gauges stand 48 units apart around x 256, in the order of the rivals array: 300, 999,
  // 500. With one rival, the first entry takes the middle place.
  const Prims three = one_player_hud(tables(), items(), panel_hud(3, 0), in);
  expect_in_order(three, {{"gauge at 208", hud_level_gauge(tables(), 300, 208, 210)},
                          {"gauge at 256", hud_level_gauge(tables(), 999, 256, 210)},
                          {"gauge at 304", hud_level_gauge(tables(), 500, 304, 210)},
                          {"minimap", map}});
}

// The timer stands at 303, 3 counts past the length of 300, then at 315. View 8 holds the message
// at the first and shows it at the second; view 4 shows it at both ends of no wait, already at
// 303.
TEST(HudRacePanelLayer, AKeyedMessageWaitsWhileTheRingIsFlat) {
  ItemHudInput in = racing_input();
  in.view = 8;
  const Prims shield = text("SHIELD", 256, 210, 0, 1, 5);
  // Key 5 selects this message. The comparisons here take the whole list and expect an empty
  // difference, so any extra primitive fails them, unlike the ordered search.
  EXPECT_EQ(assets::hud_prims_difference(one_player_hud(tables(), items(), panel_hud(1, 303), in),
                                         group_badge(48)),
            "")
      << "view 8: the pause holds the message back";
  in.view = 4;
  EXPECT_EQ(assets::hud_prims_difference(one_player_hud(tables(), items(), panel_hud(1, 303), in),
                                         cat({group_badge(48), shield})),
            "")
      << "view 4: the message at once";
  // Back to view 8, so that the timer alone differs from the first case.
  in.view = 8;
  EXPECT_EQ(assets::hud_prims_difference(one_player_hud(tables(), items(), panel_hud(1, 315), in),
                                         cat({group_badge(48), shield})),
            "")
      << "view 8 after the pause";
  // The timer is past the pause, so the missing message can be due to nothing but the key.
  PlayerHud unknown = panel_hud(1, 315);
  unknown.race.msg_key = 6;
  EXPECT_EQ(
      assets::hud_prims_difference(one_player_hud(tables(), items(), unknown, in), group_badge(48)),
      "")
      << "a key without a message draws nothing";
}

// Race mode 10 with summary state 1 replaces the race pieces by results. Which results appear
// depends on the rival count: a line of text with rivals, the stats panel without.
TEST(HudRacePanelLayer, ResultsWithAndWithoutRivals) {
  const ItemHudInput in = racing_input();
  PlayerHud h = panel_hud(2, 0);
  h.race_mode = 10;
  // The notice is lit at 70 and dark at 50. Both fit a 60-count blink lit for its first 45 counts:
  // 70 is 10 into the second period, 50 is past the 45.
  h.summary = {.notice_timer = 70, .state = 1};
  EXPECT_EQ(
      assets::hud_prims_difference(one_player_hud(tables(), items(), h, in),
                                   cat({group_badge(48), text(tables().msg_b0254, 256, 30, 0, 1, 7),
                                        text(tables().msg_b0284, 256, 210, 0, 0, 4)})),
      "")
      << "a rival race lost, notice on";
  h.race.rival_count = 0;
  h.summary.notice_timer = 50;
  EXPECT_EQ(assets::hud_prims_difference(
                one_player_hud(tables(), items(), h, in),
                cat({group_badge(48), sprites(hud_stats_panel(tables(), h.race, 256, 120, 0))})),
            "")
      << "no rivals: the stats panel, notice off";
  // Back in race mode 1 but finished. With no rivals the clock shows race_clock counting up, 1234
  // as "0:04.1", in the place where the countdown stood.
  h.race_mode = 1;
  h.finished = 1;
  EXPECT_EQ(assets::hud_prims_difference(
                one_player_hud(tables(), items(), h, in),
                cat({group_badge(48), sprites(hud_stats_panel(tables(), h.race, 256, 120, 0)),
                     minimap(items(), in, std::nullopt, false), text("0:04.1", 256, 30, 0, 0, 4)})),
            "")
      << "finished without rivals: stats, map and the race clock";
}

// ---- one player ----------------------------------------------------------------------------

TEST(HudOnePlayer, RaceTextsInterleaveWithTheItemPiecesByWhereTheySit) {
  // Bit 3 turns the bar gauge on. It sits at y 180, clear of the lap texts at y 210, and is drawn
  // after them.
  ItemHudInput in = racing_input();
  in.hud_flags = 0x08;
  const PlayerHud h = racing_hud();
  const Prims got = one_player_hud(tables(), items(), h, in);
  // The builder appends to the vector it is given, so it has to start empty for the run to hold
  // the badge alone.
  std::vector<HudSprite> badge_digit;
  assets::hud_place_badge_at(tables(), 2, 256, 32, 0x60, badge_digit);
  // The place badge is a top text, the lap label a left text, the race clock a back text.
  expect_in_order(got, {{"badge", group_badge(48)},
                        {"item messages", item_messages(tables(), items(), in, false, 0)},
                        {"place badge (top)", sprites(badge_digit)},
                        {"slots", item_slots(items(), in, 45)},
                        {"lap label (left)", text(tables().msg_b0200, 48, 210, 4, 2, 5)},
                        {"lap counter (left)", text("2/3", 48, 209, 1, 0, 4)},
                        {"bar gauge", hud_bar_quads(in, 48, 180)},
                        {"box", item_box(items(), in, 48)},
                        {"minimap", minimap(items(), in, std::nullopt, false)},
                        {"race clock (back)", text("0:04.1", 256, 210, 0, 0, 4)}});
  // The same state with the bit cleared, so a missing gauge can be put down to the flag. The run
  // searched for is still the full gauge.
  in.hud_flags = 0;
  EXPECT_EQ(find_run(one_player_hud(tables(), items(), h, in), hud_bar_quads(in, 48, 180)),
            NOT_FOUND)
      << "without HUD flag bit 3 no bar gauge";
}

// At 3 counts past the message length, view 7 leaves just the item badge, while view 6 already
// shows the race texts and the racer icons. The view is the one thing changed between the two.
TEST(HudOnePlayer, TheIntroPausesFifteenCountsWhileTheRingIsFlat) {
  ItemHudInput in = racing_input();
  PlayerHud h = racing_hud();
  h.msg_timer = h.msg_length + 3;
  in.view = 7;
  EXPECT_EQ(assets::hud_prims_difference(one_player_hud(tables(), items(), h, in), group_badge(48)),
            "");
  in.view = 6;
  EXPECT_EQ(assets::hud_prims_difference(one_player_hud(tables(), items(), h, in),
                                         cat({group_badge(48), sprites(hud_race_texts(tables(), h)),
                                              hud_racer_icons(items(), in)})),
            "");
  // Guards the comparison above: if the icon builder gave nothing, that comparison would pass
  // without proving that icons are shown.
  EXPECT_FALSE(hud_racer_icons(items(), in).empty());
}

// The expected texts come from hud_race_texts with the same finished state, so this checks that
// the icons follow the texts and that no race piece remains. It does not check what the texts say.
TEST(HudOnePlayer, TheResultsShowTheFlagIcons) {
  const ItemHudInput in = racing_input();
  PlayerHud h = racing_hud();
  h.finished = 1;
  h.summary = {.best_lap = 5000, .extra = 0x0101, .state = 1};
  EXPECT_EQ(assets::hud_prims_difference(one_player_hud(tables(), items(), h, in),
                                         cat({group_badge(48), sprites(hud_race_texts(tables(), h)),
                                              hud_flag_icons(items(), h.summary)})),
            "");
}

// With end_time 9000 and the racing clock at 1234, 7766 counts are left. Tests vary the result
// code and the race mode and keep the rest.
PlayerHud stunt_hud_at(std::uint8_t result, std::uint8_t mode) {
  PlayerHud h = racing_hud();
  h.race_mode = mode;
  h.stunt = {
      .extra_on = 0, .count_a = 4, .count_b = 5, .count_c = 6, .end_time = 9000, .result = result};
  return h;
}

// The codes fit single bits, with entry = bit number + 1: 4 is bit 2 and takes entry 3, 16 is bit
// 4 and takes entry 5, and 0 takes entry 0. A code with two bits set (3) or one past the table's
// cases (32) shows no text.
TEST(HudOnePlayer, AStuntResultNamesItsEntryAndNothingForOtherValues) {
  const ItemHudInput in = racing_input();
  const struct {
    std::uint8_t result;
    Prims result_text;
  } cases[] = {
      {0, text(items().result_texts[0], 256, 30, 0, 1, 7)},
      {4, text(items().result_texts[3], 256, 30, 0, 1, 5)},
      {16, text(items().result_texts[5], 256, 30, 0, 1, 5)},
      {3, {}},
      {32, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    // An empty expected text leaves the badge alone, so the unnamed codes must add nothing at all
    // to the list.
    EXPECT_EQ(assets::hud_prims_difference(
                  one_player_hud(tables(), items(), stunt_hud_at(c.result, 10), in),
                  cat({group_badge(48), c.result_text})),
              "");
  }
}

// Here the clock shows the time left, not the time run: 9000 - 1234 = 7766 counts, or 25.89 s, cut
// to "0:25.8". The extra position has to reach the minimap as its spot.
TEST(HudOnePlayer, AStuntRunShowsCountersMapAndTheTimeLeft) {
  const ItemHudInput in = racing_input();
  PlayerHud h = stunt_hud_at(0, 1);
  h.stunt.extra_on = 1;
  h.stunt.extra_x = 7000;
  h.stunt.extra_z = 5000;
  const Prims got = one_player_hud(tables(), items(), h, in);
  EXPECT_EQ(assets::hud_prims_difference(
                got, cat({group_badge(48), item_messages(tables(), items(), in, false, 0),
                          item_slots(items(), in, 45), item_box(items(), in, 48),
                          counters_column(tables(), items(), in, h.stunt),
                          minimap(items(), in, MapSpot{7000, 5000}, false),
                          text("0:25.8", 256, 30, 0, 0, 4)})),
            "");
  // A gate kind draws the progress bar and puts the clock at the lower right.
  h.stunt.score_on = 1;
  h.stunt.is_stunt_kind = 1;
  h.stunt.score.gates = 4;
  h.stunt.special_position = 200;
  // 500 counts past end_time. The time left stops at zero and reads "0:00.0", where an unsigned
  // subtraction without that limit would wrap to a huge value.
  h.race_clock = 9500;
  const Prims gates = one_player_hud(tables(), items(), h, in);
  expect_in_order(gates, {{"counters", counters_column(tables(), items(), in, h.stunt)},
                          {"progress bar", progress_bar(items(), in, h.stunt.score, 1, 200, false)},
                          {"clock past its end", text("0:00.0", 448, 210, 0, 0, 4)}});
}

// The score now comes from stunt_score, marked valid, and not from stunt. The bar is drawn with 0
// and 0 for its position arguments, and the clock counts up from race_clock.
TEST(HudOnePlayer, AFinishedGateRunShowsTheTimePanelBarAndClockButNoItems) {
  const ItemHudInput in = racing_input();
  PlayerHud h = racing_hud();
  h.finished = 1;
  h.stunt_score = {
      .valid = 1,
      .score = {.time = 19521, .record_time = 19521, .gates = 5, .place = 1, .badge_place = 1}};
  const Prims got = one_player_hud(tables(), items(), h, in);
  EXPECT_EQ(assets::hud_prims_difference(
                got, cat({group_badge(48),
                          sprites(time_panel(tables(), h.stunt_score.score, 256, 120, false)),
                          progress_bar(items(), in, h.stunt_score.score, 0, 0, false),
                          text("0:04.1", 256, 210, 0, 0, 4)})),
            "");
  // The input still holds item state, so both builders return real runs. An empty one would fail
  // inside find_run, so these absences are not found by accident.
  EXPECT_EQ(find_run(got, item_slots(items(), in, 45)), NOT_FOUND);
  EXPECT_EQ(find_run(got, item_box(items(), in, 48)), NOT_FOUND);
}

// ---- two players -------------------------------------------------------------------------------

SplitHud racing_split() {
  // Both halves start alike and the second is then given its own place, lap, message and slots, so
  // a piece built from the wrong player does not match.
  SplitHud s;
  s.items = {racing_input(2), racing_input(5)};
  // Must follow the assignment of items, which replaces the whole record and would discard these
  // bytes.
  testkit::put_hud_kart_bytes(
      s.items[1].record,
      {.place = 3, .slot_states = {255, 255}, .message = 11, .message_value = -1, .item_badge = 1});
  s.players = {racing_hud(), racing_hud()};
  s.players[1].place = 3;
  s.players[1].lap = 2;
  return s;
}

// The split-screen badge, whose builder takes just a y. Blend 0x60 is the opaque form; the race
// mode test below also uses 0, the half-transparent one.
Prims place_badge(std::uint8_t place, std::int32_t y) {
  Prims out;
  assets::hud_item_place_badge(tables(), place, y, 0x60, out);
  return out;
}

// All of player 0's pieces come before player 1's, so the second half is drawn over the first
// where they meet. The shared map is built from player 0's input, and the shared clock closes the
// list.
TEST(HudTwoPlayer, BothHalvesThenTheMiddleStrip) {
  const SplitHud s = racing_split();
  const ItemHudInput& a = s.items[0];
  const ItemHudInput& b = s.items[1];
  const Prims got = two_player_hud(tables(), items(), s);
  expect_in_order(got, {{"p0 badge", group_badge(16)},
                        {"p0 messages", item_messages(tables(), items(), a, true, 0)},
                        {"p0 place badge", place_badge(2, 95)},
                        {"p0 slots", item_slots(items(), a, 45)},
                        {"p0 lap label", text(tables().msg_b0200, 104, 31, 4, 2, 5)},
                        {"p0 lap counter", text("2/3", 104, 30, 1, 0, 4)},
                        {"p0 box", item_box(items(), a, 48)},
                        {"p1 badge", group_badge(136)},
                        {"p1 messages", item_messages(tables(), items(), b, true, 1)},
                        {"p1 place badge", place_badge(3, 144)},
                        {"p1 slots", item_slots(items(), b, 194)},
                        {"p1 lap label", text(tables().msg_b0200, 104, 208, 4, 2, 5)},
                        {"p1 lap counter", text("3/3", 104, 207, 1, 0, 4)},
                        {"p1 box", item_box(items(), b, 192)},
                        {"centred minimap", minimap(items(), a, std::nullopt, true)},
                        {"clock", text("0:04.1", 256, 120, 0, 0, 4)}});
  EXPECT_EQ(
      find_run(got, text("0:04.1", 256, 120, 0, 0, 4)) + text("0:04.1", 256, 120, 0, 0, 4).size(),
      got.size());
}

// Compares the end of the list from player 1's badge onward, exactly, so messages, slots or an
// item box of the finished player would show up as a difference.
TEST(HudTwoPlayer, AFinishedSecondPlayerShowsOnlyItsResults) {
  SplitHud s = racing_split();
  s.players[1].finished = 1;
  s.players[1].summary = {.best_lap = 6000, .place = 3, .state = 1};
  const Prims got = two_player_hud(tables(), items(), s);
  const Prims tail =
      cat({group_badge(136),
           sprites(hud_results_panel(tables(), s.players[1], s.players[1].summary, 256, 180, true)),
           minimap(items(), s.items[0], std::nullopt, true), text("0:04.1", 256, 120, 0, 0, 4)});
  // Stops the test on a short list; otherwise the iterator below would point before the beginning,
  // which is undefined.
  ASSERT_GE(got.size(), tail.size());
  EXPECT_EQ(assets::hud_prims_difference(
                Prims(got.end() - static_cast<std::ptrdiff_t>(tail.size()), got.end()), tail),
            "");
  EXPECT_NE(find_run(got, item_box(items(), s.items[0], 48)), NOT_FOUND) << "player 0 still races";
}

// A count equal to the team byte gives the WIN line (7 and 7), a different one the LOSE line (3
// and 7). A clock of 180000, ten minutes at 300 counts a second, puts another message in place of
// player 1's line.
TEST(HudTwoPlayer, TheResultLineComparesTheCountWithTheTeamByte) {
  SplitHud s = racing_split();
  s.team_byte = 7;
  for (auto& i : s.items) i.hud_flags = 0x40;
  for (auto& p : s.players) p.race_mode = 10;
  testkit::put_hud_kart_bytes(s.items[0].record, {.team_count = 7, .item_badge = 1});
  testkit::put_hud_kart_bytes(s.items[1].record, {.team_count = 3, .item_badge = 1});
  s.players[1].race_clock = 180000;
  Prims got = two_player_hud(tables(), items(), s);
  EXPECT_EQ(assets::hud_prims_difference(
                got, cat({group_badge(16), text("WIN SCORES 7 o", 256, 60, 0, 1, 5),
                          group_badge(136), text(tables().msg_b0258, 256, 180, 0, 1, 7)})),
            "");
  // The counts stay the same, so the lower clock alone brings back the score line.
  s.players[1].race_clock = 100;
  got = two_player_hud(tables(), items(), s);
  EXPECT_NE(find_run(got, text("LOSE SCORES 3 o", 256, 180, 0, 1, 7)), NOT_FOUND);
}

// The cases fit a 60-count period lit for its first 45 counts: 44 and 45 lie on either side of the
// switch, 60 starts the next period, and 119 is its last count.
TEST(HudTwoPlayer, TheResultsBlinkFollowsTheResultTime) {
  SplitHud s = racing_split();
  for (auto& p : s.players) p.race_mode = 10;
  s.result_on = 1;
  const Prims blink = text(tables().msg_b0284, 256, 120, 0, 0, 4);
  const struct {
    std::uint32_t time;
    bool shown;
  } cases[] = {{45, false}, {60, true}, {44, true}, {119, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.time);
    s.result_time = c.time;
    const Prims got = two_player_hud(tables(), items(), s);
    EXPECT_EQ(find_run(got, blink) != NOT_FOUND, c.shown);
  }
  // 2 has bit 0 clear. Time 60 was lit above, so the blink's phase cannot be what hides the text.
  s.result_on = 2;
  s.result_time = 60;
  EXPECT_EQ(find_run(two_player_hud(tables(), items(), s), blink), NOT_FOUND) << "bit 0 only";
}

// The timer, 100, lies between 0 and the message length. The panel then stands in for the race
// pieces, map and clock, and the item badges move to y 86 and 130.
TEST(HudTwoPlayer, TheCrossPanelShowsInEachHalfWhileTheMessageRuns) {
  SplitHud s = racing_split();
  for (auto& p : s.players) {
    p.msg_timer = 100;
    p.cross_on = 1;
    p.cross_value = 12;
    p.cross_dir = 2;
  }
  const auto cross = [](std::int32_t y) {
    return sprites(assets::hud_cross_panel(tables(), {.value = 12, .selected = 2}, y));
  };
  EXPECT_EQ(
      assets::hud_prims_difference(two_player_hud(tables(), items(), s),
                                   cat({group_badge(86), cross(60), group_badge(130), cross(180)})),
      "");
}

// Player 1 stays in mode 1 throughout, so its badge at y 136 marks where player 0's pieces end.
// `a` refers to the record inside `s`, so later writes to the record show through it.
TEST(HudTwoPlayer, EachRaceModeStacksItsOwnPieces) {
  SplitHud s = racing_split();
  const ItemHudInput& a = s.items[0];
  const auto messages = item_messages(tables(), items(), a, true, 0);
  const auto badge = [](std::uint8_t blend) {
    Prims out;
    assets::hud_item_place_badge(tables(), 2, 95, blend, out);
    return out;
  };
  s.players[0].race_mode = 2;
  expect_in_order(two_player_hud(tables(), items(), s),
                  {{"messages", messages},
                   {"slots", item_slots(items(), a, 45)},
                   {"box", item_box(items(), a, 48)},
                   {"bar at the left", hud_bar_quads(a, 48, 95)},
                   {"p1 badge", group_badge(136)}});
  // Mode 3 draws the box before the slots, the reverse of mode 2.
  s.players[0].race_mode = 3;
  const Prims mode3 = two_player_hud(tables(), items(), s);
  expect_in_order(mode3, {{"messages", messages},
                          {"half-transparent place badge", badge(0)},
                          {"box", item_box(items(), a, 48)},
                          {"slots", item_slots(items(), a, 45)}});
  // This byte switches the place badge from blend 0 to 0x60; place and position stay the same.
  s.items[0].record[1222] = 1;
  EXPECT_NE(find_run(two_player_hud(tables(), items(), s), badge(0x60)), NOT_FOUND)
      << "byte 1222 set: opaque";
  s.players[0].race_mode = 20;
  // The byte is printed as the count: 4 gives "4X" in palette 5, and 0 gives "0X" in palette 7.
  s.items[0].record[1196] = 4;
  expect_in_order(two_player_hud(tables(), items(), s),
                  {{"slots", item_slots(items(), s.items[0], 45)},
                   {"box", item_box(items(), s.items[0], 48)},
                   {"count line", text("4X", 80, 96, 2, 1, 5)}});
  s.items[0].record[1196] = 0;
  EXPECT_NE(find_run(two_player_hud(tables(), items(), s), text("0X", 80, 96, 2, 1, 7)), NOT_FOUND);
  s.players[0].race_mode = 9;
  const Prims other = two_player_hud(tables(), items(), s);
  // Index 1 means exactly one primitive precedes player 1's badge, which is player 0's own badge.
  EXPECT_EQ(find_run(other, group_badge(136)), 1u) << "mode 9: the badge alone, then player 1";
}

// Player 0's view decides for both halves: player 1's stays at 4, yet with player 0 at 7 the
// message appears in neither. At 303 the pause is 3 counts old; at 315 it is over.
TEST(HudTwoPlayer, TheLapsMessageWaitsOutItsPause) {
  SplitHud s = racing_split();
  for (auto& p : s.players) p.msg_timer = 303;
  const Prims laps = text("3 LAPS", 256, 120, 0, 1, 5);
  s.items[0].view = 4;
  EXPECT_NE(find_run(two_player_hud(tables(), items(), s), laps), NOT_FOUND) << "view 4: at once";
  s.items[0].view = 7;
  EXPECT_EQ(find_run(two_player_hud(tables(), items(), s), laps), NOT_FOUND) << "view 7: paused";
  for (auto& p : s.players) p.msg_timer = 315;
  EXPECT_NE(find_run(two_player_hud(tables(), items(), s), laps), NOT_FOUND) << "after the pause";
}

// 1000 bytes is too short for bytes the HUD reads, such as 1196 and 1222, so it must stop before
// reading them. EXPECT_DEATH runs its statement in a child process, so the test continues and can
// reuse the same input.
TEST(HudAssemblyDeathTest, AShortKartRecordStops) {
  ItemHudInput in = racing_input();
  in.record.resize(1000);
  EXPECT_DEATH(one_player_hud(tables(), items(), racing_hud(), in),
               "kart record of 1000 bytes, the HUD needs 1284");
  // The race panel path has to make the same check as the ordinary one-player path.
  EXPECT_DEATH(one_player_hud(tables(), items(), panel_hud(1, 0), in),
               "kart record of 1000 bytes, the HUD needs 1284");
  // Only the second record is short, so a check limited to player 0 would not be enough.
  SplitHud s = racing_split();
  s.items[1].record.resize(1000);
  EXPECT_DEATH(two_player_hud(tables(), items(), s),
               "kart record of 1000 bytes, the HUD needs 1284");
}

}  // namespace
}  // namespace hud_assembly_test
}  // namespace gw::game
