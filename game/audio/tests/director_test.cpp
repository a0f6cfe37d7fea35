// The music director on a mixer without a music thread: the requests it sends are read back from
// the channel, and a track's end is the mixer's counter moving with the music queue drained.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "audio/audio.hpp"
#include "audio/jingle.hpp"
#include "audio/movie.hpp"
#include "engine/app/app.hpp"
#include "services/boot.hpp"
#include "services/loadphase.hpp"
#include "sim/session.hpp"
#include "testkit/exe.hpp"

namespace director_test {
namespace {

using namespace gw::game;
namespace sim = gw::sim;

// Doubles as the course the rig reports and the record index in the executable test.
constexpr std::uint8_t COURSE = 3;

// The course of the Parts' examples: track 5, start word 0x1234, cue 3 = track 40.
CourseCues example_cues() {
  CourseCues cc;
  // An entry is a flag and a track. These defaults have bit 0 clear, so cues not set below are
  // unusable.
  cc.cues.assign(48, MusicCueEntry{0, 0xFF});
  cc.cues[3] = {1, 40};
  cc.cues[4] = {0, 41};  // not usable: bit 0 clear
  cc.course_track = 5;
  // The start word 0x1234 with its top two bits set. Bit 15 marks a follow-on, which plays once; a
  // value without it, such as the course track 5, loops.
  cc.start_track = 0xD234;
  return cc;
}

std::uint8_t course_three() { return COURSE; }

// A director, a session and a mixer whose channel nobody else reads. The cues are already in
// place, so a frame does not depend on an executable.
struct Rig {
  Rig() {
    director.course_cues = example_cues();
    session.ticks = 0;
  }
  // One display frame with the live session.
  void frame(bool with_session = true) {
    MusicFrame f;
    f.course_id = course_three;
    // Without a session the frame stands for a screen with no race behind it.
    if (with_session) {
      f.session = &session;
      f.session_mut = &session;
    }
    music_director_frame(director, mixer, f);
    // Publishing right after the frame makes music_status and music_jingle_playing answer for this
    // director and this frame.
    music_publish(director);
  }
  // Empties the channel, so each call returns only the requests sent since the one before.
  std::vector<std::uint32_t> sent() {
    std::vector<std::uint32_t> out;
    while (auto r = channel->try_recv()) out.push_back(*r);
    return out;
  }
  // The music thread ends the current track; its frames are still queued until `drain`.
  void track_ends(std::size_t queued_frames = 0) {
    {
      std::lock_guard lock{shared->music_lock};
      frame_queue_clear(shared->music);
      frame_queue_push(shared->music, std::vector<std::uint32_t>(queued_frames, 1));
    }
    // Moves after the queue is set, so the director finds a track that has ended with its last
    // frames still waiting. The director compares this counter with its own `tracks_seen`.
    shared->tracks_ended.fetch_add(1);
  }
  void drain() {
    std::lock_guard lock{shared->music_lock};
    frame_queue_clear(shared->music);
  }

  // Declared before `mixer`, which is initialised from these two; members are built in the order
  // of declaration.
  std::shared_ptr<MixerShared> shared = mixer_shared_create(true, false);
  std::shared_ptr<MusicChannel> channel = std::make_shared<MusicChannel>();
  MixerHandle mixer{channel, shared};
  MusicDirector director;
  sim::SimSession session;
};

// The command sits above the volume and the volume above the track word: playing 0x1234 once at
// 0x6C gives 0x006C1234, and looping 5 gives 0x016C0005.
std::uint32_t play(MusicCommand c, std::uint16_t word, std::uint8_t volume) {
  return music_request(c, word, volume);
}

TEST(MusicDirector, StartTrackPlaysOnceThenTheCourseTrackLoops) {
  Rig r;
  r.frame();
  // Both tracks were queued and the first moved up to slot 0 within the same frame, leaving the
  // course track next.
  EXPECT_EQ(r.director.slots, (MusicSlots{0xD234, 5, std::nullopt, std::nullopt}));
  EXPECT_EQ(r.sent(), (std::vector{play(MusicCommand::PlayOnce, 0x1234, 0x6C)}));
  EXPECT_TRUE(music_jingle_playing());

  r.session.ticks = 40;
  r.frame();
  EXPECT_TRUE(r.sent().empty()) << "the jingle is a follow-on: nothing starts while it plays";

  // The end is noticed while 300 frames remain, so it is only remembered in `ended_pending` until
  // the queue is empty.
  r.track_ends(300);
  r.frame();
  EXPECT_TRUE(r.sent().empty()) << "its last frames are still to be mixed";
  EXPECT_TRUE(r.director.ended_pending);
  r.drain();
  r.frame();
  EXPECT_EQ(r.sent(), (std::vector{play(MusicCommand::PlayLoop, 5, 0x6C)}));
  EXPECT_EQ(r.director.slots, (MusicSlots{5, std::nullopt, std::nullopt, std::nullopt}));
  // 0x100 says a track is playing; the low byte is the track.
  EXPECT_EQ(music_status(), 0x105u);
  EXPECT_FALSE(music_jingle_playing());
}

TEST(MusicDirector, RestartKeepsTheCurrentTrackPlaying) {
  Rig r;
  r.director.slots = {5, std::nullopt, std::nullopt, std::nullopt};
  r.director.playing = true;
  r.director.started = true;
  r.director.start_pushed = true;
  // A last tick above the session's own is how a restart is recognised. The looping course track
  // then stays current and no request is sent.
  r.director.last_tick = 900;
  r.session.ticks = 0;  // the race was started again
  r.frame();
  EXPECT_TRUE(r.sent().empty());
  EXPECT_EQ(r.director.slots, (MusicSlots{5, std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(r.director.last_tick, 0u);
}

TEST(MusicDirector, CueQueuesItsTrackWithTheCourseTrackBehind) {
  struct Case {
    const char* name;
    bool gallery;
    MusicSlots want;
  };
  // Cue 3 holds track 40, and the third argument of music_cue is added to it: 43 is 0x2B, or
  // 0x802B as a follow-on. The gallery leaves out the course track behind it.
  const Case cases[] = {
      {"race", false, {std::nullopt, 0x802B, 5, std::nullopt}},
      {"gallery", true, {std::nullopt, 0x802B, std::nullopt, std::nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MusicDirector d;
    d.course_cues = example_cues();
    d.gallery = c.gallery;
    music_cue(d, 3, 3);
    EXPECT_EQ(d.slots, c.want);
  }
}

TEST(MusicDirector, UnusableCuesQueueNothing) {
  // Cue 4 has its flag clear, cue 5 is a default entry, and 48 is one past the end of the table.
  for (const std::uint8_t cue : {std::uint8_t{4}, std::uint8_t{5}, std::uint8_t{48}}) {
    SCOPED_TRACE(int{cue});
    MusicDirector d;
    d.course_cues = example_cues();
    music_cue(d, cue, 0);
    EXPECT_EQ(d.slots, MusicSlots{});
  }
}

TEST(MusicDirector, TwoRotationEventsInOneFrame) {
  Rig r;
  r.director.started = true;
  // The rotation runs from 0xC0D0 to 0xC0D6. At 6 the first event queues 0xC0D6 and the counter
  // wraps to 0; the second queues 0xC0D0 and leaves it at 1. The second track takes the place of
  // the course track, which moves back one slot.
  r.director.cycle = 6;
  r.director.slots[0] = 0x8001;  // a follow-on playing: the queue stays as the events leave it
  r.director.playing = true;
  r.session.race.announcements = {{1, 0}, {1, 0}};
  r.frame();
  EXPECT_EQ(r.director.slots, (MusicSlots{0x8001, 0xC0D6, 0xC0D0, 5}));
  EXPECT_EQ(r.director.cycle, 1);
  EXPECT_TRUE(r.session.race.announcements.empty());
  EXPECT_TRUE(r.sent().empty());
  // No frames are left queued here, so the next track starts in the same frame as the end is seen.
  r.track_ends();
  r.frame();
  EXPECT_EQ(r.sent(), (std::vector{play(MusicCommand::PlayOnce, 0xD6, 0x60)}));
  EXPECT_TRUE(music_jingle_playing());
}

TEST(MusicDirector, FullQueueDropsTheRotationTrackButTheCounterMoves) {
  MusicDirector d;
  d.course_cues = example_cues();
  // Three follow-ons fill the queue. Slot 0 is empty, but neither call below uses it, so both
  // leave everything as it was.
  d.slots = {std::nullopt, 0x8001, 0x8002, 0x8003};
  music_slots_queue(d.slots, 0xC0D0, 5);
  music_cue(d, 3, 0);
  EXPECT_EQ(d.slots, (MusicSlots{std::nullopt, 0x8001, 0x8002, 0x8003}));

  Rig r;
  r.director.slots = d.slots;
  r.director.started = true;
  r.session.race.announcements = {{1, 0}};
  // The event finds no room, yet the counter goes from 2 to 3, so the dropped track is skipped and
  // not tried again next time.
  r.director.cycle = 2;
  r.frame();
  EXPECT_EQ(r.director.cycle, 3);
}

TEST(MusicDirector, QueueAndPushTable) {
  struct Case {
    const char* name;
    MusicSlots before;
    bool queue;  // music_slots_queue (0x8010, resume 5), else music_slots_push (play 5, start)
    std::optional<std::uint16_t> start;
    MusicSlots want;
  };
  using std::nullopt;
  // Queued follow-ons are never overwritten, while a plain track behind them is. With slots 1 and
  // 2 taken, 0x8010 goes into slot 3 and its resume track has nowhere to go. A push clears the
  // queue only when a follow-on is current, and does nothing when a looping track is. The start
  // 0x1234 is stored as 0xD234.
  const Case cases[] = {
      {"queue into an empty queue", {}, true, nullopt, {nullopt, 0x8010, 5, nullopt}},
      {"queue behind a follow-on", {nullopt, 0x8001, 7, nullopt}, true, nullopt,
       {nullopt, 0x8001, 0x8010, 5}},
      {"queue when slot 2 is a follow-on drops the resume", {nullopt, 0x8001, 0x8002, 7}, true,
       nullopt, {nullopt, 0x8001, 0x8002, 0x8010}},
      {"push with a start track", {}, false, 0x1234, {nullopt, 0xD234, 5, nullopt}},
      {"push behind a playing follow-on clears first", {0x8001, 0x8002, nullopt, nullopt}, false,
       nullopt, {nullopt, 5, nullopt, nullopt}},
      {"push leaves a looping track current", {5, nullopt, nullopt, nullopt}, false, nullopt,
       {5, nullopt, nullopt, nullopt}},
      {"push with the queue full of follow-ons", {nullopt, 0x8001, 0x8002, 0x8003}, false, 0x1234,
       {nullopt, 0x8001, 0x8002, 0x8003}},
      {"push puts the start behind two follow-ons", {nullopt, 0x8001, 0x8002, nullopt}, false,
       0x1234, {nullopt, 0x8001, 0x8002, 0xD234}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MusicSlots s = c.before;
    if (c.queue)
      music_slots_queue(s, 0x8010, 5);
    else
      music_slots_push(s, true, 5, c.start);
    EXPECT_EQ(s, c.want);
  }
}

TEST(MusicDirector, RequestVolumes) {
  struct Case {
    std::uint16_t value;
    std::uint32_t word;
  };
  // The low bits are the track, the next byte the volume, and 0x01000000 the loop, set when bit 15
  // of the value is clear. The pairs sit on either side of the volume limits: 0xD6 plays at 0x60
  // and 0xD7 at 0x6C, 0x1F at 0x6C and 0x20 at 0x60. The full word 0x1234 keeps 0x6C.
  const Case cases[] = {
      {0xD234, 0x006C1234}, {0xC0D0, 0x006000D0}, {0xC0D6, 0x006000D6}, {0xC0D7, 0x006C00D7},
      {0x001F, 0x016C001F}, {0x0020, 0x01600020}, {0x802B, 0x0060002B}, {0x8005, 0x006C0005},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(music_play_request(c.value), c.word);
  }
}

TEST(MusicDirector, StatusFollowsTheCurrentRequest) {
  Rig r;
  r.director.started = true;
  r.director.slots = {std::nullopt, 0x802B, std::nullopt, std::nullopt};
  r.frame();
  EXPECT_EQ(music_status(), 0x12Bu);
  // A follow-on alone is no jingle: 0x802B lacks bit 14, which the start and rotation tracks have.
  EXPECT_FALSE(music_jingle_playing());
  r.track_ends();
  r.frame();
  // With nothing queued behind it the playing bit goes, but the low byte still names the last
  // track.
  EXPECT_EQ(music_status(), 0x02Bu);
}

TEST(MusicDirector, HoldsWhileAMovieIsPendingOrACourseLoads) {
  struct Case {
    const char* name;
    bool movie;
    std::uint8_t phase;
  };
  const Case cases[] = {{"movie", true, 0}, {"loading 3", false, 3}, {"loading 1", false, 1},
                        {"loading 5", false, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    // The gallery flag has just changed and an announcement is waiting. A held frame must leave
    // both for later, so `gallery_prev` stays false and the announcement stays in its list.
    r.director.gallery = true;
    r.session.race.announcements = {{1, 0}};
    // The movie flag and the load phase belong to the whole process; both are put back below,
    // before the checks.
    movie_pending_store(c.movie);
    LoadPhase = c.phase;
    r.frame();
    // The system publishes nothing either.
    gw::engine::App app;
    app.insert_resource(r.mixer);
    // This director would publish 0x105. An empty one is published first, so a status of 0 at the
    // end shows that the update published nothing.
    MusicDirector playing;
    playing.slots[0] = 5;
    playing.playing = true;
    app.insert_resource(playing);
    music_publish(MusicDirector{});
    music_director_update(app.world());
    movie_pending_store(false);
    LoadPhase = 0;
    EXPECT_TRUE(r.sent().empty());
    EXPECT_FALSE(r.director.started);
    EXPECT_FALSE(r.director.gallery_prev);
    EXPECT_EQ(r.session.race.announcements.size(), 1u);
    EXPECT_EQ(music_status(), 0u);
  }
  Rig r;
  LoadPhase = 7;  // a loading screen past the relaunch: the director runs
  r.frame();
  LoadPhase = 0;
  EXPECT_EQ(r.sent().size(), 1u);
}

TEST(MusicDirector, UpdatePublishesWithoutARace) {
  gw::engine::App app;
  auto channel = std::make_shared<MusicChannel>();
  app.insert_resource(MixerHandle{channel, mixer_shared_create(true, false)});
  MusicDirector d;
  // Only slot 1 is filled and there is no race resource: the update still moves the track up,
  // sends it and publishes its status.
  d.slots[1] = 0xC0D3;
  app.insert_resource(d);
  music_director_update(app.world());
  EXPECT_EQ(channel->try_recv().value(), music_request(MusicCommand::PlayOnce, 0xD3, 0x60));
  EXPECT_EQ(music_status(), 0x1D3u);
  EXPECT_TRUE(music_jingle_playing());
}

TEST(MusicDirector, GalleryStopsTheMusicOnce) {
  Rig r;
  // `gallery_prev` is still false, so the first frame sees the gallery being entered. It clears
  // the current track and the queue and sends one stop; the second frame sees no change and sends
  // nothing.
  r.director.gallery = true;
  r.director.slots = {5, 0x8001, std::nullopt, std::nullopt};
  r.director.playing = true;
  r.frame(false);
  EXPECT_EQ(r.sent(), (std::vector{MUSIC_STOP}));
  EXPECT_EQ(r.director.slots, MusicSlots{});
  r.frame(false);
  EXPECT_TRUE(r.sent().empty());
}

TEST(MusicDirector, FinishAnnouncementQueuesTheCharactersCue) {
  // A first place for character 3: the finishing announcement (3 << 8, kind 3).
  Rig r;
  r.director.started = true;
  r.director.slots[0] = 5;
  r.director.playing = true;
  r.session.race.announcements = {{3 << 8, 3}};
  r.frame();
  // The looping track gives way at once, with no wait for its end. Character 3 picks cue 3 and is
  // also added to its track, 40 + 3 = 43.
  EXPECT_EQ(r.sent(), (std::vector{play(MusicCommand::PlayOnce, 43, 0x60)}));
  // The course track has moved behind the cue, to come back when it ends.
  EXPECT_EQ(r.director.slots, (MusicSlots{0x802B, 5, std::nullopt, std::nullopt}));
}

TEST(MusicDirector, FinaleCourseQueuesItsClosingCue) {
  Rig r;
  r.director.start_pushed = true;
  r.director.course_cues->cues[37] = {0, 9};  // the flag is not consulted here
  r.session.race.race_kind = 7;
  // The finale is told by the session's own kind and course, 7 and 13, even though the rig reports
  // course 3.
  r.session.race.course = 13;
  r.frame();
  // Cue 37's track 9 is used as it is, with nothing added, and plays ahead of the course track.
  EXPECT_EQ(r.director.slots, (MusicSlots{0x8009, 5, std::nullopt, std::nullopt}));
  EXPECT_EQ(r.sent(), (std::vector{play(MusicCommand::PlayOnce, 9, 0x6C)}));
}

TEST(MusicDirector, MenusTrackReplacesTheQueueAndIsSentNext) {
  Rig r;
  r.director.started = true;
  r.director.slots = {0x8001, 0xC0D0, 5, std::nullopt};
  r.director.playing = true;
  r.director.ended_pending = true;
  r.track_ends(100);  // the old track's frames still queued: nothing may wait for them
  // The end is marked as already seen, so the director cannot take it for the end of the new
  // track.
  r.director.tracks_seen = r.shared->tracks_ended;
  music_slots_replace(r.director, 0x8003);
  // The new track waits in slot 1 with nothing behind it. Slot 0 is empty and both flags are
  // cleared, so the next frame sends it despite the 100 old frames.
  EXPECT_EQ(r.director.slots, (MusicSlots{std::nullopt, 0x8003, std::nullopt, std::nullopt}));
  EXPECT_FALSE(r.director.playing);
  EXPECT_FALSE(r.director.ended_pending);
  r.frame(false);
  EXPECT_EQ(r.sent(), (std::vector{play(MusicCommand::PlayOnce, 3, 0x6C)}));
}

TEST(MusicDirectorBoot, KeepsPicksAndRotationAndStopsTheMusic) {
  gw::engine::App app;
  boot_plugin_build(app);
  auto channel = std::make_shared<MusicChannel>();
  app.insert_resource(MixerHandle{channel, mixer_shared_create(true, false)});
  // Registering also runs the function once, which is where the first stop comes from.
  boot_register(app, music_director_boot);
  EXPECT_EQ(channel->try_recv().value(), MUSIC_STOP);
  MusicDirector& d = app.world().resource_mut<MusicDirector>();
  d.slots = {0x8001, 5, std::nullopt, std::nullopt};
  d.playing = true;
  d.cycle = 4;
  d.recent_valid = true;
  d.recent.ids = {1, 2, 3};
  d.course_cues = CourseCues{};
  // The second boot stands for a relaunch: slots, playing flag and course cues start afresh, while
  // the rotation counter and the recent picks survive.
  music_director_boot(app.world());
  EXPECT_EQ(channel->try_recv().value(), MUSIC_STOP);
  const MusicDirector& next = app.world().resource<MusicDirector>();
  EXPECT_EQ(next.slots, MusicSlots{});
  EXPECT_FALSE(next.playing);
  EXPECT_FALSE(next.course_cues.has_value());
  EXPECT_EQ(next.cycle, 4);
  EXPECT_TRUE(next.recent_valid);
  EXPECT_EQ(next.recent.ids, (std::array<std::uint8_t, 3>{1, 2, 3}));
}

TEST(MusicCourseCues, ReadFromTheExecutable) {
  gw::testkit::ExeBuilder b;
  // Cue entries lie 20 bytes apart, the flag here and the track two bytes on; this fills cue 2.
  b.put_u8(0x800AC22E + 20 * 2, 1);
  b.put_u8(0x800AC230 + 20 * 2, 12);
  // Course records are 12 bytes each, with the track at 3, the start word at 4 and one more byte
  // at 10.
  const std::uint32_t rec = 0x800ACB34 + 12 * COURSE;
  b.put_u8(rec + 3, 4);
  b.put_u16(rec + 4, 0x0012);
  b.put_u8(rec + 10, 1);
  // Both kinds of "no track" in one record: the track byte 0x80 and the start word 0xFFFF.
  b.put_u8(0x800ACB34 + 12 * 4 + 3, 0x80);  // course 4: no track
  b.put_u16(0x800ACB34 + 12 * 4 + 4, 0xFFFF);
  const auto exe = b.build();
  const CourseCues cc = music_course_cues(exe, COURSE);
  ASSERT_EQ(cc.cues.size(), 48u);
  EXPECT_EQ(cc.cues[2], (MusicCueEntry{1, 12}));
  EXPECT_EQ(cc.course_track, 4);
  // The word 0x0012 and the byte 1 at offset 10 give 0x13, stored with the top two bits set.
  EXPECT_EQ(cc.start_track, 0xC013);
  const CourseCues none = music_course_cues(exe, 4);
  EXPECT_FALSE(none.course_track.has_value());
  EXPECT_FALSE(none.start_track.has_value());

  // A file that ends inside the tables keeps what lies before its end.
  const std::span<const std::uint8_t> cut(exe.data(), 641582 + 20 * 10 + 1);
  const CourseCues short_cc = music_course_cues(cut, COURSE);
  // 641582 is where the cue table begins in the file. The cut falls one byte into entry 10, so
  // entries 0 to 9 remain and the broken one is left out.
  EXPECT_EQ(short_cc.cues.size(), 10u);
  // The course records lie after the cue table, beyond the cut, so the course has no track.
  EXPECT_FALSE(short_cc.course_track.has_value());
  EXPECT_TRUE(music_course_cues({}, COURSE).cues.empty());
}

}  // namespace
}  // namespace director_test
