// The movie player on a hand-moved real clock, with the decoding handed to the test: the first
// queue, starting, fading, skipping, dropping late pictures, ending and restoring, the screenshot
// tool; and the decode thread on test discs, down each row of its failure table.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "audio/audio.hpp"
#include "audio/movie.hpp"
#include "audio/sfx.hpp"
#include "audio/tests/log_capture.hpp"
#include "disc/lib.hpp"
#include "engine/app/app.hpp"
#include "engine/app/runner.hpp"
#include "engine/app/time.hpp"
#include "engine/app/transform.hpp"
#include "engine/ecs/query.hpp"
#include "engine/render/plugin.hpp"
#include "services/pad.hpp"
#include "services/settings.hpp"
#include "services/shot.hpp"
#include "services/tests/process_fixture.hpp"
#include "testkit/disc.hpp"
#include "testkit/exe.hpp"
#include "testkit/sfx_fixture.hpp"
#include "testkit/str.hpp"
#include "testkit/tempdir.hpp"
#include "testkit/vab.hpp"

namespace movie_player_test {
namespace {

using namespace gw::game;
namespace engine = gw::engine;
namespace video = gw::video;
namespace testkit = gw::testkit;
namespace fs = std::filesystem;
using gw::game::testing::LogCapture;

// ---- the first queue -------------------------------------------------------------------------

TEST(MovieFirstQueue, FollowsTheFirstRuleThatApplies) {
  using Q = std::vector<std::uint8_t>;
  // 28 and 29 are 0x1c and 0x1d, the two logos of a plain start.
  const Q logos{28, 29};
  struct Case {
    const char* name;
    MovieStartInputs in;
    Q queue;
  };
  // Starts from default inputs and changes only what the row names, so a row's result comes from
  // that change alone.
  const auto with = [](auto change) {
    MovieStartInputs in;
    change(in);
    return in;
  };
  // The order of the rules shows in the rows that combine inputs: a relaunch beats --movie, a
  // usable --movie beats a tool run and the title options, and those beat the logos. A usable
  // number fits a byte, is decimal or has a lower-case 0x, and may carry a plus sign after the
  // prefix.
  const Case cases[] = {
      {"nothing given", {}, logos},
      {"--movie 0x1c", with([](auto& in) { in.movie_arg = "0x1c"; }), {28}},
      {"--movie 28", with([](auto& in) { in.movie_arg = "28"; }), {28}},
      {"--movie 0x+1c", with([](auto& in) { in.movie_arg = "0x+1c"; }), {28}},
      {"--movie 0x1C", with([](auto& in) { in.movie_arg = "0x1C"; }), {28}},
      {"--movie +5", with([](auto& in) { in.movie_arg = "+5"; }), {5}},
      {"--movie 300 counts as absent", with([](auto& in) { in.movie_arg = "300"; }), logos},
      {"--movie -1 counts as absent", with([](auto& in) { in.movie_arg = "-1"; }), logos},
      {"--movie x counts as absent", with([](auto& in) { in.movie_arg = "x"; }), logos},
      {"--movie 0X1c counts as absent", with([](auto& in) { in.movie_arg = "0X1c"; }), logos},
      {"--movie 0x100 counts as absent", with([](auto& in) { in.movie_arg = "0x100"; }), logos},
      {"--movie 300 in a tool run",
       with([](auto& in) {
         // A number out of range counts as absent, so the next rule decides: the tool run leaves
         // the queue empty instead of falling back to the logos.
         in.movie_arg = "300";
         in.tool_run = true;
       }),
       {}},
      {"--movie 5 with --title-shot",
       with([](auto& in) {
         // A movie asked for by number plays even when a title option alone would have emptied the
         // queue.
         in.movie_arg = "5";
         in.args = {"gw-game", "--title-shot", "t.png"};
       }),
       {5}},
      {"after a relaunch",
       with([](auto& in) {
         // After a relaunch even a valid --movie is passed over, so the same command line does not
         // play the movie a second time.
         in.boot_count = 1;
         in.movie_arg = "5";
       }),
       {}},
      {"a tool run", with([](auto& in) { in.tool_run = true; }), {}},
      {"skip_intro_movies", with([](auto& in) { in.skip_intro = true; }), {}},
      {"a skipped title", with([](auto& in) { in.skip_title = true; }), {}},
      {"--menu-keys", with([](auto& in) { in.args = {"gw-game", "--menu-keys", "k"}; }), {}},
      {"--menu-shots", with([](auto& in) { in.args = {"gw-game", "--menu-shots"}; }), {}},
      {"--title-shot", with([](auto& in) { in.args = {"gw-game", "--title-shot", "t.png"}; }), {}},
      {"--title-press-start", with([](auto& in) { in.args = {"gw-game", "--title-press-start"}; }),
       {}},
      {"--title-oracle", with([](auto& in) { in.args = {"gw-game", "--title-oracle", "o"}; }), {}},
      {"an option only named alike", with([](auto& in) { in.args = {"gw-game", "--title-shots"}; }),
       logos},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(movie_first_queue(c.in), c.queue);
  }
}

TEST(MovieStartup, QueuesTheLogosSetsPendingAndKeepsTheTableAcrossARelaunch) {
  gw::game::testing::process_data_dir();
  // Requests are process-wide, as movie_request takes no world. This discards what an earlier test
  // may have left.
  movie_queue_take();
  args_set_process({"gw-game-tests", "--movie", "0x1c"});
  engine::World world;
  movie_startup(world);
  ASSERT_TRUE(world.has_resource<MovieRes>());
  EXPECT_EQ(world.resource<MovieRes>().queue, (std::deque<std::uint8_t>{28}));
  EXPECT_TRUE(movie_pending());
  // The relaunch's own step: an old resource is there. Its table is what the new one keeps.
  world.resource_mut<MovieRes>().table = {std::nullopt, video::MovieEntry{"A", "A.STR", 3}};
  // A title option gives an empty queue, so the second start must also clear the pending flag that
  // the first one set.
  args_set_process({"gw-game-tests", "--title-shot", "t.png"});
  movie_startup(world);
  EXPECT_TRUE(world.resource<MovieRes>().queue.empty());
  EXPECT_FALSE(movie_pending());
  // The size is asserted first because the next line indexes row 1. A start that made a fresh
  // resource without carrying the table over would fail here.
  ASSERT_EQ(world.resource<MovieRes>().table.size(), 2u);
  EXPECT_EQ(world.resource<MovieRes>().table[1]->path, "A.STR");
  gw::game::testing::restore_process_args();
}

// ---- the player ------------------------------------------------------------------------------

constexpr std::uint8_t LONG_LOGO = 28;   // 200 frames
constexpr std::uint8_t SHORT_MOVIE = 3;  // 40 frames
constexpr std::uint8_t NO_FRAMES = 4;    // 0 frames
// Its row in player_table is left empty.
constexpr std::uint8_t EMPTY_ROW = 5;    // an unreadable row
constexpr std::uint8_t OTHER_MOVIE = 6;  // 100 frames

// A movie's number is its index here. The 30 rows end at 29, so 31 lies past the table, and a row
// not filled in is nullopt. The last value of an entry is its frame count, which decides when the
// movie ends and when it can no longer be skipped.
std::vector<std::optional<video::MovieEntry>> player_table() {
  std::vector<std::optional<video::MovieEntry>> t(30);
  t[LONG_LOGO] = video::MovieEntry{"\\FMV\\LOGO_A", "FMV/LOGO_A.STR", 200};
  t[29] = video::MovieEntry{"\\FMV\\LOGO_B", "FMV/LOGO_B.STR", 200};
  t[SHORT_MOVIE] = video::MovieEntry{"\\FMV\\SHORT", "FMV/SHORT.STR", 40};
  t[NO_FRAMES] = video::MovieEntry{"\\FMV\\NONE", "FMV/NONE.STR", 0};
  t[OTHER_MOVIE] = video::MovieEntry{"\\FMV\\OTHER", "FMV/OTHER.STR", 100};
  return t;
}

// A picture of one grey level, due at frame number / 15 seconds.
MoviePicture picture(std::uint32_t number, std::uint8_t grey = 200) {
  MoviePicture p;
  p.pixels.assign(MOVIE_PICTURE_BYTES, grey);
  // Pixels are four bytes. The grey fill also wrote the alpha byte, which is set back to opaque
  // here.
  for (std::size_t i = 3; i < p.pixels.size(); i += 4) p.pixels[i] = 255;
  p.time = number / 15.0;
  p.number = number;
  return p;
}

const SfxState& bank_state() {
  // Built on the first call and kept for the whole run. The bank and the executable's tables are
  // made in memory and go through the loader the game uses for files.
  static const SfxState state = [] {
    const testkit::VabFiles v = testkit::vab_write(testkit::sfx_bank_spec());
    testkit::ExeBuilder exe;
    exe.standard_tables();
    return sfx_state_from_files(v.vh, v.vb, exe.build());
  }();
  return state;
}

// The tests have no sound output, so a sound having started is seen as a rise in this count.
std::size_t active_voices(const SfxState& sfx) {
  std::size_t n = 0;
  for (const auto& v : sfx.driver->voices) n += v.active ? 1 : 0;
  return n;
}

// A player with the screen, a mixer with a request channel, and the decoding of every movie it
// starts left to the test, which sends the pictures itself.
struct Player {
  engine::App app;
  // These three vectors grow together, one element per movie started, until a test clears the
  // senders.
  std::vector<MovieStart> starts;
  // Destroying a sender closes its channel, which the player takes as the end of the file. Tests
  // clear this vector to end a movie.
  std::vector<MovieSender> senders;
  std::vector<std::shared_ptr<std::atomic<bool>>> stops;
  // Kept with their callbacks, which the tests call themselves in the renderer's place.
  std::vector<engine::render::ScreenshotRequest> shots;
  // The number is the zero-based index of the update in which the exit was seen.
  std::vector<std::pair<std::size_t, engine::AppExit>> exits;
  std::shared_ptr<MusicChannel> music = std::make_shared<MusicChannel>();
  // Raised after each update, so during an update it holds that update's index, and afterwards the
  // count of updates run.
  std::size_t frame = 0;

  explicit Player(std::vector<std::uint8_t> queue, bool with_mixer = true) {
    // The request queue and the pending flag are process-wide, so both are brought in line with
    // this player's queue before anything runs. movie_startup, which would set the flag, is not
    // called here.
    movie_queue_take();
    movie_pending_store(!queue.empty());
    app.add_message<engine::render::ScreenshotRequest>();
    app.insert_resource(engine::RealTime{});
    app.insert_resource(engine::VirtualTime{});
    app.insert_resource(PadInput{});
    // The mixer is created with sound off, yet it has a request channel, so the music's pause and
    // resume can be read back without any device or thread.
    if (with_mixer) app.insert_resource(MixerHandle{music, mixer_shared_create(false, false)});
    MovieRes res;
    res.queue.assign(queue.begin(), queue.end());
    res.table = player_table();
    app.insert_resource(std::move(res));
    MovieThreads threads;
    // Stands in for starting a decode thread. This lambda and the system below hold the Player's
    // address, so a Player must stay where it was built.
    threads.decode = [this](MovieStart s, MovieSender tx, std::shared_ptr<std::atomic<bool>> stop) {
      starts.push_back(std::move(s));
      senders.push_back(std::move(tx));
      stops.push_back(std::move(stop));
    };
    app.insert_resource(std::move(threads));
    engine::World& w = app.world();
    w.insert_resource(engine::WindowSettings{});
    w.resource_mut<engine::WindowSettings>().width = 1920;
    w.resource_mut<engine::WindowSettings>().height = 1080;
    movie_screen_setup(w);
    // The set-up leaves its entities as queued commands. They have to be applied before the first
    // run, since the camera and the quad are looked up by query.
    w.apply_commands();
    app.add_system(engine::schedules::UPDATE, "movie_playback", movie_playback);
    // Runs after the playback in the same update, so a message is recorded with the frame that
    // wrote it. Exit timing below depends on this.
    app.add_system(engine::schedules::UPDATE, "catch",
                   [this](engine::World& world) {
                     for (auto& r : world.read_messages<engine::render::ScreenshotRequest>())
                       shots.push_back(std::move(r));
                     for (const auto& e : world.read_messages<engine::AppExit>())
                       exits.emplace_back(frame, e);
                   })
        .after("movie_playback");
  }
  // The flag outlives the player and would make later tests believe a movie is still to come.
  ~Player() { movie_pending_store(false); }

  engine::World& world() { return app.world(); }
  MovieRes& res() { return world().resource_mut<MovieRes>(); }
  // A microsecond past `seconds`, so that a picture due then is due whatever the rounding.
  void at(double seconds) {
    world().resource_mut<engine::RealTime>().elapsed = engine::duration_from_secs(seconds + 1e-6);
  }
  // Used where a movie starts: its pictures are timed from that moment, so an added microsecond
  // would move them all.
  void at_exactly(double seconds) {
    world().resource_mut<engine::RealTime>().elapsed = engine::duration_from_secs(seconds);
  }
  void run() {
    app.update();
    ++frame;
  }
  // Sends picture `number` of the latest movie and runs the frame at which it is due.
  void show(std::uint32_t number, double start = 0.0) {
    // The picture is sent before the run, so the player finds it at the very update in which it
    // falls due. The assertion fails if the player has already let go of the receiver.
    ASSERT_TRUE(movie_send(senders.back(), picture(number)));
    at(start + number / 15.0);
    run();
  }
  // Empties the channel, so each call returns only the words sent since the one before.
  std::vector<std::uint32_t> music_words() {
    std::vector<std::uint32_t> out;
    while (auto w = music->try_recv()) out.push_back(*w);
    return out;
  }
  // Needs a player made with a mixer.
  std::uint32_t movie_level() {
    return world().resource<MixerHandle>().shared->movie_level.load();
  }
  bool clock_paused() { return world().resource<engine::VirtualTime>().paused; }
  bool camera_active() {
    for (const auto e : world().query<const engine::render::Camera>().with<MovieCamera>().entities())
      return world().get<engine::render::Camera>(e)->active;
    return false;
  }
  glm::vec3 quad_scale() {
    for (const auto e : world().query<const engine::Transform>().with<MovieQuad>().entities())
      return world().get<engine::Transform>(e)->scale;
    return glm::vec3(0);
  }
  // Reads the image the quad shows, after any fade was applied. Offsets 0 to 2 are the first
  // pixel's colour and 3 is its alpha.
  std::uint8_t image_byte(std::size_t at) {
    const auto* image = world().resource<engine::Assets<engine::render::Image>>().get(res().image);
    return image->mips[0][at];
  }
};

constexpr std::uint32_t PAUSE = 0x2000000;
constexpr std::uint32_t RESUME = 0x3000000;

TEST(MoviePlayback, PlaysAMovieWithPausedClockAndMusicThenRestoresBoth) {
  Player p({SHORT_MOVIE});
  EXPECT_TRUE(p.clock_paused()) << "paused by the screen's set-up";
  EXPECT_TRUE(p.camera_active());
  // A start other than zero shows that pictures are timed from the movie's start and not from the
  // clock's zero.
  p.at_exactly(10.0);
  p.run();
  ASSERT_EQ(p.starts.size(), 1u);
  // The window's full height at 4:3: 1080 × 4 / 3 = 1440.
  EXPECT_EQ(p.quad_scale(), glm::vec3(1440, 1080, 1)) << "fitted to the window";
  EXPECT_EQ(p.starts[0].path, "FMV/SHORT.STR");
  EXPECT_EQ(p.starts[0].first_row, 0u);
  EXPECT_TRUE(p.starts[0].mixer.has_value());
  EXPECT_EQ(p.music_words(), (std::vector<std::uint32_t>{PAUSE}));
  EXPECT_TRUE(movie_pending());
  // Pictures follow the real clock from the start of the movie.
  p.show(1, 10.0);
  EXPECT_EQ(p.res().playback->shown->number, 1u);
  // The sound rises by 7 a step during the fade-in: 7 at picture 1 here, 21 at picture 3 and 112,
  // sixteen steps, in the tests below. The picture itself is not dimmed, as its byte is still 200.
  EXPECT_EQ(p.movie_level(), 7u);
  EXPECT_EQ(p.image_byte(0), 200);
  ASSERT_TRUE(movie_send(p.senders[0], picture(2)));
  // Halfway between pictures 1 and 2: the second has been received but must wait in `next` until
  // its time.
  p.at(10.0 + 1.5 / 15.0);
  p.run();
  EXPECT_EQ(p.res().playback->shown->number, 1u) << "picture 2 is not due yet";
  EXPECT_EQ(p.res().playback->next->number, 2u);
  p.at(10.0 + 2.0 / 15.0);
  p.run();
  EXPECT_EQ(p.res().playback->shown->number, 2u);

  p.senders.clear();  // the thread's end: the file is over
  p.run();
  EXPECT_FALSE(p.res().playback.has_value());
  // Set on a normal end too, so whatever decodes this movie is told to stop in every case.
  EXPECT_TRUE(p.stops[0]->load());
  EXPECT_FALSE(p.clock_paused());
  EXPECT_FALSE(p.camera_active());
  EXPECT_FALSE(movie_pending());
  EXPECT_EQ(p.movie_level(), 0u);
  EXPECT_EQ(p.image_byte(0), 0) << "reset to black";
  EXPECT_EQ(p.image_byte(3), 255);
  // The pause was already taken out by the earlier call, so only the resume is left.
  EXPECT_EQ(p.music_words(), (std::vector<std::uint32_t>{RESUME}));
}

TEST(MoviePlayback, MovieTwentyNineStartsTwentyFourRowsDown) {
  Player p({29});
  p.run();
  ASSERT_EQ(p.starts.size(), 1u);
  // The other starts checked in these tests have first_row 0; movie 29 alone begins lower in the
  // picture.
  EXPECT_EQ(p.starts[0].first_row, MOVIE_LOGO_B_ROW);
}

TEST(MoviePlayback, ANumberPastTheTableOrAnEmptyRowWarnsAndRestoresOnTheNextRun) {
  // One number past the 30 rows and one row that is empty. Both have to be caught before the table
  // entry is used.
  for (const std::uint8_t n : {std::uint8_t{31}, EMPTY_ROW}) {
    SCOPED_TRACE(int{n});
    Player p({n});
    // Made after the player, so it holds only what the run logs, and destroyed before it.
    LogCapture log;
    p.run();
    EXPECT_EQ(log.sink->last_formatted(),
              (std::vector<std::string>{fmt::format("movie {:#x}: not in FMV.BIN's table\n",
                                                    unsigned{n})}));
    EXPECT_TRUE(p.starts.empty());
    // The failed start takes one run, with the clock still held and the music asked to pause. The
    // next run finds nothing left to play and restores both, so a bad number ends like any movie.
    EXPECT_TRUE(p.clock_paused()) << "for this one run";
    EXPECT_TRUE(movie_pending());
    EXPECT_EQ(p.music_words(), (std::vector<std::uint32_t>{PAUSE}));
    p.run();
    EXPECT_FALSE(p.clock_paused());
    EXPECT_FALSE(p.camera_active());
    EXPECT_FALSE(movie_pending());
    EXPECT_EQ(p.music_words(), (std::vector<std::uint32_t>{RESUME}));
  }
}

TEST(MoviePlayback, SkipHeldFromTheFirstFrameActsAtSeventySixWithOneSoundAndAnElevenPictureFade) {
  Player p({LONG_LOGO, 29});
  // Without a loaded bank there would be no voices to count.
  p.world().insert_resource(bank_state());
  // Start is held for the whole test. A logo ignores it through picture 75 and acts on it at 76,
  // with no new press needed.
  p.world().resource_mut<PadInput>().held[0] = PAD_START;
  p.run();
  for (std::uint32_t n = 1; n <= 75; ++n) p.show(n);
  EXPECT_EQ(active_voices(p.world().resource<SfxState>()), 0u) << "no skip before frame 76";
  EXPECT_EQ(p.res().playback->fade.fade_out_step, 0u);
  p.show(76);
  const std::size_t voices = active_voices(p.world().resource<SfxState>());
  EXPECT_GT(voices, 0u) << "sound 15 at the skip";
  // The fade-in is long over, so 112 is the full level the fade-out begins from.
  EXPECT_EQ(p.movie_level(), 112u);
  // The expected greys equal 200 shifted right by 8 minus the level: level 6 gives 200 >> 2 = 50,
  // level 5 gives 25, level 4 gives 12, down to 0.
  std::vector<std::uint8_t> greys;
  // Eleven pictures, 77 to 87. The playback must still be there before each one, and is gone after
  // the last.
  for (std::uint32_t n = 77; n <= 87; ++n) {
    ASSERT_TRUE(p.res().playback.has_value()) << n;
    p.show(n);
    greys.push_back(p.image_byte(0));
  }
  // Picture levels 6, 6, 5, 4, 4, 3, 2, 2, 1, 0, 0 of the picture's 200.
  EXPECT_EQ(greys, (std::vector<std::uint8_t>{50, 50, 25, 12, 12, 6, 3, 3, 1, 0, 0}));
  // The button is still held through the fade, so a skip that could repeat would have started more
  // voices.
  EXPECT_EQ(active_voices(p.world().resource<SfxState>()), voices) << "the sound plays once";
  EXPECT_FALSE(p.res().playback.has_value()) << "the movie ended with the fade";
  EXPECT_TRUE(p.clock_paused()) << "the next logo waits";
  EXPECT_TRUE(p.camera_active());
  // One run ends a movie and the next starts the one queued behind it.
  p.run();
  ASSERT_EQ(p.starts.size(), 2u);
  EXPECT_EQ(p.starts[1].path, "FMV/LOGO_B.STR");
}

TEST(MoviePlayback, CrossSkipsAnyOtherMovieAtOnceButNotInItsLastSixteenFrames) {
  {
    // The scope ends this player before the next is made, as both write the process-wide pending
    // flag. For a movie that is no logo, a held button starts the fade at the first picture.
    Player p({OTHER_MOVIE});
    p.world().resource_mut<PadInput>().held[0] = PAD_CROSS;
    p.run();
    p.show(1);
    EXPECT_EQ(p.res().playback->fade.fade_out_step, 1u);
  }
  Player p({OTHER_MOVIE});
  p.run();
  // 100 - 16 = 84 is the last picture that could still be skipped. The buttons go down only after
  // it, so pictures 85 to 99 must leave the fade at step 0.
  for (std::uint32_t n = 1; n <= 84; ++n) p.show(n);
  p.world().resource_mut<PadInput>().held[0] = PAD_START | PAD_CROSS;
  for (std::uint32_t n = 85; n <= 99; ++n) p.show(n);
  EXPECT_EQ(p.res().playback->fade.fade_out_step, 0u) << "no skip in the last 16 frames";
  // The sender is still open, so it is the frame count that ends the movie here and not a closed
  // channel.
  p.show(100);
  EXPECT_FALSE(p.res().playback.has_value()) << "ended at its last frame";
}

TEST(MoviePlayback, AMovieOfNoFramesEndsAfterItsFirstPicture) {
  Player p({NO_FRAMES});
  p.run();
  // Even with a count of 0 the movie does not end before a picture has been shown. Picture 1 then
  // already reaches the count.
  ASSERT_TRUE(p.res().playback.has_value());
  p.show(1);
  EXPECT_FALSE(p.res().playback.has_value());
  EXPECT_FALSE(movie_pending());
}

TEST(MoviePlayback, LatePicturesAreDroppedAndTheFadeFollowsTheShownOnes) {
  Player p({SHORT_MOVIE});
  p.run();
  // All four are sent ahead. At 3.5 / 15 s pictures 1 to 3 are due, and only the newest of them is
  // shown, while 4 waits for its time.
  for (std::uint32_t n = 1; n <= 4; ++n) ASSERT_TRUE(movie_send(p.senders[0], picture(n)));
  p.at(3.5 / 15.0);
  p.run();
  EXPECT_EQ(p.res().playback->shown->number, 3u) << "1 and 2 were late";
  // 3 × 7 = 21: the step comes from the picture's number, so dropped pictures do not slow the fade
  // down.
  EXPECT_EQ(p.movie_level(), 21u) << "the fade-in step of picture 3";
  p.at(4.0 / 15.0);
  p.run();
  EXPECT_EQ(p.res().playback->shown->number, 4u);
  // A burst of late pictures still shows one per run.
  for (std::uint32_t n = 5; n <= 8; ++n) ASSERT_TRUE(movie_send(p.senders[0], picture(n)));
  // Far beyond the 40 / 15 = 2.7 s the movie lasts, yet it does not end: the shown picture's
  // number decides that, not the clock.
  p.at(20.0);
  p.run();
  EXPECT_EQ(p.res().playback->shown->number, 8u);
}

TEST(MoviePlayback, RequestsDuringAMoviePlayInTurnWithClockAndMusicStillPaused) {
  Player p({SHORT_MOVIE});
  p.run();
  // Requests go to the process-wide queue. The next run moves them into the player's own, in the
  // order they were made.
  movie_request(OTHER_MOVIE);
  movie_request(SHORT_MOVIE);
  p.show(1);
  EXPECT_EQ(p.res().queue, (std::deque<std::uint8_t>{OTHER_MOVIE, SHORT_MOVIE}));
  p.senders.clear();
  p.run();  // the first movie ends
  EXPECT_TRUE(p.clock_paused());
  EXPECT_TRUE(p.camera_active());
  EXPECT_TRUE(movie_pending());
  p.run();
  ASSERT_EQ(p.starts.size(), 2u);
  EXPECT_EQ(p.starts[1].path, "FMV/OTHER.STR");
  // Each change of movie takes two runs, one to end the old and one to start the new. Clearing the
  // vector is safe for `show`, since a new movie adds its own sender.
  p.senders.clear();
  p.run();
  p.run();
  ASSERT_EQ(p.starts.size(), 3u);
  EXPECT_EQ(p.starts[2].path, "FMV/SHORT.STR");
  p.senders.clear();
  p.run();
  EXPECT_FALSE(p.clock_paused());
  EXPECT_FALSE(movie_pending());
  // The channel was not read before this point, so these are all the words of the three movies:
  // the music is not resumed and paused again between them.
  EXPECT_EQ(p.music_words(), (std::vector<std::uint32_t>{PAUSE, RESUME})) << "asked once each";
}

TEST(MoviePlayback, WithoutMixerOrThreadsTheMovieStillRunsAndEnds) {
  Player p({SHORT_MOVIE}, false);
  // With nothing to hand the sender to, it is dropped and the channel closes, so a single run both
  // starts and ends the movie. The end must also cope with having no mixer.
  p.world().remove_resource<MovieThreads>();
  p.run();
  EXPECT_FALSE(p.res().playback.has_value()) << "no decoding: the channel is closed at once";
  EXPECT_FALSE(p.clock_paused());
  EXPECT_FALSE(movie_pending());
}

// ---- the screenshot tool -----------------------------------------------------------------------

TEST(MovieShot, ShootsTheFirstShownPictureAtOrPastTheFrameAndExitsThirtyOneFramesLater) {
  gw::game::testing::process_data_dir();
  testkit::TempDir dir;
  const fs::path path = dir.path() / "out.png";
  // The frame number may carry a plus sign.
  args_set_process({"gw-game-tests", "--movie-shot", path.string(), "--movie-shot-at", "+100"});
  Player p({LONG_LOGO});
  p.run();
  for (std::uint32_t n = 1; n <= 99; ++n) p.show(n);
  EXPECT_TRUE(p.shots.empty());
  // Pictures 100 to 103 come in one burst, so 100 itself is dropped. The shot is taken at 103, the
  // first picture shown that is not below the frame asked for.
  for (std::uint32_t n = 100; n <= 103; ++n) ASSERT_TRUE(movie_send(p.senders[0], picture(n)));
  LogCapture log;
  p.at(103.0 / 15.0);
  p.run();
  // `run` has already raised the count, so the update just made has the index one lower.
  const std::size_t shot_frame = p.frame - 1;
  ASSERT_EQ(p.shots.size(), 1u);
  EXPECT_EQ(log.sink->last_formatted(),
            (std::vector<std::string>{fmt::format("movie: shot at frame 103 -> {}\n", path.string())}));
  // Keeps the frame asked for, 100, and not the 103 that was shown.
  EXPECT_EQ(p.res().shot_frame, 100u);
  const std::uint8_t rgba[4] = {1, 2, 3, 255};
  // Plays the renderer's part with a picture of one pixel. The file is written by the callback,
  // not by the request.
  p.shots[0].callback(rgba, 1, 1, engine::render::PixelFormat::Rgba8Srgb);
  EXPECT_TRUE(fs::exists(path));
  // The exit is due 31 updates after the shot, at picture 103 + 31 = 134. The limit of 140 only
  // stops the loop if it does not come.
  for (std::uint32_t n = 104; n <= 140 && p.exits.empty(); ++n) p.show(n);
  ASSERT_FALSE(p.exits.empty());
  EXPECT_EQ(p.exits[0].first, shot_frame + 31);
  EXPECT_EQ(p.exits[0].second, engine::AppExit::success());
  EXPECT_EQ(p.shots.size(), 1u) << "one screenshot a run";
  gw::game::testing::restore_process_args();
}

TEST(MovieShot, AnUnwritablePathEndsTheRunWithCodeOneAtTheSameFrame) {
  gw::game::testing::process_data_dir();
  testkit::TempDir dir;
  // The folder is not created, so writing the file must fail.
  const fs::path path = dir.path() / "missing" / "out.png";
  args_set_process({"gw-game-tests", "--movie-shot", path.string(), "--movie-shot-at", "2"});
  Player p({SHORT_MOVIE});
  p.run();
  p.show(1);
  p.show(2);
  ASSERT_EQ(p.shots.size(), 1u);
  ::testing::internal::CaptureStderr();
  const std::uint8_t rgba[4] = {1, 2, 3, 255};
  p.shots[0].callback(rgba, 1, 1, engine::render::PixelFormat::Rgba8Srgb);
  const std::string err = ::testing::internal::GetCapturedStderr();
  // Only the beginning is compared, as the rest is the system's own reason.
  EXPECT_TRUE(err.starts_with("shot: cannot write " + path.string() + ": ")) << err;
  // The shot was asked for in update 2, after `run`, `show(1)` and `show(2)` as updates 0 to 2.
  // These 31 runs are updates 3 to 33, and the exit falls in the last. A failed write changes the
  // exit code but not the moment.
  for (int i = 0; i < 31; ++i) p.run();
  ASSERT_EQ(p.exits.size(), 1u);
  EXPECT_EQ(p.exits[0].first, 2u + 31u);
  EXPECT_EQ(p.exits[0].second, engine::AppExit::error(1));
  gw::game::testing::restore_process_args();
}

TEST(MovieShot, EitherOptionAloneDoesNothing) {
  gw::game::testing::process_data_dir();
  // A path alone, a frame alone, and both with a frame that is no number, which counts as missing.
  for (const auto& args : {std::vector<std::string>{"gw-game-tests", "--movie-shot", "x.png"},
                           std::vector<std::string>{"gw-game-tests", "--movie-shot-at", "1"},
                           std::vector<std::string>{"gw-game-tests", "--movie-shot", "x.png",
                                                    "--movie-shot-at", "one"}}) {
    SCOPED_TRACE(args.size());
    args_set_process(args);
    Player p({SHORT_MOVIE});
    p.run();
    for (std::uint32_t n = 1; n <= 5; ++n) p.show(n);
    // More than the 31 updates between a shot and its exit, so a tool started by mistake would
    // show up.
    for (int i = 0; i < 40; ++i) p.run();
    EXPECT_TRUE(p.shots.empty());
    EXPECT_TRUE(p.exits.empty());
  }
  gw::game::testing::restore_process_args();
}

// ---- the decode thread -----------------------------------------------------------------------

struct ThreadDisc {
  // Holds the files the cue points into, so the ThreadDisc has to outlive any disc opened from it.
  testkit::TempDir dir;
  fs::path cue;
};

// The test game's movies, and MOVIE_BAD: 3 frames of 64 x 32, the second announcing a width of
// 2000; with `cut`, the track ends 20 sectors into the last movie on the disc.
std::unique_ptr<ThreadDisc> thread_disc(bool cut = false) {
  auto d = std::make_unique<ThreadDisc>();
  testkit::DiscBuilder b;
  b.add_file("FMV/FMV.BIN", testkit::standard_fmv_bin());
  std::vector<testkit::StreamSector> bad;
  for (std::uint32_t f = 1; f <= 3; ++f) {
    const testkit::RgbPicture pic = testkit::test_pattern(64, 32, f);
    // Only the width announced in the sectors is wrong; the picture inside is an ordinary 64 x 32
    // frame like its neighbours.
    const std::uint16_t width = f == 2 ? 2000 : 64;
    for (auto s : testkit::str_video_sectors(testkit::mdec_encode_frame(pic, 8), f, width, 32))
      bad.push_back(std::move(s));
  }
  b.add_stream("FMV/BAD.STR", bad);
  // Added after the bad movie, so that COURSE03 stays last on the disc and the cut below damages
  // no other movie.
  for (auto& f : testkit::standard_movie_files()) b.add_stream(f.path, std::move(f.sectors));
  auto built = b.build();
  if (cut) {
    const auto& entry = built.entry("FMV/COURSE03.STR;1");
    // The image is shortened after it was built, so the directory still gives the file's full
    // length. The movie is found and begins to play, then a read runs past the end. Sectors up to
    // lba + 19 remain.
    built.bin.resize((entry.lba + 20) * testkit::RAW_SECTOR);
  }
  d->cue = testkit::write_disc(d->dir.path(), "m", built);
  return d;
}

struct Decoded {
  std::vector<MoviePicture> pictures;
  std::vector<std::string> log;
  /// The most sound frames seen waiting in the mixer.
  std::size_t sound = 0;
};

// Runs the decode thread to its end, receiving as the player would.
Decoded decode(const ThreadDisc& d, std::string path, std::uint32_t first_row,
               std::optional<MixerHandle> mixer = std::nullopt) {
  Decoded out;
  // Installed before the thread starts, since the default logger is process-wide and the thread's
  // messages go through it.
  LogCapture log;
  auto disc = gw::disc::disc_open(d.cue.string());
  // The function returns a value, so gtest's ASSERT macros cannot be used; the check is followed
  // by a plain return.
  EXPECT_TRUE(disc.has_value());
  if (!disc) return out;
  auto [tx, rx] = movie_channel();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  // The sender moves into the thread, so the channel closes when the decoding is over, and that
  // ends the loop below. A sender kept here would leave the loop waiting for ever. The other
  // arguments are captured by reference, which holds because the thread is joined before this
  // function returns.
  std::jthread thread([&, disc = std::move(*disc), tx = std::move(tx)]() mutable {
    movie_decode_thread(std::move(disc), path, first_row, mixer, std::move(tx), stop);
  });
  for (;;) {
    // The test plays the device's part: it empties the mixer's movie queue.
    if (mixer) {
      // Measured before the queue is emptied, so the largest amount seen is kept.
      out.sound = std::max(out.sound, movie_audio_queued(*mixer));
      movie_audio_clear(*mixer);
    }
    auto got = movie_try_recv(rx);
    if (got) {
      out.pictures.push_back(std::move(*got));
    } else if (got.error() == gw::base::RecvError::Closed) {
      // Closed comes only once the pictures already sent have been received; any other error means
      // nothing is there yet.
      break;
    } else {
      std::this_thread::yield();
    }
  }
  // Joined before the log is read, so that messages written at the thread's very end are included.
  thread.join();
  out.log = log.sink->last_formatted();
  return out;
}

TEST(MovieDecodeThread, DecodesEveryPictureWithItsTimeNumberAndSound) {
  const auto d = thread_disc();
  // Sound must be enabled here, or the mixer would drop the movie's frames and out.sound would
  // stay 0.
  const MixerHandle mixer{nullptr, mixer_shared_create(true, false)};
  const Decoded out = decode(*d, "FMV/LOGO_B.STR", MOVIE_LOGO_B_ROW, mixer);
  EXPECT_TRUE(out.log.empty());
  ASSERT_EQ(out.pictures.size(), 24u);
  for (std::uint32_t i = 0; i < 24; ++i) EXPECT_EQ(out.pictures[i].number, i + 1);
  EXPECT_GT(out.pictures[1].time, out.pictures[0].time);
  const auto& first = out.pictures[0].pixels;
  ASSERT_EQ(first.size(), MOVIE_PICTURE_BYTES);
  // Rows above 24 stay opaque black; the picture's bottom rows are cut.
  EXPECT_EQ(first[0], 0);
  EXPECT_EQ(first[3], 255);
  // How much waits at any one moment depends on the two threads' timing, so the test asks only for
  // more than none.
  EXPECT_GT(out.sound, 0u) << "the movie's sound went to the mixer";
}

TEST(MovieDecodeThread, FailureTable) {
  const auto whole = thread_disc();
  const auto cut = thread_disc(true);
  {
    SCOPED_TRACE("a path not on the disc");
    const Decoded out = decode(*whole, "FMV/NOPE.STR", 0);
    EXPECT_TRUE(out.pictures.empty());
    EXPECT_EQ(out.log, (std::vector<std::string>{"movie: FMV/NOPE.STR not on the disc\n"}));
  }
  {
    SCOPED_TRACE("a refused frame");
    // The frame with the impossible width is left out without a message and decoding goes on. The
    // numbers 1 and 3 show that a picture keeps its frame's number instead of being counted anew.
    const Decoded out = decode(*whole, "FMV/BAD.STR", 0);
    EXPECT_TRUE(out.log.empty());
    ASSERT_EQ(out.pictures.size(), 2u);
    EXPECT_EQ(out.pictures[0].number, 1u);
    EXPECT_EQ(out.pictures[1].number, 3u);
  }
  {
    SCOPED_TRACE("a read failing mid-movie");
    // How far the decoding gets before the failing read is not fixed by the test: some pictures,
    // but fewer than 30, and one warning.
    const Decoded out = decode(*cut, "FMV/COURSE03.STR", 0);
    EXPECT_FALSE(out.pictures.empty()) << "the pictures before the failure are sent";
    EXPECT_LT(out.pictures.size(), 30u);
    EXPECT_EQ(out.log, (std::vector<std::string>{"movie: FMV/COURSE03.STR: short read\n"}));
  }
  {
    SCOPED_TRACE("no disc for the thread");
    LogCapture log;
    MovieThreads threads;
    // The disc is opened before any thread exists, so a failure leaves `running` empty. The sender
    // is dropped, and the receiver sees a closed channel, just as at the end of a movie.
    threads.open_disc = [] {
      return gw::disc::disc_open("/nonexistent/none.cue");
    };
    auto [tx, rx] = movie_channel();
    movie_decode_start(threads, MovieStart{"FMV/LOGO_A.STR", 0, std::nullopt}, std::move(tx),
                       std::make_shared<std::atomic<bool>>(false));
    EXPECT_TRUE(threads.running.empty());
    ASSERT_EQ(log.sink->last_formatted().size(), 1u);
    EXPECT_TRUE(log.sink->last_formatted()[0].starts_with("movie: cannot open the disc ("));
    const auto got = movie_try_recv(rx);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), gw::base::RecvError::Closed);
  }
}

TEST(MovieDecodeThread, TeardownMidMovieStopsAndJoinsTheThread) {
  // Declared before the threads, whose open_disc refers to it, so the disc's files outlast the
  // thread that reads them.
  const auto d = thread_disc();
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  // Lives outside the inner scope, so the receiver is still held while the threads are torn down.
  // The stop cannot come from the player dropping its end.
  MovieReceiver rx;
  {
    // Leaving this scope is the teardown under test: destroying MovieThreads must stop and join a
    // thread in the middle of its movie. If it could not, the test would hang at the closing
    // brace.
    MovieThreads threads;
    threads.open_disc = [&] { return gw::disc::disc_open(d->cue.string()); };
    auto ends = movie_channel();
    rx = std::move(ends.second);
    movie_decode_start(threads, MovieStart{"FMV/COURSE03.STR", 0, std::nullopt},
                       std::move(ends.first), stop);
    ASSERT_EQ(threads.running.size(), 1u);
    // The thread fills the channel and waits for room: the player still holds its receiver.
    while (!movie_try_recv(rx)) std::this_thread::yield();
  }
  EXPECT_TRUE(stop->load()) << "set by the teardown, which joined the thread";
  // The teardown closed the receiving side itself, although `rx` is still alive here.
  EXPECT_FALSE(rx.channel->receiver_open);
}

}  // namespace
}  // namespace movie_player_test
