// The mixer pulled directly, as the device's thread pulls it: the mix of the three queues, the
// gains from the command line, the producers' limits and the dump. Then the output built by its
// plugin on a real output device, the driver chosen by hint: the disk driver's file carries the
// requested track's tone, the dummy driver drains the queues, and an unknown driver leaves the run
// as silent as --no-audio; each of those runs in a child process of its own, since the
// environment and SDL's audio state are process-wide.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "audio/audio.hpp"
#include "audio/tests/music_disc_fixture.hpp"
#include "audio/xa.hpp"
#include "services/boot.hpp"
#include "services/settings.hpp"
#include "services/tests/process_fixture.hpp"
#include "shell/tests/race_fixture.hpp"
#include "testkit/exe_xa.hpp"
#include "testkit/tempdir.hpp"
#include "testkit/tone.hpp"

namespace mixer_test {
namespace {

using namespace gw::game;
using gw::audio::pack_frame;

// One word of the queues holds a whole stereo frame, so n counts frames: 256 of them fill one
// block, which goes out as 512 floats.
std::vector<std::uint32_t> frames(std::size_t n, std::int16_t left, std::int16_t right) {
  return std::vector<std::uint32_t>(n, pack_frame(left, right));
}

// The members are built in this order, so the handle and the stream share the one MixerShared made
// first. Sound is enabled and the dump is off. The handle's null request channel stands for a run
// with no music thread.
struct Mixer {
  std::shared_ptr<MixerShared> shared = mixer_shared_create(true, false);
  MixerHandle handle{nullptr, shared};
  MixerStream stream{shared};
};

// No music thread runs in these tests, so the frames go straight into the queue, under the lock
// that guards it.
void push_music(MixerShared& s, const std::vector<std::uint32_t>& f) {
  std::lock_guard lock{s.music_lock};
  frame_queue_push(s.music, f);
}

std::size_t music_queued(MixerShared& s) {
  std::lock_guard lock{s.music_lock};
  return frame_queue_size(s.music);
}

// Each refill mixes 256 frames, so 3 × 512 samples are three blocks, or 768 frames. Every frame
// without an effect counts as short, but a block that finds the music queue empty from the start
// adds nothing to music_short.
TEST(MixerStream, EmptyProducersGiveSilenceAndCountOnlyTheEffectsShortfall) {
  Mixer m;
  for (int i = 0; i < 3 * 512; ++i) ASSERT_EQ(mixer_stream_next(m.stream), 0.0f) << i;
  EXPECT_EQ(m.shared->frames_mixed, 768u);
  EXPECT_EQ(m.shared->effects_short, 768u);
  EXPECT_EQ(m.shared->music_short, 0u);
}

TEST(MixerStream, PartOfABlockOfMusicCountsTheRestShort) {
  Mixer m;
  push_music(*m.shared, frames(100, 16384, -16384));
  mixer_stream_refill(m.stream);
  ASSERT_EQ(m.stream.out.size(), 512u);
  // A sample is scaled by 1/32768 and then by 16383/32768, hence the divisor 2^30. Both factors of
  // the product fit a float exactly, so the test can compare with equality.
  const float half = 16384.0f * 16383.0f / 1073741824.0f;
  for (std::size_t i = 0; i < 256; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(m.stream.out[2 * i], i < 100 ? half : 0.0f);
    ASSERT_EQ(m.stream.out[2 * i + 1], i < 100 ? -half : 0.0f);
  }
  // Here the block did find music, so its missing part counts: 256 - 100 = 156.
  EXPECT_EQ(m.shared->music_short, 156u);
  EXPECT_EQ(music_queued(*m.shared), 0u);
}

TEST(MixerStream, SaturatesMusicAndMovieBeforeTheGains) {
  Mixer m;
  // At level 128 the movie comes through almost unchanged, so the sum is near 40000 and is held at
  // 32767. If it were held only after the gain, the output would be about 0.61 instead of 0.49995.
  m.shared->movie_level = 128;
  push_music(*m.shared, frames(256, 30000, -30000));
  movie_audio_push(m.handle, frames(256, 10000, -10000));
  mixer_stream_refill(m.stream);
  EXPECT_NEAR(m.stream.out[0], 0.4999542, 5e-8);  // 32767 × 16383 × 2^-30
  EXPECT_NEAR(m.stream.out[1], -0.4999695, 5e-8);  // -32768 × 16383 × 2^-30
  EXPECT_EQ(movie_audio_queued(m.handle), 0u);
}

TEST(MixerStream, MasterGainAboveTwoClipsAFullScaleMix) {
  struct Case {
    float master;
    float want;
  };
  // A full-scale effect comes out at about -0.5 with master gain 1. With 3 it would reach
  // -1.49991, so the output is clipped to -1.
  for (const Case c : {Case{1.0f, -0.4999695f}, Case{3.0f, -1.0f}, Case{0.0f, 0.0f}}) {
    SCOPED_TRACE(c.master);
    Mixer m;
    m.shared->master_gain = c.master;
    // Exactly one block, so the single refill behind the next call finds no shortfall.
    sfx_audio_push(m.handle, frames(256, -32768, -32768));
    EXPECT_NEAR(mixer_stream_next(m.stream), c.want, 5e-8);
    EXPECT_EQ(m.shared->effects_short, 0u);
  }
}

TEST(MixerStream, MovieLevelAboveTheByteIsFullAndZeroIsSilentButConsumed) {
  // The first sample pulls a whole block, so 300 - 256 = 44 frames stay queued at whatever level.
  // A muted movie must still be consumed, or its sound would fall behind the pictures.
  const auto first_sample = [](std::uint32_t level) {
    Mixer m;
    m.shared->movie_level = level;
    movie_audio_push(m.handle, frames(300, 8000, 8000));
    const float y = mixer_stream_next(m.stream);
    EXPECT_EQ(movie_audio_queued(m.handle), 44u);
    return y;
  };
  // 300 does not fit a byte. It is held at 255; wrapped, it would become 44 and be quieter than
  // 128.
  EXPECT_EQ(first_sample(300), first_sample(255));
  EXPECT_GT(first_sample(255), first_sample(128));
  EXPECT_EQ(first_sample(0), 0.0f);
}

TEST(MixerStream, PausedMusicStaysQueuedAndResumesFromTheSameFrame) {
  Mixer m;
  std::vector<std::uint32_t> ramp;
  // Two blocks in which each frame has its own value, at most 512 × 50 = 25600, so a frame lost or
  // repeated around the pause changes the first sample after it.
  for (int i = 1; i <= 512; ++i) ramp.push_back(pack_frame(static_cast<std::int16_t>(i * 50), 0));
  push_music(*m.shared, ramp);
  mixer_stream_refill(m.stream);
  m.shared->music_paused = true;
  // A paused block leaves the queue alone and is not counted as short, though it plays no music.
  mixer_stream_refill(m.stream);
  EXPECT_EQ(m.stream.out[0], 0.0f);
  EXPECT_EQ(music_queued(*m.shared), 256u);
  EXPECT_EQ(m.shared->music_short, 0u);
  m.shared->music_paused = false;
  mixer_stream_refill(m.stream);
  // Frame 257 of the ramp, the first one the pause held back.
  EXPECT_EQ(m.stream.out[0], 257.0f * 50.0f * 16383.0f / 1073741824.0f);
  EXPECT_EQ(music_queued(*m.shared), 0u);
}

TEST(MixerStream, FillHandsOutTheSameSamplesAsOneAtATime) {
  const auto load = [](Mixer& m) {
    std::vector<std::uint32_t> f;
    // The left side passes 32767 from i = 886 and wraps to negative values, so both signs are
    // covered. 900 frames outlast the two blocks that 1000 samples need.
    for (int i = 0; i < 900; ++i)
      f.push_back(pack_frame(static_cast<std::int16_t>(i * 37), static_cast<std::int16_t>(-i)));
    push_music(*m.shared, f);
    sfx_audio_push(m.handle, std::vector<std::uint32_t>(f.rbegin(), f.rend()));
  };
  Mixer a;
  Mixer b;
  load(a);
  load(b);
  std::vector<float> one(1000);
  for (float& s : one) s = mixer_stream_next(a.stream);
  std::vector<float> filled(1000);
  // 333 is odd, so the first call stops between the left and right samples of a frame. The second
  // call has to go on with the right one, and later cross the block boundary at sample 512.
  b.stream.fill(std::span<float>(filled).first(333));  // the position carries across calls
  b.stream.fill(std::span<float>(filled).subspan(333));
  EXPECT_EQ(filled, one);
  EXPECT_EQ(b.stream.pos, a.stream.pos);
  EXPECT_EQ(b.shared->frames_mixed, a.shared->frames_mixed);
}

TEST(MixerProducers, EffectsKeepTheNewestHalfSecond) {
  Mixer m;
  // Each word is its own index, so the oldest word left tells how many were dropped.
  std::vector<std::uint32_t> f(30000);
  for (std::uint32_t i = 0; i < f.size(); ++i) f[i] = i;
  sfx_audio_push(m.handle, f);
  EXPECT_EQ(sfx_queued(*m.shared), 22050u);
  std::vector<std::uint32_t> taken;
  // Held to the end of the test, since the queue is read directly here.
  std::lock_guard lock{m.shared->effects_lock};
  frame_queue_take(m.shared->effects, 1, taken);
  EXPECT_EQ(taken, std::vector<std::uint32_t>{30000 - 22050});
}

TEST(MixerProducers, NothingIsQueuedWhenSoundIsOff) {
  // The first argument turns sound off. The producers then drop what they are given; otherwise the
  // queues would fill with nothing to drain them.
  auto shared = mixer_shared_create(false, false);
  const MixerHandle handle{nullptr, shared};
  sfx_audio_push(handle, frames(10, 1, 1));
  movie_audio_push(handle, frames(10, 1, 1));
  EXPECT_EQ(sfx_queued(*shared), 0u);
  EXPECT_EQ(movie_audio_queued(handle), 0u);
  music_request_send(handle, music_request(MusicCommand::PlayOnce, 5, 0x60));  // goes nowhere
}

TEST(MixerDump, RecordsTheOutputUpToTenMinutesAndTheBlockThatCrosses) {
  auto shared = mixer_shared_create(true, true);
  MixerStream stream{shared};
  sfx_audio_push(MixerHandle{nullptr, shared}, frames(256, -32768, 16384));
  mixer_stream_refill(stream);
  ASSERT_EQ(shared->dump.size(), 256u);
  // -32768 → -0.4999695 → -16383.0 (toward zero); 16384 → 0.2499847 → 8191.5 → 8191.
  EXPECT_EQ(shared->dump[0], pack_frame(-16383, 8191));
  // Brings the dump one frame short of its limit without mixing ten minutes. The next block is
  // still recorded whole, giving limit - 1 + 256 = limit + 255, and the one after it is not
  // recorded at all.
  shared->dump.resize(DUMP_LIMIT_FRAMES - 1);
  mixer_stream_refill(stream);
  EXPECT_EQ(shared->dump.size(), DUMP_LIMIT_FRAMES + 255);
  mixer_stream_refill(stream);
  EXPECT_EQ(shared->dump.size(), DUMP_LIMIT_FRAMES + 255);
  // Mixing goes on when the dump is full: three blocks of 256 were counted.
  EXPECT_EQ(shared->frames_mixed, 768u);
}

TEST(MixerDump, NothingIsRecordedWithoutTheOption) {
  Mixer m;
  mixer_stream_refill(m.stream);
  EXPECT_TRUE(m.shared->dump.empty());
}

TEST(CdVolume, ScalesEachSideWithoutCrossing) {
  // Level 128 is slightly below unity and results round down, so 10000 loses one and -10000 stays.
  // The packed halves must be scaled apart, or a borrow from one side would alter the other.
  EXPECT_EQ(cd_volume_apply(128, pack_frame(10000, -10000)), pack_frame(9999, -10000));
  EXPECT_EQ(cd_volume_apply(0, pack_frame(10000, -10000)), 0u);
  EXPECT_EQ(cd_volume_apply(64, pack_frame(-32768, 32767)), pack_frame(-16383, 16382));
}

TEST(AudioOutPlugin, GainOptionsFromTheCommandLine) {
  struct Case {
    const char* value;
    float gain;
  };
  // Text that is no number, and plus infinity, give the default 1; negative values and NaN give 0.
  // There is no upper limit at 1: 3 stays 3.
  const Case cases[] = {{"-2", 0.0f}, {"abc", 1.0f}, {"nan", 0.0f}, {"inf", 1.0f},
                        {"0.5", 0.5f}, {"-inf", 0.0f}, {"3", 3.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    args_set_process(gw::game::testing::run_args(
        {"--no-audio", "--volume", c.value, "--music-volume", c.value, "--sfx-volume", "0.25"}));
    gw::engine::App app;
    boot_plugin_build(app);
    audio_out_plugin(app);
    const MixerShared& s = *app.world().resource<MixerHandle>().shared;
    EXPECT_EQ(s.master_gain, c.gain);
    EXPECT_EQ(s.music_gain, c.gain);
    EXPECT_EQ(s.effects_gain, 0.25f);
  }
  // The arguments are process-wide and would otherwise leak into later tests.
  gw::game::testing::restore_process_args();
}

TEST(AudioOutPlugin, NoAudioPlaysNothingAndStartsNoMusic) {
  args_set_process(gw::game::testing::run_args({"--no-audio", "--audio-dump", "out.wav"}));
  gw::engine::App app;
  boot_plugin_build(app);
  audio_out_plugin(app);
  gw::game::testing::restore_process_args();
  const MixerHandle& h = app.world().resource<MixerHandle>();
  // The two options are independent: the dump stays requested although nothing is played.
  EXPECT_FALSE(h.shared->enabled);
  EXPECT_TRUE(h.shared->dump_enabled);
  EXPECT_EQ(h.requests, nullptr);
  EXPECT_FALSE(app.world().resource<AudioDevice>().output.running());
  EXPECT_FALSE(app.world().resource<MusicThread>().thread.joinable());
  sfx_audio_push(h, frames(10, 1, 1));
  EXPECT_EQ(sfx_queued(*h.shared), 0u);
}

TEST(AudioSetVolumes, MultipliesTheMenuLevelsByTheOptions) {
  // The Mixer is made without the plugin, so audio_set_volumes has to read these options itself,
  // and they must stay set until its last call. "x" is no number and counts as 1, leaving 0.6
  // unchanged.
  args_set_process(gw::game::testing::run_args({"--music-volume", "0.5", "--sfx-volume", "x"}));
  Mixer m;
  audio_set_volumes(m.handle, 0.8f, 0.6f);
  EXPECT_EQ(m.shared->music_gain, 0.4f);
  EXPECT_EQ(m.shared->effects_gain, 0.6f);
  // A negative or NaN level is silence; a NaN let through would spoil every mixed sample.
  audio_set_volumes(m.handle, -1.0f, std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(m.shared->music_gain, 0.0f);
  EXPECT_EQ(m.shared->effects_gain, 0.0f);
  gw::game::testing::restore_process_args();
}

// ---- on an output device -----------------------------------------------------------------

using gw::game::testing::eventually;

void use_driver(const char* name) {
  // The override priority wins over an SDL_AUDIODRIVER set in the environment.
  SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, name, SDL_HINT_OVERRIDE);
}

// The disc variable and the arguments are set before the plugins are built, and neither is put
// back: the callers run in a child process that ends with them.
void build_on_music_disc(gw::engine::App& app) {
  ::setenv("GWR_DISC", gw::game::testing::music_disc_cue(true).c_str(), 1);
  args_set_process(gw::game::testing::run_args({}));
  boot_plugin_build(app);
  audio_out_plugin(app);
}

void disk_driver_plays_the_requested_track() {
  const gw::testkit::TempDir dir;
  const auto file = dir.path() / "disk.raw";
  ::setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
  ::unsetenv("SDL_DISKAUDIODELAY");  // about real time
  use_driver("disk");
  {
    gw::engine::App app;
    build_on_music_disc(app);
    ASSERT_TRUE(app.world().resource<AudioDevice>().output.running());
    const MixerHandle& h = app.world().resource<MixerHandle>();
    ASSERT_NE(h.requests, nullptr);
    music_request_send(h, music_request(MusicCommand::PlayOnce, 5, 0x80));
    // Both conditions are needed: when the track has ended, its last frames may still wait in the
    // queue. They are read under one lock so that they belong to the same moment.
    ASSERT_TRUE(eventually([&] {
      std::lock_guard lock{h.shared->music_lock};
      return h.shared->tracks_ended == 1 && frame_queue_size(h.shared->music) == 0;
    }));
  }
  // Read only after the app's scope has closed, so the device is no longer writing the file.
  const auto samples = gw::testkit::read_disk_audio(file);
  ASSERT_TRUE(samples.has_value()) << samples.error();
  const auto left = gw::testkit::stereo_channel(*samples, 0);
  // The device was running before the request, so the file begins with silence of unknown length.
  std::size_t start = 0;
  while (start < left.size() && left[start] == 0.0f) ++start;
  ASSERT_GE(left.size(), start + 44100) << "the track's two seconds were not all written";
  // Half a second of the left channel, from 0.5 s to 1 s into the track, clear of its start. Track
  // 6's tone is the control for a wrong track.
  const std::span<const float> second(left.data() + start + 22050, 22050);
  EXPECT_GT(gw::testkit::tone_power(second, gw::testkit::standard_track_tone(5)), 0.8);
  EXPECT_LT(gw::testkit::tone_power(second, gw::testkit::standard_track_tone(6)), 0.05);
}

TEST(AudioDevice, DiskDriverFileCarriesTheRequestedTrack) {
  gw::game::testing::in_child(disk_driver_plays_the_requested_track);
}

void dummy_driver_drains_the_queues() {
  use_driver("dummy");
  gw::engine::App app;
  build_on_music_disc(app);
  ASSERT_TRUE(app.world().resource<AudioDevice>().output.running());
  const MixerHandle& h = app.world().resource<MixerHandle>();
  EXPECT_TRUE(h.shared->enabled);
  EXPECT_NE(h.requests, nullptr);
  // 20000 stays under the 22050 frames the effects queue keeps, so nothing is dropped and at least
  // 20000 frames must be mixed to empty it.
  sfx_audio_push(h, std::vector<std::uint32_t>(20000, 0x01000100));
  movie_audio_push(h, std::vector<std::uint32_t>(20000, 0x01000100));
  EXPECT_TRUE(eventually([&] { return sfx_queued(*h.shared) == 0; }));
  EXPECT_TRUE(eventually([&] { return movie_audio_queued(h) == 0; }));
  EXPECT_GE(h.shared->frames_mixed, 20000u);
}

TEST(AudioDevice, DummyDriverDrainsTheQueues) {
  gw::game::testing::in_child(dummy_driver_drains_the_queues);
}

// The disc is there, so it is the failed output alone that turns sound off and keeps the music
// thread from starting.
void unknown_driver_is_built_as_no_audio() {
  use_driver("no-such-driver");
  gw::engine::App app;
  build_on_music_disc(app);
  EXPECT_FALSE(app.world().resource<AudioDevice>().output.running());
  const MixerHandle& h = app.world().resource<MixerHandle>();
  EXPECT_FALSE(h.shared->enabled);
  EXPECT_EQ(h.requests, nullptr);
  EXPECT_FALSE(app.world().resource<MusicThread>().thread.joinable());
  movie_audio_push(h, std::vector<std::uint32_t>(100, 1));
  EXPECT_EQ(movie_audio_queued(h), 0u);
}

TEST(AudioDevice, UnknownDriverIsBuiltAsNoAudio) {
  gw::game::testing::in_child(unknown_driver_is_built_as_no_audio);
}

void no_disc_leaves_effects_and_movie_sound() {
  use_driver("dummy");
  ::setenv("GWR_DISC", "/no/such/disc.cue", 1);
  args_set_process(gw::game::testing::run_args({}));
  gw::engine::App app;
  boot_plugin_build(app);
  audio_out_plugin(app);
  const MixerHandle& h = app.world().resource<MixerHandle>();
  // A null request channel does not mean sound is off: without a disc only the music is missing,
  // and enabled stays true.
  EXPECT_TRUE(h.shared->enabled);
  EXPECT_EQ(h.requests, nullptr);
  EXPECT_FALSE(app.world().resource<MusicThread>().thread.joinable());
}

TEST(AudioDevice, WithoutADiscForMusicEffectsAndMoviesStillPlay) {
  gw::game::testing::in_child(no_disc_leaves_effects_and_movie_sound);
}

}  // namespace
}  // namespace mixer_test
