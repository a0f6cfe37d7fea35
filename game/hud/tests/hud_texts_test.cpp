// The race texts, the results panel and the stats panel, compared as sprite lists built from the
// text layout at the places and in the fonts and palettes each line is shown in.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "assets/hud_numbers.hpp"
#include "hud/hud.hpp"
#include "hud/tests/hud_fixture.hpp"
#include "testkit/exe_hud.hpp"

namespace gw::game {
namespace hud_texts_test {
namespace {

using hud_fixture::cat;
using hud_fixture::tables;

using assets::HudSprite;
using Sprites = std::vector<HudSprite>;

// Builds the expected sprites of one line through the same layout function for the whole file. The
// last argument is fixed at 0x60, so the cases differ only in text, place, alignment, font and
// palette.
Sprites text(std::string_view s, std::int32_t x, std::int32_t y, std::uint8_t align,
             std::uint8_t font, std::uint8_t palette) {
  return assets::hud_text(tables(), s, x, y, align, font, palette, 0x60);
}

// Measures a line in font 0, the font `labelled` draws its values in. The position is irrelevant
// because only the width is kept. Palette 4 is passed even for values drawn in palette 7, so this
// relies on the palette not changing the width.
std::int32_t width(std::string_view s) {
  return assets::hud_text_alt(tables(), s, 0, 0, 0, 0, 4, 0x60).width;
}

// The race badge at its fixed place, (256, 32). Blend 0 is the semi-transparent form and 0x60 the
// normal one.
Sprites badge(std::uint8_t place, std::uint8_t blend) {
  Sprites out;
  assets::hud_place_badge_at(tables(), place, 256, 32, blend, out);
  return out;
}

// The badge as the two panels draw it. The position is the panel's own (x, y), and there is no
// blend to choose.
Sprites panel_badge(std::uint8_t place, std::int32_t x, std::int32_t y) {
  Sprites out;
  assets::hud_place_badge(place, x, y, tables(), out);
  return out;
}

// Label and count share the anchor x = 48 but use different alignments and fonts, and the count
// sits one unit higher. The label comes first because the sprite order is compared too.
Sprites lap_counter(std::string_view counter) {
  return cat({text(tables().msg_b0200, 48, 210, 4, 2, 5), text(counter, 48, 209, 1, 0, 4)});
}

// A value centred on (x, y) with its label right-aligned 8 units left of it.
Sprites labelled(std::string_view value, std::uint8_t palette, std::string_view label,
                 std::int32_t x, std::int32_t y) {
  // The label is placed from the measured value, so it moves as the value grows. A value 40 wide
  // at x = 256 puts the label's right edge at 256 - 20 - 8 = 228. The halving truncates for odd
  // widths.
  return cat({text(value, x, y, 0, 0, palette), text(label, x - width(value) / 2 - 8, y, 8, 2, 5)});
}

// A running race in second place. `lap` counts from 0, so lap 0 of 3 is shown as "1/3". Times are
// in 1/300 s: 19626 / 300 = 65.42 s, or 1:05.42. Negative timers are passed as wrapped unsigned
// values.
PlayerHud racing(std::uint32_t timer, std::uint32_t length) {
  return {.msg_timer = timer, .msg_length = length, .race_clock = 19626, .race_mode = 1,
          .lap = 0, .laps = 3, .place = 2};
}

// The leader's total is 1626 units lower, which gives the gap "+0:05.42". Place 3 differs on
// purpose from the place 2 of `racing`, so a case can tell which of the two a line was taken from.
assets::LapSummary summary() {
  return {.best_lap = 6000, .total = 19626, .leader_total = 18000, .plus = 4, .minus = 1,
          .place = 3, .state = 0};
}

TEST(HudRaceTexts, MessagesIntroLapsAndClock) {
  const auto& t = tables();
  // The running clock shows tenths only, while the panels show hundredths of the same 19626. It is
  // expected with timer 0 and not during a message, the intro or a negative timer.
  const Sprites clock = text("1:05.4", 256, 210, 0, 0, 4);
  // Each case fills a default `PlayerHud`. With length 200, timer 300 expects the intro and 140,
  // 110 and 100 expect message states. Timer 0 gives the lap display if the length is not zero.
  const struct {
    const char* name;
    std::function<void(PlayerHud&)> set;
    Sprites want;
  } cases[] = {
      {"no message and no length: only the clock", [](PlayerHud& h) { h = racing(0, 0); }, clock},
      {"no message: badge, lap counter, clock", [](PlayerHud& h) { h = racing(0, 300); },
       cat({badge(2, 0x60), lap_counter("1/3"), clock})},
      {"the first lap's badge is semi-transparent when asked",
       [](PlayerHud& h) { h = racing(0, 300), h.badge_semi = 1; },
       cat({badge(2, 0), lap_counter("1/3"), clock})},
      {"lap 2 of 3 counts 3/3", [](PlayerHud& h) { h = racing(0, 300), h.lap = 2, h.badge_semi = 1; },
       cat({badge(2, 0x60), lap_counter("3/3"), clock})},
      {"a clock below zero shows zero",
       [](PlayerHud& h) { h = racing(0, 0), h.race_clock = static_cast<std::uint32_t>(-50); },
       text("0:00.0", 256, 210, 0, 0, 4)},
      {"message at 140", [](PlayerHud& h) { h = racing(140, 200); },
       text(t.msg_b057c, 256, 210, 0, 1, 7)},
      {"message at 100 blinks off", [](PlayerHud& h) { h = racing(100, 200); }, {}},
      {"message at 110 blinks on", [](PlayerHud& h) { h = racing(110, 200); },
       text(t.msg_b0340, 256, 210, 0, 1, 6)},
      {"the blinking message outside the race mode",
       [](PlayerHud& h) { h = racing(110, 200), h.race_mode = 3; },
       text(t.msg_b0340, 256, 210, 0, 1, 6)},
      {"the cross panel with the message",
       [](PlayerHud& h) { h = racing(140, 200), h.cross_on = 1, h.cross_value = 7, h.cross_dir = 2; },
       cat({text(t.msg_b057c, 256, 210, 0, 1, 7),
            assets::hud_cross_panel(t, {.value = 7, .selected = 2, .pulse = 0}, 60)})},
      {"a negative timer: no blink (truncated remainder), the lap display",
       [](PlayerHud& h) { h = racing(static_cast<std::uint32_t>(-20), 200); },
       cat({badge(2, 0x60), lap_counter("1/3")})},
      {"intro of 3 laps", [](PlayerHud& h) { h = racing(300, 200); },
       text("3 LAPS", 256, 210, 0, 1, 5)},
      {"intro of 12 laps with the name", [](PlayerHud& h) {
         // The name is looked up by index in `names` and gets its own line at y = 30, above the
         // lap count, which stays at y = 210.
         h = racing(300, 200), h.laps = 12, h.intro_name_on = 1, h.intro_name = 1; },
       cat({text(fmt::format("{} {}", t.msg_b031c, t.names[1]), 256, 30, 0, 1, 7),
            text("12 LAPS", 256, 210, 0, 1, 5)})},
      {"intro of one lap", [](PlayerHud& h) { h = racing(300, 200), h.laps = 1; },
       text(t.msg_b0450, 256, 210, 0, 1, 5)},
      {"a name past the list is empty", [](PlayerHud& h) {
         // Index 200 must not read outside `names`. The name becomes an empty string, but its line
         // is still drawn, with the space that separates it from the text before it.
         h = racing(300, 200), h.laps = 1, h.intro_name_on = 1, h.intro_name = 200; },
       cat({text(t.msg_b031c + " ", 256, 30, 0, 1, 7), text(t.msg_b0450, 256, 210, 0, 1, 5)})},
      {"no intro outside the race mode", [](PlayerHud& h) { h = racing(300, 200), h.race_mode = 3; },
       {}},
      {"finished without a summary: nothing, not even the clock",
       [](PlayerHud& h) { h = racing(0, 300), h.finished = 1; }, {}},
      {"finished: the results panel and no clock", [](PlayerHud& h) {
         // The expected list comes from `hud_results_panel` itself, so this checks only that the
         // call is passed on with (256, 120) and not compact. The panel's contents are checked in
         // the next test.
         h = racing(0, 300), h.finished = 1, h.summary = summary(); },
       hud_results_panel(t, racing(0, 300), summary(), 256, 120, false)},
  };
  // ASSERT ends the test here, so a different format text gives one clear failure instead of a
  // mismatch in each lap intro case.
  ASSERT_EQ(t.msg_b0454, "%i LAPS");  // the kit's laps text the cases above rely on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PlayerHud hud;
    c.set(hud);
    // The vectors are compared element by element, so a wrong drawing order fails as well as a
    // wrong sprite. An empty `want` means that nothing may be drawn.
    EXPECT_EQ(hud_race_texts(t, hud), c.want);
  }
}

TEST(HudResultsPanel, LinesBadgeBannerAndNotice) {
  const auto& t = tables();
  // `lap` equal to `laps` makes the race complete, which the total time needs. With lap 0 the
  // second line is a plain message instead.
  PlayerHud complete = racing(0, 300);
  complete.lap = 3;
  // Joins the three lines in drawing order, 17 units apart from y = 120. Only the best lap and the
  // second line vary by case; the third is always "+4 -1" here, since the callers pass an
  // unchanged `summary()`.
  const auto lines = [&](const assets::LapSummary& l, const Sprites& best, const Sprites& second) {
    return cat({best, second, labelled(fmt::format("+{} -{}", l.plus, l.minus), 4, t.msg_b0228,
                                       256, 154)});
  };
  const Sprites best = labelled("0:20.00", 4, t.msg_b0354, 256, 120);
  // The gap starts 8 units right of the centred total, mirroring the label on the left: 19626 -
  // 18000 = 1626 units, or 5.42 s.
  const Sprites total = cat({labelled("1:05.42", 4, t.msg_b0214, 256, 137),
                             text("+0:05.42", 256 + width("1:05.42") / 2 + 8, 137, 2, 2, 7)});
  // The badge stays 2 even where the summary's place is 1, as it follows the `PlayerHud`. The
  // banner repeats every 60 units and shows below 45: 61 counts as 1 and is shown, -10 counts as
  // 50 and is hidden. For the winner the name follows the text; otherwise it comes first.
  const struct {
    const char* name;
    PlayerHud hud;
    std::function<void(assets::LapSummary&)> set;
    bool compact;
    Sprites want;
  } cases[] = {
      {"third place is 5.42 behind", complete, [](auto&) {}, true,
       cat({lines(summary(), best, total), panel_badge(2, 256, 120)})},
      {"the winner shows no gap", complete, [](auto& l) { l.place = 1; }, true,
       cat({lines(summary(), best, labelled("1:05.42", 4, t.msg_b0214, 256, 137)),
            panel_badge(2, 256, 120)})},
      {"best lap 0 has no label", complete, [](auto& l) { l.best_lap = 0; }, true,
       cat({lines(summary(), text(t.msg_b0210, 256, 120, 0, 0, 4), total),
            panel_badge(2, 256, 120)})},
      {"the highlight", complete, [](auto& l) { l.highlight = 1; }, true,
       cat({lines(summary(), labelled("0:20.00", 7, t.msg_b0354, 256, 120), total),
            panel_badge(2, 256, 120)})},
      {"the highlight blinks off", complete, [](auto& l) { l.highlight = 1, l.blink_word = 0x10; },
       true, cat({lines(summary(), best, total), panel_badge(2, 256, 120)})},
      {"race not complete", racing(0, 300), [](auto&) {}, true,
       cat({lines(summary(), best, text(t.msg_b0218, 256, 137, 0, 0, 4)),
            panel_badge(2, 256, 120)})},
      {"banner timer -10 counts as 50: hidden", complete,
       [](auto& l) { l.banner_name = 0, l.banner_timer = -10; }, false,
       cat({lines(summary(), best, total), panel_badge(2, 256, 120)})},
      {"banner timer 44: shown", complete, [](auto& l) { l.banner_name = 0, l.banner_timer = 44; },
       false,
       cat({lines(summary(), best, total), panel_badge(2, 256, 120),
            text(fmt::format("{} {}", t.names[0], t.msg_b0238), 256, 30, 0, 0, 6)})},
      {"banner timer 45: hidden", complete, [](auto& l) { l.banner_name = 0, l.banner_timer = 45; },
       false, cat({lines(summary(), best, total), panel_badge(2, 256, 120)})},
      {"the winner's banner", complete,
       [](auto& l) { l.place = 1, l.banner_name = 2, l.banner_timer = 61; }, false,
       cat({lines(summary(), best, labelled("1:05.42", 4, t.msg_b0214, 256, 137)),
            panel_badge(2, 256, 120),
            text(fmt::format("{} {}", t.msg_b0234, t.names[2]), 256, 30, 0, 0, 6)})},
      {"the notice blinks with its timer", complete,
       [](auto& l) { l.state = 1, l.notice_timer = -16; }, false,
       cat({lines(summary(), best, total), panel_badge(2, 256, 120),
            text(t.msg_b0284, 256, 210, 0, 0, 4)})},
      {"the notice off", complete, [](auto& l) { l.state = 1, l.notice_timer = -15; }, false,
       cat({lines(summary(), best, total), panel_badge(2, 256, 120)})},
      {"compact leaves out banner and notice", complete,
       [](auto& l) { l.state = 1, l.banner_name = 0; }, true,
       cat({lines(summary(), best, total), panel_badge(2, 256, 120)})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh summary for each case keeps one case's changes out of the next.
    auto l = summary();
    c.set(l);
    EXPECT_EQ(hud_results_panel(t, c.hud, l, 256, 120, c.compact), c.want);
  }
}

TEST(HudStatsPanel, PhasesBadgeAndTimeLine) {
  const auto& t = tables();
  // Badge place 4 and race place 2 differ, so the cases show that the badge uses the first and the
  // winner test the second. The record time is lower than the time, so the line is unlit until a
  // case makes them equal.
  const RacePanel base{.valid = 1, .time = 19626, .record_time = 18000, .gain = 3, .loss = 2,
                       .score = -7, .count_b = 9, .badge_place = 4, .place = 2};
  // The time line lies 17 units below the panel's y of 60. The text for a missing time sits one
  // unit lower, at 78.
  const Sprites time_line = labelled("1:05.42", 4, t.msg_b0264, 256, 77);
  const Sprites phase0 = labelled("+3 -2", 4, t.msg_b021c, 256, 60);
  // The first line changes every 60 units of `time_flags` and starts over at 180. -5 still gives
  // phase 0. A time of 180000 means no time, and its text appears even with the flag set and place
  // 2, where an ordinary time is left out.
  const struct {
    const char* name;
    std::function<void(RacePanel&)> set;
    std::uint8_t flag;
    Sprites want;
  } cases[] = {
      {"59: phase 0", [](auto& p) { p.time_flags = 59; }, 0,
       cat({phase0, panel_badge(4, 256, 60), time_line})},
      {"60: phase 1", [](auto& p) { p.time_flags = 60; }, 0,
       cat({labelled("-7", 4, t.msg_b05bc, 256, 60), panel_badge(4, 256, 60), time_line})},
      {"120: phase 2", [](auto& p) { p.time_flags = 120; }, 0,
       cat({labelled("9", 4, t.msg_b05b8, 256, 60), panel_badge(4, 256, 60), time_line})},
      {"180: phase 0 again", [](auto& p) { p.time_flags = 180; }, 0,
       cat({phase0, panel_badge(4, 256, 60), time_line})},
      {"-5: phase 0", [](auto& p) { p.time_flags = -5; }, 0,
       cat({phase0, panel_badge(4, 256, 60), time_line})},
      {"no time", [](auto& p) { p.time = 180000; }, 1,
       cat({phase0, panel_badge(4, 256, 60), text(t.msg_b0258, 256, 78, 0, 0, 4)})},
      {"with the flag only the winner shows a time", [](auto&) {}, 1,
       cat({phase0, panel_badge(4, 256, 60)})},
      {"the winner's record time is lit",
       [](auto& p) { p.place = 1, p.record_time = p.time; }, 1,
       cat({phase0, panel_badge(4, 256, 60), labelled("1:05.42", 7, t.msg_b0264, 256, 77)})},
      {"the lit record time blinks",
       [](auto& p) { p.place = 1, p.record_time = p.time, p.time_flags = 16; }, 1,
       cat({phase0, panel_badge(4, 256, 60), time_line})},
      {"mode flags keep the record time unlit",
       [](auto& p) { p.place = 1, p.record_time = p.time, p.mode_flags = 1; }, 1,
       cat({phase0, panel_badge(4, 256, 60), time_line})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // `base` is copied before `set` changes it, so each case lists only what differs from it.
    auto p = base;
    c.set(p);
    EXPECT_EQ(hud_stats_panel(t, p, 256, 60, c.flag), c.want);
  }
}

}  // namespace
}  // namespace hud_texts_test
}  // namespace gw::game
