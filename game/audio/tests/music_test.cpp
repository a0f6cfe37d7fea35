// The music thread on a thread of its own with the test kit's music disc: track words to files
// and channels, the end of a track, pause, resume, stop, the queue's high mark and the teardown.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "audio/audio.hpp"
#include "audio/xa.hpp"
#include "audio/tests/log_capture.hpp"
#include "audio/tests/music_disc_fixture.hpp"
#include "testkit/exe_xa.hpp"
#include "testkit/tone.hpp"

namespace music_test {
namespace {

using namespace gw::game;
namespace testkit = gw::testkit;

using gw::game::testing::music_disc;

using gw::game::testing::eventually;

// Drives the real music thread through requests and watches it from outside, by way of the state
// it shares with the mixer. No mixer runs here: the tests take frames from the queue themselves,
// so it shrinks only when they drain it or a request empties it. Requests are handled on the other
// thread, so a test waits with eventually for a visible effect before it relies on one. Music
// bundles the shared state, the thread and a handle for sending.
std::size_t queued(MixerShared& s) {
  std::lock_guard lock{s.music_lock};
  return frame_queue_size(s.music);
}

// Takes up to `max` frames from the music queue, as the mixer would.
std::vector<std::uint32_t> drain(MixerShared& s, std::size_t max = SIZE_MAX) {
  std::vector<std::uint32_t> out;
  // The music thread fills the same queue, so the lock is held for the whole take.
  std::lock_guard lock{s.music_lock};
  frame_queue_take(s.music, max, out);
  return out;
}

std::vector<float> left_samples(const std::vector<std::uint32_t>& frames) {
  std::vector<float> out;
  // Brings the signed 16-bit left sample into the range from -1 up to just below 1.
  for (const std::uint32_t f : frames) out.push_back(gw::audio::frame_left(f) / 32768.0f);
  return out;
}

struct Music {
  explicit Music(bool with_executable = true)
      : shared(mixer_shared_create(true, false)),
        thread(music_thread_spawn(music_disc(with_executable), shared)),
        handle{thread.channel, shared} {}
  void send(MusicCommand c, std::uint16_t word = 0, std::uint8_t volume = 0x80) {
    music_request_send(handle, music_request(c, word, volume));
  }
  // The order of these members matters: the thread is built from shared, and the handle from both.
  // Destruction runs backwards, so the thread ends while shared is still alive.
  std::shared_ptr<MixerShared> shared;
  MusicThread thread;
  MixerHandle handle;
};

using gw::game::testing::LogCapture;

TEST(MusicTrackPlace, WordsToFileAndChannel) {
  struct Case {
    std::uint16_t word;
    std::size_t file;
    std::uint8_t channel;
  };
  // For the words up to 0x20 the channel is the remainder by 8 and the file the quotient: 0x1F is
  // 3 x 8 + 7, file 3 channel 7.
  for (const Case c : {Case{5, 0, 5}, Case{0x1F, 3, 7}, Case{0x20, 4, 0}, Case{0xD3, 15, 3},
                       Case{0x1234, 37, 4}, Case{0, 0, 0}, Case{15, 1, 7}}) {
    SCOPED_TRACE(c.word);
    const XaTrackPlace p = music_track_place(c.word);
    EXPECT_EQ(p.file, c.file);
    EXPECT_EQ(p.channel, c.channel);
  }
}

TEST(MusicThread, PlaysTheWordsTrackAndWarnsOnceForWordsWithoutAFile) {
  LogCapture log;
  {
    Music m;
    m.send(MusicCommand::PlayOnce, 5);
    ASSERT_TRUE(eventually([&] { return queued(*m.shared) >= 8192; }));
    const auto tone = left_samples(drain(*m.shared, 8192));
    EXPECT_GT(testkit::tone_power(tone, testkit::standard_track_tone(5)), 0.8);
    // Word 4 is the neighbouring channel in the same file, and 13, being 8 + 5, the same channel
    // in the next file. Either tone would mean sectors picked wrongly.
    EXPECT_LT(testkit::tone_power(tone, testkit::standard_track_tone(4)), 0.05);
    EXPECT_LT(testkit::tone_power(tone, testkit::standard_track_tone(13)), 0.05);

    // The same track from its start at half the volume byte: every frame at half the level.
    m.send(MusicCommand::Pause);
    ASSERT_TRUE(eventually([&] { return m.shared->music_paused.load(); }));
    // Emptied under the pause, so that the count awaited below is made up of frames from the
    // second play.
    drain(*m.shared);
    m.send(MusicCommand::PlayOnce, 5, 0x40);
    // The pause flag is checked along with the count, since it shows that the play request has
    // been handled.
    ASSERT_TRUE(eventually([&] { return !m.shared->music_paused && queued(*m.shared) >= 8192; }));
    const auto half = left_samples(drain(*m.shared, 8192));
    ASSERT_EQ(half.size(), tone.size());
    // The tolerance is one and a half steps of a 16-bit sample, room for rounding when the level
    // is halved.
    for (std::size_t i = 0; i < tone.size(); ++i)
      ASSERT_NEAR(half[i], tone[i] / 2, 1.5f / 32768) << "frame " << i;

    for (const std::uint16_t word : std::initializer_list<std::uint16_t>{0x1F, 0x20, 0xD3, 0x1234})
      m.send(MusicCommand::PlayLoop, word);
    // Each word without a file counts as an ended track. The two plays of track 5, cut short, add
    // nothing, so the count is exactly 4.
    ASSERT_TRUE(eventually([&] { return m.shared->tracks_ended == 4; }));
    EXPECT_EQ(queued(*m.shared), 0u);
    EXPECT_FALSE(m.shared->music_paused);
  }
  // Read after the block has closed: leaving it joins the thread, so no further message can
  // arrive.
  EXPECT_EQ(log.sink->last_formatted(),
            (std::vector<std::string>{
                "music: track 0x1f has no file\n", "music: track 0x20 has no file\n",
                "music: track 0xd3 has no file\n", "music: track 0x1234 has no file\n"}));
}

TEST(MusicThread, APlayOnceTrackEndsOnceAfterAllItsFrames) {
  Music m;
  m.send(MusicCommand::PlayOnce, 11);
  std::size_t total = 0;
  // The queue is drained while waiting, because the thread stops decoding above the high mark and
  // a long track would then never reach its end.
  ASSERT_TRUE(eventually([&] {
    total += drain(*m.shared).size();
    return m.shared->tracks_ended == 1;
  }));
  // Picks up the frames queued between the last drain and the moment the end was counted.
  total += drain(*m.shared).size();
  // 2 s at 37800 Hz are 38 sectors of 2016 frames, 2352 each at 44100 Hz.
  EXPECT_EQ(total, 38u * 2352);
  // A word without a file counts one more: the track itself counted once.
  m.send(MusicCommand::PlayOnce, 0x20);
  // Waiting for at least 2 lets a count that is too high fail on the next line instead of running
  // into the time limit.
  ASSERT_TRUE(eventually([&] { return m.shared->tracks_ended >= 2; }));
  EXPECT_EQ(m.shared->tracks_ended, 2u);
  EXPECT_EQ(queued(*m.shared), 0u);
}

TEST(MusicThread, PlayAfterPauseClearsThePauseAndStreamsTheNewTrack) {
  Music m;
  m.send(MusicCommand::PlayLoop, 1);
  ASSERT_TRUE(eventually([&] { return queued(*m.shared) > 0; }));
  m.send(MusicCommand::Pause);
  ASSERT_TRUE(eventually([&] { return m.shared->music_paused.load(); }));
  const std::size_t held = queued(*m.shared);
  drain(*m.shared);
  m.send(MusicCommand::Resume);
  ASSERT_TRUE(eventually([&] { return !m.shared->music_paused && queued(*m.shared) > 0; }));
  EXPECT_GT(held, 0u);

  m.send(MusicCommand::Pause);
  ASSERT_TRUE(eventually([&] { return m.shared->music_paused.load(); }));
  m.send(MusicCommand::PlayLoop, 2);
  ASSERT_TRUE(eventually([&] { return !m.shared->music_paused && queued(*m.shared) >= 8192; }));
  // Frames of track 1 may still be queued at the second pause. The play has to drop them, or they
  // would stand at the front here and weaken the tone of track 2.
  const auto tone = left_samples(drain(*m.shared, 8192));
  EXPECT_GT(testkit::tone_power(tone, testkit::standard_track_tone(2)), 0.8);
  EXPECT_EQ(m.shared->tracks_ended, 0u);
}

TEST(MusicThread, StopWhilePausedEmptiesTheQueueAndStaysPaused) {
  Music m;
  m.send(MusicCommand::PlayLoop, 3);
  ASSERT_TRUE(eventually([&] { return queued(*m.shared) > 0; }));
  m.send(MusicCommand::Pause);
  m.send(MusicCommand::Stop);
  // Pause and Stop are sent without a wait between them. Nothing here drains the queue, so its
  // emptiness shows that Stop was handled, and the earlier Pause with it.
  ASSERT_TRUE(eventually([&] { return queued(*m.shared) == 0; }));
  EXPECT_TRUE(m.shared->music_paused);
  // A play ends the pause and streams again.
  m.send(MusicCommand::PlayOnce, 4);
  ASSERT_TRUE(eventually([&] { return queued(*m.shared) > 0; }));
  EXPECT_FALSE(m.shared->music_paused);
  EXPECT_EQ(m.shared->tracks_ended, 0u);
}

TEST(MusicThread, WithoutTheExecutableEveryPlayWarnsAndCountsOnce) {
  LogCapture log;
  {
    // This disc has no executable and so no list naming the music files. Even word 0, the first
    // channel of the first file, finds nothing.
    Music m{false};
    m.send(MusicCommand::PlayLoop, 5);
    m.send(MusicCommand::PlayOnce, 0);
    ASSERT_TRUE(eventually([&] { return m.shared->tracks_ended == 2; }));
    EXPECT_EQ(queued(*m.shared), 0u);
  }
  EXPECT_EQ(log.sink->last_formatted(),
            (std::vector<std::string>{"music: track 0x5 has no file\n",
                                      "music: track 0x0 has no file\n"}));
}

TEST(MusicThread, DecodesNothingWhileMoreThanTheHighMarkIsQueued) {
  Music m;
  m.send(MusicCommand::PlayLoop, 6);
  ASSERT_TRUE(eventually([&] { return queued(*m.shared) > MUSIC_QUEUE_HIGH; }));
  // Stable once read: the thread is above its mark and nobody drains, so the equalities below can
  // be exact.
  const std::size_t full = queued(*m.shared);
  // One step past the mark at most: a step ends with the sector that reaches 4096 frames.
  EXPECT_LE(full, MUSIC_QUEUE_HIGH + MUSIC_DECODE_STEP + 2352);
  // The pause is handled in a later pass; nothing was decoded in between.
  m.send(MusicCommand::Pause);
  ASSERT_TRUE(eventually([&] { return m.shared->music_paused.load(); }));
  EXPECT_EQ(queued(*m.shared), full);
  m.send(MusicCommand::Resume);
  ASSERT_TRUE(eventually([&] { return !m.shared->music_paused; }));
  EXPECT_EQ(queued(*m.shared), full);

  // Leaves exactly the mark, which is no longer more than it, so the thread decodes again. Two
  // sectors of 2352 make 4704 frames, the first total to reach 4096.
  drain(*m.shared, full - MUSIC_QUEUE_HIGH);
  ASSERT_TRUE(eventually([&] { return queued(*m.shared) > MUSIC_QUEUE_HIGH; }));
  const std::size_t step = queued(*m.shared) - MUSIC_QUEUE_HIGH;
  EXPECT_GE(step, MUSIC_DECODE_STEP);
  EXPECT_LE(step, MUSIC_DECODE_STEP + 2352);
}

TEST(MusicThread, TeardownJoinsWhileAMovieStillHoldsAHandle) {
  auto shared = mixer_shared_create(true, false);
  MixerHandle movie_copy;
  {
    MusicThread t = music_thread_spawn(music_disc(true), shared);
    // The copy shares the request channel and the mixer state, so both outlive the thread that
    // ends with this block.
    movie_copy = MixerHandle{t.channel, shared};
    music_request_send(movie_copy, music_request(MusicCommand::PlayLoop, 7, 0x80));
  }
  // Reaching here means the thread was joined; later requests go nowhere.
  ASSERT_NE(movie_copy.requests, nullptr);
  EXPECT_TRUE(movie_copy.requests->closed());
  EXPECT_FALSE(movie_copy.requests->send(music_request(MusicCommand::Stop)));
  // Sending through the helper after the close must simply return; the request is dropped.
  music_request_send(movie_copy, music_request(MusicCommand::Stop));
}

}  // namespace
}  // namespace music_test
