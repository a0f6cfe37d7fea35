// Start-up: the disc step, the rate, the window and the application assembled from its tables.
#include "shell/main.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/fault.hpp"
#include "base/files.hpp"
#include "disc/check.hpp"
#include "engine/app/time.hpp"
#include "engine/ecs/schedule_labels.hpp"
#include "screens/menus.hpp"
#include "screens/save.hpp"
#include "services/boot.hpp"
#include "services/courses.hpp"
#include "services/tests/process_fixture.hpp"
#include "shell/tests/game_disc_fixture.hpp"
#include "shell/tests/race_fixture.hpp"
#include "testkit/course_fixture.hpp"
#include "testkit/disc.hpp"
#include "testkit/picker_discs.hpp"
#include "testkit/tempdir.hpp"

namespace gw::game {
namespace main_test {
namespace {

namespace fs = std::filesystem;
using engine::App;
using engine::World;

// Every case starts from the full default map, so a test names just the values it changes. When a
// key is given twice the later value wins, and a key the defaults lack is added.
Settings with(std::vector<std::pair<std::string, std::string>> values) {
  Settings s = settings_default_map();
  for (auto& [key, value] : values) s.values[key] = std::move(value);
  return s;
}

TEST(PluginTable, HoldsThePluginsInTheirOrder) {
  std::vector<std::string_view> names;
  for (const PluginRow& row : plugin_table()) names.push_back(row.name);
  const std::vector<std::string_view> want = {
      "BootPlugin",      "ObjectsPlugin",  "EyesPlugin",    "FpsPlugin",      "PacingPlugin",
      "HudPlugin",       "LightingPlugin", "AnimTexPlugin", "EffectsPlugin",  "MoversPlugin",
      "ScenePushPlugin", "PartsPlugin",    "KartsPlugin",   "AudioOutPlugin", "SfxPlugin",
      "MenusPlugin",     "TitlePlugin",    "DemoPlugin",    "EndingPlugin",   "MoviePlugin",
      "LoadingPlugin",   "rumble_plugin"};
  EXPECT_EQ(names, want);
  // Names alone would not show that a row calls the right builder. The first row is compared by
  // function too, because the recording table below puts the same real builder at index 0.
  EXPECT_EQ(plugin_table()[0].build, boot_plugin_build);
}

// Recording stand-ins for the table: plugin I notes "pI" when built and registers a start-up
// function that notes "rI" each time it runs.
std::vector<std::string>& log() {
  // One list is shared by all the recorders and outlives each test, so a test clears it before
  // every phase it wants to compare.
  static std::vector<std::string> l;
  return l;
}
// The index is a template argument, so each number gives a separate plain function that needs no
// captured state and can stand in a list of start-up functions.
template <std::size_t I>
void recorded_reset(World&) {
  log().push_back(fmt::format("r{}", I));
}
template <std::size_t I>
void recorded_plugin(App& app) {
  // Index 0 also runs the real boot plugin, before its recorder registers anything, so boot
  // start-up is part of the build while the other rows only record.
  if constexpr (I == 0) boot_plugin_build(app);
  // The note is written before the registration because boot_register runs the function at once.
  // Plugin 2 therefore leaves "p2" and then "r2"; the other way round the log would read "r2",
  // "p2".
  log().push_back(fmt::format("p{}", I));
  boot_register(app, recorded_reset<I>);
}
template <std::size_t... Is>
std::array<PluginRow, PLUGIN_COUNT> recording_table(std::index_sequence<Is...>) {
  // The pack expands to one row for each index, so the sequence must have PLUGIN_COUNT entries. A
  // shorter one would leave value-initialised rows at the end, and a longer one would not compile.
  std::array<PluginRow, PLUGIN_COUNT> rows = {PluginRow{"", recorded_plugin<Is>}...};
  rows[15].build = nullptr;  // a plugin whose module has not landed keeps its place
  return rows;
}

TEST(AppBuild, AddsPluginsInTableOrderAndRegistersTheirStartUpFunctions) {
  log().clear();
  // The present hook is read by swapping in null and putting the returned one straight back. It
  // and the terminate handler are kept here and restored after app_build, so that later tests in
  // this process run with the handlers they had.
  const auto previous_fatal = base::set_fatal_hook(nullptr);
  base::set_fatal_hook(previous_fatal);
  const auto previous_terminate = std::get_terminate();

  // The race set-up registered right after the boot list starts the run from the test disc.
  testing::use_test_game_disc();
  (void)testing::process_data_dir();
  App app;
  const auto table = recording_table(std::make_index_sequence<PLUGIN_COUNT>{});
  // 640x480 differs from the default 1600x900, so the size checks below show that this setting
  // reached the window.
  const Settings settings = with({{"resolution", "640x480"}});
  // The rate is handed over as an argument and not read from the settings here: 30 must come out
  // as a timestep of 1/30 second.
  app_build(app, settings, 30, table);
  base::set_fatal_hook(previous_fatal);
  std::set_terminate(previous_terminate);

  std::vector<std::string> want;
  std::vector<StartupFn> resets;
  for (std::size_t i = 0; i < PLUGIN_COUNT; ++i) {
    // Row 15 has no build function, so neither "p15" nor "r15" may appear. The rows after it keep
    // their own numbers, and the log goes from "r14" to "p16".
    if (i == 15) continue;
    want.push_back(fmt::format("p{}", i));
    want.push_back(fmt::format("r{}", i));  // run at once, while its plugin builds
  }
  EXPECT_EQ(log(), want);

  World& w = app.world();
  log().clear();
  // The registered functions are run a second time by hand, now without any plugin being built.
  // The log must hold the "r" notes alone, in the order of registration. Functions in the list
  // that are not recorders, such as the race set-up, add nothing to it.
  for (const StartupFn fn : w.resource<Resets>().functions) fn(w);
  ::unsetenv("GWR_DISC");
  want.clear();
  for (std::size_t i = 0; i < PLUGIN_COUNT; ++i)
    if (i != 15) want.push_back(fmt::format("r{}", i));
  EXPECT_EQ(log(), want);

  EXPECT_EQ(w.resource<Settings>(), settings);
  EXPECT_EQ(w.resource<engine::FixedTime>().timestep, engine::duration_from_secs(1.0 / 30.0));
  const auto& window = w.resource<engine::WindowSettings>();
  EXPECT_EQ(window.title, "Gearwhirl Racing");
  EXPECT_EQ(window.width, 640);
  EXPECT_EQ(window.height, 480);
  // No recorder makes this schedule, so it has to come from app_build or from the real boot plugin
  // at index 0.
  EXPECT_TRUE(w.has_schedule(BOOT_SCHEDULE));
}

// The race application as the program builds it: every schedule's order is printed, and the
// orders the program's tables give hold in it. Building the orders also checks, as the program
// does, that no system is ordered against a label that names nothing.
TEST(AppBuildDeathTest, TheRaceAppsSystemOrderKeepsItsOrders) {
  testing::in_child([] {
    testing::use_test_game_disc();
    args_set_process(
        testing::run_args({"--skip-title", "--course", std::to_string(testkit::RACE_COURSE_ID)}));
    engine::schedule_labels_require_known(true);  // as the program does
    App app;
    save_install();
    app_build(app, settings_get(), 60, plugin_table());
    World& w = app.world();
    // The labels of a frame are extended by start-up, fixed update, boot and shutdown, so that
    // those orders are built and printed as well. A label listed twice would only overwrite its
    // own entry in the map.
    std::vector<std::string> labels = app.frame_order();
    for (const char* more : {engine::schedules::STARTUP, engine::schedules::FIXED_UPDATE,
                             BOOT_SCHEDULE, engine::schedules::SHUTDOWN})
      labels.emplace_back(more);
    std::map<std::string, std::vector<std::string>> orders;
    for (const std::string& label : labels) {
      // A failed ASSERT returns from the lambda, so the order of a schedule that does not exist is
      // not asked for.
      ASSERT_TRUE(w.has_schedule(label)) << label;
      orders[label] = w.schedule(label).run_order();
      fmt::print("{}: {}\n", label, fmt::join(orders[label], ", "));
    }
    // The printed orders are flushed before the checks, so they can be read even if the process
    // ends without flushing its streams.
    std::fflush(stdout);

    // Gives the position of a system in a schedule's run order. A name that is not there gives the
    // length of the list, which is why callers compare the result with the size. A schedule
    // missing from the map gives an empty list and position 0, which fails that comparison too.
    const auto at = [&](const std::string& schedule, std::string_view name) {
      const std::vector<std::string>& order = orders[schedule];
      return static_cast<std::size_t>(std::ranges::find(order, name) - order.begin());
    };
    namespace sched = engine::schedules;
    // A pair asks only that the first system stands somewhere before the second; others may run
    // between them.
    const struct {
      const char* schedule;
      const char* first;
      const char* then;
    } pairs[] = {
        {sched::FIXED_UPDATE, "race_tick_driver", "ghost_step"},
        {sched::FIXED_UPDATE, "race_tick_driver", "capture_step"},
        {sched::FIXED_UPDATE, "capture_step", "karts_spawn"},
        {sched::UPDATE, "chase_cameras_follow", "sky_follow_cameras"},
        {sched::UPDATE, "sky_follow_cameras", "shot_request_run"},
        {sched::UPDATE, "track_objects_visibility", "shot_request_run"},
        {sched::POST_UPDATE, "view_viewports_update", "propagate_transforms"},
        {sched::POST_UPDATE, "view_viewports_update", "propagate_visibility"},
        {sched::POST_UPDATE, "border_bars_update", "propagate_transforms"},
        {sched::POST_UPDATE, "border_bars_update", "propagate_visibility"},
        {sched::RUN_FIXED_MAIN_LOOP, "run_fixed_main_loop", "lookahead_show"},
        {sched::PRE_UPDATE, "platform::pump_events", "input_sample"},
    };
    for (const auto& p : pairs) {
      SCOPED_TRACE(fmt::format("{}: {} before {}", p.schedule, p.first, p.then));
      const std::size_t first = at(p.schedule, p.first);
      const std::size_t then = at(p.schedule, p.then);
      // Both names must be found before their positions are compared. In a list of five, a first
      // system at 2 and a missing second one at 5 would otherwise pass as 2 < 5.
      ASSERT_LT(first, orders[p.schedule].size());
      ASSERT_LT(then, orders[p.schedule].size());
      EXPECT_LT(first, then);
    }
    // Main's own systems all stand in their schedules.
    for (const SystemRow& row : main_systems_table())
      EXPECT_LT(at(std::string(row.schedule), row.name), orders[std::string(row.schedule)].size())
          << row.name;
  });
}

// The assembled application's start is the menus' start-up, which opens the current course in
// the save and writes it: a first start leaves save.bin in the data folder; a tool run none.
TEST(AppBuildDeathTest, TheStartWritesTheSaveExceptInAToolRun) {
  // A fresh process: the save store and the data folder are chosen once per process.
  const std::string style = GTEST_FLAG_GET(death_test_style);
  // With this style gtest starts the test binary anew for the child, where a plain fork would
  // inherit whatever earlier tests had already chosen. The flag holds for the whole process, so
  // the old style is put back after the loop.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const bool tool : {false, true}) {
    SCOPED_TRACE(tool);
    testing::in_child([tool] {
      testing::use_test_game_disc();
      // The folder is new for each child, so a save.bin found in it can only come from this start.
      // It is declared before the App and so outlives it: locals are destroyed in reverse order.
      const testkit::TempDir data;
      std::vector<std::string> args = {"gw-game", "--data-dir", data.path().string(),
                                       "--skip-title", "--course",
                                       std::to_string(testkit::RACE_COURSE_ID)};
      args.insert(args.end(), {"--save", (data.path() / "save.bin").string()});
      // The --shot option is the one difference between the two runs, so it alone decides whether
      // the save is written.
      if (tool) args.insert(args.end(), {"--shot", (data.path() / "s.png").string()});
      // The list names the data folder and the save file, both of which are chosen once, so it is
      // set before save_install and app_build.
      args_set_process(args);
      save_install();
      App app;
      app_build(app, settings_get(), 60, plugin_table());
      EXPECT_TRUE(app.world().has_resource<MenuState>());
      // The save exists after the ordinary start and is absent after the tool run. The menu state
      // is expected in both, so the missing file does not mean that the menus failed to start.
      EXPECT_EQ(fs::exists(data.path() / "save.bin"), !tool);
    });
  }
  GTEST_FLAG_SET(death_test_style, style);
}

TEST(WindowConfig, ReadsTheSettingsAsTheTableSays) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> values;
    bool fullscreen, vsync, pipelined;
    int width, height;
  };
  // Each row changes at most one setting, so every other column shows its default. A word that
  // cannot be read leaves the default in force: "maybe" keeps fullscreen off but vsync on.
  // Pipelined rendering needs exactly "normal", in lower case.
  const Case cases[] = {
      {"defaults", {}, false, true, false, 1600, 900},
      {"fullscreen yes", {{"fullscreen", "yes"}}, true, true, false, 1600, 900},
      {"fullscreen unreadable: windowed", {{"fullscreen", "maybe"}}, false, true, false, 1600, 900},
      {"vsync maybe stays on", {{"vsync", "maybe"}}, false, true, false, 1600, 900},
      {"vsync off", {{"vsync", "off"}}, false, false, false, 1600, 900},
      {"render_latency normal", {{"render_latency", "normal"}}, false, true, true, 1600, 900},
      {"render_latency Normal is not normal",
       {{"render_latency", "Normal"}},
       false,
       true,
       false,
       1600,
       900},
      {"faithful view", {{"faithful_view", "true"}}, false, true, false, 1280, 960},
      {"resolution", {{"resolution", "800x600"}}, false, true, false, 800, 600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const engine::WindowSettings w = window_config(with(c.values));
    EXPECT_EQ(w.title, "Gearwhirl Racing");
    EXPECT_EQ(w.fullscreen, c.fullscreen);
    EXPECT_EQ(w.vsync, c.vsync);
    EXPECT_EQ(w.pipelined_rendering, c.pipelined);
    EXPECT_EQ(w.width, c.width);
    EXPECT_EQ(w.height, c.height);
    EXPECT_FALSE(w.offscreen);
  }
  Settings absent = settings_default_map();
  // An absent key is a different case from an unreadable value, and with() can only set keys, so
  // the key is erased here by hand.
  absent.values.erase("render_latency");
  EXPECT_FALSE(window_config(absent).pipelined_rendering);
}

TEST(AppRate, ReplaysRunAt30ElseTheSetting) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* logic_hz;
    std::uint32_t want;
  };
  // The setting is compared as text, so " 30" with its space counts as the ordinary 60. The replay
  // rows carry a setting of 60, so a result of 30 can only come from the replay option. An option
  // that lacks its value does not count: a bare --replay leaves the rate at 60.
  const Case cases[] = {
      {"default", {"gw-game"}, "60", 60},
      {"logic_hz 30", {"gw-game"}, "30", 30},
      {"logic_hz 30 with a space is not 30", {"gw-game"}, " 30", 60},
      {"replay with logic_hz 60", {"gw-game", "--logic-hz", "60", "--replay", "t.jsonl"}, "60", 30},
      {"replay capture", {"gw-game", "--replay-capture", "cap"}, "60", 30},
      {"replay as the last argument counts as absent", {"gw-game", "--replay"}, "60", 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(app_rate_hz(c.args, with({{"logic_hz", c.logic_hz}})), c.want);
  }
}

// GWR_DISC and the process's argument list as a test leaves them: restored afterwards.
class DiscResolve : public ::testing::Test {
 protected:
  // The old value is copied into a string before the variable is removed, since the pointer from
  // getenv need not stay valid after that. Each test then starts with GWR_DISC unset and sees only
  // what disc_resolve puts there.
  void SetUp() override {
    folder_ = testing::process_data_dir();
    if (const char* v = std::getenv("GWR_DISC")) saved_ = v;
    ::unsetenv("GWR_DISC");
  }
  // An empty saved_ means the variable was not set at all, so it is removed again and not set to
  // an empty text. The argument list goes back to the plain one without a disc option.
  void TearDown() override {
    if (saved_)
      ::setenv("GWR_DISC", saved_->c_str(), 1);
    else
      ::unsetenv("GWR_DISC");
    args_set_process({"gw-game-tests", "--data-dir", folder_.string()});
  }
  // Unset is reported as nullopt, apart from a variable that is set to an empty text.
  static std::optional<std::string> env() {
    const char* v = std::getenv("GWR_DISC");
    return v == nullptr ? std::nullopt : std::optional<std::string>(v);
  }
  // The data folder stays in the list, and the extra arguments go at its end. The test of a bare
  // --disc depends on that, as the option must be the last argument.
  void args(std::vector<std::string> extra) {
    std::vector<std::string> a = {"gw-game-tests", "--data-dir", folder_.string()};
    a.insert(a.end(), extra.begin(), extra.end());
    args_set_process(std::move(a));
  }
  fs::path write_disc(std::string_view stem,
                     const testkit::BuiltDisc& disc = testkit::small_game_disc()) {
    return testkit::write_disc(folder_, stem, disc);
  }

  fs::path folder_;
  std::optional<std::string> saved_;
};

// The spaces around the name are dropped and the rest is joined to the data folder. The result
// carries the track's .bin path, while GWR_DISC receives the path of the .cue.
TEST_F(DiscResolve, RelativeSettingJoinsTheDataFolder) {
  write_disc("resolve");
  const auto r = disc_resolve(with({{"disc", "  resolve.cue "}}));
  ASSERT_TRUE(std::holds_alternative<DiscResolved>(r));
  EXPECT_EQ(std::get<DiscResolved>(r).track_path, (folder_ / "resolve.bin").string());
  EXPECT_EQ(env(), (folder_ / "resolve.cue").string());
  // The data folder is shared by the tests of this process, so both files of the image are removed
  // again.
  fs::remove(folder_ / "resolve.cue");
  fs::remove(folder_ / "resolve.bin");
}

// A --disc without a value still takes the place of the setting and leaves no disc at all. The
// image named in the setting really exists, so the failure cannot come from a missing file, and
// GWR_DISC must stay unset.
TEST_F(DiscResolve, DiscAsTheLastArgumentIgnoresTheSetting) {
  write_disc("ignored");
  args({"--disc"});
  const auto r = disc_resolve(with({{"disc", "ignored.cue"}}));
  ASSERT_TRUE(std::holds_alternative<DiscUnresolved>(r));
  EXPECT_EQ(std::get<DiscUnresolved>(r).reason, "no disc is set");
  EXPECT_EQ(env(), std::nullopt);
  fs::remove(folder_ / "ignored.cue");
  fs::remove(folder_ / "ignored.bin");
}

TEST_F(DiscResolve, ReasonTexts) {
  {
    SCOPED_TRACE("nothing set");
    const auto r = disc_resolve(with({}));
    ASSERT_TRUE(std::holds_alternative<DiscUnresolved>(r));
    EXPECT_EQ(std::get<DiscUnresolved>(r).reason, "no disc is set");
  }
  // Both images are found and opened, and fail only when the executable is read: in one it is not
  // there, in the other it ends too early. The reason therefore says the disc is not the game's
  // and adds the inner problem.
  for (const auto& [stem, disc, problem] :
       {std::tuple{"authoring", testkit::authoring_tool_disc(),
                   "read the executable ZQVX_518.26: track: no such file on disc"},
        std::tuple{"cut", testkit::test_game_disc_cut_in_executable(),
                   "read the executable ZQVX_518.26: short read"}}) {
    SCOPED_TRACE(stem);
    const fs::path cue = write_disc(stem, disc);
    const auto r = disc_resolve(with({{"disc", cue.string()}}));
    ASSERT_TRUE(std::holds_alternative<DiscUnresolved>(r));
    EXPECT_EQ(std::get<DiscUnresolved>(r).reason,
              fmt::format("the disc image {} is not the game's: {}", cue.string(), problem));
    fs::remove(cue);
    fs::remove(fs::path(cue).replace_extension(".bin"));
  }
  {
    SCOPED_TRACE("an image that does not open");
    // The relative name appears in the message joined to the data folder, so the text shows the
    // path that was really tried.
    const auto r = disc_resolve(with({{"disc", "missing.cue"}}));
    ASSERT_TRUE(std::holds_alternative<DiscUnresolved>(r));
    EXPECT_EQ(std::get<DiscUnresolved>(r).reason,
              fmt::format("cannot read the disc image {}: io: No such file or directory (os error "
                          "2)",
                          (folder_ / "missing.cue").string()));
  }
}

// The same untouched World is asked twice, so the changed answer comes from state of the process:
// the argument list and the current course. The new list is set before the reset, and each answer
// requires one condition to hold and the other not.
void course_conditions_in_child() {
  testing::use_test_game_disc();
  (void)testing::process_data_dir();
  World w;
  const bool title_first = on_title_course(w) && !on_ending_course(w);
  args_set_relaunch({"gw-game", "--ending"});
  courses_reset_current();
  const bool ending_then = on_ending_course(w) && !on_title_course(w);
  std::fprintf(stderr, "title %d ending %d", title_first, ending_then);
  // Leaves at once without running destructors or exit handlers; stderr is not held back in a
  // buffer, so the text is already out.
  std::_Exit(0);
}

// The disc and the data folder are asked for in the parent, before the child that uses them
// starts. The child's change of course ends with it and does not reach later tests.
TEST(CourseConditions, TitleAndEndingCourses) {
  (void)testing::test_game_cue();
  (void)testing::process_data_dir();
  EXPECT_EXIT(course_conditions_in_child(), ::testing::ExitedWithCode(0), "title 1 ending 1");
}

// Linux lists each thread as a folder under /proc/self/task, and its comm file holds the name and
// a newline. The kernel keeps at most 15 characters, so a longer name would never match. A thread
// that ends during the walk has no readable file and is passed over.
bool thread_named(std::string_view name) {
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    const auto comm = base::read_text_file(task.path() / "comm");
    if (comm && *comm == std::string(name) + "\n") return true;
  }
  return false;
}

TEST(ProgramDiscStartup, CheckRunsOnItsOwnThreadWhileStartUpGoesOn) {
  const fs::path data = testing::process_data_dir();
  testkit::TempDir dir;
  const fs::path cue = testkit::write_disc(dir.path(), "game", testkit::small_game_disc());
  const std::string track = (dir.path() / "game.bin").string();

  // The check writes its cache under a temporary name once it has hashed the track; a pipe in
  // that place holds the check there until the test reads it. Were start-up to wait for the
  // check, it would wait here for ever. (A pipe cannot be flushed, so no cache is written.)
  const fs::path cache = data / "disc-check.txt";
  const fs::path cache_tmp = data / "disc-check.txt.tmp";
  // Remains of an earlier run are removed first: mkfifo fails if the name is taken, and an old
  // cache would spoil the later check that none was written.
  fs::remove(cache);
  fs::remove(cache_tmp);
  ASSERT_EQ(::mkfifo(cache_tmp.c_str(), 0600), 0);
  args_set_process({"gw-game-tests", "--data-dir", data.string(), "--disc", cue.string()});
  ::testing::internal::CaptureStderr();

  EXPECT_EQ(program_disc_startup(), track);
  // The thread must still be there, since opening a pipe for writing blocks until some reader
  // opens it.
  EXPECT_TRUE(thread_named("gw-disc-check"));

  // Opening the read end lets the held check go on.
  const int reader = ::open(cache_tmp.c_str(), O_RDONLY);
  ASSERT_GE(reader, 0);
  std::string written;
  char buf[512];
  // The read returns 0 once the writer has closed its end, so the loop collects the whole text
  // however it was split into pieces.
  for (ssize_t n; (n = ::read(reader, buf, sizeof buf)) > 0;) written.append(buf, std::size_t(n));
  ::close(reader);
  // The check must have ended before the captured console text is taken, or its last messages
  // could be missing.
  disc::disc_check_await();
  const std::string console = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(written.starts_with("track = " + track + "\n")) << written;
  EXPECT_NE(console.find("disc check: " + track + " sha1 "), std::string::npos) << console;
  // A cache that cannot be written is said once, since every start now hashes the whole track.
  EXPECT_NE(console.find("disc check: cannot write " + cache.string() + ": Invalid argument (os "
                         "error 22); the track is hashed at every start\n"),
            std::string::npos)
      << console;
  EXPECT_FALSE(fs::exists(cache));

  // A pipe left under this name would hold up any later check that writes its cache there.
  fs::remove(cache_tmp);
  ::unsetenv("GWR_DISC");
  // The disc lies in a temporary folder that goes away with this test, so the argument list must
  // stop naming it.
  args_set_process({"gw-game-tests", "--data-dir", data.string()});
}

}  // namespace
}  // namespace main_test
}  // namespace gw::game
