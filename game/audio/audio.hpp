// game/audio/audio.hpp: the audio output: the one mixer that music, movie sound and effects meet
// in, the endless stream the output device plays from it, the music thread that streams the
// game's XA tracks into it on request, and the director that decides those requests.
//
// Frames are packed stereo (left signed 16-bit sample in bits 0-15, right in bits 16-31) at
// 44100 Hz.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "base/channel.hpp"
#include "engine/app/app.hpp"
#include "engine/platform/audio_output.hpp"
#include "sim/session.hpp"
#include "sim/tables.hpp"

namespace gw::disc {
struct DiscImage;
}

namespace gw::game {

/// Frames per mixed block.
inline constexpr std::size_t MIX_BLOCK_FRAMES = 256;
/// The effects queue never holds more (0.5 s).
inline constexpr std::size_t EFFECTS_QUEUE_LIMIT = 22050;
inline constexpr std::size_t MUSIC_QUEUE_RESERVE = 35280;
/// The dump stops growing once it holds this many frames (600 s).
inline constexpr std::size_t DUMP_LIMIT_FRAMES = 26'460'000;

/// A first-in first-out list of frames whose room, once reserved, is reused: taking from the
/// front only moves a start index, and the taken part is given back when it outgrows the rest.
struct FrameQueue {
  std::vector<std::uint32_t> frames;
  std::size_t head = 0;
};

std::size_t frame_queue_size(const FrameQueue& q);
void frame_queue_push(FrameQueue& q, std::span<const std::uint32_t> frames);
/// Moves up to `max` frames from the front to the back of `out`; returns how many.
std::size_t frame_queue_take(FrameQueue& q, std::size_t max, std::vector<std::uint32_t>& out);
/// Drops frames from the front until at most `keep` remain.
void frame_queue_trim_front(FrameQueue& q, std::size_t keep);
void frame_queue_clear(FrameQueue& q);

/// The state the device's stream and its three producers share. Each collection has its own lock,
/// held only to move frames; no code path holds two of them.
struct MixerShared {
  /// `--audio-dump` names a file; fixed at creation.
  bool dump_enabled = false;
  std::mutex dump_lock;
  /// The mixed output as frames, for the dump file.
  std::vector<std::uint32_t> dump;
  std::mutex effects_lock;
  FrameQueue effects;
  std::mutex music_lock;
  FrameQueue music;
  std::mutex movie_lock;
  FrameQueue movie;
  /// Tracks the music thread ended or could not start.
  std::atomic<std::uint64_t> tracks_ended = 0;
  std::atomic<std::uint64_t> frames_mixed = 0;
  /// Frames a block needed from the effects queue and did not find.
  std::atomic<std::uint64_t> effects_short = 0;
  /// Frames a block needed from a partly filled music queue and did not find.
  std::atomic<std::uint64_t> music_short = 0;
  /// CD volume of movie sound, 128 = unity; above 255 counts as 255.
  std::atomic<std::uint32_t> movie_level = 0;
  std::atomic<float> master_gain = 1.0f;
  /// Multiplies music and movie sound.
  std::atomic<float> music_gain = 1.0f;
  std::atomic<float> effects_gain = 1.0f;
  /// False when nothing plays (`--no-audio`, or no device); producers then drop their frames.
  bool enabled = true;
  /// Set by the music thread only; the mixer then leaves the music queue alone.
  std::atomic<bool> music_paused = false;
};

/// Shared state with the queues' room reserved.
std::shared_ptr<MixerShared> mixer_shared_create(bool enabled, bool dump_enabled);

/// The channel of music request words: bits 0-15 the track word, 16-23 the volume (play only),
/// 24-31 the command.
using MusicChannel = base::Channel<std::uint32_t>;

enum class MusicCommand : std::uint8_t { PlayOnce = 0, PlayLoop = 1, Pause = 2, Resume = 3, Stop = 4 };

constexpr std::uint32_t music_request(MusicCommand command, std::uint16_t word = 0,
                                      std::uint8_t volume = 0) {
  return std::uint32_t{static_cast<std::uint8_t>(command)} << 24 | std::uint32_t{volume} << 16 |
         word;
}

/// The resource through which the program reaches the mixer.
struct MixerHandle {
  /// The sending end to the music thread; null under `--no-audio`, `--no-music`, without a device
  /// or without a disc for the music.
  std::shared_ptr<MusicChannel> requests;
  std::shared_ptr<MixerShared> shared;
};

/// The stream the output device plays: 256 frames mixed at a time, handed out as interleaved
/// f32 samples without end.
struct MixerStream final : engine::AudioSource {
  explicit MixerStream(std::shared_ptr<MixerShared> mixer);
  void fill(std::span<float> interleaved) override;

  /// The current block: 512 samples, left then right.
  std::vector<float> out;
  std::vector<std::uint32_t> effects_chunk;
  std::vector<std::uint32_t> music_chunk;
  std::shared_ptr<MixerShared> shared;
  /// The next sample of `out` to hand out.
  std::size_t pos = 0;
};

/// Mixes the next block into `out` and rewinds `pos`.
void mixer_stream_refill(MixerStream& stream);
/// One sample, mixing a block first when the last one is used up.
float mixer_stream_next(MixerStream& stream);

/// The CD volume step for music and movie sound: volume v on each side and nothing across, then
/// each channel scaled by 32766 / 32768.
std::uint32_t cd_volume_apply(std::uint8_t v, std::uint32_t frame);

/// Appends effect frames (nothing when not enabled), then drops the oldest beyond 22050.
void sfx_audio_push(const MixerHandle& handle, std::span<const std::uint32_t> frames);
std::size_t sfx_queued(MixerShared& shared);
/// Appends movie frames without limit (nothing when not enabled).
void movie_audio_push(const MixerHandle& handle, std::span<const std::uint32_t> frames);
std::size_t movie_audio_queued(const MixerHandle& handle);
void movie_audio_clear(const MixerHandle& handle);

/// The menus' sound levels: music_gain = music × `--music-volume`, effects_gain = effects ×
/// `--sfx-volume` (each option 1 when absent or unusable); negative and NaN products give 0.
void audio_set_volumes(const MixerHandle& handle, float music, float effects);
/// Sends a request word to the music thread; nothing without a sender or once it has ended.
void music_request_send(const MixerHandle& handle, std::uint32_t word);

/// A gain option's value: none when absent or when it does not parse as a number (or parses as
/// +infinity, which would turn silence into NaN); NaN and negative values give 0.
std::optional<float> gain_option(std::string_view name);

/// The output device, open for the whole run (a soft relaunch keeps it).
struct AudioDevice {
  engine::AudioOutput output;
};

/// Where the thread finds an XA music file on its disc.
struct XaTrackFile {
  bool found = false;
  std::uint32_t first_sector = 0;
  std::uint32_t sector_count = 0;
};

struct XaTrackPlace {
  std::size_t file = 0;
  std::uint8_t channel = 0;
};

/// The file index and channel of a track word: words 0-31 address files 0-3 with 8 channels each,
/// higher words files from 4 up with 16 channels each.
XaTrackPlace music_track_place(std::uint16_t word);

/// The music queue's length above which the thread decodes nothing (0.4 s).
inline constexpr std::size_t MUSIC_QUEUE_HIGH = 17639;
/// Frames decoded per step.
inline constexpr std::size_t MUSIC_DECODE_STEP = 4096;

/// The music thread's body: streams the requested tracks from `disc` into the music queue until
/// the channel is closed.
void music_thread(disc::DiscImage disc, std::shared_ptr<MixerShared> shared,
                  std::shared_ptr<MusicChannel> requests);

/// The thread "gw-music" and its channel. Dropping it closes the channel and joins the thread, so
/// the thread never outlives the application, whoever still holds a MixerHandle.
struct MusicThread {
  MusicThread() = default;
  MusicThread(std::shared_ptr<MusicChannel> channel, std::jthread thread);
  MusicThread(MusicThread&&) noexcept = default;
  MusicThread& operator=(MusicThread&&) noexcept;
  ~MusicThread();

  std::shared_ptr<MusicChannel> channel;
  std::jthread thread;
};

/// Starts "gw-music" on `disc`; the program stops with "spawn the music thread" when the system
/// refuses the thread.
MusicThread music_thread_spawn(disc::DiscImage disc, std::shared_ptr<MixerShared> shared);

// ---- the music director --------------------------------------------------------------------

/// Request value bits: the track word, the start/rotation mark (volume and jingle flag only) and
/// the follow-on mark (plays once; while it plays, nothing waiting starts).
inline constexpr std::uint16_t MUSIC_TRACK_MASK = 0x3FFF;
inline constexpr std::uint16_t MUSIC_START_BIT = 0x4000;
inline constexpr std::uint16_t MUSIC_FOLLOW_ON = 0x8000;
/// The stop request word.
inline constexpr std::uint32_t MUSIC_STOP = 0x04000000;
/// The first rotation track; seven follow it in turn.
inline constexpr std::uint16_t MUSIC_ROTATION_BASE = 0xC0D0;
inline constexpr std::uint8_t MUSIC_ROTATION_TRACKS = 7;
/// The game's executable on the disc.
inline constexpr char MUSIC_EXE_FILE[] = "ZQVX_518.26";

/// One cue entry: usable when bit 0 of `flag` is set and `track` is not 255.
struct MusicCueEntry {
  std::uint8_t flag = 0;
  std::uint8_t track = 0xFF;
  bool operator==(const MusicCueEntry&) const = default;
};

/// The music data of the current course, read from the game's executable.
struct CourseCues {
  /// Up to 48 entries.
  std::vector<MusicCueEntry> cues;
  /// The course's looping track, 0..127.
  std::optional<std::uint16_t> course_track;
  /// A follow-on played first when a course starts (bits 14 and 15 set).
  std::optional<std::uint16_t> start_track;
  bool operator==(const CourseCues&) const = default;
};

/// Slot 0 holds the request sent last (the current one), slots 1 to 3 wait in order.
using MusicSlots = std::array<std::optional<std::uint16_t>, 4>;

/// Decides which track the music thread plays and when. Replaced at every start-up and soft
/// relaunch; only `recent_valid`, `recent` and `cycle` carry over.
struct MusicDirector {
  std::optional<CourseCues> course_cues;
  /// The session tick counter seen at the previous update.
  std::uint64_t last_tick = 0;
  /// The mixer's tracks_ended seen at the previous update.
  std::uint64_t tracks_seen = 0;
  bool recent_valid = false;
  /// The last three tracks picked from the course sequence (255 = none).
  sim::RecentCourses recent;
  MusicSlots slots;
  /// A request was sent and its track has not been seen to end.
  bool playing = false;
  /// The start of the current session has been handled.
  bool started = false;
  /// The course start track has been queued once for this director.
  bool start_pushed = false;
  bool ending_done = false;
  /// The music thread reported an end that is not yet settled (its frames still queued).
  bool ended_pending = false;
  /// Written by the menus each display frame.
  bool hold = false;
  bool gallery = false;
  bool test_drive = false;
  bool gallery_prev = false;
  /// The next rotation track, 0..6.
  std::uint8_t cycle = 0;
};

/// What one update sees besides the director and the mixer.
struct MusicFrame {
  /// The live race's session; null without one (menus, replays).
  const sim::SimSession* session = nullptr;
  /// The same session when the update may take its music events or move its course-sequence
  /// cursor (test drive); null otherwise.
  sim::SimSession* session_mut = nullptr;
  /// The current course's id, asked only when a session starts.
  std::uint8_t (*course_id)() = nullptr;
};

/// The cue table of the executable file's bytes for course `course` (an id). Anything the file is
/// too short for is left out: no entries, no course track or no start track.
CourseCues music_course_cues(std::span<const std::uint8_t> exe, std::uint8_t course);
/// The cached table, read first from the disc for the current course when absent (an unreadable
/// disc or executable gives an empty table).
CourseCues music_course_table(MusicDirector& d);

/// All four slots absent and nothing playing.
void music_slots_clear(MusicDirector& d);
/// Queues a course's track (when `play`) behind its start track.
void music_slots_push(MusicSlots& slots, bool play, std::uint16_t value,
                      std::optional<std::uint16_t> start);
/// Queues one follow-on with an optional request behind it; nothing when slot 3 is a follow-on.
void music_slots_queue(MusicSlots& slots, std::uint16_t value, std::optional<std::uint16_t> resume);
/// Queues cue `cue`'s track + offset as a follow-on, the course track behind it (not in the
/// gallery). An unusable cue queues nothing.
void music_cue(MusicDirector& d, std::uint8_t cue, std::uint8_t offset);
/// The menus' own track: the queue replaced by `value` alone, sent by the next update.
void music_slots_replace(MusicDirector& d, std::uint16_t value);

/// The music request word that starts request `value`: its track word, volume 0x60 or 0x6C and
/// the loop command unless it is a follow-on.
std::uint32_t music_play_request(std::uint16_t value);

/// One display frame of the director; nothing at all while a movie is pending or a load is in
/// phases 1 to 5.
void music_director_frame(MusicDirector& d, const MixerHandle& mixer, const MusicFrame& frame);
/// Update system: music_director_frame on the live race, then the published values.
void music_director_update(engine::World& world);
/// Start-up function: a new director (keeping the picks and the rotation) and the music stopped.
void music_director_boot(engine::World& world);

/// Published after each update: bit 8 = a request is playing, bits 0-7 = the low byte of the
/// current request.
std::uint32_t music_status();
/// music_status and the jingle flag of the director's state.
void music_publish(const MusicDirector& d);

// ---- status lines and the dump file -------------------------------------------------------------

/// What one status line reads of the running game besides the mixer: the director's slots and,
/// in a live race, the session.
struct AudioStatusFrame {
  const MusicSlots* slots = nullptr;
  const sim::SimSession* session = nullptr;
};

/// The status lines due at `now` (seconds of the game clock): none before `next`, else the race
/// line (only with a session) and the mixer line, and `next` moves 5 s past `now`.
std::vector<std::string> audio_status_lines(double& next, double now, MixerShared& shared,
                                            const AudioStatusFrame& frame);
/// Update system (with `--audio-stats`): prints the lines due to standard output.
void audio_status(engine::World& world);

/// The 44-byte header of a 16-bit stereo 44100 Hz WAV file of `frames` frames.
std::array<std::uint8_t, 44> audio_dump_header(std::uint32_t frames);
/// Writes the frames recorded so far as a WAV file (through a temporary file) and returns how many
/// it wrote. The frames are copied out a block at a time, so the device thread's appends wait for
/// a copy, never for the disc.
std::expected<std::size_t, std::error_code> audio_dump_write(MixerShared& shared,
                                                             const std::filesystem::path& path);
/// Last system: at the application's exit, with `--audio-dump FILE` on the current command line
/// and the dump recording, writes the file and prints "audio: wrote {} frames to {}"; a file that
/// cannot be written is warned about and the exit goes on.
void audio_dump_writer(engine::World& world);

/// AudioOutPlugin: the mixer from the command line, the output device playing its stream and
/// the music thread; inserts MixerHandle, AudioDevice and MusicThread, registers the director's
/// start-up and adds its update.
void audio_out_plugin(engine::App& app);

}  // namespace gw::game
