// The course minimap and the progress bar, compared as primitive lists worked out by hand from
// the test kit's map of the race course and its sine table.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <vector>

#include "hud/hud.hpp"
#include "hud/tests/hud_fixture.hpp"
#include "testkit/course_fixture.hpp"
#include "testkit/exe_hud.hpp"
#include "testkit/kart_record.hpp"

namespace gw::game {
namespace hud_minimap_test {
namespace {

using hud_fixture::cat;
using hud_fixture::items;

using assets::HudPrim;
using assets::MapMarker;
using Prims = std::vector<HudPrim>;

// The race course's map: 64 x 49 texels from (64, 0), x -2001..2000 and z 1500..-1499 (world / 32).
constexpr std::uint8_t MAP_COURSE = testkit::RACE_COURSE_ID;
// A course whose map record draws nothing, in contrast to MAP_COURSE.
constexpr std::uint8_t NO_MAP_COURSE = 0;
// The world origin lands at x 448 and, on the map resting on row 225 (top 176), at y 200; on the
// centred map (top 96) at y 120.
constexpr std::int32_t ORIGIN_X = 448;
// Both follow from the middle of the 64 by 49 picture: 416 + 32 = 448 and 176 + 24 = 200, with 96
// + 24 = 120 when centred. Moving the picture in map_picture() means moving these too.
constexpr std::int32_t ORIGIN_Y = 200;
// The kit's sine at frame counter 5 is 7723: the wobble is 80, or 4016 turned back.
constexpr std::uint32_t FRAME = 5;
constexpr std::uint32_t WOBBLE = 80;
// A full turn is 4096, so turning back by 80 is 4096 - 80 = 4016.
constexpr std::uint32_t WOBBLE_BACK = 4016;

// The baseline is one player in race mode 1 with a zeroed record. Race clock, flags and special
// keep their defaults, under which the player's arrow is shown, so a case that hides something
// must set the reason itself.
ItemHudInput input_on(std::uint8_t course, std::vector<MapMarker> markers) {
  ItemHudInput in;
  in.record.assign(testkit::KART_RECORD_SIZE, 0);
  in.course = course;
  in.markers = std::move(markers);
  in.race_mode = 1;
  in.frame_counter = FRAME;
  in.player_count = 1;
  return in;
}

Prims just(const std::optional<assets::Quad>& q) { return q ? Prims{*q} : Prims{}; }

// The picture is drawn texel for pixel, 64 by 49 in both spaces, and only its top row varies: 176
// + 49 = 225 is the row it rests on.
Prims map_picture(std::int32_t top) {
  return {assets::HudSprite{.x = 416, .y = top, .w = 64, .h = 49, .uw = 64, .vh = 49, .palette = 1,
                            .u = 64, .v = 0, .tpage = 5, .r = 0x80, .g = 0x80, .b = 0x80,
                            .abr = 3}};
}

// The colour comes from bytes 15 to 17 of the character's racer row, which ties each triangle to a
// character as well as to a place.
Prims arrow(std::uint8_t c, assets::HudPoint nose, assets::HudPoint right, assets::HudPoint left) {
  return {assets::FlatTri{.points = {nose, right, left},
                          .r = testkit::hud_racer_row(c, 15),
                          .g = testkit::hud_racer_row(c, 16),
                          .b = testkit::hud_racer_row(c, 17)}};
}

// Heading 0 points up the screen: the nose 10 (players) or 8 above, the rear 8 or 6 to each side
// (the half width stretched by 512 / 320) and 5 or 4 below.
Prims player_arrow(std::uint8_t c) {
  return arrow(c, {ORIGIN_X, ORIGIN_Y - 10}, {ORIGIN_X + 8, ORIGIN_Y + 5},
               {ORIGIN_X - 8, ORIGIN_Y + 5});
}
// Smaller than a player's arrow in every direction, so the expected points alone tell which of the
// two kinds was drawn.
Prims other_arrow(std::uint8_t c) {
  return arrow(c, {ORIGIN_X, ORIGIN_Y - 8}, {ORIGIN_X + 6, ORIGIN_Y + 4},
               {ORIGIN_X - 6, ORIGIN_Y + 4});
}

// Replaces the arrow for a marker with flag bit 5 or 6. The texture position comes from the racer
// row and the caller gives the wobble angle; the progress bar cases use the same sprite.
Prims character_sprite(std::uint8_t c, std::int32_t x, std::int32_t y, std::uint32_t angle) {
  return just(assets::hud_prim(items(), x, y, 10, 10, 0, angle, testkit::hud_racer_row(c, 18),
                               testkit::hud_racer_row(c, 19), 47, 47, 0x808080,
                               testkit::hud_racer_row(c, 20), 0, 0x60));
}

// Takes no angle because the special wobbles one way in these cases, with no marker flag to turn
// it back.
Prims special_sprite(std::int32_t x, std::int32_t y) {
  return just(assets::hud_prim(items(), x, y, 9, 9, 0, WOBBLE, 224, 96, 31, 31, 0x808080, 20, 7,
                               0x60));
}

// All fields but the character keep their defaults, so the marker lies at the world origin with
// heading 0 and lands on ORIGIN_X, ORIGIN_Y.
MapMarker at_origin(std::uint8_t character) { return {.character = character}; }

// Markers come before the map picture in each list. The player's arrow follows the clock in spans
// of 75: shown to 74, hidden from 75 to 149, shown again at 150. 0xFFFFFFB0 is -80; its signed
// remainder by 150 is below 75 and shows the arrow, while the unsigned remainder would be 116 and
// hide it. A quarter turn also turns the stretch: 10 * 512 / 320 = 16 puts the nose at 448 + 16 =
// 464.
TEST(HudMinimap, MarkersOverTheMap) {
  // Each helper returns a setter that holds its arguments by value, because the setter runs later,
  // in the loop, when the helper's own parameters are gone.
  const auto clock = [](std::uint32_t c) { return [c](ItemHudInput& in) { in.race_clock = c; }; };
  const auto far = [](std::uint8_t mode, std::uint16_t flags) {
    return [mode, flags](ItemHudInput& in) {
      // 1000 is the first meter value that hides the arrow, and only in race mode 2 or 7 or with
      // flag bit 3; the case with 999 in mode 2 pins the other side of the limit.
      in.markers[0].meter = 1000;
      in.race_mode = mode;
      in.hud_flags = flags;
    };
  };
  const struct {
    const char* name;
    std::uint8_t course;
    std::function<void(ItemHudInput&)> set;
    // An empty optional means no extra marker, while MapSpot{} is a marker at the world origin.
    // The extra marker's case sets clock 75, so the blinking arrow is out of the list and cannot
    // hide a mistake.
    std::optional<MapSpot> extra;
    bool centred;
    Prims want;
  } cases[] = {
      {"no map on the course, not even the extra marker", NO_MAP_COURSE, [](ItemHudInput&) {},
       MapSpot{}, false, {}},
      {"a course past the flags table", 200, [](ItemHudInput&) {}, MapSpot{}, false, {}},
      {"the player's arrow at clock 0", MAP_COURSE, clock(0), std::nullopt, false,
       cat({player_arrow(3), map_picture(176)})},
      {"centred on row 120", MAP_COURSE, clock(0), std::nullopt, true,
       cat({arrow(3, {448, 110}, {456, 125}, {440, 125}), map_picture(96)})},
      {"shown at clock 74", MAP_COURSE, clock(74), std::nullopt, false,
       cat({player_arrow(3), map_picture(176)})},
      {"hidden at clock 75", MAP_COURSE, clock(75), std::nullopt, false, map_picture(176)},
      {"hidden at clock 149", MAP_COURSE, clock(149), std::nullopt, false, map_picture(176)},
      {"shown again at clock 150", MAP_COURSE, clock(150), std::nullopt, false,
       cat({player_arrow(3), map_picture(176)})},
      {"a clock below zero reads signed: shown", MAP_COURSE, clock(0xFFFFFFB0), std::nullopt,
       false, cat({player_arrow(3), map_picture(176)})},
      {"another kart's arrow does not blink", MAP_COURSE,
       [](ItemHudInput& in) { in.markers.push_back(at_origin(4)), in.race_clock = 100; },
       std::nullopt, false, cat({other_arrow(4), map_picture(176)})},
      {"no players: every arrow is another kart's", MAP_COURSE,
       [](ItemHudInput& in) { in.player_count = 0, in.race_clock = 100; }, std::nullopt, false,
       cat({other_arrow(3), map_picture(176)})},
      {"a quarter turn points right", MAP_COURSE,
       [](ItemHudInput& in) { in.markers[0].heading = 1024; }, std::nullopt, false,
       cat({arrow(3, {464, 200}, {440, 205}, {440, 195}), map_picture(176)})},
      {"pointing down the nose comes out one short, as the game rounds it", MAP_COURSE,
       [](ItemHudInput& in) { in.markers[0].heading = 2048; }, std::nullopt, false,
       cat({arrow(3, {448, 209}, {440, 195}, {456, 195}), map_picture(176)})},
      {"only the heading's low 12 bits turn", MAP_COURSE,
       [](ItemHudInput& in) { in.markers[0].heading = 4096 + 1024; }, std::nullopt, false,
       cat({arrow(3, {464, 200}, {440, 205}, {440, 195}), map_picture(176)})},
      {"an arrow wholly past the right edge is dropped", MAP_COURSE,
       [](ItemHudInput& in) { in.markers[0].x = 6000 * 32; }, std::nullopt, false,
       map_picture(176)},
      {"meter 1000 in race mode 1", MAP_COURSE, far(1, 0), std::nullopt, false,
       cat({player_arrow(3), map_picture(176)})},
      {"meter 1000 in race mode 2", MAP_COURSE, far(2, 0), std::nullopt, false, map_picture(176)},
      {"meter 1000 in race mode 7", MAP_COURSE, far(7, 0), std::nullopt, false, map_picture(176)},
      {"meter 1000 with flag bit 3", MAP_COURSE, far(1, 8), std::nullopt, false,
       map_picture(176)},
      {"meter 999 in race mode 2", MAP_COURSE,
       [](ItemHudInput& in) { in.markers[0].meter = 999, in.race_mode = 2; }, std::nullopt, false,
       cat({player_arrow(3), map_picture(176)})},
      {"flag bit 5: the character wobbles, even while arrows blink off", MAP_COURSE,
       [](ItemHudInput& in) { in.markers[0].flags = 0x20, in.race_clock = 100; }, std::nullopt,
       false, cat({character_sprite(3, ORIGIN_X, ORIGIN_Y, WOBBLE), map_picture(176)})},
      {"flag bit 6 wobbles the other way", MAP_COURSE,
       [](ItemHudInput& in) { in.markers[0].flags = 0x40; }, std::nullopt, false,
       cat({character_sprite(3, ORIGIN_X, ORIGIN_Y, WOBBLE_BACK), map_picture(176)})},
      {"the extra marker", MAP_COURSE, clock(75), MapSpot{}, false,
       cat({just(assets::hud_course_sprite(items(), FRAME, MAP_COURSE, ORIGIN_X, ORIGIN_Y)),
            map_picture(176)})},
      {"the special of race mode 20", MAP_COURSE,
       [](ItemHudInput& in) { in.race_mode = 20, in.special_present = 1, in.race_clock = 75; },
       std::nullopt, false, cat({special_sprite(ORIGIN_X, ORIGIN_Y), map_picture(176)})},
      {"no special while none is out", MAP_COURSE,
       [](ItemHudInput& in) { in.race_mode = 20, in.special_present = 2, in.race_clock = 75; },
       std::nullopt, false, map_picture(176)},
      {"no special outside race mode 20", MAP_COURSE,
       [](ItemHudInput& in) { in.special_present = 1, in.race_clock = 75; }, std::nullopt, false,
       map_picture(176)},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.name);
    // Each case starts with character 3 at the origin; the setter then changes or adds to that, so
    // markers[0] is there for it to use.
    auto in = input_on(cs.course, {at_origin(3)});
    cs.set(in);
    EXPECT_EQ(assets::hud_prims_difference(minimap(items(), in, cs.extra, cs.centred), cs.want),
              "");
  }
}

// An extent of zero leaves no scale from world to map, so nothing may be drawn: no picture, no
// arrow, no extra marker and no special.
TEST(HudMinimap, AMapRecordWithoutExtentDrawsNothing) {
  for (const std::size_t field : {12u, 16u}) {  // x at the right edge, z at the bottom edge
    SCOPED_TRACE(field);
    // A fresh copy for each pass, so that only one of the two extents is zero at a time and the
    // tables of the other tests stay whole.
    assets::HudItemTables t = items();
    // Records are 20 bytes each, indexed by course; course 1 starts at byte 20.
    const std::size_t rec = std::size_t{MAP_COURSE} * 20;
    for (std::size_t i = 0; i < 4; ++i) {
      // Copies the opposite edge four or so bytes back in the record over this one: field 12 takes
      // bytes 4 to 7 and field 16 takes bytes 8 to 11, which makes the two edges equal.
      t.minimaps[rec + field + i] = t.minimaps[rec + field - 8 + i];
    }
    auto in = input_on(MAP_COURSE, {at_origin(3)});
    // With the special present as well, every kind of marker has a reason to appear, and the empty
    // list shows that the extent check comes ahead of them all.
    in.race_mode = 20;
    in.special_present = 1;
    EXPECT_TRUE(minimap(t, in, MapSpot{}, false).empty());
  }
}

// Course 1 needs bytes 20 to 39, so 30 bytes end in the middle of its record. The check must cover
// the whole record and not just its start.
TEST(HudMinimapDeathTest, AShortMapTableStops) {
  assets::HudItemTables t = items();
  t.minimaps.resize(30);
  EXPECT_DEATH(minimap(t, input_on(MAP_COURSE, {}), std::nullopt, false),
               "minimap table of 30 bytes has no record for course 1");
}

// Ten gates: positions 0 to 1280 cover x 128 to 384, five positions a unit.
GateScore gates(std::uint8_t count, std::uint32_t a, std::uint32_t b, std::uint16_t flags) {
  // Ten gates of 128 positions make 1280, and the score's own position 640 is halfway: 128 + 640 /
  // 5 = 256. The own character 5 is drawn when the marker list is empty.
  return {.marker_a = a, .marker_b = b, .position = 640, .gates = 10, .flags = flags,
          .marker_count = count, .own_character = 5};
}

// Flags, posts and the bar are all built from solid rectangles that are either black or white.
Prims rect(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, bool white) {
  const std::uint8_t c = white ? 255 : 0;
  return {assets::FlatRect{.x = x, .y = y, .w = w, .h = h, .r = c, .g = c, .b = c}};
}

// The bar is four rows high, so its middle is row 30 above or row 120 below, the rows on which the
// markers are placed.
Prims bar(bool lower) { return rect(128, lower ? 118 : 28, 256, 4, false); }

// Like character_sprite() but smaller, never turned, and with the alignment left to the caller:
// the two-player case expects 4 on row 120 for the first kart and 1 on row 119 for the second.
Prims portrait(std::uint8_t c, std::int32_t x, std::int32_t y, std::uint8_t align) {
  return just(assets::hud_prim(items(), x, y, 8, 8, align, 0, testkit::hud_racer_row(c, 18),
                               testkit::hud_racer_row(c, 19), 47, 47, 0x808080,
                               testkit::hud_racer_row(c, 20), 0, 0x60));
}

MapMarker at(std::int32_t progress, std::uint8_t character) {
  return {.progress = progress, .character = character};
}

// Many cases set clock 75 or 100 to blink the player's portrait off, leaving only the piece under
// test beside the bar. A flag is two columns of three pixels meeting at the marker's x, 253 and
// 256 for position 640, each with two squares of the other colour; a post is four wide and starts
// two to the left, 382 for x 384. A marker count of 1 keeps the first piece and drops the second.
TEST(HudProgressBar, MarkersFlagsAndTheBar) {
  const struct {
    const char* name;
    // Without gates there is no length to divide a position by, so the first two cases expect the
    // bar alone, even with a special asked for.
    GateScore score;
    // Only the first player_count entries show as portraits; a later kart appears when its wobble
    // flag is set. An empty list falls back to the score's own character, position and flags.
    std::vector<MapMarker> markers;
    std::function<void(ItemHudInput&)> set;
    // Nonzero draws the course sprite at special_position, which scales like any other position:
    // 1280 gives x 384.
    std::uint8_t special;
    std::int32_t special_position;
    bool lower;
    Prims want;
  } cases[] = {
      {"no gates: the bar alone", {.position = 640, .marker_count = 2}, {}, {}, 1, 0, false,
       bar(false)},
      {"no gates, lower", {}, {}, {}, 0, 0, true, bar(true)},
      {"no players still draws the first entry", gates(0, 0, 0, 0), {},
       [](ItemHudInput& in) { in.player_count = 0; }, 0, 0, false,
       cat({portrait(5, 256, 30, 0), bar(false)})},
      {"the score's own marker flags wobble it", {.position = 640, .gates = 10, .own_flags = 0x120,
                                                   .own_character = 5}, {},
       [](ItemHudInput& in) { in.race_clock = 100; }, 0, 0, false,
       cat({character_sprite(5, 256, 30, WOBBLE), bar(false)})},
      {"position 0 at x 128", gates(0, 0, 0, 0), {at(0, 2)}, {}, 0, 0, false,
       cat({portrait(2, 128, 30, 0), bar(false)})},
      {"position gates x 128 at x 384", gates(0, 0, 0, 0), {at(1280, 2)}, {}, 0, 0, false,
       cat({portrait(2, 384, 30, 0), bar(false)})},
      {"hidden while the clock is at 75", gates(0, 0, 0, 0), {at(0, 2)},
       [](ItemHudInput& in) { in.race_clock = 75; }, 0, 0, false, bar(false)},
      {"only the players' markers", gates(0, 0, 0, 0), {at(0, 2), at(640, 4)}, {}, 0, 0, false,
       cat({portrait(2, 128, 30, 0), bar(false)})},
      {"two players, lower: above and below the bar", gates(0, 0, 0, 0), {at(0, 2), at(640, 4)},
       [](ItemHudInput& in) { in.player_count = 2; }, 0, 0, true,
       cat({portrait(2, 128, 120, 4), portrait(4, 256, 119, 1), bar(true)})},
      {"meter 1000 in race mode 1", gates(0, 0, 0, 0), {{.progress = 640, .meter = 1000}}, {}, 0,
       0, false, cat({portrait(0, 256, 30, 0), bar(false)})},
      {"meter 1000 in race mode 2", gates(0, 0, 0, 0), {{.progress = 640, .meter = 1000}},
       [](ItemHudInput& in) { in.race_mode = 2; }, 0, 0, false, bar(false)},
      {"a wobbling kart past the players", gates(0, 0, 0, 0),
       {at(0, 2), {.progress = 640, .flags = 0x40, .character = 4}},
       [](ItemHudInput& in) { in.race_clock = 100; }, 0, 0, true,
       cat({character_sprite(4, 256, 120, WOBBLE_BACK), bar(true)})},
      {"the course sprite", gates(0, 0, 0, 0), {at(0, 2)},
       [](ItemHudInput& in) { in.race_clock = 75; }, 1, 1280, false,
       cat({just(assets::hud_course_sprite(items(), FRAME, MAP_COURSE, 384, 30)), bar(false)})},
      {"the special of race mode 20", gates(0, 0, 0, 0), {at(0, 2)},
       [](ItemHudInput& in) {
         // Progress 640 puts the special at x 256, the same scale as the karts. The mode, the
         // presence value and the progress must all allow it.
         in.race_clock = 75, in.race_mode = 20, in.special_present = 1, in.special_progress = 640;
       },
       0, 0, true, cat({special_sprite(256, 120), bar(true)})},
      {"no special at progress -1", gates(0, 0, 0, 0), {at(0, 2)},
       [](ItemHudInput& in) {
         // The field is unsigned, so -1 is written as 0xFFFFFFFF. It means no place on the bar,
         // and scaling it like a real position must not happen.
         in.race_clock = 75, in.race_mode = 20, in.special_present = 1,
         in.special_progress = 0xFFFFFFFF;
       },
       0, 0, false, bar(false)},
      {"bit 2: a flag then a post", gates(2, 640, 1280, 4), {at(0, 2)},
       [](ItemHudInput& in) { in.race_clock = 75; }, 0, 0, false,
       cat({rect(253, 27, 3, 2, true), rect(253, 31, 3, 2, true), rect(253, 25, 3, 10, false),
            rect(256, 27, 3, 2, false), rect(256, 31, 3, 2, false), rect(256, 25, 3, 10, true),
            rect(382, 24, 4, 10, false), bar(false)})},
      {"bit 2 with one marker: the flag alone", gates(1, 640, 1280, 4), {at(0, 2)},
       [](ItemHudInput& in) { in.race_clock = 75; }, 0, 0, false,
       cat({rect(253, 27, 3, 2, true), rect(253, 31, 3, 2, true), rect(253, 25, 3, 10, false),
            rect(256, 27, 3, 2, false), rect(256, 31, 3, 2, false), rect(256, 25, 3, 10, true),
            bar(false)})},
      {"bit 2 clear: a post then the flag with its colours exchanged, lower",
       gates(2, 640, 1280, 0), {at(0, 2)}, [](ItemHudInput& in) { in.race_clock = 75; }, 0, 0,
       true,
       cat({rect(254, 115, 4, 10, false), rect(381, 117, 3, 2, false),
            rect(381, 121, 3, 2, false), rect(381, 115, 3, 10, true), rect(384, 117, 3, 2, true),
            rect(384, 121, 3, 2, true), rect(384, 115, 3, 10, false), bar(true)})},
      {"bit 2 clear with one marker: the post alone", gates(1, 640, 1280, 0), {at(0, 2)},
       [](ItemHudInput& in) { in.race_clock = 75; }, 0, 0, false,
       cat({rect(254, 25, 4, 10, false), bar(false)})},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.name);
    auto in = input_on(MAP_COURSE, cs.markers);
    // Several cases leave the setter empty, and calling an empty std::function throws.
    if (cs.set) cs.set(in);
    EXPECT_EQ(assets::hud_prims_difference(
                  progress_bar(items(), in, cs.score, cs.special, cs.special_position, cs.lower),
                  cs.want),
              "");
  }
}

}  // namespace
}  // namespace hud_minimap_test
}  // namespace gw::game
