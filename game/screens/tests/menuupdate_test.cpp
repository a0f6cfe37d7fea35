// The menus' per-frame update on an injected clock and pads: the menu clocks, the pause step, the
// menu sounds, and what a menu step asks for (relaunches, card actions, volumes, music); the
// course browser's square button; and the update's place in the menus' plugin.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/audio.hpp"
#include "audio/movie.hpp"
#include "audio/sfx.hpp"
#include "audio/tests/log_capture.hpp"
#include "engine/app/app.hpp"
#include "engine/app/time.hpp"
#include "engine/ecs/world.hpp"
#include "screens/loading.hpp"
#include "screens/menus.hpp"
#include "screens/menuupdate.hpp"
#include "screens/save.hpp"
#include "services/boot.hpp"
#include "services/courses.hpp"
#include "services/loadphase.hpp"
#include "services/pad.hpp"
#include "services/racestate.hpp"
#include "services/settings.hpp"
#include "services/tests/process_fixture.hpp"
#include "shell/tests/race_fixture.hpp"
#include "sim/course.hpp"
#include "sim/exe.hpp"
#include "testkit/exe.hpp"
#include "testkit/exe_hud.hpp"
#include "testkit/sfx_fixture.hpp"
#include "testkit/vab.hpp"

namespace gw::game {
namespace menuupdate_test {
namespace {

using engine::World;

const MenuTables& standard() {
  static const MenuTables t = *menu_tables_from_exe(testkit::standard_exe_file());
  return t;
}

// A driver on the test game's effects bank, so that played sounds take voices.
SfxState sfx_with_driver() {
  static const testkit::VabFiles bank = testkit::vab_write(testkit::sfx_bank_spec());
  static const std::vector<std::uint8_t> exe = [] {
    testkit::ExeBuilder b;
    b.standard_tables();
    return b.build();
  }();
  SfxState state = sfx_state_from_files(bank.vh, bank.vb, exe);
  EXPECT_TRUE(state.driver);
  return state;
}

std::size_t voices_started(const World& w) {
  const SfxState& sfx = w.resource<SfxState>();
  if (!sfx.driver) return 0;
  return static_cast<std::size_t>(std::ranges::count_if(
      sfx.driver->voices, [](const audio::DriverVoice& v) { return v.active; }));
}

RaceRes live_race(bool finished) {
  auto live = std::make_unique<LiveRace>();
  live->session.karts.emplace_back();
  live->session.race.countdown = 0;  // racing
  live->session.karts.front().finished = finished ? 1 : 0;
  RaceRes race;
  race.source = std::move(live);
  return race;
}

// The process-wide records the update reaches: no movie, no load, an empty relaunch slot, both
// before and after each test.
class MenuUpdate : public ::testing::Test {
 protected:
  MenuUpdate() { reset(); }
  ~MenuUpdate() override { reset(); }
  static void reset() {
    movie_pending_store(false);
    LoadPhase.store(0);
    (void)relaunch_pending_take();
  }

  // One frame of `secs` with the pads holding `p1` and `p2`.
  void frame(std::uint16_t p1 = 0, std::uint16_t p2 = 0, float secs = 1.0f / 60.0f) {
    w.resource_mut<PadInput>().held = {p1, p2};
    w.resource_mut<engine::RealTime>().delta = engine::duration_from_secs(secs);
    menus_update_at(w, env);
  }
  MenuState& menus() { return w.resource_mut<MenuState>(); }
  // The next steps the injected step returns, one per frame (then empty steps).
  void steps(std::vector<MenuStep> list) { *queued = std::move(list); }

  World w;
  MenuUpdateEnv env;
  std::shared_ptr<std::vector<MenuStep>> queued = std::make_shared<std::vector<MenuStep>>();
  std::shared_ptr<int> step_runs = std::make_shared<int>(0);
  std::shared_ptr<int> progress_runs = std::make_shared<int>(0);
  sim::ProgressResult progress;
  bool write_forced_result = true;
  bool reload_result = true;
  sim::SaveBlock reloaded;
  std::vector<sim::CourseRow> races;

  void SetUp() override {
    w.insert_resource(MenuState{});
    w.insert_resource(PadInput{});
    w.insert_resource(engine::RealTime{});
    env.course_id = 12;
    env.tables = []() -> const MenuTables& { return standard(); };
    env.step = [this](MenuState&, const MenuTables&, std::uint16_t) {
      ++*step_runs;
      if (queued->empty()) return MenuStep{};
      MenuStep next = queued->front();
      queued->erase(queued->begin());
      return next;
    };
    env.course_name = [] { return std::string("DOCK"); };
    env.races = [this] { return std::span<const sim::CourseRow>(races); };
    env.save.progress_and_write = [this] {
      ++*progress_runs;
      return progress;
    };
    env.save.write_forced = [this] { return write_forced_result; };
    env.save.reload = [this] { return reload_result; };
    env.save.unlock_all_copy = [this] { return reloaded; };
  }
};

// ---- the clocks -------------------------------------------------------------------------------

TEST_F(MenuUpdate, BothClocksCountWholeVBlanksCarryingTheFraction) {
  struct Case {
    float secs;
    std::vector<std::uint32_t> advances;
  };
  for (const Case& c : {Case{1.0f / 60.0f, {1, 1, 1, 1}}, Case{0.025f, {1, 2, 1, 2}},
                        Case{0.0f, {0, 0}}, Case{0.1f, {6, 6}}}) {
    SCOPED_TRACE(c.secs);
    w.insert_resource(MenuState{});
    for (const std::uint32_t n : c.advances) {
      const std::uint32_t menu_before = menus().menu_clock;
      const std::uint32_t script_before = menus_script_clock.load();
      frame(0, 0, c.secs);
      EXPECT_EQ(menus().menu_clock - menu_before, n);
      EXPECT_EQ(menus_script_clock.load() - script_before, n);
    }
  }
}

TEST(MenuClock, WholeVBlanksSaturateAndANumberlessFractionStartsAgain) {
  EXPECT_EQ(menus_whole_vblanks(1.99f), 1);
  EXPECT_EQ(menus_whole_vblanks(std::nanf("")), 0);
  EXPECT_EQ(menus_whole_vblanks(3.0e9f), 2147483647);
  EXPECT_EQ(menus_whole_vblanks(-3.0e9f), -2147483647 - 1);

  MenuState s;
  EXPECT_EQ(menus_clock_advance(s, std::nanf("")), 0);
  EXPECT_EQ(s.menu_clock, 0u);
  EXPECT_EQ(menus_clock_advance(s, 1.0f / 60.0f), 1);  // the clock runs on afterwards
}

TEST_F(MenuUpdate, AMovieStopsTheClocksAndOnlyRecordsThePad) {
  menus().page = menu_page(MenuPageTag::Main);
  menus().sound_requests.push_back({15, 0x1800, 96, 96});
  movie_pending_store(true);
  const std::uint32_t script_before = menus_script_clock.load();
  frame(PAD_CROSS);
  EXPECT_EQ(menus().menu_clock, 0u);
  EXPECT_EQ(menus_script_clock.load(), script_before);
  EXPECT_EQ(menus().p1_previous_pad, PAD_CROSS);
  EXPECT_EQ(menus().sound_requests.size(), 1u);
  EXPECT_EQ(*step_runs, 0);
}

TEST_F(MenuUpdate, ARelaunchUnderWayCountsTheClocksAndOnlyRecordsThePad) {
  menus().page = menu_page(MenuPageTag::Main);
  for (const std::uint8_t phase : {1, 5, 6, 8}) {
    SCOPED_TRACE(int{phase});
    LoadPhase.store(phase);
    const std::uint32_t before = menus().menu_clock;
    frame(PAD_UP);
    EXPECT_EQ(menus().menu_clock, before + 1);
    EXPECT_EQ(menus().p1_previous_pad, PAD_UP);
  }
  EXPECT_EQ(*step_runs, 0);
  LoadPhase.store(9);  // not a phase of a load
  frame();
  EXPECT_EQ(*step_runs, 1);
}

// ---- the pause step ---------------------------------------------------------------------------

TEST_F(MenuUpdate, StartHeldInALiveRaceGivesOnePause) {
  menus().p1_previous_pad = 0;
  w.insert_resource(live_race(false));
  w.insert_resource(sfx_with_driver());
  auto mixer = MixerHandle{std::make_shared<MusicChannel>(), nullptr};
  w.insert_resource(mixer);
  frame(PAD_START);
  EXPECT_EQ(menus().page, menu_page(MenuPageTag::Pause));
  EXPECT_EQ(menus().p1_previous_pad, 0xFFFF);
  EXPECT_EQ(voices_started(w), 1u);
  EXPECT_EQ(mixer.requests->try_recv(), MENU_MUSIC_PAUSE);
  EXPECT_EQ(*step_runs, 0);
  // From then on the page's step owns the pad: START still held opens nothing more.
  frame(PAD_START);
  frame(PAD_START);
  EXPECT_EQ(menus().page, menu_page(MenuPageTag::Pause));
  EXPECT_EQ(voices_started(w), 1u);
  EXPECT_FALSE(mixer.requests->try_recv().has_value());
  EXPECT_EQ(*step_runs, 2);
}

TEST_F(MenuUpdate, WithoutAPressTheRaceKeepsThePadWord) {
  w.insert_resource(live_race(false));
  frame(PAD_START | PAD_CROSS);  // held since before: p1_previous_pad starts 0xFFFF
  EXPECT_EQ(menus().page, menu_page(MenuPageTag::None));
  EXPECT_EQ(menus().p1_previous_pad, PAD_START | PAD_CROSS);
  frame(PAD_CROSS);
  EXPECT_EQ(menus().p1_previous_pad, PAD_CROSS);
  frame(PAD_START | PAD_CROSS);
  EXPECT_EQ(menus().page, menu_page(MenuPageTag::Pause));
}

TEST_F(MenuUpdate, PlayerTwosStartPausesOnlyOnASharedScreen) {
  for (const std::uint8_t split : {0, 1}) {
    SCOPED_TRACE(int{split});
    w.insert_resource(MenuState{});
    menus().p1_previous_pad = 0;
    w.insert_resource(live_race(false));
    w.insert_resource(SplitScreen{split});
    frame(0, PAD_START);
    EXPECT_EQ(menus().page,
              menu_page(split != 0 ? MenuPageTag::Pause : MenuPageTag::None));
  }
}

TEST_F(MenuUpdate, NoPauseOffARunningRaceOrOnTheTitleEndingDemoOrToolRuns) {
  struct Case {
    const char* what;
    std::uint8_t course;
    bool tool_run;
    bool demo;
    int race;  // 0 none, 1 live, 2 finished, 3 replay
  };
  for (const Case& c : {Case{"title", COURSE_TITLE, false, false, 1},
                        Case{"ending", COURSE_ENDING, false, false, 1},
                        Case{"tool run", 12, true, false, 1}, Case{"demo", 12, false, true, 1},
                        Case{"replay", 12, false, false, 3},
                        Case{"finished", 12, false, false, 2},
                        Case{"no race", 12, false, false, 0}}) {
    SCOPED_TRACE(c.what);
    w.insert_resource(MenuState{});
    menus().p1_previous_pad = 0;
    w.remove_resource<RaceRes>();
    if (c.race == 1 || c.race == 2) w.insert_resource(live_race(c.race == 2));
    if (c.race == 3) w.insert_resource(RaceRes{ReplaySource{}});
    env.course_id = c.course;
    env.tool_run = c.tool_run;
    env.demo = c.demo;
    frame(PAD_START);
    EXPECT_EQ(menus().page, menu_page(MenuPageTag::None));
    EXPECT_EQ(menus().p1_previous_pad, PAD_START);
  }
}

// ---- sounds, volumes and music ------------------------------------------------------------------

TEST_F(MenuUpdate, WaitingSoundsPlayOnTheDriverAndAreDroppedWithoutOne) {
  for (const bool driver : {false, true}) {
    SCOPED_TRACE(driver);
    w.insert_resource(driver ? sfx_with_driver() : SfxState{});
    menus().sound_requests = {{15, 0x1800, 96, 96}, {14, 6144, 64, 64}};
    steps({MenuStep{.sounds = {MENU_SOUND_CURSOR}}});
    menus().page = menu_page(MenuPageTag::Main);
    frame();
    EXPECT_TRUE(menus().sound_requests.empty());
    EXPECT_EQ(voices_started(w), driver ? 3u : 0u);
  }
  // With no page open the waiting sounds still play, and no step runs.
  w.insert_resource(sfx_with_driver());
  menus().page = menu_page(MenuPageTag::None);
  menus().sound_requests = {{36, 5000, 128, 128}};
  const int runs = *step_runs;
  frame(PAD_CROSS);
  EXPECT_EQ(voices_started(w), 1u);
  EXPECT_EQ(*step_runs, runs);
  EXPECT_EQ(menus().p1_previous_pad, PAD_CROSS);
}

TEST_F(MenuUpdate, VolumesAndTheMusicsResumeNeedTheMixer) {
  menus().page = menu_page(MenuPageTag::Sound);
  const MenuStep step{.music_resume = 1, .volumes_changed = 1, .music_level = 15, .sound_level = 0};
  steps({step});
  frame();  // no mixer: nothing to reach, nothing fails

  auto mixer = MixerHandle{std::make_shared<MusicChannel>(), mixer_shared_create(true, false)};
  w.insert_resource(mixer);
  steps({step});
  frame();
  const MenuGains gains = menu_volume_gains(standard(), 15, 0);
  EXPECT_FLOAT_EQ(mixer.shared->music_gain.load(), gains.music);
  EXPECT_FLOAT_EQ(mixer.shared->effects_gain.load(), gains.effects);
  EXPECT_EQ(mixer.requests->try_recv(), MENU_MUSIC_RESUME);

  // A handle without a music sender still takes the gains.
  w.insert_resource(MixerHandle{nullptr, mixer.shared});
  steps({MenuStep{.music_resume = 1, .volumes_changed = 1, .music_level = 12, .sound_level = 12}});
  frame();
  EXPECT_FLOAT_EQ(mixer.shared->music_gain.load(), 1.0f);
}

TEST_F(MenuUpdate, AMenuTrackIsAskedForOnlyWhenItIsNotTheOnePlaying) {
  w.insert_resource(sfx_with_driver());
  w.insert_resource(MusicDirector{});
  menus().page = menu_page(MenuPageTag::CourseSelect);
  const MenuStep ask{.menu_track_request = 1, .menu_track = 7};
  steps({ask});
  frame();
  const MusicDirector& d = w.resource<MusicDirector>();
  EXPECT_EQ(d.slots, (MusicSlots{std::nullopt, 7, std::nullopt, std::nullopt}));
  EXPECT_EQ(menus().menu_music_on, 1);
  EXPECT_EQ(menus().menu_music_track, 7);
  EXPECT_EQ(voices_started(w), 1u);

  // Playing it now: asking again does nothing; another track replaces it.
  w.resource_mut<MusicDirector>().playing = true;
  w.resource_mut<MusicDirector>().slots = {7, std::nullopt, std::nullopt, std::nullopt};
  steps({ask, MenuStep{.menu_track_request = 1, .menu_track = 9}});
  frame();
  EXPECT_EQ(w.resource<MusicDirector>().slots[0], 7);
  EXPECT_EQ(voices_started(w), 1u);
  frame();
  EXPECT_EQ(w.resource<MusicDirector>().slots,
            (MusicSlots{std::nullopt, 9, std::nullopt, std::nullopt}));
  EXPECT_EQ(menus().menu_music_track, 9);
  EXPECT_EQ(voices_started(w), 2u);
}

TEST_F(MenuUpdate, AWaitingMusicCueIsSentOnce) {
  MusicDirector d;
  d.course_cues = CourseCues{};
  d.course_cues->cues.resize(4);
  d.course_cues->cues[2] = MusicCueEntry{1, 0x40};
  w.insert_resource(std::move(d));
  menus().page = menu_page(MenuPageTag::Presentation);
  menus().music_cue_pending = true;
  menus().music_cue = 2;
  frame();
  EXPECT_FALSE(menus().music_cue_pending);
  ASSERT_TRUE(w.resource<MusicDirector>().slots[1]);
  EXPECT_EQ(*w.resource<MusicDirector>().slots[1] & MUSIC_TRACK_MASK, 0x43);
}

// ---- the memory card ----------------------------------------------------------------------------

TEST_F(MenuUpdate, ACardActionShowsItsMessageFor120VBlanks) {
  struct Case {
    std::uint8_t action;
    bool result;
    std::uint32_t text;
  };
  for (const Case& c : {Case{0, true, CARD_TEXT_SAVED_WITH}, Case{0, false, CARD_TEXT_SAVED_WITHOUT},
                        Case{1, true, CARD_TEXT_LOADED}, Case{1, false, CARD_TEXT_LOAD_FAILED}}) {
    SCOPED_TRACE(::testing::Message() << int{c.action} << " " << c.result);
    w.insert_resource(MenuState{});
    menus().page = menu_page(MenuPageTag::MemoryCard);
    menus().menu_clock = 500;
    menus().current_slot = MenuSlot{1, 2};
    menus().course_time = -5;
    write_forced_result = c.result;
    reload_result = c.result;
    reloaded.bytes.fill(0);
    reloaded.bytes[0] = 0x5A;
    steps({MenuStep{.card_action = c.action}});
    frame();
    EXPECT_EQ(menus().card_message_state, 2);
    EXPECT_EQ(menus().card_message_text, c.text);
    EXPECT_EQ(menus().card_message_until, 501u + 120u);
    const bool loaded = c.action == 1 && c.result;
    EXPECT_EQ(menus().save_copy.bytes[0] == 0x5A, loaded);
    EXPECT_EQ(menus().course_time, loaded ? sim::save_slot_time(reloaded, 1, 2) : -5);
  }
  // No action: nothing changes.
  w.insert_resource(MenuState{});
  menus().page = menu_page(MenuPageTag::MemoryCard);
  frame();
  EXPECT_EQ(menus().card_message_state, 0);
}

// ---- relaunches ---------------------------------------------------------------------------------

std::vector<std::string> tail(const std::vector<std::string>& args, std::size_t n) {
  return {args.end() - static_cast<std::ptrdiff_t>(std::min(n, args.size())), args.end()};
}

TEST_F(MenuUpdate, AReloadFromCourseSelectComesBackToTheCell) {
  menus().page = menu_page(MenuPageTag::CourseSelect);
  menus().cursor_row = 3;
  menus().cursor_col = 1;
  menus().p1_character = 7;
  menus().p1_vehicle = 12;
  steps({MenuStep{.reload = 1, .reload_movie = 22}});
  frame();
  const std::optional<RelaunchArgs> r = relaunch_pending_take();
  ASSERT_TRUE(r);
  EXPECT_EQ(tail(r->args, 6), (std::vector<std::string>{"--character", "7", "--vehicle", "12",
                                                        "--open-page", "courses:3,1"}));
  EXPECT_EQ(std::ranges::count(r->args, "--course"), 0);
  EXPECT_TRUE(r->movie_first);
  EXPECT_EQ(r->movie, 22);
  EXPECT_EQ(LoadPhase.load(), 1);
  EXPECT_EQ(*progress_runs, 0);
}

TEST_F(MenuUpdate, AReloadElsewhereRelaunchesTheCurrentCourse) {
  menus().page = menu_page(MenuPageTag::Secrets);
  steps({MenuStep{.reload = 1, .reload_movie = 4}});
  frame();
  const std::optional<RelaunchArgs> r = relaunch_pending_take();
  ASSERT_TRUE(r);
  EXPECT_EQ(tail(r->args, 8),
            (std::vector<std::string>{"--course", "DOCK", "--skip-title", "--menu", "--character",
                                      "0", "--vehicle", "0"}));
  EXPECT_EQ(r->movie, 4);
}

TEST_F(MenuUpdate, AnOpenedCourseReplacesTheChosenOneOnlyOutsideALeague) {
  sim::CourseRow opened;
  opened.id = 14;
  opened.name = "FALLS";
  races = {opened};
  struct Case {
    const char* what;
    sim::ProgressResult progress;
    bool league;
    std::optional<std::string> course;
    std::vector<std::string> want;
    bool logged;
  };
  const std::vector<Case> cases = {
      {"opened", {true, 14}, false, "DOCK", {"--course", "FALLS", "--skip-title", "--menu"}, true},
      {"opened by a leave", {true, 14}, false, std::nullopt, {"--course", "FALLS"}, true},
      {"league", {true, 14}, true, "DOCK", {"--course", "DOCK", "--skip-title", "--menu"}, false},
      {"not a race", {true, 99}, false, "DOCK", {"--course", "DOCK"}, false},
      {"nothing opened", {false, 14}, false, "DOCK", {"--course", "DOCK"}, false},
      {"leave", {false, 0}, false, std::nullopt, {}, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const testing::LogCapture log;
    progress = c.progress;
    menus().page = menu_page(MenuPageTag::CourseMenu);
    steps({MenuStep{.course = c.course, .leave = c.course ? std::uint8_t{0} : std::uint8_t{1},
                    .league = c.league ? std::uint8_t{1} : std::uint8_t{0}}});
    frame();
    const std::optional<RelaunchArgs> r = relaunch_pending_take();
    LoadPhase.store(0);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->movie_first);
    if (!c.want.empty()) {
      const auto at = std::ranges::search(r->args, c.want);
      EXPECT_FALSE(at.empty());
    } else {
      EXPECT_EQ(std::ranges::count(r->args, "--course"), 0);
    }
    EXPECT_EQ(std::ranges::count(r->args, "--league"), c.league ? 1 : 0);
    const std::vector<std::string> lines = log.sink->last_formatted();
    EXPECT_EQ(std::ranges::count(lines, "save: course FALLS opened; loading it\n"), c.logged ? 1 : 0);
  }
  EXPECT_EQ(*progress_runs, static_cast<int>(cases.size()));
}

TEST_F(MenuUpdate, TheEndingRelaunchStartsNothingElse) {
  menus().page = menu_page(MenuPageTag::Presentation);
  menus().p1_character = 3;
  steps({MenuStep{.course = "DOCK", .ending = 1}});
  frame();
  const std::optional<RelaunchArgs> r = relaunch_pending_take();
  ASSERT_TRUE(r);
  EXPECT_EQ(tail(r->args, 6), (std::vector<std::string>{"--character", "3", "--vehicle", "0",
                                                        "--ending", "--skip-title"}));
  EXPECT_EQ(*progress_runs, 0);
}

// ---- the course browser's square button ---------------------------------------------------------

// The test game's executable, parsed, with a movie given to the course of world 0 slot 1 (the
// kit's courses have none).
struct MovieCell {
  static constexpr std::uint8_t world = 0;
  static constexpr std::uint8_t slot = 1;
  static constexpr std::uint8_t movie = 17;
  sim::ExeText exe = *sim::exe_text_from_psx(testkit::standard_exe_file());
  std::vector<sim::CourseRow> races;
  std::uint8_t id = standard().course_ids.at(4 * world + slot);
  void set_movie(std::uint8_t byte) {
    exe.bytes.at(sim::COURSE_RECORDS_ADDR + 12u * id + 9 - exe.base) = byte;
  }
  MenuState on_cell(std::uint8_t slot_byte) const {
    MenuState s;
    s.page = menu_page(MenuPageTag::CourseSelect);
    s.cursor_row = world;
    s.cursor_col = slot;
    s.p1_previous_pad = 0;
    s.save_copy.bytes[6 + 32 * world + 8 * slot] = slot_byte;
    return s;
  }
  MenuEffects press(MenuState& s, std::uint16_t buttons) const {
    MenuEffects out;
    menu_course_select_input_in(s, standard(), buttons, {races, &exe}, out);
    return out;
  }
};

TEST(MenuCourseSelectSquare, ASeenMoviePlaysAgainThroughARelaunchToThisCell) {
  MovieCell cell;
  ASSERT_LT(cell.id, 128);
  MenuState s = cell.on_cell(0x81);
  EXPECT_EQ(cell.press(s, PAD_SQUARE), MenuEffects{});  // the course has no movie
  cell.set_movie(MovieCell::movie);
  ASSERT_EQ(course_movie_in(cell.exe, cell.id), MovieCell::movie);
  MenuEffects out = cell.press(s, PAD_SQUARE);
  EXPECT_EQ(out.sounds, (std::vector<MenuSound>{MENU_SOUND_CONFIRM}));
  EXPECT_EQ(out.reload, 1);
  EXPECT_EQ(out.reload_movie, cell.movie);
  EXPECT_EQ(s.cursor_row, cell.world);
  EXPECT_EQ(s.cursor_col, cell.slot);

  // Not yet seen (bit 7 clear), even when open: nothing.
  s = cell.on_cell(0x01);
  EXPECT_EQ(cell.press(s, PAD_SQUARE), MenuEffects{});
  // The cross comes first: with both pressed on a closed slot, neither happens.
  s = cell.on_cell(0x80);
  EXPECT_EQ(cell.press(s, PAD_SQUARE | PAD_CROSS), MenuEffects{});
}

// ---- the update in the menus' plugin ------------------------------------------------------------

// The menus' plugin on the test game's disc, run on a hand-moved clock: its update counts both
// clocks and carries a page's step out.
TEST(MenusPluginUpdate, TheUpdateRunsEveryFrame) {
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  testing::in_child([] {
    testing::use_test_game_disc();
    const testkit::TempDir data;
    args_set_process({"gw-game", "--data-dir", data.path().string(), "--save",
                      (data.path() / "save.bin").string()});
    save_install();
    engine::App app;
    auto now = std::make_shared<engine::Duration>(0);
    app.insert_resource(engine::TimeSource{[now] { return *now; }});
    app.add_plugins(engine::default_plugins());
    boot_plugin_build(app);
    app.add_system(engine::schedules::UPDATE, "hud_update", [](World&) {});
    menus_plugin_build(app);
    app.insert_resource(PadInput{});
    World& w = app.world();
    w.resource_mut<MenuState>().page = menu_page(MenuPageTag::Main);
    w.resource_mut<MenuState>().p1_previous_pad = 0;
    const std::uint32_t script_before = menus_script_clock.load();
    for (int frame = 0; frame < 4; ++frame) {
      *now += std::chrono::milliseconds(25);
      w.resource_mut<PadInput>().held[0] = frame == 2 ? PAD_DOWN : 0;
      app.update();
    }
    // The first frame has no delta: 1, 2 and 1 VBlanks after it.
    EXPECT_EQ(w.resource<MenuState>().menu_clock, 4u);
    EXPECT_EQ(menus_script_clock.load() - script_before, 4u);
    EXPECT_EQ(w.resource<MenuState>().cursor_row, 1);
  });
  GTEST_FLAG_SET(death_test_style, style);
}

}  // namespace
}  // namespace menuupdate_test
}  // namespace gw::game
