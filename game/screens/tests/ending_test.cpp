// The ending: the credits rising over the scene, their colours and the picture of the "?" lines,
// "PRESS START" after the scroll, and the bonus menu: its rows by the save's byte 297, its cursor,
// its sounds and the relaunches it asks for.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "assets/hud_prim.hpp"
#include "assets/hud_text.hpp"
#include "audio/sfx.hpp"
#include "audio/tests/log_capture.hpp"
#include "engine/app/app.hpp"
#include "screens/ending.hpp"
#include "screens/save.hpp"
#include "screens/title.hpp"
#include "services/boot.hpp"
#include "services/courses.hpp"
#include "services/pad.hpp"
#include "services/racestate.hpp"
#include "services/settings.hpp"
#include "shell/tests/race_fixture.hpp"
#include "sim/course.hpp"
#include "sim/exe.hpp"
#include "testkit/exe_hud.hpp"
#include "testkit/tempdir.hpp"

namespace gw::game {
namespace ending_test {
namespace {

using engine::World;

const MenuTables& tables() {
  static const MenuTables t = *menu_tables_from_exe(testkit::standard_exe_file());
  return t;
}

const sim::ExeText& standard_text() {
  static const sim::ExeText text = *sim::exe_text_from_psx(testkit::standard_exe_file());
  return text;
}

const sim::CreditsTable& standard_credits() {
  static const sim::CreditsTable credits = sim::exe_credit_lines(standard_text());
  return credits;
}

const std::vector<sim::CourseRow>& standard_races() {
  static const std::vector<sim::CourseRow> races = sim::course_lists_collect(standard_text());
  return races;
}

std::string row_name(std::uint8_t id) {
  const auto row = std::ranges::find(standard_races(), id, &sim::CourseRow::id);
  return row == standard_races().end() ? std::string() : row->name;
}

struct Request {
  std::optional<std::string> course;
  std::uint8_t character = 0;
  std::uint8_t vehicle = 0;
  bool operator==(const Request&) const = default;
};

// The ending course's world: a live session, the menus with player 1's picks 3 and 7, an effects
// bank, and the recorders of the sounds and relaunches.
struct EndingRig {
  World w;
  EndingEnv env;
  sim::CreditsTable credits = standard_credits();
  std::vector<MenuSound> played;
  std::vector<Request> requests;
  bool accept = true;

  EndingRig() {
    MenuState menus;
    menus.p1_character = 3;
    menus.p1_vehicle = 7;
    w.insert_resource(std::move(menus));
    w.insert_resource(PadInput{});
    w.insert_resource(TitlePrims{});
    ending_reset(w);
    RaceRes race;
    race.source = std::make_unique<LiveRace>();
    w.insert_resource(std::move(race));
    SfxState sfx;
    sfx.bank.emplace();
    w.insert_resource(std::move(sfx));
    env.tables = &tables();
    env.races = standard_races();
    env.unlock = 3;
    env.play = [this](SfxState&, const MenuSound& sound) { played.push_back(sound); };
    env.request = [this](const std::optional<std::string>& course, std::uint8_t character,
                         std::uint8_t vehicle) {
      requests.push_back({course, character, vehicle});
      return accept;
    };
  }
  const EndingState& state() { return w.resource<EndingState>(); }
  // One frame at VBlank t with player 1 holding `held`.
  void frame(std::uint16_t held, std::uint32_t t = 100) {
    std::get<std::unique_ptr<LiveRace>>(w.resource_mut<RaceRes>().source)->session.race
        .frame_counter = t;
    w.resource_mut<PadInput>().held[0] = held;
    env.credits = &credits;
    ending_run_at(w, env);
  }
  // A press: a frame with nothing held, then one holding `button`.
  void press(std::uint16_t button) {
    frame(0);
    frame(button);
  }
  const std::vector<assets::HudPrim>& prims() { return *w.resource<TitlePrims>().prims; }
};

TEST(EndingMenu, StartOpensItTriangleClosesItAHeldStartCountsOnce) {
  EndingRig r;
  r.frame(0);
  r.frame(PAD_START);
  EXPECT_TRUE(r.state().menu_open);
  r.frame(PAD_START);
  r.frame(0);
  r.frame(PAD_START);  // START does not close it
  EXPECT_TRUE(r.state().menu_open);
  r.frame(PAD_START | PAD_TRIANGLE);
  EXPECT_FALSE(r.state().menu_open);
  r.frame(PAD_START);  // held from the previous frame
  EXPECT_FALSE(r.state().menu_open);
  EXPECT_EQ(r.played, (std::vector<MenuSound>{MENU_SOUND_CONFIRM, MENU_SOUND_CONFIRM}));
  r.press(PAD_START);
  EXPECT_TRUE(r.state().menu_open);
}

TEST(EndingMenu, TheCursorStopsAtTheFirstAndLastRows) {
  EndingRig r;
  r.press(PAD_START);
  r.played.clear();
  r.press(PAD_UP);
  EXPECT_EQ(r.state().cursor, 0);
  EXPECT_TRUE(r.played.empty());
  for (int i = 0; i < 8; ++i) r.press(PAD_DOWN);
  EXPECT_EQ(r.state().cursor, 6);
  EXPECT_EQ(r.played, std::vector<MenuSound>(6, MENU_SOUND_CURSOR));
  r.press(PAD_UP | PAD_DOWN);  // both at once: no move
  EXPECT_EQ(r.state().cursor, 6);
  EXPECT_EQ(r.played.size(), 6u);
}

TEST(EndingMenu, RowsOpenByTheSavesByte297) {
  const std::vector<std::string> names(standard_credits().entry_names.begin(),
                                       standard_credits().entry_names.end());
  struct Case {
    std::uint8_t unlock;
    std::int32_t cursor;
    std::vector<std::string> texts;
  };
  const std::string last = ending_list_last_text(tables());
  const Case cases[] = {
      {1, 0, {names[0] + " - RACE", names[1], names[2], "?", "?", "?", last}},
      {2, 4, {"?", "?", "?", names[3], names[4] + " - BATTLE", names[5], last}},
      {3, 6, {names[0], names[1], names[2], names[3], names[4], names[5], last}},
      {0, 1, {"?", "?", "?", "?", "?", "?", last}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.unlock});
    EndingState s;
    s.cursor = c.cursor;
    const std::vector<MenuLine> lines =
        ending_menu_lines(s, tables(), standard_credits(), c.unlock);
    ASSERT_EQ(lines.size(), 7u);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].text, c.texts[i]) << i;
      EXPECT_EQ(lines[i].word, i < 6 ? 0x60808080u : 0x601F1FFFu) << i;
    }
  }
  EXPECT_FALSE(last.empty());
}

// A closed entry (s = 1: the battles, rows 3..5; s = 2: the races, rows 0..2) and an entry whose
// course has no row only play the confirm sound.
TEST(EndingMenu, ChoicesThatLeadNowhereOnlyPlayTheConfirmSound) {
  struct Case {
    const char* name;
    std::uint8_t unlock;
    int row;
    bool drop_course_32;
  };
  const Case cases[] = {{"battle closed", 1, 3, false},
                        {"race closed", 2, 0, false},
                        {"course without a row", 3, 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EndingRig r;
    r.env.unlock = c.unlock;
    std::vector<sim::CourseRow> races = standard_races();
    if (c.drop_course_32)
      std::erase_if(races, [](const sim::CourseRow& row) { return row.id == 32; });
    r.env.races = races;
    r.press(PAD_START);
    for (int i = 0; i < c.row; ++i) r.press(PAD_DOWN);
    r.played.clear();
    r.press(PAD_CROSS);
    EXPECT_EQ(r.played, std::vector<MenuSound>{MENU_SOUND_CONFIRM});
    EXPECT_TRUE(r.requests.empty());
    EXPECT_FALSE(r.state().finished);
  }
}

TEST(EndingMenu, AChoiceRelaunchesIntoItsCourseMenusOrTheTitle) {
  EndingRig r;
  r.press(PAD_START);
  r.press(PAD_DOWN);  // entry 1: course 32
  testing::LogCapture log;
  r.press(PAD_CROSS);
  ASSERT_FALSE(row_name(32).empty());
  EXPECT_EQ(r.requests, (std::vector<Request>{{row_name(32), 3, 7}}));
  EXPECT_EQ(log.sink->last_formatted(),
            std::vector<std::string>{fmt::format("the end: {} -> its course menu\n", row_name(32))});
  EXPECT_TRUE(r.state().finished);
  // Input is over; the picture goes on.
  r.press(PAD_DOWN);
  r.press(PAD_CROSS);
  EXPECT_EQ(r.state().cursor, 1);
  EXPECT_EQ(r.requests.size(), 1u);

  EndingRig leave;
  leave.press(PAD_START);
  for (int i = 0; i < 6; ++i) leave.press(PAD_DOWN);
  leave.press(PAD_CROSS);
  EXPECT_EQ(leave.requests, (std::vector<Request>{{std::nullopt, 3, 7}}));
  EXPECT_TRUE(leave.state().finished);
}

// A choice made while a load still runs is dropped by the relaunch slot: the ending stays usable
// and a later choice goes through.
TEST(EndingMenu, AChoiceDroppedDuringALoadLeavesTheMenuUsable) {
  EndingRig r;
  r.accept = false;
  r.press(PAD_START);
  r.press(PAD_CROSS);
  EXPECT_EQ(r.requests.size(), 1u);
  EXPECT_FALSE(r.state().finished);
  r.press(PAD_DOWN);
  EXPECT_EQ(r.state().cursor, 1);
  r.accept = true;
  r.press(PAD_CROSS);
  EXPECT_EQ(r.requests.size(), 2u);
  EXPECT_TRUE(r.state().finished);
}

std::vector<assets::HudPrim> as_prims(const std::vector<assets::HudSprite>& sprites) {
  std::vector<assets::HudPrim> out;
  assets::hud_push_sprites(out, sprites);
  return out;
}

sim::CreditsTable lines_of(std::vector<sim::CreditLine> lines) {
  sim::CreditsTable t = standard_credits();
  t.lines = std::move(lines);
  return t;
}

TEST(EndingCredits, TenOrdinaryLinesScrollUntil860ThenPressStartFrom900) {
  std::vector<sim::CreditLine> ten;
  for (int i = 0; i < 10; ++i) ten.push_back({fmt::format("LINE {}", i), 0});
  EndingRig r;
  r.credits = lines_of(ten);
  EXPECT_EQ(ending_credits_height(r.credits), 190);
  EXPECT_EQ(ending_scroll_end(r.credits), 860);
  EXPECT_EQ(ending_press_start_from(r.credits), 900);
  const auto start = as_prims(assets::hud_text(tables().hud, "PRESS START", 256, 210, 0, 0, 4, 0x60));
  struct Case {
    std::uint32_t t;
    bool credits;
    bool press_start;
  };
  // At 800 the last line stands at y 11; from 860 on the scroll is over.
  for (const Case c : {Case{800, true, false}, Case{860, false, false}, Case{899, false, false},
                       Case{900, false, true}, Case{944, false, true}, Case{945, false, false}}) {
    SCOPED_TRACE(c.t);
    r.frame(0, c.t);
    EXPECT_EQ(r.prims().empty(), !c.credits && !c.press_start);
    if (c.press_start) {
      EXPECT_EQ(r.prims(), start);
    }
  }
  // Without lines: PRESS START from 540.
  EXPECT_EQ(ending_press_start_from(lines_of({})), 540);
  EXPECT_EQ(ending_scroll_end(lines_of({})), 480);
}

TEST(EndingCredits, LinesRiseTintedByHeightAndAreCutAboveAndBelow) {
  // Eleven kind-1 lines 27 apart: at t = 500 the first is at y -10, the last at 260.
  std::vector<sim::CreditLine> lines;
  for (int i = 0; i <= 10; ++i) lines.push_back({fmt::format("L{}", i), 1});
  lines[5].text.reset();  // a line without a text takes its room and shows nothing
  EndingRig r;
  r.credits = lines_of(lines);
  r.env.unlock = 0;
  r.frame(0, 500);
  std::vector<assets::HudSprite> want;
  for (int i = 0; i <= 9; ++i) {
    if (i == 5) continue;
    const std::int32_t y = -10 + 27 * i;
    const std::uint32_t k = y < 0 ? 0 : static_cast<std::uint32_t>(256 * y / 240);
    const auto text = assets::hud_text_tinted(tables().hud, fmt::format("L{}", i), 256, y, 1, 1, 0,
                                              0x60, (255 - k) | 48u << 8 | k << 16);
    want.insert(want.end(), text.begin(), text.end());
  }
  EXPECT_EQ(r.prims(), as_prims(want));
  // The top line is drawn black-tinted red (k = 0), line 9 at y 233 nearly blue (k 248).
  const auto top = assets::hud_text_tinted(tables().hud, "L0", 256, -10, 1, 1, 0, 0x60, 0x0030FF);
  const auto l9 = assets::hud_text_tinted(tables().hud, "L9", 256, 233, 1, 1, 0, 0x60, 0xF83007);
  EXPECT_NE(std::ranges::search(want, top).begin(), want.end());
  EXPECT_NE(std::ranges::search(want, l9).begin(), want.end());

  // Kinds 0 and 2 in their fonts and hues, see-through while the menu is open.
  EndingRig kinds;
  kinds.credits = lines_of({{"A", 0}, {"B", 2}, {"C", 7}});
  kinds.env.unlock = 0;
  kinds.press(PAD_START);
  kinds.frame(0, 0);  // tops 240, 259 (cut), 274 (cut)
  const auto a = assets::hud_text_tinted(tables().hud, "A", 256, 240, 1, 0, 0, 0x00, 0x0060FF);
  ASSERT_GE(kinds.prims().size(), a.size());
  EXPECT_EQ(std::vector<assets::HudPrim>(kinds.prims().begin(),
                                         kinds.prims().begin() + static_cast<long>(a.size())),
            as_prims(a));
  kinds.frame(0, 100);  // tops 190, 209, 224
  const auto b = assets::hud_text_tinted(tables().hud, "B", 256, 209, 1, 2, 0, 0x00,
                                         (255u - 222) << 16 | 144u << 8 | 222u);
  const auto c = assets::hud_text_tinted(tables().hud, "C", 256, 224, 1, 0, 0, 0x00,
                                         (255u - 238) << 16 | 144u << 8 | 238u);
  const auto& got = kinds.prims();
  EXPECT_NE(std::ranges::search(got, as_prims(b)).begin(), got.end());
  EXPECT_NE(std::ranges::search(got, as_prims(c)).begin(), got.end());
}

TEST(EndingCredits, WithEverythingWonTheQuestionLinesBecomeAPicture) {
  const std::vector<sim::CreditLine> lines = {{"A", 0}, {"?", 1}, {"?", 2}, {"B", 0}};
  for (const std::uint8_t unlock : {1, 3}) {
    SCOPED_TRACE(int{unlock});
    EndingRig r;
    r.credits = lines_of(lines);
    r.env.unlock = unlock;
    r.frame(0, 200);  // tops 140, 159, 186, 201
    const auto& got = r.prims();
    const auto question = assets::hud_text_tinted(tables().hud, "?", 256, 159, 1, 1, 0, 0x60,
                                                  (255u - 169) | 48u << 8 | 169u << 16);
    const bool text_shown = std::ranges::search(got, as_prims(question)).begin() != got.end();
    EXPECT_EQ(text_shown, unlock != 3);
    const auto* quad = std::get_if<assets::Quad>(&got.back());
    EXPECT_EQ(quad != nullptr, unlock == 3);
    if (quad == nullptr) continue;
    // Centred on the last "?" line: its top 186 + 6 for kind 2.
    const auto want = assets::hud_sprite(tables().item_hud, 256, 192, 28, 28, 0, 192, 128, 55, 55,
                                         0x808080, 21, 11, 0x60);
    ASSERT_TRUE(want.has_value());
    EXPECT_EQ(*quad, *want);
    EXPECT_EQ(quad->corners[0].y + quad->corners[3].y, 2 * 192);
    EXPECT_EQ(quad->uvs[0], (assets::HudUv{192, 128}));
    EXPECT_EQ(quad->tpage, 21);
  }
  // Once the credits have passed, no picture.
  EndingRig late;
  late.credits = lines_of(lines);
  late.frame(0, static_cast<std::uint32_t>(ending_scroll_end(late.credits)));
  EXPECT_TRUE(late.prims().empty());
}

TEST(EndingPicture, TheOpenMenuShowsItsPromptsAndRowsOverTheCredits) {
  EndingRig r;
  r.env.unlock = 1;
  r.press(PAD_START);
  r.frame(0, 10000);  // the credits are over
  std::vector<assets::HudSprite> want = menu_prompt_second(tables(), 256, 30, 0, false);
  const auto confirm = menu_prompt_first(tables(), 256, 210, 0, false);
  want.insert(want.end(), confirm.begin(), confirm.end());
  const auto rows = menu_list_lines(
      tables(), ending_menu_lines(r.state(), tables(), standard_credits(), 1), 0, 120, 10000);
  want.insert(want.end(), rows.begin(), rows.end());
  EXPECT_EQ(r.prims(), as_prims(want));
  // Without a live session nothing happens.
  EndingRig replay;
  replay.w.resource_mut<RaceRes>().source = ReplaySource{};
  replay.w.resource_mut<PadInput>().held[0] = PAD_START;
  replay.env.credits = &replay.credits;
  ending_run_at(replay.w, replay.env);
  EXPECT_FALSE(replay.state().menu_open);
  EXPECT_FALSE(replay.w.resource<TitlePrims>().prims.has_value());
}

// The plugin on the test game's disc: its frame runs on the ending course only, with the disc's
// tables and credits.
TEST(EndingPlugin, DrawsTheCreditsOnTheEndingCourseOnly) {
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const bool ending : {true, false}) {
    SCOPED_TRACE(ending);
    testing::in_child([ending] {
      testing::use_test_game_disc();
      const testkit::TempDir data;
      std::vector<std::string> args = {"gw-game", "--data-dir", data.path().string(), "--save",
                                       (data.path() / "save.bin").string()};
      if (ending) args.emplace_back("--ending");
      args_set_process(args);
      save_install();
      engine::App app;
      app.add_plugins(engine::default_plugins());
      boot_plugin_build(app);
      ending_plugin(app);
      app.insert_resource(PadInput{});
      app.insert_resource(MenuState{});
      app.insert_resource(TitlePrims{});
      RaceRes race;
      race.source = std::make_unique<LiveRace>();
      // The ending's camera-only ticks move frame_counter; vblank_total stays 0.
      std::get<std::unique_ptr<LiveRace>>(race.source)->session.race.frame_counter = 100;
      app.insert_resource(std::move(race));
      EXPECT_EQ(courses_current_row().id, ending ? COURSE_ENDING : COURSE_TITLE);
      app.update();
      const auto& prims = app.world().resource<TitlePrims>().prims;
      ASSERT_EQ(prims.has_value(), ending);
      if (!ending) return;
      // At VBlank 100 the first line, the disc's title line, stands at y 190.
      const auto first = assets::hud_text_tinted(tables().hud, "GEARWHIRL RACING", 256, 190, 1, 2,
                                                 0, 0x60, (255u - 202) << 16 | 144u << 8 | 202u);
      std::vector<assets::HudPrim> want;
      assets::hud_push_sprites(want, first);
      ASSERT_GE(prims->size(), want.size());
      EXPECT_TRUE(std::equal(want.begin(), want.end(), prims->begin()));
    });
  }
  GTEST_FLAG_SET(death_test_style, style);
}

}  // namespace
}  // namespace ending_test
}  // namespace gw::game
