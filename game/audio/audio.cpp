// game/audio/audio.cpp: the audio output. The device's thread never waits on a producer: a block
// takes what each queue holds, up to 256 frames, and mixes silence for the rest, so a stalled
// producer is heard as a gap and never as a stutter of the whole output.
#include "audio/audio.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <system_error>
#include <utility>

#include "audio/jingle.hpp"
#include "audio/movie.hpp"
#include "audio/xa.hpp"
#include "base/fault.hpp"
#include "base/files.hpp"
#include "base/text.hpp"
#include "disc/lib.hpp"
#include "engine/app/time.hpp"
#include "engine/platform/os.hpp"
#include "services/boot.hpp"
#include "services/courses.hpp"
#include "services/loadphase.hpp"
#include "services/racestate.hpp"
#include "services/settings.hpp"
#include "sim/queries.hpp"
#include "sim/save_store.hpp"

namespace gw::game {

// ---- the frame queue ----------------------------------------------------------------------

std::size_t frame_queue_size(const FrameQueue& q) { return q.frames.size() - q.head; }

namespace {

// Gives the taken front back once it is as large as what remains, so a queue that is topped up
// and drained forever stays within twice its longest content.
void frame_queue_compact(FrameQueue& q) {
  // None of the queue functions lock. Their callers hold the mutex that belongs to the queue, and
  // compaction moves frames, so an iterator taken before it is no longer valid.
  if (q.head == 0) return;
  if (q.head == q.frames.size()) {
    q.frames.clear();
    q.head = 0;
  } else if (q.head >= frame_queue_size(q)) {
    // The erase moves at most as many frames as have left the front since the last compaction,
    // which keeps the cost per frame constant: with 10 stored and the head at 5, five frames move
    // down.
    q.frames.erase(q.frames.begin(), q.frames.begin() + static_cast<std::ptrdiff_t>(q.head));
    q.head = 0;
  }
}

}  // namespace

void frame_queue_push(FrameQueue& q, std::span<const std::uint32_t> frames) {
  q.frames.insert(q.frames.end(), frames.begin(), frames.end());
}

// Appends to the output without clearing it and returns the number moved, which is less than the
// maximum when the queue runs short and 0 when it is empty. The copy comes before compaction,
// which may erase the source range.
std::size_t frame_queue_take(FrameQueue& q, std::size_t max, std::vector<std::uint32_t>& out) {
  const std::size_t n = std::min(max, frame_queue_size(q));
  const auto first = q.frames.begin() + static_cast<std::ptrdiff_t>(q.head);
  out.insert(out.end(), first, first + static_cast<std::ptrdiff_t>(n));
  q.head += n;
  frame_queue_compact(q);
  return n;
}

// Drops the oldest frames until the newest ones asked for remain; a queue already that short is
// left alone. With 10 queued and 4 to keep, the head advances by 6.
void frame_queue_trim_front(FrameQueue& q, std::size_t keep) {
  const std::size_t size = frame_queue_size(q);
  if (size <= keep) return;
  q.head += size - keep;
  frame_queue_compact(q);
}

void frame_queue_clear(FrameQueue& q) {
  q.frames.clear();
  q.head = 0;
}

// ---- the shared state and the producers' side -------------------------------------------

std::shared_ptr<MixerShared> mixer_shared_create(bool enabled, bool dump_enabled) {
  auto shared = std::make_shared<MixerShared>();
  shared->enabled = enabled;
  shared->dump_enabled = dump_enabled;
  // Room reserved here spares the queues most growth later, when a push would reallocate while
  // holding a lock that the device's thread also takes.
  shared->effects.frames.reserve(EFFECTS_QUEUE_LIMIT);
  shared->music.frames.reserve(MUSIC_QUEUE_RESERVE);
  return shared;
}

// Applies one level to both sides through the matrix, then scales by 32766/32768. The shift rounds
// toward minus infinity, so 16384 becomes 16383 and -1 stays -1; the product of a 16-bit sample
// and 32766 fits in 32 bits.
std::uint32_t cd_volume_apply(std::uint8_t v, std::uint32_t frame) {
  const std::uint32_t m = audio::cd_volume_matrix({v, 0, v, 0}, frame);
  const auto scale = [](std::int16_t x) {
    return static_cast<std::int16_t>((std::int32_t{x} * 32766) >> 15);
  };
  return audio::pack_frame(scale(audio::frame_left(m)), scale(audio::frame_right(m)));
}

// With output disabled nothing drains the queue, so the frames are dropped at once.
void sfx_audio_push(const MixerHandle& handle, std::span<const std::uint32_t> frames) {
  MixerShared& s = *handle.shared;
  if (!s.enabled) return;
  std::lock_guard lock{s.effects_lock};
  frame_queue_push(s.effects, frames);
  // Past the limit the oldest frames go, so a backlog costs old sound and cannot delay new effects
  // by more than the limit.
  frame_queue_trim_front(s.effects, EFFECTS_QUEUE_LIMIT);
}

std::size_t sfx_queued(MixerShared& shared) {
  std::lock_guard lock{shared.effects_lock};
  return frame_queue_size(shared.effects);
}

// Unlike effects, queued movie sound is not trimmed, as that would cut the soundtrack. Any bound
// has to come from the producer, which can read the queued count before it pushes.
void movie_audio_push(const MixerHandle& handle, std::span<const std::uint32_t> frames) {
  MixerShared& s = *handle.shared;
  if (!s.enabled) return;
  std::lock_guard lock{s.movie_lock};
  frame_queue_push(s.movie, frames);
}

std::size_t movie_audio_queued(const MixerHandle& handle) {
  std::lock_guard lock{handle.shared->movie_lock};
  return frame_queue_size(handle.shared->movie);
}

void movie_audio_clear(const MixerHandle& handle) {
  std::lock_guard lock{handle.shared->movie_lock};
  frame_queue_clear(handle.shared->movie);
}

// An empty result means "use the caller's default": it is given for an absent option, unreadable
// text and positive infinity. NaN and negative numbers are accepted as 0, that is, as silence.
std::optional<float> gain_option(std::string_view name) {
  const auto text = args_value(name);
  if (!text) return std::nullopt;
  const auto x = base::parse_f32(*text);
  if (!x || *x == std::numeric_limits<float>::infinity()) return std::nullopt;
  if (std::isnan(*x)) return 0.0f;
  return std::max(*x, 0.0f);
}

namespace {

// max(x, 0) with NaN giving 0.
float non_negative(float x) { return std::isnan(x) ? 0.0f : std::max(x, 0.0f); }

}  // namespace

// The command-line gain multiplies the given one and is looked up again at each call, so a
// settings change keeps it: 0.5 with --music-volume 0.5 stores 0.25. The relaxed stores suffice
// because each gain stands alone.
void audio_set_volumes(const MixerHandle& handle, float music, float effects) {
  MixerShared& s = *handle.shared;
  s.music_gain.store(non_negative(music * gain_option("--music-volume").value_or(1.0f)),
                     std::memory_order_relaxed);
  s.effects_gain.store(non_negative(effects * gain_option("--sfx-volume").value_or(1.0f)),
                       std::memory_order_relaxed);
}

// The channel pointer is empty when no music thread was started, and requests are then dropped
// silently.
void music_request_send(const MixerHandle& handle, std::uint32_t word) {
  if (handle.requests) handle.requests->send(word);  // refused once the thread has ended
}

// ---- the stream ---------------------------------------------------------------------------

MixerStream::MixerStream(std::shared_ptr<MixerShared> mixer) : shared(std::move(mixer)) {
  // The block holds two floats per frame. Reserving all three buffers here keeps allocation off
  // the device's thread. The block starts empty, so the first read triggers a refill.
  out.reserve(MIX_BLOCK_FRAMES * 2);
  effects_chunk.reserve(MIX_BLOCK_FRAMES);
  music_chunk.reserve(MIX_BLOCK_FRAMES);
}

namespace {

std::int16_t saturate16(std::int32_t x) {
  return static_cast<std::int16_t>(std::clamp(x, -32768, 32767));
}

// A sample of the mix back to 16 bits for the dump: × 32768, clamped, truncated toward zero.
std::int16_t dump_sample(float y) {
  return static_cast<std::int16_t>(std::clamp(y * 32768.0f, -32768.0f, 32767.0f));
}

}  // namespace

// Mixes one whole block into the stream's buffer. The queue locks are taken one after another,
// each just long enough to move frames out, so no producer waits for the mixing itself.
void mixer_stream_refill(MixerStream& stream) {
  MixerShared& s = *stream.shared;
  stream.effects_chunk.clear();
  stream.music_chunk.clear();

  std::size_t n = 0;
  {
    std::lock_guard lock{s.effects_lock};
    n = frame_queue_take(s.effects, MIX_BLOCK_FRAMES, stream.effects_chunk);
  }
  // Counts missing frames, not late blocks: with 256-frame blocks, 200 queued frames add 56. An
  // empty effects queue counts in full, unlike an empty music queue.
  if (n < MIX_BLOCK_FRAMES) s.effects_short.fetch_add(MIX_BLOCK_FRAMES - n);

  // While paused the queue is left untouched, so resuming continues at the very frame where the
  // music stopped.
  if (!s.music_paused.load(std::memory_order_relaxed)) {
    {
      std::lock_guard lock{s.music_lock};
      n = frame_queue_take(s.music, MIX_BLOCK_FRAMES, stream.music_chunk);
    }
    // An empty queue is music that is not playing, not music that is late.
    if (n >= 1 && n < MIX_BLOCK_FRAMES) s.music_short.fetch_add(MIX_BLOCK_FRAMES - n);
  }

  // Zero-filled, so that frames past the end of the movie's sound mix as silence.
  std::array<std::uint32_t, MIX_BLOCK_FRAMES> movie{};
  std::size_t movie_n = 0;
  {
    std::lock_guard lock{s.movie_lock};
    movie_n = std::min(MIX_BLOCK_FRAMES, frame_queue_size(s.movie));
    const auto first = s.movie.frames.begin() + static_cast<std::ptrdiff_t>(s.movie.head);
    std::copy(first, first + static_cast<std::ptrdiff_t>(movie_n), movie.begin());
    // Drops exactly the frames just copied, since keeping the old size less that number removes
    // them from the front.
    frame_queue_trim_front(s.movie, frame_queue_size(s.movie) - movie_n);
  }
  // The limit comes before the narrowing cast, where 256 would otherwise wrap to 0 and mute the
  // movie.
  const auto level = static_cast<std::uint8_t>(
      std::min<std::uint32_t>(s.movie_level.load(std::memory_order_relaxed), 255));
  for (std::size_t i = 0; i < movie_n; ++i) movie[i] = cd_volume_apply(level, movie[i]);

  const float master = s.master_gain.load(std::memory_order_relaxed);
  const float music_gain = s.music_gain.load(std::memory_order_relaxed);
  const float effects_gain = s.effects_gain.load(std::memory_order_relaxed);
  constexpr float INV_32768 = 1.0f / 32768.0f;
  stream.out.clear();
  for (std::size_t i = 0; i < MIX_BLOCK_FRAMES; ++i) {
    const std::uint32_t e_frame = i < stream.effects_chunk.size() ? stream.effects_chunk[i] : 0;
    const std::uint32_t m_frame = i < stream.music_chunk.size() ? stream.music_chunk[i] : 0;
    for (int right = 0; right < 2; ++right) {
      const auto channel = [right](std::uint32_t f) {
        return right ? audio::frame_right(f) : audio::frame_left(f);
      };
      const float e = channel(e_frame);
      // Music and movie are added as integers and saturated first, so 30000 + 10000 gives 32767.
      // The movie therefore follows the music gain as well; effects join afterwards with their own
      // gain.
      const std::int16_t sum = saturate16(std::int32_t{channel(m_frame)} + channel(movie[i]));
      float x = static_cast<float>(sum) * music_gain + e * effects_gain;
      // The factor 16383 and the two divisions by 32768 put a full-scale sample at about half of
      // the output range: 32767 with a master gain of 1 comes out near 0.49995. A master gain up
      // to about 2 thus fits before the final clamp cuts in.
      x = std::min(std::max(x, -32768.0f), 32767.0f) * 16383.0f;
      float y = x * INV_32768;
      y = y * master;
      y = y * INV_32768;
      stream.out.push_back(std::clamp(y, -1.0f, 1.0f));
    }
  }
  // Silent blocks count too, so this measures how long the device has been running, not how much
  // sound was produced.
  s.frames_mixed.fetch_add(MIX_BLOCK_FRAMES);

  if (s.dump_enabled) {
    std::lock_guard lock{s.dump_lock};
    // The limit is tested once per block, so the last block is kept whole and the dump may pass
    // the limit by less than one block.
    if (s.dump.size() < DUMP_LIMIT_FRAMES)
      for (std::size_t i = 0; i < MIX_BLOCK_FRAMES; ++i)
        s.dump.push_back(audio::pack_frame(dump_sample(stream.out[2 * i]),
                                           dump_sample(stream.out[2 * i + 1])));
  }
  stream.pos = 0;
}

// Hands out single samples, left before right. It shares its position with the bulk fill, so calls
// to either continue where the other stopped.
float mixer_stream_next(MixerStream& stream) {
  if (stream.pos >= stream.out.size()) mixer_stream_refill(stream);
  return stream.out[stream.pos++];
}

// Serves a request of any length from fixed blocks and keeps the remainder for the next call. From
// an empty buffer with 256-frame blocks, 600 samples take 512 from the first block and 88 from the
// second, leaving the position at 88.
void MixerStream::fill(std::span<float> interleaved) {
  std::size_t done = 0;
  while (done < interleaved.size()) {
    if (pos >= out.size()) mixer_stream_refill(*this);
    const std::size_t n = std::min(out.size() - pos, interleaved.size() - done);
    std::copy_n(out.begin() + static_cast<std::ptrdiff_t>(pos), n, interleaved.begin() +
                                                                      static_cast<std::ptrdiff_t>(done));
    pos += n;
    done += n;
  }
}

// ---- the music thread ---------------------------------------------------------------------

XaTrackPlace music_track_place(std::uint16_t word) {
  // Two numberings share the word. If any of bits 5 to 13 is set, a file has 16 channels and file
  // numbers start at 4: 37 gives file 4, channel 5. Smaller words have 8 channels per file: 13
  // gives file 1, channel 5. Words 0 to 31 cover files 0 to 3, so the ranges do not collide.
  if ((word & 0x3FE0) != 0)
    return {static_cast<std::size_t>(((word >> 4) + 2) % 256), static_cast<std::uint8_t>(word & 15)};
  return {static_cast<std::size_t>(word >> 3), static_cast<std::uint8_t>(word & 7)};
}

namespace {

constexpr std::size_t DECODE_RESERVE = 8192;
// Bounds how long an idle or well-filled music thread sleeps before it looks at the queue again.
// The device plays about 220 frames in that time, so the high mark must stay well above that.
constexpr auto REQUEST_WAIT = std::chrono::milliseconds(5);

// Builds one entry per listed path and keeps a blank one for a path the disc lacks, because tracks
// address this table by position. Sizes become whole 2048-byte sectors. An unreadable executable
// is passed on as an empty one.
std::vector<XaTrackFile> music_track_files(const disc::DiscImage& disc) {
  const auto exe = disc::disc_read_file(disc, MUSIC_EXE_FILE);
  const std::vector<std::uint8_t> none;
  std::vector<XaTrackFile> table;
  for (const std::string& path : audio::exe_xa_file_list(exe ? *exe : none)) {
    const auto entry = disc::disc_lookup(disc, path);
    if (entry)
      table.push_back({true, entry->lba, static_cast<std::uint32_t>(entry->size >> 11)});
    else
      table.push_back({});
  }
  return table;
}

// State owned by the music thread alone and therefore used without a lock. What the device's
// thread needs, the pause flag and the queue, lives in the shared state instead.
struct MusicPlayer {
  std::vector<XaTrackFile> table;
  std::optional<audio::XaStream> stream;
  std::uint8_t volume = 0;
  std::vector<std::uint32_t> decoded;
  bool paused = false;
};

// Carries out one request word: the command in the top byte, the volume in bits 16 to 23 and the
// track word in the low 16 bits. It runs on the music thread between decode steps, so the stream
// is not being read meanwhile.
void music_handle_request(MusicPlayer& p, MixerShared& shared, std::uint32_t d) {
  switch (static_cast<MusicCommand>(d >> 24)) {
    case MusicCommand::Pause:
      shared.music_paused.store(true, std::memory_order_relaxed);
      p.paused = true;
      return;
    case MusicCommand::Resume:
      shared.music_paused.store(false, std::memory_order_relaxed);
      p.paused = false;
      return;
    // Stopping drops what is queued as well, so silence follows at the next mixed block. It
    // neither reports an ended track nor lifts a pause; the pause lasts until a resume or the next
    // play.
    case MusicCommand::Stop: {
      std::lock_guard lock{shared.music_lock};
      frame_queue_clear(shared.music);
    }
      p.stream.reset();
      return;
    case MusicCommand::PlayOnce:
    case MusicCommand::PlayLoop:
      break;
    default:
      return;  // no other command is sent
  }
  const auto w = static_cast<std::uint16_t>(d & 0xFFFF);
  {
    // The old track's queued tail goes first, otherwise it would be heard before the new track.
    std::lock_guard lock{shared.music_lock};
    frame_queue_clear(shared.music);
  }
  const XaTrackPlace place = music_track_place(w);
  if (place.file < p.table.size() && p.table[place.file].found) {
    const XaTrackFile& f = p.table[place.file];
    if (!p.stream) p.stream.emplace();
    audio::xa_stream_open(*p.stream, f.first_sector, f.first_sector + f.sector_count,
                          place.channel, (d >> 24) == 1);
    // Volume is applied as frames are decoded, and the queue was just emptied, so no frame of the
    // previous track gets this level.
    p.volume = static_cast<std::uint8_t>(d >> 16);
  } else {
    p.stream.reset();
    spdlog::warn("music: track {:#x} has no file", w);
    // A track without a file is reported as ended at once. The director then moves on to its next
    // slot instead of waiting for an end that would not come.
    shared.tracks_ended.fetch_add(1);
  }
  // A play request lifts an earlier pause, even when its track was not found.
  shared.music_paused.store(false, std::memory_order_relaxed);
  p.paused = false;
}

}  // namespace

void music_thread(disc::DiscImage disc, std::shared_ptr<MixerShared> shared,
                  std::shared_ptr<MusicChannel> requests) {
  // The loop keeps the music queue filled up to its high mark and answers requests. It ends only
  // when the channel is closed, which is the owner's way to stop it.
  MusicPlayer p;
  p.table = music_track_files(disc);
  p.decoded.reserve(DECODE_RESERVE);
  audio::DiscSectorSource source = audio::disc_sector_source(disc);
  MixerShared& s = *shared;
  for (;;) {
    std::size_t queued = 0;
    {
      std::lock_guard lock{s.music_lock};
      queued = frame_queue_size(s.music);
    }
    // With nothing to decode, the thread sleeps on the channel, so a request wakes it early. A
    // timeout merely leads back to the checks above; a closed channel ends the thread.
    if (queued > MUSIC_QUEUE_HIGH || !p.stream || p.paused) {
      const auto r = requests->recv_for(REQUEST_WAIT);
      if (r) music_handle_request(p, s, *r);
      if (!r && r.error() == base::RecvError::Closed) return;
      continue;
    }
    const auto r = requests->try_recv();
    if (r) {
      music_handle_request(p, s, *r);
      // A request may have reset the stream or set the pause, so the conditions are checked again
      // before the stream is dereferenced below.
      continue;
    }
    if (r.error() == base::RecvError::Closed) return;
    p.decoded.clear();
    const audio::XaStatus status = audio::xa_stream_pump(*p.stream, source, p.decoded,
                                                         MUSIC_DECODE_STEP);
    {
      std::lock_guard lock{s.music_lock};
      for (std::uint32_t& f : p.decoded) f = cd_volume_apply(p.volume, f);
      frame_queue_push(s.music, p.decoded);
    }
    if (status == audio::XaStatus::End) {
      p.stream.reset();
      // Counted after the last frames were queued. The director, which waits for an empty queue
      // once it sees the count change, therefore cannot cut the track's tail.
      s.tracks_ended.fetch_add(1);
    }
  }
}

MusicThread::MusicThread(std::shared_ptr<MusicChannel> ch, std::jthread t)
    : channel(std::move(ch)), thread(std::move(t)) {}

MusicThread& MusicThread::operator=(MusicThread&& other) noexcept {
  if (this == &other) return *this;
  // The running thread must be told to finish before it is replaced. Its loop watches the channel
  // and no stop token, so a join without the close would wait forever.
  if (channel) channel->close();
  if (thread.joinable()) thread.join();
  channel = std::move(other.channel);
  thread = std::move(other.thread);
  return *this;
}

// The body runs before the members go: the channel closes, then the thread's destructor joins.
MusicThread::~MusicThread() {
  if (channel) channel->close();
}

MusicThread music_thread_spawn(disc::DiscImage disc, std::shared_ptr<MixerShared> shared) {
  auto channel = std::make_shared<MusicChannel>();
  try {
    // The closure takes its own reference to the channel, so the thread and the returned handle
    // share it and closing it through the handle reaches the loop.
    std::jthread thread = engine::spawn_named(
        "gw-music", [disc = std::move(disc), shared = std::move(shared), channel]() mutable {
          music_thread(std::move(disc), std::move(shared), std::move(channel));
        });
    return MusicThread{std::move(channel), std::move(thread)};
  } catch (const std::system_error&) {
    base::fatal("spawn the music thread");
  }
}

// ---- the music director -------------------------------------------------------------------

namespace {

// File offsets in the executable (its 2048-byte header precedes the text loaded at 0x80010000):
// two bytes of each 20-byte character record, and the course records' track, start word and
// start adjust.
constexpr std::size_t CUE_FLAG_OFFSET = 641582;
constexpr std::size_t CUE_TRACK_OFFSET = 641584;
constexpr std::size_t CUE_STRIDE = 20;
constexpr std::size_t CUE_ENTRIES = 48;
// Course records are 12 bytes apart. Counted from the track byte, the start word lies at +1 and
// the adjust byte at +7.
constexpr std::size_t COURSE_TRACK_OFFSET = 643895;
constexpr std::size_t COURSE_START_OFFSET = 643896;
constexpr std::size_t COURSE_ADJUST_OFFSET = 643902;
constexpr std::size_t COURSE_STRIDE = 12;

// Start cues are stored with both top bits set, so one comparison with this value recognises them
// among slot values.
constexpr std::uint16_t MUSIC_JINGLE_MIN = 0xC000;
constexpr std::uint8_t VOLUME_LOW = 0x60;
constexpr std::uint8_t VOLUME_HIGH = 0x6C;
// The session's game-state word in the mode whose courses close with a cue of their own.
constexpr std::uint16_t GAME_STATE_FINALE = 7;

// An empty slot counts as not follow-on, so the slot functions may treat it as free. A follow-on
// is played once and holds its place; any other value is a looping track that may be overwritten.
bool follow_on(const std::optional<std::uint16_t>& slot) {
  return slot && (*slot & MUSIC_FOLLOW_ON) != 0;
}

// The cue of each course that closes the finale mode; none for any other course.
std::optional<std::uint8_t> finale_cue(std::uint32_t course) {
  switch (course) {
    case 5: return 32;
    case 13: return 37;
    case 14: return 40;
    case 19: return 33;
    case 20: return 34;
    case 21: return 39;
    default: return std::nullopt;
  }
}

// A course's track byte as a signed byte: a track when 0..127.
std::optional<std::uint16_t> music_track_of(std::uint8_t pick) {
  // Bytes 0x80 to 0xFF turn negative here and mean that the course has no track.
  if (static_cast<std::int8_t>(pick) < 0) return std::nullopt;
  return pick;
}

std::atomic<std::uint32_t> published_status{0};

// The course sequence accepts a course only when the save has its slot open.
bool music_slot_open(std::uint8_t world, std::uint8_t slot) {
  return sim::save_store_slot_open(world, slot);
}

// Fills the slots when a session begins or begins again. The gallery and the test drive choose
// their own music, so for them the session is only marked as started.
void music_session_start(MusicDirector& d, const sim::SimSession& s, const MusicFrame& frame) {
  d.started = true;
  if (d.gallery || d.test_drive) return;
  const std::uint8_t course = frame.course_id != nullptr ? frame.course_id() : 0;
  // Done once per director: the ending course gets a picked track in place of its own, and the
  // pick is written back to the cached table so that later cues resume it too.
  if (course == COURSE_ENDING && !d.ending_done) {
    d.ending_done = true;
    std::uint32_t cursor = s.race.rand_cursor;  // a copy: the session's own does not move
    sim::RecentCourses none;
    const std::uint8_t pick = sim::course_music_next(s.world.exe, cursor, music_slot_open, none);
    CourseCues cc = music_course_table(d);
    cc.course_track = music_track_of(pick);
    d.course_cues = std::move(cc);
  }
  const CourseCues cc = music_course_table(d);
  // The start cue is offered for the first session only. While music is held it stays unspent, so
  // a restart after the hold can still offer it. This line must run before the next one, which
  // marks the cue as used.
  const bool offered = !d.start_pushed && !d.hold && !args_demo_mode(course);
  d.start_pushed = d.start_pushed || !d.hold;
  music_slots_push(d.slots, cc.course_track.has_value(), cc.course_track.value_or(0),
                   offered ? cc.start_track : std::nullopt);
  if (s.race.race_kind == GAME_STATE_FINALE) {
    const auto cue = finale_cue(s.race.course);
    // The cue number may exceed a table cut short by a small or missing executable, and 0xFF marks
    // a cue without a track.
    if (cue && *cue < cc.cues.size() && cc.cues[*cue].track != 0xFF)
      music_slots_queue(d.slots, static_cast<std::uint16_t>(cc.cues[*cue].track | MUSIC_FOLLOW_ON),
                        cc.course_track);
  }
}

// The session's announcements as music events: kind in the low byte of the value, the cue in its
// high byte, the offset in the announcement's own kind byte.
void music_session_events(MusicDirector& d, sim::SimSession& s) {
  for (const sim::Announcement& a : s.race.announcements) {
    const auto kind = static_cast<std::uint8_t>(a.value & 0xFF);
    if (kind == 0) {
      // A value of 0x0500 with a kind byte of 3 asks for cue 5, with 3 added to that cue's track
      // number.
      music_cue(d, static_cast<std::uint8_t>(a.value >> 8), a.kind);
    } else if (kind == 1) {
      const CourseCues cc = music_course_table(d);
      const auto v = static_cast<std::uint16_t>(MUSIC_ROTATION_BASE + d.cycle);
      // Steps through the rotation and wraps to its first track after the last.
      d.cycle = static_cast<std::uint8_t>((d.cycle + 1) % MUSIC_ROTATION_TRACKS);
      music_slots_queue(d.slots, v, cc.course_track);
    }
  }
  // Emptied once handled; otherwise the next frame would queue the same cues again.
  s.race.announcements.clear();
}

// Picks the next track and, unlike the ending, advances the session's own random cursor, hence the
// writable session. The track goes in as a follow-on with nothing behind it: it plays once, and
// its end leads to another pick. A pick without a track leaves the slots alone, and the next frame
// tries again.
void music_test_drive_pick(MusicDirector& d, sim::SimSession& s) {
  if (!d.recent_valid) d.recent = sim::RecentCourses{};
  const std::uint8_t pick =
      sim::course_music_next(s.world.exe, s.race.rand_cursor, music_slot_open, d.recent);
  d.recent_valid = true;
  if (const auto track = music_track_of(pick)) {
    d.slots[1] = static_cast<std::uint16_t>(*track | MUSIC_FOLLOW_ON);
    d.slots[2].reset();
    d.slots[3].reset();
  }
}

}  // namespace

CourseCues music_course_cues(std::span<const std::uint8_t> exe, std::uint8_t course) {
  CourseCues cc;
  for (std::size_t i = 0; i < CUE_ENTRIES; ++i) {
    const std::size_t flag = CUE_FLAG_OFFSET + CUE_STRIDE * i;
    const std::size_t track = CUE_TRACK_OFFSET + CUE_STRIDE * i;
    // A short or empty executable yields fewer cues or none, so users must check a cue number
    // against the table's size.
    if (flag >= exe.size() || track >= exe.size()) break;
    cc.cues.push_back({exe[flag], exe[track]});
  }
  const std::size_t k = COURSE_STRIDE * course;
  // The track byte lies directly before the start word, so this size is just enough to read it.
  if (exe.size() >= COURSE_START_OFFSET + k)
    cc.course_track = music_track_of(exe[COURSE_TRACK_OFFSET + k]);
  if (exe.size() >= COURSE_START_OFFSET + k + 8) {
    // The start word is stored low byte first, and 0xFFFF means none. A word of 0x00D1 with an odd
    // adjust byte becomes 0x00D2 and is kept as 0xC0D2.
    const auto u = static_cast<std::uint16_t>(exe[COURSE_START_OFFSET + k] |
                                              exe[COURSE_START_OFFSET + k + 1] << 8);
    if (u != 0xFFFF)
      cc.start_track = static_cast<std::uint16_t>(
          static_cast<std::uint16_t>(u + (exe[COURSE_ADJUST_OFFSET + k] & 1)) | 0xC000);
  }
  return cc;
}

// Reads the disc on first use and caches the result for this director, including an empty table
// after a failure, so a missing disc is not tried again every frame. Callers get a copy; changing
// it does not change the cache.
CourseCues music_course_table(MusicDirector& d) {
  if (!d.course_cues) {
    std::vector<std::uint8_t> exe;
    if (auto disc = disc::disc_open_default()) {
      if (auto bytes = disc::disc_read_file(*disc, MUSIC_EXE_FILE)) exe = std::move(*bytes);
      d.course_cues = music_course_cues(exe, courses_current_row().id);
    } else {
      d.course_cues = CourseCues{};
    }
  }
  return *d.course_cues;
}

void music_slots_clear(MusicDirector& d) {
  d.slots = {};
  d.playing = false;
}

// Drops everything waiting and makes the value next in line. Clearing the pending end matters:
// left set, the old track's end would be taken for the end of the new one.
void music_slots_replace(MusicDirector& d, std::uint16_t value) {
  music_slots_clear(d);
  d.ended_pending = false;
  d.slots[1] = value;
}

void music_slots_queue(MusicSlots& slots, std::uint16_t value,
                       std::optional<std::uint16_t> resume) {
  // Slot 0 is the current track and slots 1 to 3 wait behind it. A new value goes after the
  // waiting follow-ons and the track to resume goes after it. Queue follow-ons V, then W, with
  // resume track R: first V, R, then V, W, R. A third takes R's place in slot 3, and a fourth is
  // dropped.
  if (follow_on(slots[3])) return;
  if (follow_on(slots[2])) {
    slots[3] = value;
    return;
  }
  const std::size_t i = follow_on(slots[1]) ? 2 : 1;
  slots[i] = value;
  if (resume) slots[i + 1] = resume;
}

void music_slots_push(MusicSlots& slots, bool play, std::uint16_t value,
                      std::optional<std::uint16_t> start) {
  // A follow-on still current belongs to the session before, so it goes together with everything
  // waiting behind it.
  if (follow_on(slots[0])) slots = {};
  // The start cue takes the first waiting slot that holds no follow-on; if all three hold one, it
  // is left out.
  if (start && !follow_on(slots[3])) {
    for (std::size_t i = 1; i <= 3; ++i) {
      if (!follow_on(slots[i]) || i == 3) {
        slots[i] = static_cast<std::uint16_t>(*start | 0xC000);
        break;
      }
    }
  }
  // The course track is placed behind the last waiting follow-on. With none waiting it takes slot
  // 1, unless slot 0 already holds a looping track: that one plays on, so a restart does not begin
  // the music anew.
  if (follow_on(slots[3]) || !play) return;
  if (follow_on(slots[2])) {
    slots[3] = value;
  } else if (follow_on(slots[1])) {
    slots[2] = value;
  } else if (!(slots[0] && (*slots[0] & MUSIC_FOLLOW_ON) == 0)) {
    slots[1] = value;
  }
}

void music_cue(MusicDirector& d, std::uint8_t cue, std::uint8_t offset) {
  const CourseCues cc = music_course_table(d);
  if (cue >= cc.cues.size()) return;
  const MusicCueEntry& e = cc.cues[cue];
  // Only entries with bit 0 of the flag set and a track other than 0xFF can sound; other cues are
  // ignored.
  if ((e.flag & 1) == 0 || e.track == 0xFF) return;
  const auto v = static_cast<std::uint16_t>(static_cast<std::uint16_t>(e.track + offset) |
                                            MUSIC_FOLLOW_ON);
  // In the gallery no course track is queued to resume after the cue.
  music_slots_queue(d.slots, v, d.gallery ? std::nullopt : cc.course_track);
}

// Turns a slot value into a request word. With neither flag set, track 5 loops at volume 0x6C and
// track 40 loops at 0x60. With the start bit, only tracks 0xD0 to 0xD6 get the lower volume. The
// follow-on bit selects playing once.
std::uint32_t music_play_request(std::uint16_t value) {
  const auto w = static_cast<std::uint16_t>(value & MUSIC_TRACK_MASK);
  std::uint8_t volume = 0;
  if ((value & MUSIC_START_BIT) != 0)
    volume = (w >= 0xD0 && w <= 0xD6) ? VOLUME_LOW : VOLUME_HIGH;
  else
    volume = w < 32 ? VOLUME_HIGH : VOLUME_LOW;
  const MusicCommand command =
      (value & MUSIC_FOLLOW_ON) != 0 ? MusicCommand::PlayOnce : MusicCommand::PlayLoop;
  return music_request(command, w, volume);
}

// One step of the director: handle entry to the gallery, take in the session's start and events,
// notice an ended track, then start the next slot. Events come before the last step, so a cue
// announced this frame can start in it.
void music_director_frame(MusicDirector& d, const MixerHandle& mixer, const MusicFrame& frame) {
  const std::uint8_t phase = loading_phase();
  // Nothing is lost by leaving here: announcements stay in the session, and an ended track still
  // shows as a changed count on a later frame.
  if (movie_pending() || (phase >= 1 && phase <= 5)) return;

  // Acts only on the frame where the gallery is entered, so that music chosen there is not stopped
  // again on the next one.
  if (d.gallery && !d.gallery_prev) {
    music_slots_clear(d);
    d.ended_pending = false;
    music_request_send(mixer, MUSIC_STOP);
  }
  d.gallery_prev = d.gallery;

  if (frame.session != nullptr) {
    const sim::SimSession& s = *frame.session;
    const std::uint64_t t = s.ticks;
    // Ticks that run backward, say from 900 to 0, mean that the session was restarted or replaced.
    const bool restart = !d.started || t < d.last_tick;
    d.last_tick = t;
    if (restart) music_session_start(d, s, frame);
    if (frame.session_mut != nullptr) {
      music_session_events(d, *frame.session_mut);
      if (d.test_drive && !d.playing && !d.ended_pending)
        music_test_drive_pick(d, *frame.session_mut);
    }
  }

  const std::uint64_t ended = mixer.shared->tracks_ended.load();
  // Compared for difference, not counted down, so several ends between two frames are handled as
  // one.
  if (ended != d.tracks_seen) {
    d.tracks_seen = ended;
    d.ended_pending = true;
  }
  // The thread finishes decoding before the listener has heard the end, so the track counts as
  // over only when the queue has drained. Until then the flag carries the end from frame to frame.
  if (d.ended_pending) {
    std::size_t queued = 0;
    {
      std::lock_guard lock{mixer.shared->music_lock};
      queued = frame_queue_size(mixer.shared->music);
    }
    if (queued == 0) {
      d.ended_pending = false;
      d.playing = false;
    }
  }

  // A waiting track starts at once over a looping one or when nothing plays, but a follow-on is
  // left to finish. With slots A, V, A, where A loops and V is a follow-on, V cuts in now and A
  // returns after V's end.
  if (d.slots[1] && !(d.playing && follow_on(d.slots[0]))) {
    const std::uint16_t h = *d.slots[1];
    d.slots = {h, d.slots[2], d.slots[3], std::nullopt};
    d.playing = true;
    music_request_send(mixer, music_play_request(h));
  }
}

std::uint32_t music_status() { return published_status.load(std::memory_order_relaxed); }

void music_publish(const MusicDirector& d) {
  // The low byte holds the current track and bit 8 tells whether it plays: 0xC0D2 while playing is
  // published as 0x1D2. A stopped director may still show its last track without that bit.
  const std::uint32_t current = d.slots[0] ? (*d.slots[0] & 0xFFu) : 0;
  published_status.store((d.playing ? 0x100u : 0u) | current, std::memory_order_relaxed);
  music_jingle_store(d.playing && d.slots[0] && *d.slots[0] >= MUSIC_JINGLE_MIN);
}

void music_director_update(engine::World& world) {
  // The same test as in the director's step, made earlier so that the published status and the
  // race stay untouched during a movie or a load.
  const std::uint8_t phase = loading_phase();
  if (movie_pending() || (phase >= 1 && phase <= 5)) return;
  const MixerHandle* mixer = world.get_resource<MixerHandle>();
  if (mixer == nullptr || !world.has_resource<MusicDirector>()) return;
  MusicDirector& d = world.resource_mut<MusicDirector>();
  MusicFrame frame;
  frame.course_id = [] { return courses_current_row().id; };
  // The race is taken for writing only when the update takes something from it: a race marked
  // changed every frame would make its readers redo their work.
  if (const RaceRes* seen = world.get_resource<RaceRes>()) {
    const auto* live = std::get_if<std::unique_ptr<LiveRace>>(&seen->source);
    if (live != nullptr && *live) {
      frame.session = &(*live)->session;
      // The test drive asks for the writable race every frame, since a pick advances the session's
      // random cursor.
      if (!(*live)->session.race.announcements.empty() || d.test_drive) {
        RaceRes& race = world.resource_mut<RaceRes>();
        frame.session_mut = &std::get<std::unique_ptr<LiveRace>>(race.source)->session;
      }
    }
  }
  music_director_frame(d, *mixer, frame);
  music_publish(d);
}

void music_director_boot(engine::World& world) {
  MusicDirector next;
  if (const MusicDirector* old = world.get_resource<MusicDirector>()) {
    // Only the recent picks and the rotation's position survive a boot, so the music does not
    // repeat from the beginning. The rest starts fresh: the course table is read again and the
    // start cue can be offered again.
    next.recent_valid = old->recent_valid;
    next.recent = old->recent;
    next.cycle = old->cycle;
    world.remove_resource<MusicDirector>();
  }
  // The thread outlives the director, so the previous track has to be stopped by request; the new
  // director has no record of it.
  if (const MixerHandle* mixer = world.get_resource<MixerHandle>())
    music_request_send(*mixer, MUSIC_STOP);
  world.insert_resource(std::move(next));
}

// ---- status lines and the dump file -------------------------------------------------------------

std::vector<std::string> audio_status_lines(double& next, double now, MixerShared& shared,
                                            const AudioStatusFrame& frame) {
  std::vector<std::string> lines;
  if (now < next) return lines;
  // Counted from now and not from the missed time, so a long stall is followed by one report and
  // not by a burst.
  next = now + 5.0;
  const std::uint64_t effects_short = shared.effects_short.load(std::memory_order_relaxed);
  const std::uint64_t music_short = shared.music_short.load(std::memory_order_relaxed);
  std::size_t music_queued = 0;
  {
    const std::scoped_lock lock(shared.music_lock);
    music_queued = frame_queue_size(shared.music);
  }
  if (frame.session != nullptr)
    lines.push_back(fmt::format("audio: sim tick {} phase {}", frame.session->ticks,
                                sim::debug(sim::session_race_phase(*frame.session))));
  const MusicSlots slots = frame.slots != nullptr ? *frame.slots : MusicSlots{};
  const auto number = [](const std::optional<std::uint16_t>& v) {
    return base::debug_option(v ? std::optional<std::string>(std::to_string(*v)) : std::nullopt);
  };
  const std::string current = base::debug_option(
      slots[0] ? std::optional<std::string>(base::debug_str(fmt::format("0x{:04x}", *slots[0])))
               : std::nullopt);
  const double played =
      static_cast<double>(shared.frames_mixed.load(std::memory_order_relaxed)) / 44100.0;
  lines.push_back(fmt::format(
      "audio: t {} s played {} s | xa cur {} queue [{}, {}, {}] | music queued {} underrun {} | "
      "sfx queued {} underrun {}",
      base::float_fixed(now, 1), base::float_fixed(played, 2), current, number(slots[1]),
      number(slots[2]), number(slots[3]), music_queued, music_short, sfx_queued(shared),
      effects_short));
  return lines;
}

namespace {

// The time of the next status line, kept by the system from frame to frame.
struct AudioStatusNext {
  // Zero makes the first report due on the first frame.
  double at = 0;
};

}  // namespace

void audio_status(engine::World& world) {
  const MixerHandle* mixer = world.get_resource<MixerHandle>();
  if (mixer == nullptr || !mixer->shared) return;
  const auto* time = world.get_resource<engine::Time>();
  // Without a clock the time stays 0: one report is printed and no other becomes due.
  const double now = time != nullptr ? time->elapsed_secs_f64() : 0.0;
  AudioStatusFrame frame;
  if (const MusicDirector* d = world.get_resource<MusicDirector>()) frame.slots = &d->slots;
  if (const RaceRes* race = world.get_resource<RaceRes>()) {
    const auto* live = std::get_if<std::unique_ptr<LiveRace>>(&race->source);
    if (live != nullptr && *live) frame.session = &(*live)->session;
  }
  for (const std::string& line :
       audio_status_lines(world.local<AudioStatusNext>().at, now, *mixer->shared, frame))
    fmt::print("{}\n", line);
  std::fflush(stdout);
}

std::array<std::uint8_t, 44> audio_dump_header(std::uint32_t frames) {
  std::array<std::uint8_t, 44> h{};
  const auto text = [&h](std::size_t at, std::string_view s) {
    std::ranges::copy(s, h.begin() + static_cast<std::ptrdiff_t>(at));
  };
  const auto u32 = [&h](std::size_t at, std::uint32_t v) {
    for (std::size_t i = 0; i < 4; ++i) h[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  const auto u16 = [&h](std::size_t at, std::uint16_t v) {
    h[at] = static_cast<std::uint8_t>(v);
    h[at + 1] = static_cast<std::uint8_t>(v >> 8);
  };
  // Four bytes per frame: two channels of 16 bits. For 44100 frames, one second, the data size is
  // 176400 and the size written at offset 4 is 176436, as that field leaves out the first eight
  // bytes.
  const std::uint32_t data = frames * 4;
  text(0, "RIFF");
  u32(4, 36 + data);
  // The trailing space belongs to the four-letter chunk name, so it must stay.
  text(8, "WAVEfmt ");
  u32(16, 16);
  u16(20, 1);
  u16(22, 2);
  u32(24, 44100);
  u32(28, 176400);
  u16(32, 4);
  u16(34, 16);
  text(36, "data");
  u32(40, data);
  return h;
}

std::expected<std::size_t, std::error_code> audio_dump_write(MixerShared& shared,
                                                             const std::filesystem::path& path) {
  std::size_t n = 0;
  {
    const std::scoped_lock lock(shared.dump_lock);
    // The length is fixed here. Frames that the device's thread appends later are left out, so the
    // header and the buffer agree with what is copied.
    n = shared.dump.size();
  }
  const auto header = audio_dump_header(static_cast<std::uint32_t>(n));
  std::vector<std::uint8_t> bytes(header.size() + 4 * n);
  std::ranges::copy(header, bytes.begin());
  // A block at a time: the device thread appends to the dump after each mixed block, and a whole
  // ten minutes copied under one hold would stall its output.
  constexpr std::size_t DUMP_COPY_FRAMES = 65536;
  std::vector<std::uint32_t> block;
  for (std::size_t at = 0; at < n; at += DUMP_COPY_FRAMES) {
    const std::size_t count = std::min(DUMP_COPY_FRAMES, n - at);
    {
      const std::scoped_lock lock(shared.dump_lock);
      // Taken afresh under each hold, because an append between two blocks may have moved the
      // dump's storage.
      const auto from = shared.dump.begin() + static_cast<std::ptrdiff_t>(at);
      block.assign(from, from + static_cast<std::ptrdiff_t>(count));
    }
    std::uint8_t* out = bytes.data() + header.size() + 4 * at;
    for (const std::uint32_t frame : block)
      for (int i = 0; i < 4; ++i) *out++ = static_cast<std::uint8_t>(frame >> (8 * i));
  }
  if (auto written = base::write_file_atomic(path, bytes, "wav.tmp"); !written)
    return std::unexpected(written.error());
  return n;
}

namespace {

// Exit messages seen and not yet answered with a file: one is answered a frame.
struct AudioDumpExits {
  std::size_t unanswered = 0;
};

}  // namespace

void audio_dump_writer(engine::World& world) {
  auto& exits = world.local<AudioDumpExits>();
  exits.unanswered += world.read_messages<engine::AppExit>().size();
  if (exits.unanswered == 0) return;
  // The message is used up before the checks below, so a run without a dump, or a failed write, is
  // not tried again on later frames.
  --exits.unanswered;
  const std::optional<std::string> path = args_value_in(args_current(), "--audio-dump");
  const MixerHandle* mixer = world.get_resource<MixerHandle>();
  if (!path || mixer == nullptr || !mixer->shared || !mixer->shared->dump_enabled) return;
  const auto written = audio_dump_write(*mixer->shared, *path);
  if (!written) {
    spdlog::warn("audio: cannot write {}: {}", *path, base::io_error_text(written.error()));
    return;
  }
  fmt::print("audio: wrote {} frames to {}\n", *written, *path);
  std::fflush(stdout);
}

// ---- the plugin ---------------------------------------------------------------------------

void audio_out_plugin(engine::App& app) {
  const std::vector<std::string> args = args_current();
  bool no_audio = args_contains(args, "--no-audio");
  const bool dump_enabled = args_value_in(args, "--audio-dump").has_value();

  // Whether a device runs is settled first: without one nothing would drain the queues, and a
  // producer that waits for room (a movie's sound) would wait for ever. The run is then built as
  // with --no-audio; the output layer has said why.
  AudioDevice device;
  std::shared_ptr<MixerShared> shared;
  if (!no_audio) {
    shared = mixer_shared_create(true, dump_enabled);
    device.output = engine::AudioOutput::open(std::make_shared<MixerStream>(shared));
    if (!device.output.running()) {
      no_audio = true;
      shared = nullptr;
    }
  }
  // The disabled state is still shared with every user of the handle, so pushes are dropped
  // without further checks elsewhere. Nothing is mixed then, and a requested dump file holds the
  // header alone.
  if (!shared) shared = mixer_shared_create(false, dump_enabled);

  const std::array<std::pair<std::string_view, std::atomic<float>*>, 3> gains = {{
      {"--volume", &shared->master_gain},
      {"--music-volume", &shared->music_gain},
      {"--sfx-volume", &shared->effects_gain},
  }};
  // An absent or unusable option leaves the initial gain in place. The master gain is set only
  // here, while the other two are written again, with the option multiplied in, whenever the
  // volumes are set.
  for (const auto& [name, gain] : gains)
    if (const auto x = gain_option(name)) gain->store(*x, std::memory_order_relaxed);

  // Left empty when music is off or the disc does not open; its channel is then empty too and
  // requests do nothing.
  MusicThread music;
  if (!no_audio && !args_contains(args, "--no-music")) {
    auto disc = disc::disc_open_default();
    if (!disc)
      spdlog::warn("music off: cannot open the disc ({})", disc.error());
    else
      music = music_thread_spawn(std::move(*disc), shared);
  }

  // The handle copies the channel pointer, so it has to be built before the next line moves the
  // music thread away.
  app.insert_resource(MixerHandle{music.channel, shared});
  app.insert_resource(std::move(music));
  app.insert_resource(std::move(device));
  boot_register(app, music_director_boot);
  app.add_system(engine::schedules::UPDATE, "music_director_update", music_director_update);
  if (args_contains(args, "--audio-stats"))
    app.add_system(engine::schedules::UPDATE, "audio_status", audio_status);
  // Runs in the last schedule, so exit messages sent during the frame's update can be answered in
  // the same frame.
  app.add_system(engine::schedules::LAST, "audio_dump_writer", audio_dump_writer);
}

}  // namespace gw::game
