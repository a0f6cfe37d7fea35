// The mixer's diagnostics: the status lines on their five-second clock, and the WAV file the
// recorded output is written to when the application exits.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/audio.hpp"
#include "audio/tests/log_capture.hpp"
#include "base/files.hpp"
#include "services/boot.hpp"
#include "services/settings.hpp"
#include "services/tests/process_fixture.hpp"
#include "shell/tests/race_fixture.hpp"
#include "testkit/tempdir.hpp"

namespace audiostatus_test {
namespace {

using namespace gw::game;

// Reads four bytes, lowest first; the caller makes sure they exist. The top byte is widened before
// its shift because a value of 0x80 or more would not fit a signed int.
std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t{b[at + 3]} << 24;
}

// `next` carries the due time from call to call. The new one counts from the moment of printing,
// not from the old due time: a line at 5.01 sets 10.01, and one at 23.0 sets 28.0.
TEST(AudioStatus, FirstLineAtOnceThenEveryFiveSecondsAtMostOneAFrame) {
  const auto shared = mixer_shared_create(true, false);
  double next = 0;
  struct Step {
    double now;
    bool line;
    double next_after;
  };
  // A slow frame that skips past several due times still prints once.
  for (const Step& s : {Step{0.0, true, 5.0}, Step{0.016, false, 5.0}, Step{4.99, false, 5.0},
                        Step{5.01, true, 10.01}, Step{23.0, true, 28.0}, Step{23.5, false, 28.0}}) {
    SCOPED_TRACE(s.now);
    EXPECT_EQ(audio_status_lines(next, s.now, *shared, {}).size(), s.line ? 1u : 0u);
    EXPECT_EQ(next, s.next_after);
  }
}

TEST(AudioStatus, MixerLineReadsTheDirectorAndTheQueues) {
  const auto shared = mixer_shared_create(true, false);
  // One and a half seconds at 44100 frames a second, shown as 1.50 s.
  shared->frames_mixed = 44100 * 3 / 2;
  shared->effects_short = 7;
  shared->music_short = 3;
  frame_queue_push(shared->music, std::vector<std::uint32_t>(10, 1));
  sfx_audio_push(MixerHandle{nullptr, shared}, std::vector<std::uint32_t>(4, 1));
  // Slot 0 is the current track, printed in hexadecimal; the other three are the queue, printed in
  // decimal, so 0xC0D0 has to show as 49360.
  const MusicSlots slots = {0x802B, 49360, std::nullopt, std::nullopt};
  double next = 0;
  EXPECT_EQ(audio_status_lines(next, 12.34, *shared, {.slots = &slots}),
            (std::vector<std::string>{
                "audio: t 12.3 s played 1.50 s | xa cur Some(\"0x802b\") queue [Some(49360), None, "
                "None] | music queued 10 underrun 3 | sfx queued 4 underrun 7"}));
  // The call above moved the due time past zero, so without this the second line would not be due.
  next = 0;
  // A disabled mixer and no slots still give a full line, with None for each slot and zero counts.
  EXPECT_EQ(audio_status_lines(next, 0, *mixer_shared_create(false, false), {}),
            (std::vector<std::string>{
                "audio: t 0.0 s played 0.00 s | xa cur None queue [None, None, None] | music "
                "queued 0 underrun 0 | sfx queued 0 underrun 0"}));
}

TEST(AudioStatus, ALiveRaceAddsItsTickAndPhaseFirst) {
  const auto shared = mixer_shared_create(true, false);
  gw::sim::SimSession session;
  // With one kart in its default state and the countdown at 0, the phase reads Racing on lap 1 of
  // the 3 set below.
  session.karts.resize(1);
  session.ticks = 812;
  session.race.countdown = 0;
  session.race.laps = 3;
  double next = 0;
  const auto lines = audio_status_lines(next, 5, *shared, {.session = &session});
  // Stops the test here if a line is missing, as both are indexed next.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "audio: sim tick 812 phase Racing { lap: 1, laps: 3 }");
  EXPECT_TRUE(lines[1].starts_with("audio: t 5.0 s played")) << lines[1];
}

TEST(AudioDump, HeaderFieldsForNFrames) {
  const auto h = audio_dump_header(3);
  const std::vector<std::uint8_t> b(h.begin(), h.end());
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
  // The size field leaves out the first 8 bytes of the file: 44 of header and 12 of data, less 8,
  // is 48.
  EXPECT_EQ(le32(b, 4), 36u + 12u);
  EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(le32(b, 16), 16u);
  // Two 16-bit fields read as one word, the first in the low half.
  EXPECT_EQ(le32(b, 20), 1u | 2u << 16);  // PCM, two channels
  EXPECT_EQ(le32(b, 24), 44100u);
  // 44100 frames of 4 bytes each.
  EXPECT_EQ(le32(b, 28), 176400u);
  EXPECT_EQ(le32(b, 32), 4u | 16u << 16);  // bytes per frame, bits per sample
  EXPECT_EQ(std::string(b.begin() + 36, b.begin() + 40), "data");
  EXPECT_EQ(le32(b, 40), 12u);
}

TEST(AudioDump, FramesFollowTheHeaderLeftThenRightAndStayRecorded) {
  const gw::testkit::TempDir dir;
  const auto shared = mixer_shared_create(true, true);
  // More than one copy block, so the frames are gathered in pieces.
  for (std::uint32_t i = 0; i < 70000; ++i) shared->dump.push_back(i << 16 | (0xFFFF - i % 65536));
  const auto path = dir.path() / "a.wav";
  // The return value counts frames, not bytes.
  ASSERT_EQ(audio_dump_write(*shared, path), 70000u);
  const auto bytes = gw::base::read_file(path).value();
  ASSERT_EQ(bytes.size(), 44u + 4u * 70000u);
  EXPECT_EQ(le32(bytes, 40), 280000u);
  // A frame has its left sample in the low half and its right in the high half. The indices sit
  // around the 16-bit wrap: frame 65535 has left 0 and right 0xFFFF, and frame 65536 is back at
  // left 0xFFFF and right 0.
  for (const std::uint32_t i : {0u, 1u, 65535u, 65536u, 69999u}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(bytes[44 + 4 * i] | bytes[45 + 4 * i] << 8, 0xFFFF - i % 65536) << "left";
    EXPECT_EQ(bytes[46 + 4 * i] | bytes[47 + 4 * i] << 8, i & 0xFFFF) << "right";
  }
  // Writing copies the recording and does not use it up, which lets a later exit message write it
  // again.
  EXPECT_EQ(shared->dump.size(), 70000u);
  // No temporary file is left beside the finished one.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "a.wav.tmp"));
}

// The writer as the plugin adds it, answering exit messages.
struct DumpRun {
  explicit DumpRun(std::vector<std::string> args) {
    // The arguments go in before the plugins are built, because building reads them: the mixer's
    // `dump_enabled` is already settled by then.
    args_set_process(gw::game::testing::run_args(args));
    boot_plugin_build(app);
    audio_out_plugin(app);
  }
  // The arguments belong to the whole process, so they are put back for the tests that follow.
  ~DumpRun() { gw::game::testing::restore_process_args(); }
  // Sends the messages and then runs a single update; with more than one message the rest wait for
  // later updates.
  void exit_frame(std::size_t messages = 1) {
    for (std::size_t i = 0; i < messages; ++i) app.world().send(gw::engine::AppExit::success());
    app.update();
  }
  gw::engine::App app;
};

// A missing file counts as 0, so a size check fails normally where file_size would throw.
std::uintmax_t file_size_or_zero(const std::filesystem::path& p) {
  return std::filesystem::exists(p) ? std::filesystem::file_size(p) : 0;
}

TEST(AudioDump, NoAudioWritesTheHeaderForNoFramesAtExitOnly) {
  const gw::testkit::TempDir dir;
  const auto path = dir.path() / "out.wav";
  DumpRun run({"--no-audio", "--audio-dump", path.string()});
  // An update with no exit message, to show that the file is not made early.
  run.app.update();
  EXPECT_FALSE(std::filesystem::exists(path)) << "nothing before the exit";
  ::testing::internal::CaptureStdout();
  run.exit_frame();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "audio: wrote 0 frames to " + path.string() + "\n");
  const auto bytes = gw::base::read_file(path).value();
  ASSERT_EQ(bytes.size(), 44u);
  // With no data the size field is the 44 bytes of header less 8.
  EXPECT_EQ(le32(bytes, 4), 36u);
  EXPECT_EQ(le32(bytes, 40), 0u);
}

TEST(AudioDump, EachExitMessageWritesWhatIsRecordedByThen) {
  const gw::testkit::TempDir dir;
  const auto path = dir.path() / "out.wav";
  DumpRun run({"--no-audio", "--audio-dump", path.string()});
  MixerShared& shared = *run.app.world().resource<MixerHandle>().shared;
  shared.dump.assign(5, 0x00010002);
  // Two messages but one update: only the first is answered, with 5 frames of 4 bytes.
  run.exit_frame(2);
  EXPECT_EQ(file_size_or_zero(path), 44u + 20u);
  // Three more frames before the second message is answered; the file is then written whole again,
  // 32 bytes of data instead of 20.
  shared.dump.resize(8);
  run.app.update();  // the second message of that frame
  EXPECT_EQ(file_size_or_zero(path), 44u + 32u);
  // Removed so that another write would show up as a new file.
  std::filesystem::remove(path);
  run.app.update();
  EXPECT_FALSE(std::filesystem::exists(path)) << "no message left";
}

TEST(AudioDump, NoFileWithoutAPathOnTheCurrentCommandLine) {
  const gw::testkit::TempDir dir;
  const auto path = dir.path() / "out.wav";
  {
    SCOPED_TRACE("--audio-dump last: no value");
    DumpRun run({"--no-audio", "--audio-dump"});
    EXPECT_FALSE(run.app.world().resource<MixerHandle>().shared->dump_enabled);
    run.exit_frame();
  }
  {
    SCOPED_TRACE("a relaunch dropped it: the mixer still records");
    DumpRun run({"--no-audio", "--audio-dump", path.string()});
    EXPECT_TRUE(run.app.world().resource<MixerHandle>().shared->dump_enabled);
    // Changed between building and exit: recording was settled at the start, but the path is
    // looked up when the exit message is answered.
    args_set_process(gw::game::testing::run_args({"--no-audio"}));
    run.exit_frame();
  }
  // Holds for both cases above, and rules out a leftover temporary file too.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(AudioDump, AnUnwritablePathIsWarnedAndTheExitGoesOn) {
  const gw::testkit::TempDir dir;
  // The parent directory does not exist, so the file cannot be opened.
  const auto path = dir.path() / "missing" / "out.wav";
  DumpRun run({"--no-audio", "--audio-dump", path.string()});
  // Made after the run is built, so that only what the exit frame logs is counted.
  const gw::game::testing::LogCapture log;
  run.exit_frame();
  const auto lines = log.sink->last_formatted();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("audio: cannot write " + path.string() + ": No such file"))
      << lines[0];
  // The failed write does not change the exit result.
  EXPECT_EQ(run.app.should_exit(), gw::engine::AppExit::success());
}

TEST(AudioStatus, AddedOnlyWithTheOption) {
  for (const bool stats : {false, true}) {
    SCOPED_TRACE(stats);
    std::vector<std::string> args = {"--no-audio"};
    if (stats) args.push_back("--audio-stats");
    DumpRun run(args);
    ::testing::internal::CaptureStdout();
    run.app.update();
    const std::string out = ::testing::internal::GetCapturedStdout();
    // One comparison checks both cases: the line opens the output with the option and must not
    // without it. It appears on the first update because the first line is due at once.
    EXPECT_EQ(out.starts_with("audio: t 0.0 s played 0.00 s | xa cur None"), stats) << out;
  }
}

}  // namespace
}  // namespace audiostatus_test
