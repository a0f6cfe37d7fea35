// The sound-effects front end on the test kit's effects bank: batches rendered by their tick
// counts, a restarted session, replays, the display clock, the mixer's top-up and the runs
// without a bank.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "audio/audio.hpp"
#include "audio/movie.hpp"
#include "audio/sfx.hpp"
#include "audio/tests/log_capture.hpp"
#include "audio/tests/music_disc_fixture.hpp"
#include "engine/app/app.hpp"
#include "engine/app/time.hpp"
#include "services/racestate.hpp"
#include "shell/tests/race_fixture.hpp"
#include "testkit/exe.hpp"
#include "testkit/sfx_fixture.hpp"
#include "testkit/vab.hpp"

namespace sfx_test {
namespace {

using namespace gw::game;
namespace sim = gw::sim;
namespace testkit = gw::testkit;

// Builds one small effects bank in memory and drives the sound-effects front end with it, with no
// bank files read from disk except in the last test, which loads through a disc. Tests queue
// batches of requests on a session, run a tick or clock function, then compare the driver's tick
// counter, slots and voices and the number of frames left in the local queue. The bank bytes are
// shared and read-only, while each state is built anew, so no driver state passes from one case to
// the next.
struct BankFiles {
  std::vector<std::uint8_t> vh, vb, exe;
};

// The function-local static is built on the first call and reused by each later one, so the bank
// and the executable image are written once per process. A test that needs damaged bytes has to
// change a copy.
const BankFiles& bank_files() {
  static const BankFiles files = [] {
    const testkit::VabFiles v = testkit::vab_write(testkit::sfx_bank_spec());
    testkit::ExeBuilder exe;
    exe.standard_tables();
    return BankFiles{v.vh, v.vb, exe.build()};
  }();
  return files;
}

SfxState bank_state() {
  const BankFiles& f = bank_files();
  return sfx_state_from_files(f.vh, f.vb, f.exe);
}

using gw::game::testing::LogCapture;

// The leading 0 makes this a plain key-on, where `slot` below puts 1 and then an id. The level and
// pitch numbers match those passed to `sfx_play` in the bankless test.
sim::SoundRequest key_on(std::uint16_t sound) { return {0, sound, 5120, 100, 100, 0}; }
// The id is what the driver's slot table is searched by later, so a second request with the same
// id addresses the same slot.
sim::SoundRequest slot(std::uint16_t id, std::uint16_t sound, std::uint16_t glide) {
  return {1, id, sound, 5120, 100, glide};
}

// Opens a new batch at the queue's end and fills it through the returned reference. The reference
// is used at once and not kept, since a later `open` may move the batches.
void add_batch(sim::SimSession& s, std::uint32_t ticks, std::vector<sim::SoundRequest> requests) {
  sim::SoundTick& t = s.race.sound_queue.open(ticks);
  t.requests = std::move(requests);
}

// One tick is a little over 735 frames, so the count can fall on either side of the fraction: 735
// or 736 for one tick, 1471 or 1472 for two. A batch of zero ticks must leave the queue drained
// without rendering anything.
TEST(SfxSessionTick, EachBatchRendersItsTicks) {
  struct Case {
    std::uint32_t ticks;
    std::size_t min_frames, max_frames;
  };
  for (const Case c : {Case{1, 735, 736}, Case{0, 0, 0}, Case{2, 1471, 1472}}) {
    SCOPED_TRACE(c.ticks);
    SfxState state = bank_state();
    ASSERT_TRUE(state.driver.has_value());
    sim::SimSession session;
    // The session's own tick count stays at 1 in each case, which shows that the rendered length
    // comes from the batch and not from this number.
    session.ticks = 1;
    add_batch(session, c.ticks, {});
    sfx_session_tick(state, session);
    EXPECT_GE(frame_queue_size(state.frames), c.min_frames);
    EXPECT_LE(frame_queue_size(state.frames), c.max_frames);
    EXPECT_EQ(state.driver->tick_counter, c.ticks);
    EXPECT_TRUE(session.race.sound_queue.empty());
  }
}

TEST(SfxSessionTick, RequestsSoundInTheirBatch) {
  SfxState state = bank_state();
  sim::SimSession session;
  session.ticks = 1;
  add_batch(session, 2, {key_on(9)});
  add_batch(session, 2, {key_on(35)});
  sfx_session_tick(state, session);
  // Two batches of two ticks give at least 2 x 1471 = 2942 frames, and the division hides the odd
  // frame or two above that.
  ASSERT_EQ(frame_queue_size(state.frames) / 1471, 2u);
  bool heard = false;
  // Reading starts at `head` because frames before it have already been taken from the queue.
  for (std::size_t i = state.frames.head; i < state.frames.frames.size(); ++i)
    heard = heard || state.frames.frames[i] != 0;
  EXPECT_TRUE(heard);
}

TEST(SfxSessionTick, SlotGlideStepsByTheBatchTicks) {
  for (const std::uint32_t ticks : {1u, 2u}) {
    SCOPED_TRACE(ticks);
    SfxState state = bank_state();
    sim::SimSession session;
    session.ticks = 1;
    add_batch(session, ticks, {slot(7, 27, 10)});
    add_batch(session, ticks, {slot(7, 27, 10)});
    sfx_session_tick(state, session);
    const auto& slots = state.driver->slots;
    const auto it = std::find_if(slots.begin(), slots.end(), [](const auto& s) { return s.id == 7; });
    ASSERT_NE(it, slots.end());
    // Expected is 9 for one-tick batches and 8 for two-tick ones. Two batches run, yet the ticks
    // of just one count against the glide of 10.
    EXPECT_EQ(it->glide_left, 10 - static_cast<std::int16_t>(ticks));
  }
}

TEST(SfxSessionTick, SessionStartedAgainSilencesEverything) {
  SfxState state = bank_state();
  sim::SimSession session;
  // A high count first, so that the 3 set below is a step backwards. That step is what tells the
  // front end that another session has begun.
  session.ticks = 500;
  add_batch(session, 2, {key_on(9), slot(3, 1, 0)});
  sfx_session_tick(state, session);
  ASSERT_GT(frame_queue_size(state.frames), 0u);
  bool slot_used = false;
  for (const auto& s : state.driver->slots) slot_used = slot_used || s.voice >= 0;
  ASSERT_TRUE(slot_used);

  session.ticks = 3;  // a new race
  // The first call drained the queue, so this one has no batch to render: zero frames and a zero
  // tick counter can come only from the reset.
  sfx_session_tick(state, session);
  EXPECT_EQ(frame_queue_size(state.frames), 0u);
  EXPECT_EQ(state.driver->tick_counter, 0u);
  for (const auto& s : state.driver->slots) EXPECT_EQ(s.voice, -1);
  for (const auto& v : state.driver->spu.voices) EXPECT_EQ(v.envelope_phase, gw::audio::EnvelopePhase::Off);
  EXPECT_EQ(state.last_session_tick, 3u);
}

// Both sources go through `sfx_tick` with the same bank, so the source alone decides whether
// frames appear.
TEST(SfxTick, OnlyALiveRaceMakesEffects) {
  for (const bool live : {true, false}) {
    SCOPED_TRACE(live);
    gw::engine::App app;
    app.insert_resource(bank_state());
    RaceRes race;
    if (live) {
      auto r = std::make_unique<LiveRace>();
      r->session.ticks = 1;
      add_batch(r->session, 2, {key_on(9)});
      race.source = std::move(r);
    } else {
      race.source = ReplaySource{};
    }
    app.insert_resource(std::move(race));
    sfx_tick(app.world());
    EXPECT_EQ(frame_queue_size(app.world().resource<SfxState>().frames) > 0, live);
  }
}

TEST(SfxClock, DisplayFramesRunUpToEightTicks) {
  struct Case {
    float seconds;
    std::uint64_t ticks;
  };
  // At 60 ticks a second, 1/30 s is 2 ticks and 0.5 s is 30, cut to 8. A frame of 1/120 s is half
  // a tick, which stays in the clock. NaN and negative times add nothing.
  const Case cases[] = {{1.0f / 30.0f, 2},
                        {0.5f, 8},
                        {1.0f / 120.0f, 0},
                        {std::numeric_limits<float>::quiet_NaN(), 0},
                        {-1.0f, 0},
                        {1e30f, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    SfxState state = bank_state();
    sfx_clock_run(state, c.seconds);
    EXPECT_EQ(state.driver->tick_counter, c.ticks);
    EXPECT_LT(state.clock, 1.0f) << "ticks beyond 8 are dropped, not carried";
  }
  SfxState state = bank_state();
  sfx_clock_run(state, 1.0f / 120.0f);
  sfx_clock_run(state, 1.0f / 120.0f);
  EXPECT_EQ(state.driver->tick_counter, 1u) << "half ticks carry over";
  for (const float bad : {std::numeric_limits<float>::quiet_NaN(),
                          std::numeric_limits<float>::infinity()}) {
    SCOPED_TRACE(bad);
    SfxState after = bank_state();
    sfx_clock_run(after, bad);
    sfx_clock_run(after, 1.0f / 30.0f);
    // `bad == bad` is false only for NaN, which adds no ticks and leaves the 2 of the good frame.
    // Infinity runs the full 8 first, so 8 + 2 = 10.
    EXPECT_EQ(after.driver->tick_counter, bad == bad ? 10u : 2u) << "the clock runs on after it";
  }
}

// Either flag alone must run the clock, and with neither set a frame must leave both the driver
// and the mixer's queue untouched.
TEST(AudioTick, ClockRunsForTheMenusFlagOrAPendingMovie) {
  struct Case {
    bool real_time, movie;
    std::uint64_t ticks;
  };
  // A 50 ms frame: three driver ticks.
  for (const Case c : {Case{true, false, 3}, Case{false, true, 3}, Case{false, false, 0}}) {
    SCOPED_TRACE(c.real_time);
    gw::engine::App app;
    SfxState state = bank_state();
    state.real_time = c.real_time;
    app.insert_resource(std::move(state));
    gw::engine::RealTime clock;
    clock.advance_by(std::chrono::milliseconds(50));
    app.insert_resource(clock);
    const MixerHandle mixer{nullptr, mixer_shared_create(true, false)};
    app.insert_resource(mixer);
    movie_pending_store(c.movie);
    audio_tick(app.world());
    // The pending flag lives outside the `App`, so it has to be put back or it would reach the
    // next case and later tests.
    movie_pending_store(false);
    EXPECT_EQ(app.world().resource<SfxState>().driver->tick_counter, c.ticks);
    // Three ticks render 2207 or 2208 frames; the mixer takes 2048 of them.
    const std::size_t left = frame_queue_size(app.world().resource<SfxState>().frames);
    EXPECT_EQ(sfx_queued(*mixer.shared), c.ticks == 0 ? 0u : 2048u);
    EXPECT_TRUE(c.ticks == 0 ? left == 0 : left == 159 || left == 160) << left;
  }
}

TEST(SfxMixerTopUp, FillsTheEffectsQueueTo2048) {
  struct Case {
    std::size_t local, queued, moved;
  };
  // The top-up moves the smaller of what is local and what is missing from 2048: 2048 - 1500 =
  // 548, then all 100. A queue already at or above 2048 gets nothing, and 5000 must not wrap into
  // a huge unsigned shortfall.
  for (const Case c : {Case{3000, 1500, 548}, Case{100, 0, 100}, Case{3000, 2048, 0},
                       Case{3000, 5000, 0}}) {
    SCOPED_TRACE(c.local);
    SfxState state;
    std::vector<std::uint32_t> local(c.local);
    // Numbering from 1 makes each frame unique and different from the zeros already queued, so the
    // check at the end proves order as well as count.
    for (std::size_t i = 0; i < local.size(); ++i) local[i] = static_cast<std::uint32_t>(i + 1);
    frame_queue_push(state.frames, local);
    const MixerHandle mixer{nullptr, mixer_shared_create(true, false)};
    sfx_audio_push(mixer, std::vector<std::uint32_t>(c.queued, 0));
    sfx_mixer_top_up(state, mixer);
    EXPECT_EQ(frame_queue_size(state.frames), c.local - c.moved);
    EXPECT_EQ(sfx_queued(*mixer.shared), c.queued + c.moved);
    std::vector<std::uint32_t> pushed;
    {
      // The effects queue is shared state behind this lock, so even a test reads it while holding
      // it. `SIZE_MAX` takes whatever is there.
      std::lock_guard lock{mixer.shared->effects_lock};
      frame_queue_take(mixer.shared->effects, SIZE_MAX, pushed);
    }
    for (std::size_t i = 0; i < c.moved; ++i) ASSERT_EQ(pushed[c.queued + i], i + 1);
  }
  SfxState state;
  frame_queue_push(state.frames, std::vector<std::uint32_t>(10, 1));
  sfx_mixer_top_up(state, MixerHandle{nullptr, mixer_shared_create(false, false)});
  EXPECT_EQ(frame_queue_size(state.frames), 0u) << "a disabled mixer's frames are thrown away";
}

TEST(SfxState, LocalQueueKeepsTheNewestHalfSecond) {
  SfxState state = bank_state();
  sim::SimSession session;
  session.ticks = 1;
  // Forty ticks render at least 40 x 735 = 29400 frames, two thirds of a second, which is enough
  // to pass the half-second limit.
  for (int i = 0; i < 40; ++i) add_batch(session, 1, {});
  sfx_session_tick(state, session);
  EXPECT_EQ(frame_queue_size(state.frames), SFX_QUEUE_LIMIT);
}

TEST(SfxState, WithoutABankOneWarningAndSilence) {
  const BankFiles& f = bank_files();
  std::vector<std::uint8_t> bad_vh = f.vh;
  // Flipping all bits of the first byte guarantees a mismatch with the magic, whatever that byte
  // was.
  bad_vh[0] ^= 0xFF;
  const std::vector<std::uint8_t> short_exe(f.exe.begin(), f.exe.begin() + 654047);
  using Bytes = std::optional<std::vector<std::uint8_t>>;
  struct Case {
    const char* name;
    Bytes vh, vb, exe;
  };
  const Case cases[] = {
      {"no VH", std::nullopt, f.vb, f.exe},
      {"no VB", f.vh, std::nullopt, f.exe},
      {"no executable", f.vh, f.vb, std::nullopt},
      {"VH with a bad magic", bad_vh, f.vb, f.exe},
      {"executable too short for the pitch tables", f.vh, f.vb, short_exe},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The capture has to exist before the state is loaded, or the warning would be missed. A new
    // one per case keeps the messages apart.
    LogCapture log;
    SfxState state = sfx_state_from_files(c.vh, c.vb, c.exe);
    // Comparing the whole list checks that there is exactly one message, not just that the warning
    // is among them.
    EXPECT_EQ(log.sink->last_formatted(), (std::vector<std::string>{std::string(SFX_NO_BANK_WARNING) + "\n"}));
    EXPECT_FALSE(state.bank.has_value());
    EXPECT_FALSE(state.driver.has_value());
    // With no driver, each entry point must still accept calls. The session tick also has to empty
    // the request queue, or requests would pile up for the whole race.
    sfx_play(state, 9, 5120, 100, 100);
    sim::SimSession session;
    session.ticks = 1;
    add_batch(session, 2, {key_on(9)});
    sfx_session_tick(state, session);
    sfx_clock_run(state, 0.5f);
    EXPECT_EQ(frame_queue_size(state.frames), 0u);
    EXPECT_TRUE(session.race.sound_queue.empty());
  }
  // The counterpart: a complete bank must load without logging anything.
  LogCapture log;
  const SfxState state = bank_state();
  EXPECT_TRUE(log.sink->last_formatted().empty());
  EXPECT_TRUE(state.driver.has_value());
}

// `setenv` changes the environment of the whole process and must come before the load that depends
// on it. The body is therefore a function of its own, handed to `in_child` by the test below.
void disc_without_the_bank_warns() {
  ::setenv("GWR_DISC", gw::game::testing::music_disc_cue(true).c_str(), 1);
  LogCapture log;
  const SfxState state = sfx_state_load();
  EXPECT_EQ(log.sink->last_formatted(), (std::vector<std::string>{std::string(SFX_NO_BANK_WARNING) + "\n"}));
  EXPECT_FALSE(state.driver.has_value());
}

TEST(SfxState, DiscWithoutTheBankWarns) { gw::game::testing::in_child(disc_without_the_bank_warns); }

}  // namespace
}  // namespace sfx_test
