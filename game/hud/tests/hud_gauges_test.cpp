// The item HUD's small builders: the bar and level gauges, the rival portraits and their menu
// form, the results' flag icons and the split of a list at the left edge.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "hud/hud.hpp"
#include "hud/tests/hud_fixture.hpp"
#include "testkit/exe_hud.hpp"
#include "testkit/kart_record.hpp"

namespace gw::game {
namespace hud_gauges_test {
namespace {

using hud_fixture::cat;
using hud_fixture::items;
using hud_fixture::tables;

using assets::HudPrim;
using assets::HudSprite;
using Prims = std::vector<HudPrim>;

// Turns the quad builder's optional result into a list of one or none, so an expected quad can be
// passed straight to cat and one that was not built adds nothing.
Prims just(const std::optional<assets::Quad>& q) { return q ? Prims{*q} : Prims{}; }

// A gauge sprite of page 21, palette row 3; opaque ones blend with mode 3, the frame with 0.
HudSprite gauge(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, std::uint8_t u,
                std::uint8_t v, bool semi, std::uint8_t r = 128, std::uint8_t g = 128,
                std::uint8_t b = 128) {
  // The texel span equals the size on screen, so a gauge piece is drawn one texel to a pixel. That
  // is why a shortened fill must move its v together with its y.
  return {.x = x,
          .y = y,
          .w = w,
          .h = h,
          .uw = w,
          .vh = h,
          .palette = 3,
          .u = u,
          .v = v,
          .tpage = 21,
          .r = r,
          .g = g,
          .b = b,
          .abr = static_cast<std::uint8_t>(semi ? 0 : 3),
          .semi = static_cast<std::uint8_t>(semi ? 1 : 0)};
}

// Puts the level under test in the control_lock field, from which the bar gauge takes its fill.
// The record is sized and zeroed first because the put call writes into existing bytes.
ItemHudInput with_lock(std::int16_t level) {
  ItemHudInput in;
  in.record.assign(testkit::KART_RECORD_SIZE, 0);
  testkit::put_hud_kart_bytes(in.record, {.control_lock = level});
  return in;
}

// The fill loses level * 20 / 1000 rows from its top while its bottom edge stays put. At 999 that
// is 19 rows, so y goes from 170 to 189, v from 44 to 63 and one row is left. At -100 it is -2
// rows, which gives 22 rows starting at y 168 and v 42, above the frame. The list order is fill,
// frame, border.
TEST(HudBarQuads, FillFrameAndBorder) {
  // Both pieces hang off the gauge position (48, 180): the frame at x - 13, y - 10 and the border
  // at x - 17, y - 12.
  const HudSprite frame = gauge(35, 170, 26, 20, 226, 44, true);
  const HudSprite border = gauge(31, 168, 34, 24, 192, 40, false);
  const struct {
    const char* name;
    std::int16_t level;
    Prims want;
  } cases[] = {
      {"level 0: a full fill from v 44",
       0,
       {gauge(35, 170, 26, 20, 226, 44, false), frame, border}},
      {"level 999: one row at y + 9 from v 63",
       999,
       {gauge(35, 189, 26, 1, 226, 63, false), frame, border}},
      {"level 1000: frame and border only", 1000, {frame, border}},
      {"a negative level overfills upwards",
       -100,
       {gauge(35, 168, 26, 22, 226, 42, false), frame, border}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(assets::hud_prims_difference(hud_bar_quads(with_lock(c.level), 48, 180), c.want), "");
  }
}

// Level 1000 leaves no fill, so the list holds only the tinted frame and the border, which keeps
// its grey of 128. The second position, (104, 207), also shows that the offsets follow the
// arguments.
TEST(HudBarQuads, TheFrameTakesTheGaugeTint) {
  ItemHudInput in = with_lock(1000);
  in.gauge_tint = GaugeTint{.red = 10, .green = 20, .blue = 30};
  const Prims want = {gauge(91, 197, 26, 20, 226, 44, true, 10, 20, 30),
                      gauge(87, 195, 34, 24, 192, 40, false)};
  EXPECT_EQ(assets::hud_prims_difference(hud_bar_quads(in, 104, 207), want), "");
}

TEST(HudBarQuadsDeathTest, AShortKartRecordStops) {
  ItemHudInput in = with_lock(0);
  // The record is cut after with_lock has filled it, so its length is the only thing wrong with
  // the input.
  in.record.resize(1200);
  EXPECT_DEATH(hud_bar_quads(in, 48, 180), "kart record of 1200 bytes, the HUD needs 1284");
}

// Here 16 rows are scaled by the level and the division drops the remainder. 62 * 16 / 1000 is 0,
// so the fill stays whole. 63 * 16 / 1000 is 1, so one row goes from the top and y and v each rise
// by 1. At 999, 15 rows go and one remains.
TEST(HudLevelGauge, FillShrinksWithTheLevel) {
  const HudSprite frame = gauge(247, 202, 18, 16, 232, 19, true);
  const HudSprite border = gauge(244, 200, 24, 19, 232, 0, false);
  const struct {
    const char* name;
    std::int16_t level;
    Prims want;
  } cases[] = {
      {"62: sixteen high", 62, {gauge(247, 202, 18, 16, 232, 19, false), frame, border}},
      {"63: fifteen high", 63, {gauge(247, 203, 18, 15, 232, 20, false), frame, border}},
      {"999: one high", 999, {gauge(247, 217, 18, 1, 232, 34, false), frame, border}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(assets::hud_prims_difference(hud_level_gauge(tables(), c.level, 256, 210), c.want),
              "");
  }
}

TEST(HudLevelGauge, AnEmptyGaugeIsTheUnderscore) {
  // The kit leaves '_' without a glyph; give font 0's one so the text shows.
  assets::HudTables t = tables();
  // '_' is 95, so the index is 95 - 32 + 64 = 127. The change is made on a copy, because tables()
  // hands out one constant object that the other tests also read.
  t.glyphs['_' - 32 + 64].present = 1;
  Prims want;
  assets::hud_push_sprites(want, assets::hud_text(t, "_", 256, 210, 0, 0, 5, 0x60));
  // Without this check, a glyph that failed to show would leave the expected list empty, and the
  // comparisons below could pass with nothing drawn.
  ASSERT_EQ(want.size(), 1u);
  EXPECT_EQ(assets::hud_prims_difference(hud_level_gauge(t, 1000, 256, 210), want), "");
  // The largest 16-bit level takes the same path as 1000, so the empty form covers everything from
  // 1000 up.
  EXPECT_EQ(assets::hud_prims_difference(hud_level_gauge(t, 32767, 256, 210), want), "");
}

// The wobble angle of sine index i.
std::uint32_t wobble(std::uint32_t i) {
  // The division comes before the cast, so a negative sine is divided as a signed number. The mask
  // then wraps it into 0 to 4095; a quotient of -1, for example, becomes 4095.
  return static_cast<std::uint32_t>(assets::hud_sine(items(), i) / 128) & 0xFFF;
}

Prims portrait(std::int32_t x, std::int32_t y, std::uint8_t c, std::uint32_t wobble_index) {
  return just(assets::hud_prim(items(), x, y, 16, 16, 4, wobble(wobble_index),
                               testkit::hud_racer_row(c, 18), testkit::hud_racer_row(c, 19), 47, 47,
                               0x808080, testkit::hud_racer_row(c, 20), 0, 0x60));
}

// Characters are numbered from 10 in marker order, so an expected portrait's character tells which
// marker it came from: 11 is the second marker.
ItemHudInput racers(std::size_t n, std::uint32_t counter) {
  ItemHudInput in;
  for (std::size_t i = 0; i < n; ++i)
    in.markers.push_back({.character = static_cast<std::uint8_t>(10 + i)});
  in.icon_counter = counter;
  return in;
}

// The first marker gets no icon, so n markers give n - 1 portraits, 64 apart and centred on 256.
// With counter 33 the first sine index is 33 * 128 = 4224, which wraps at 4096 to 128. Each
// further icon is 819 lower, again wrapped: 128 - 819 + 4096 = 3405, then 2586, 1767 and 948.
TEST(HudRacerIcons, RivalsLeftToRightWobblingOutOfStep) {
  // Takes the input by value and returns the changed copy, so a table row can alter one field in
  // place.
  const auto with = [](ItemHudInput in, auto change) {
    change(in);
    return in;
  };
  const struct {
    const char* name;
    ItemHudInput input;
    Prims want;
  } cases[] = {
      {"two markers: one icon at 256", racers(2, 0), portrait(256, 60, 11, 0)},
      {"six markers: five icons from 128 to 384", racers(6, 33),
       cat({portrait(128, 60, 11, 128), portrait(192, 60, 12, 3405), portrait(256, 60, 13, 2586),
            portrait(320, 60, 14, 1767), portrait(384, 60, 15, 948)})},
      {"one marker: none", racers(1, 0), {}},
      {"two players: none", with(racers(3, 0), [](ItemHudInput& in) { in.player_count = 2; }), {}},
      {"HUD flag bit 4: none",
       with(racers(3, 0), [](ItemHudInput& in) { in.hud_flags = 0x10; }),
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(assets::hud_prims_difference(hud_racer_icons(items(), c.input), c.want), "");
  }
}

// The anchor is the centre of the first portrait, raised by one: (100, 50) draws at (100, 49), and
// later ones follow 64 to the right. The wobble indices are those of the rival icons for the same
// counter. An unknown character still uses up its place and its wobble step.
TEST(HudItemIcons, OnePortraitPerCharacterFromTheAnchor) {
  const std::vector<std::uint8_t> characters = {3, 60, 9};
  // Character 60 lies past the 48 rows: its row reads 0.
  const Prims want = cat({portrait(100, 49, 3, 128),
                          just(assets::hud_prim(items(), 164, 49, 16, 16, 4, wobble(3405), 0, 0, 47,
                                                47, 0x808080, 0, 0, 0x60)),
                          portrait(228, 49, 9, 2586)});
  EXPECT_EQ(assets::hud_prims_difference(hud_item_icons(items(), 100, 50, characters, 33), want),
            "");
  EXPECT_TRUE(hud_item_icons(items(), 100, 50, {}, 0).empty());
}

Prims flag(std::int32_t x, std::int32_t y, std::uint8_t u, std::uint8_t v) {
  return just(assets::hud_prim(items(), x, y, 16, 16, 0, 0, u, v, 31, 31, 0x808080, 20, 14, 0x60));
}

// The right flag, at 288, is emitted first and follows the low byte; the left one, at 224, follows
// the high byte. A byte that is on moves that flag's u from 128 to 160, while v stays 192 for the
// right and 224 for the left. A banner name moves both from y 30 to y 60.
TEST(HudFlagIcons, TwoFlagsFromTheSummarysExtraBytes) {
  const struct {
    const char* name;
    assets::LapSummary summary;
    Prims want;
  } cases[] = {
      {"no extra: nothing", {.state = 1}, {}},
      {"low byte on: the right flag lit",
       {.extra = 0x0001, .state = 1},
       cat({flag(288, 30, 160, 192), flag(224, 30, 128, 224)})},
      {"high byte on, with a banner: one row lower",
       {.extra = 0x0100, .banner_name = 2, .state = 1},
       cat({flag(288, 60, 128, 192), flag(224, 60, 160, 224)})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(assets::hud_prims_difference(hud_flag_icons(items(), c.summary), c.want), "");
  }
}

// The edge is x = 128 and is exclusive: 127 goes left, 128 stays. The line and the quad have
// points left of it but still land in the rest, since only sprites are moved. Both output lists
// keep the order of the input.
TEST(HudSplitLeft, OnlySpritesLeftOfTheEdgeGoFirst) {
  const HudPrim left_a = HudSprite{.x = 10};
  const HudPrim left_b = HudSprite{.x = 127};
  const HudPrim edge = HudSprite{.x = 128};
  const HudPrim line = assets::Line{.points = {{{10, 5}, {20, 5}}}};
  const HudPrim quad = assets::Quad{.corners = {{{0, 0}, {5, 0}, {0, 5}, {5, 5}}}};
  const Prims list = {left_a, line, edge, left_b, quad};
  const HudLeftSplit split = hud_split_left(list);
  EXPECT_EQ(assets::hud_prims_difference(split.left, Prims{left_a, left_b}), "");
  EXPECT_EQ(assets::hud_prims_difference(split.rest, Prims{line, edge, quad}), "");
}

}  // namespace
}  // namespace hud_gauges_test
}  // namespace gw::game
