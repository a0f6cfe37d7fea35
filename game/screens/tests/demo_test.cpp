// The attract demo: the idle count on the title (new presses only, quiet pages only), the choice
// of the demo course and the relaunch into it, the demo's texts, and its end on START or after a
// minute of race clock.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "assets/hud.hpp"
#include "audio/tests/log_capture.hpp"
#include "screens/demo.hpp"
#include "screens/loading.hpp"
#include "screens/title.hpp"
#include "services/loadphase.hpp"
#include "services/pad.hpp"
#include "services/racestate.hpp"
#include "sim/course.hpp"
#include "sim/exe.hpp"
#include "testkit/exe_hud.hpp"

namespace gw::game {
namespace demo_test {
namespace {

using engine::World;

// Parsed at the first call and then shared by the tests through a const reference. The result is
// dereferenced unchecked, so the test executable has to parse.
const sim::ExeText& standard_text() {
  static const sim::ExeText text = *sim::exe_text_from_psx(testkit::standard_exe_file());
  return text;
}

// Built on standard_text(). The rig's demo course is the first row of this list, and its address
// stays valid because the list is static and const.
const std::vector<sim::CourseRow>& standard_races() {
  static const std::vector<sim::CourseRow> races = sim::course_lists_collect(standard_text());
  return races;
}

const assets::HudTables& standard_hud() {
  static const assets::HudTables hud = *assets::hud_tables_from_exe(testkit::standard_exe_file());
  return hud;
}

// Where the title's random stream stands when the demo is due.
constexpr std::uint32_t CURSOR = 0x8001FC4E;
// The course the test tables' stream gives from CURSOR with nothing recent and world 6 closed.
constexpr std::uint8_t FIRST_PICK = 13;

// A world with a live session on the standard executable, the menus, the pads and DemoState.
struct DemoRig {
  World w;
  std::vector<std::vector<std::string>> stored;
  // Handed out by value on each request from the watch, so a test can change blocked, recent or
  // store between two frames and the next request sees it.
  DemoWatchEnv watch;
  // One entry per relaunch asked for by the running demo: a course name leads to that course's
  // menu, nullopt to the title.
  std::vector<std::optional<std::string>> requested;
  DemoRunEnv run;
  // Counts how often the watch asks for its environment. It is asked for only when the demo is
  // due, so this shows when the full check ran.
  int env_asked = 0;

  // The store and request callbacks capture this, so a rig must stay where it was built: a copied
  // or moved one would record into the old object.
  DemoRig() {
    w.insert_resource(MenuState{});
    w.insert_resource(PadInput{});
    w.insert_resource(TitlePrims{});
    demo_reset(w);
    RaceRes race;
    auto live = std::make_unique<LiveRace>();
    live->session.world.exe = standard_text();
    live->session.race.rand_cursor = CURSOR;
    race.source = std::move(live);
    w.insert_resource(std::move(race));
    watch.races = standard_races();
    // The character option is here to be lost: the relaunch keeps the disc option but not this
    // one.
    watch.args = {"gw-game", "--disc", "t.cue", "--character", "3"};
    watch.store = [this](std::vector<std::string> args) { stored.push_back(std::move(args)); };
    run.load_hud = [] { return std::optional<assets::HudTables>(standard_hud()); };
    run.course = &standard_races().front();
    run.course_open = [](std::uint8_t) { return false; };
    run.request = [this](const std::optional<std::string>& c) { requested.push_back(c); };
  }
  // Works only while the source holds a LiveRace; with a ReplaySource std::get throws. That is why
  // the replay case calls the watch directly and not through watch_frame.
  sim::SimSession& session() {
    return std::get<std::unique_ptr<LiveRace>>(w.resource_mut<RaceRes>().source)->session;
  }
  const DemoState& demo() { return w.resource<DemoState>(); }
  // One title frame at VBlank u with player 1 holding `p1` and player 2 `p2`.
  void watch_frame(std::uint32_t u, std::uint16_t p1 = 0, std::uint16_t p2 = 0) {
    // The time is set outright, not advanced, so a test can jump from VBlank 0 to 1800 in two
    // frames. The idle count follows the difference in VBlanks, not the number of frames.
    session().race.vblank_total = u;
    // These are the buttons held now. A press is new only if the frame before did not hold it, so
    // the calls made earlier on the same rig matter.
    w.resource_mut<PadInput>().held = {p1, p2};
    demo_idle_watch_at(w, [this] {
      ++env_asked;
      return watch;
    });
  }
  // One demo frame at VBlank u.
  void run_frame(std::uint32_t u, std::uint16_t p1 = 0, std::uint16_t p2 = 0) {
    session().race.vblank_total = u;
    w.resource_mut<PadInput>().held = {p1, p2};
    demo_run_at(w, run);
  }
};

TEST(DemoIdleWatch, OnlyNewPressesOfTheWakingButtonsResetTheCount) {
  struct Case {
    const char* name;
    std::uint16_t p1_at_1000;  // held from VBlank 1000 on
    std::uint16_t p2_at_1000;
    std::int32_t idle_at_2000;
  };
  // A waking button first held at 1000 restarts the count there, so at 2000 it reads 2000 - 1000 =
  // 1000, although the button is still down. The other buttons leave it at 2000, which also shows
  // that the count runs on after the demo falls due at 1800.
  const Case cases[] = {
      {"nothing", 0, 0, 2000},
      {"cross pressed and held", PAD_CROSS, 0, 1000},
      {"player 2's up", 0, PAD_UP, 1000},
      {"circle", PAD_CIRCLE, 0, 2000},
      {"square, select and the shoulders", PAD_SQUARE | PAD_SELECT | PAD_L1 | PAD_R2, 0, 2000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DemoRig r;
    r.watch_frame(0);
    r.watch_frame(999);
    for (std::uint32_t u = 1000; u <= 2000; u += 100) r.watch_frame(u, c.p1_at_1000, c.p2_at_1000);
    EXPECT_EQ(r.demo().idle, c.idle_at_2000);
  }
  // Cross held from the first frame never resets the count: the demo comes.
  DemoRig held;
  for (std::uint32_t u = 0; u <= 1800; u += 60) held.watch_frame(u, PAD_CROSS);
  EXPECT_EQ(held.demo().idle, 1800);
  EXPECT_TRUE(held.demo().requested);
  EXPECT_EQ(held.stored.size(), 1u);
}

TEST(DemoIdleWatch, StartsAfter1800VBlanksOnTheQuietPagesOnly) {
  for (const MenuPageTag tag : {MenuPageTag::None, MenuPageTag::Main, MenuPageTag::Options,
                                MenuPageTag::Leagues, MenuPageTag::CourseSelect,
                                MenuPageTag::Sound}) {
    SCOPED_TRACE(menu_page_tag_name(tag));
    DemoRig r;
    r.w.resource_mut<MenuState>().page = menu_page(tag);
    // The first frame is at 100, so the count must run from the first frame seen: 1899 gives 1799,
    // one short, and 1900 gives exactly 1800.
    r.watch_frame(100);
    r.watch_frame(1899);
    EXPECT_TRUE(r.stored.empty());  // 1799 idle VBlanks
    r.watch_frame(1900);
    r.watch_frame(9000);
    const bool allowed = demo_page_allowed(menu_page(tag));
    // The expected pages are spelled out here, so a change to demo_page_allowed fails the test
    // instead of quietly changing what the next two checks expect.
    EXPECT_EQ(allowed, tag != MenuPageTag::CourseSelect && tag != MenuPageTag::Sound);
    EXPECT_EQ(r.stored.size(), allowed ? 1u : 0u);
    EXPECT_EQ(r.demo().requested, allowed);
  }
}

TEST(DemoIdleWatch, RelaunchesIntoTheNextCourseOfTheStreamWithTheRecentList) {
  DemoRig r;
  // Two numbers leave the third place at 0xFF. The new pick goes in front, so 5,7 becomes 13,5,7.
  r.watch.recent = demo_recent_parse("5,7");
  testing::LogCapture log;
  r.watch_frame(0);
  r.watch_frame(1800);
  ASSERT_EQ(r.stored.size(), 1u);
  const auto row = std::ranges::find(standard_races(), FIRST_PICK, &sim::CourseRow::id);
  // Stops the test here if the course is missing, since row->name is read below.
  ASSERT_NE(row, standard_races().end());
  EXPECT_EQ(r.stored[0],
            (std::vector<std::string>{"gw-game", "--disc", "t.cue", "--course", row->name,
                                      "--skip-title", "--demo", "--demo-recent",
                                      fmt::format("{},5,7", FIRST_PICK)}));
  EXPECT_EQ(log.sink->last_formatted(),
            std::vector<std::string>{fmt::format(
                "demo: idle 1800 VBlanks -> attract demo on {} (recent [{}, 5, 7])\n", row->name,
                FIRST_PICK)});
  // The title's own random stream has not moved.
  EXPECT_EQ(r.session().race.rand_cursor, CURSOR);
  // Requested once: later frames ask for nothing more.
  r.watch_frame(4000);
  EXPECT_EQ(r.stored.size(), 1u);
  // One request over three frames: none at VBlank 0, when the demo is not due, one at 1800, and
  // none at 4000, when it has already been requested.
  EXPECT_EQ(r.env_asked, 1);
}

TEST(DemoIdleWatch, ACourseNotInTheListIsReportedOnceAndNoDemoStarts) {
  DemoRig r;
  std::vector<sim::CourseRow> races = standard_races();
  std::erase_if(races, [](const sim::CourseRow& row) { return row.id == FIRST_PICK; });
  r.watch.races = races;
  testing::LogCapture log;
  // The demo falls due at 1800, and the frames at 2400, 3000 and 3600 would each repeat the
  // message if the failed choice did not also set requested.
  for (std::uint32_t u = 0; u <= 3600; u += 600) r.watch_frame(u);
  EXPECT_TRUE(r.stored.empty());
  EXPECT_TRUE(r.demo().requested);
  EXPECT_EQ(log.sink->last_formatted(),
            std::vector<std::string>{
                fmt::format("demo: course {} not in the port's list\n", FIRST_PICK)});
}

TEST(DemoIdleWatch, ARequestDroppedDuringALoadIsNotRetried) {
  DemoRig r;
  // Records the arguments and then passes them to the real relaunch slot, so the test sees both
  // the attempt and what the slot did with it. The copy is pushed before args is moved away.
  r.watch.store = [&r](std::vector<std::string> args) {
    r.stored.push_back(args);
    relaunch_pending_store(std::move(args), false, 0);
  };
  // LoadPhase is shared by the whole process, so it has to be put back to 0 before the test ends.
  LoadPhase.store(3);
  r.watch_frame(0);
  r.watch_frame(1800);
  r.watch_frame(2400);
  EXPECT_EQ(LoadPhase.load(), 3);  // dropped
  EXPECT_EQ(r.stored.size(), 1u);
  EXPECT_TRUE(r.demo().requested);
  LoadPhase.store(0);
  r.watch_frame(3000);
  EXPECT_EQ(r.stored.size(), 1u);
  // The slot is empty: the dropped request was not kept for later, and the frame at 3000 did not
  // store a new one.
  EXPECT_FALSE(relaunch_pending_take().has_value());
}

TEST(DemoIdleWatch, WaitsWhileBlockedAndWithoutALiveSession) {
  DemoRig r;
  r.watch.blocked = true;
  r.watch_frame(0);
  r.watch_frame(1800);
  r.watch_frame(2000);
  EXPECT_TRUE(r.stored.empty());
  EXPECT_FALSE(r.demo().requested);
  // Asked at 1800 and 2000 but not at 0, when nothing was due yet.
  EXPECT_EQ(r.env_asked, 2);  // the check repeats every frame
  r.watch.blocked = false;
  // The count was kept while blocked, so the first free frame, at 2001, starts the demo without
  // another 1800 VBlanks of waiting.
  r.watch_frame(2001);
  EXPECT_EQ(r.stored.size(), 1u);

  DemoRig replay;
  replay.w.resource_mut<RaceRes>().source = ReplaySource{};
  // Without a live session the watch returns before it notes a first frame, so started stays
  // false.
  demo_idle_watch_at(replay.w, [] { return DemoWatchEnv{}; });
  EXPECT_FALSE(replay.demo().started);
}

TEST(DemoBlocked, ToolRunsScriptsTheTitleShotAndNoDemo) {
  struct Case {
    std::vector<std::string> args;
    bool scripts;
    bool blocked;
  };
  const Case cases[] = {
      {{"gw-game"}, false, false},
      {{"gw-game", "--autopilot"}, false, true},
      {{"gw-game"}, true, true},
      {{"gw-game", "--title-shot", "t.png"}, false, true},
      {{"gw-game", "--no-demo"}, false, true},
      {{"gw-game", "--demo-recent", "1,2,3"}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} scripts {}", fmt::join(c.args, " "), c.scripts));
    EXPECT_EQ(demo_blocked_in(c.args, c.scripts), c.blocked);
  }
}

TEST(DemoRecent, ReadsUpToThreeNumbers) {
  struct Case {
    std::optional<std::string_view> value;
    std::array<std::uint8_t, 3> ids;
  };
  // A field that is empty, not a number or too big for a byte becomes 0xFF in its own place and
  // the later ones do not move up: "+,-1,2" keeps 2 in the third place. A leading plus is
  // accepted, a fourth number is ignored, and a written 255 reads the same as an empty place.
  const Case cases[] = {
      {std::nullopt, {0xFF, 0xFF, 0xFF}}, {"5,300,x", {5, 0xFF, 0xFF}},
      {"+1,,255", {1, 0xFF, 255}},       {"+,-1,2", {0xFF, 0xFF, 2}},
      {"7", {7, 0xFF, 0xFF}},             {"1,2,3,4", {1, 2, 3}},
      {"", {0xFF, 0xFF, 0xFF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.value_or("(none)"));
    EXPECT_EQ(demo_recent_parse(c.value).ids, c.ids);
  }
  EXPECT_EQ(demo_recent_text(demo_recent_parse("5,300,x")), "[5, 255, 255]");
}

std::vector<assets::HudPrim> as_prims(std::vector<assets::HudSprite> sprites) {
  std::vector<assets::HudPrim> out;
  assets::hud_push_sprites(out, sprites);
  return out;
}

TEST(DemoRun, ShowsDemoAndABlinkingPressStartFromVBlank32) {
  const auto demo = assets::hud_text(standard_hud(), "DEMO", 256, 30, 0, 1, 6, 0x60);
  // DEMO comes first and PRESS START after it; the comparison below depends on this order.
  auto both = demo;
  const auto start = assets::hud_text(standard_hud(), "PRESS START", 256, 210, 0, 0, 4, 0x60);
  both.insert(both.end(), start.begin(), start.end());
  struct Case {
    std::uint32_t u;
    bool press_start;
  };
  // The cases fit a cycle of 60 VBlanks with the text on for the first 45, but not before 32. So
  // 44 shows it and 45 does not, 60 starts a new cycle, and 599, at place 59 of its cycle, is
  // dark.
  for (const Case c : {Case{0, false}, Case{31, false}, Case{32, true}, Case{44, true},
                       Case{45, false}, Case{59, false}, Case{60, true}, Case{599, false}}) {
    SCOPED_TRACE(c.u);
    DemoRig r;
    r.run_frame(c.u);
    EXPECT_EQ(r.w.resource<TitlePrims>().prims, as_prims(c.press_start ? both : demo));
  }
  // Without HUD tables nothing is shown.
  DemoRig bare;
  bare.w.resource_mut<TitlePrims>().prims.emplace();
  bare.run.load_hud = [] { return std::optional<assets::HudTables>(); };
  // VBlank 40 would show both texts. The picture put in beforehand must be gone afterwards, not
  // just left as it was.
  bare.run_frame(40);
  EXPECT_FALSE(bare.w.resource<TitlePrims>().prims.has_value());
}

TEST(DemoRun, StartLeavesForTheCourseMenusWhenTheCourseIsOpenElseTheTitle) {
  for (const bool open : {false, true}) {
    SCOPED_TRACE(open);
    DemoRig r;
    r.run.course_open = [open](std::uint8_t id) {
      EXPECT_EQ(id, standard_races().front().id);
      return open;
    };
    testing::LogCapture log;
    // A frame with nothing held, so that START at 11 is a new press and only the movie can hold it
    // back.
    r.run_frame(10, 0);
    r.run.movie = true;
    r.run_frame(11, PAD_START);  // a movie holds START back
    r.run.movie = false;
    // The frame under the movie still noted START as held. Otherwise the end of the movie would
    // turn a button held all along into a press.
    r.run_frame(12, PAD_START);  // held from the previous frame: not a press
    EXPECT_TRUE(r.requested.empty());
    r.run_frame(13, 0);
    r.run_frame(14, 0, PAD_START);  // player 2's START ends it too
    ASSERT_EQ(r.requested.size(), 1u);
    EXPECT_EQ(r.requested[0],
              open ? std::optional<std::string>(standard_races().front().name) : std::nullopt);
    EXPECT_EQ(log.sink->last_formatted(),
              std::vector<std::string>{open ? "demo: START -> the course menu\n"
                                            : "demo: START -> the title\n"});
    r.run_frame(15, 0);
    // A fresh press after the demo has ended: the first request stands and no second one follows.
    r.run_frame(16, PAD_START);
    EXPECT_EQ(r.requested.size(), 1u);
  }
  // A load under way holds START back.
  DemoRig loading;
  loading.run.load_phase = 5;
  loading.run_frame(1, 0);
  loading.run_frame(2, PAD_START);
  EXPECT_TRUE(loading.requested.empty());
}

TEST(DemoRun, EndsOnceTheRaceClockPassesAMinuteOrTheRaceIsFinished) {
  struct Case {
    const char* name;
    std::int32_t countdown;  // above 0: the race has not started
    std::int32_t start_window;
    std::int32_t clock;
    bool finished;
    bool over;
  };
  // The limit is 18000 race clock units, 300 a second, and must be passed, not just reached. A
  // finished race ends the demo at any clock, while a countdown above 0 holds it even at 18001,
  // whether the countdown is above the start window (400 against 300) or inside it (100).
  const Case cases[] = {
      {"a minute", 0, 0, 18000, false, false},
      {"past a minute", 0, 0, 18001, false, true},
      {"finished early", 0, 0, 5000, true, true},
      {"the intro", 400, 300, 18001, false, false},
      {"the start", 100, 300, 18001, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DemoRig r;
    sim::SimSession& s = r.session();
    // The rig sets up no karts, so one is made before player() is used below.
    s.karts.resize(1);
    s.race.countdown = c.countdown;
    s.race.start_window = c.start_window;
    s.race.race_clock = c.clock;
    s.race.laps = 10;
    s.player().finished = c.finished ? 1 : 0;
    testing::LogCapture log;
    r.run_frame(500);
    // A second frame with the same state: a demo that is over must ask for the title once, not on
    // every frame.
    r.run_frame(501);
    EXPECT_EQ(r.requested, c.over ? std::vector<std::optional<std::string>>{std::nullopt}
                                   : std::vector<std::optional<std::string>>{});
    if (c.over) {
      EXPECT_EQ(log.sink->last_formatted(),
                std::vector<std::string>{
                    fmt::format("demo: over (race clock {}) -> the title\n", c.clock)});
    }
  }
}

}  // namespace
}  // namespace demo_test
}  // namespace gw::game
