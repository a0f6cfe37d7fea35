// game/audio/movie.hpp: the movie player, and the requests that reach it from any screen: the
// queue of movie numbers asked for, the flag the other screens hold back on while a movie is asked
// for or playing, and the rule that plays a course's own movie on its first load. The player
// decodes each movie on a thread of its own ("gw-movie") and shows its pictures, faded in and out,
// on a 4:3 quad seen by a camera of its own when their time comes.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "audio/audio.hpp"
#include "base/channel.hpp"
#include "disc/lib.hpp"
#include "engine/app/app.hpp"
#include "engine/render/assets.hpp"
#include "sim/course.hpp"
#include "video/movie_stream.hpp"

namespace gw::game {

struct ShotOutcome;

/// Appends `movie` to the process's movie queue and sets the pending flag. Any thread.
void movie_request(std::uint8_t movie);
/// Moves the whole queue out, oldest first (the player's per-frame step).
std::vector<std::uint8_t> movie_queue_take();

/// True from a request until the player has ended or dropped the last queued movie.
bool movie_pending();
void movie_pending_store(bool pending);

struct IntroDue {
  bool due = false;
  /// The row's movie byte, unchanged (0 when the course is not considered).
  std::uint8_t movie = 0;
  bool operator==(const IntroDue&) const = default;
};

/// What the first-load rule asks of the rest of the program.
struct IntroInputs {
  bool tool_run = false;
  /// The save holds the row's slot as reached.
  bool slot_open = false;
  /// The setting skip_intro_movies.
  bool skip = false;
};

/// The first-load rule on the mask `seen` (bit n: course id n decided): nothing in a tool run or
/// for a course without a place in the save (world or slot 0x80 and up); a course is decided once
/// the save has reached it, and its movie is due then unless the setting skips it or the movie
/// byte has bit 7 set.
IntroDue movie_intro_due_in(std::uint64_t& seen, const sim::CourseRow& row, const IntroInputs& in);
/// The rule on the process's mask, which nothing clears (not even a soft relaunch).
IntroDue movie_intro_due(const sim::CourseRow& row);

// ---- the player ------------------------------------------------------------------------------

/// The movie image: 320 x 240 pixels of R, G, B, A bytes, rows top first.
inline constexpr std::uint32_t MOVIE_WIDTH = 320;
inline constexpr std::uint32_t MOVIE_HEIGHT = 240;
inline constexpr std::size_t MOVIE_PICTURE_BYTES = std::size_t{MOVIE_WIDTH} * MOVIE_HEIGHT * 4;
/// The power-on logo movies, played in this order.
inline constexpr std::uint8_t MOVIE_LOGO_A = 28;
inline constexpr std::uint8_t MOVIE_LOGO_B = 29;
/// Movie 29's picture sits this many rows down the image.
inline constexpr std::uint32_t MOVIE_LOGO_B_ROW = 24;
/// Pictures the decode thread may run ahead of the player.
inline constexpr std::size_t MOVIE_CHANNEL_PICTURES = 4;
/// The decode thread keeps at most this many frames (a third of a second) in the mixer's movie
/// queue, sleeping this long at a time while there are more.
inline constexpr std::size_t MOVIE_AUDIO_AHEAD = 14700;
inline constexpr std::uint32_t MOVIE_AUDIO_WAIT_MS = 4;
/// The sound that answers a skip: sound 15 at pitch 6144, volume 96 on both sides.
inline constexpr std::int32_t MOVIE_SKIP_SOUND = 15;
inline constexpr std::int32_t MOVIE_SKIP_PITCH = 6144;
inline constexpr std::int32_t MOVIE_SKIP_VOLUME = 96;
/// The movie camera draws after every other camera.
inline constexpr int MOVIE_CAMERA_ORDER = 40;
/// Display frames from the movie screenshot to the end of the run.
inline constexpr std::uint32_t MOVIE_SHOT_EXIT_AFTER = 30;

/// One decoded picture: the whole movie image, due `time` seconds after the movie's start.
struct MoviePicture {
  std::vector<std::uint8_t> pixels;
  double time = 0.0;
  std::uint32_t number = 0;
};

/// The pictures between a decode thread and the player: at most four wait; the thread's end and
/// the player's both close it.
struct MovieChannel {
  std::mutex lock;
  std::condition_variable changed;
  std::deque<MoviePicture> pictures;
  bool sender_open = true;
  bool receiver_open = true;
};

/// The decode thread's end of a channel; dropping it tells the player no picture follows.
struct MovieSender {
  MovieSender() = default;
  explicit MovieSender(std::shared_ptr<MovieChannel> c) : channel(std::move(c)) {}
  MovieSender(MovieSender&& other) noexcept : channel(std::move(other.channel)) {}
  MovieSender& operator=(MovieSender&& other) noexcept;
  ~MovieSender();
  std::shared_ptr<MovieChannel> channel;
};

/// The player's end; dropping it drops the pictures waiting and ends the thread at its next send.
struct MovieReceiver {
  MovieReceiver() = default;
  explicit MovieReceiver(std::shared_ptr<MovieChannel> c) : channel(std::move(c)) {}
  MovieReceiver(MovieReceiver&& other) noexcept : channel(std::move(other.channel)) {}
  MovieReceiver& operator=(MovieReceiver&& other) noexcept;
  ~MovieReceiver();
  std::shared_ptr<MovieChannel> channel;
};

/// A new channel's two ends.
std::pair<MovieSender, MovieReceiver> movie_channel();
/// Sends `picture`, waiting while four are in the channel; false (the picture dropped) once the
/// receiver is gone.
bool movie_send(MovieSender& sender, MoviePicture picture);
/// The oldest picture without waiting: Empty when none waits, Closed when none waits and the
/// sender is gone (or the receiver was never connected).
std::expected<MoviePicture, base::RecvError> movie_try_recv(MovieReceiver& receiver);
/// Closes the receiving side as dropping the receiver does (the pictures waiting go with it).
void movie_channel_drop_receiver(MovieChannel& channel);

/// The state of the movie playing.
struct MoviePlayback {
  /// Received and not yet due.
  std::optional<MoviePicture> next;
  /// The picture shown last, darkened as shown.
  std::optional<MoviePicture> shown;
  /// Set by the player when the movie ends; the decode thread reads it before each item.
  std::shared_ptr<std::atomic<bool>> stop;
  MovieReceiver receiver;
  /// The real clock's seconds when the movie started.
  double start = 0.0;
  video::MovieFade fade;
  /// The channel was found closed and empty.
  bool finished = false;
};

/// The player's resource.
struct MovieRes {
  /// Movie numbers waiting to play, oldest first.
  std::deque<std::uint8_t> queue;
  /// Row n is movie n; an unreadable row of FMV.BIN stays in its place as none.
  std::vector<std::optional<video::MovieEntry>> table;
  /// Set once the --movie-shot screenshot was asked for.
  std::optional<std::string> shot_path;
  std::uint32_t shot_frame = 0;
  std::uint32_t frames_since_shot = 0;
  std::optional<MoviePlayback> playback;
  /// The movie image; a handle to nothing until movie_screen_setup.
  engine::render::ImageHandle image;
  /// The player paused the game clock and owes its resumption.
  bool paused_clock = false;
  /// The player asked the music to pause and owes the request to resume.
  bool paused_music = false;
  /// What the screenshot's writer reported (exit code 1 on a failed write).
  std::shared_ptr<ShotOutcome> shot_outcome;
};

/// Marks the movie camera and the movie quad.
struct MovieCamera {};
struct MovieQuad {};

/// What the first-queue rules read.
struct MovieStartInputs {
  /// Soft relaunches so far in this process.
  std::uint32_t boot_count = 0;
  /// The value of --movie, if given.
  std::optional<std::string> movie_arg;
  bool tool_run = false;
  /// The setting skip_intro_movies.
  bool skip_intro = false;
  std::vector<std::string> args;
  bool skip_title = false;
};

/// A --movie value: decimal, or hexadecimal after "0x" (digits in either case), one leading "+"
/// (after the "0x" for hexadecimal), 0 to 255; none for anything else.
std::optional<std::uint8_t> movie_number_parse(std::string_view text);
/// The movies queued at start: none after a soft relaunch; the --movie number alone; none in a
/// tool run, with skip_intro_movies, with one of the options that go straight to a menu or a
/// title tool, or with a skipped title; otherwise the two logo movies.
std::vector<std::uint8_t> movie_first_queue(const MovieStartInputs& in);
/// The inputs of this process (arguments, settings, relaunches).
MovieStartInputs movie_start_inputs();

/// What a movie's decode thread is started with.
struct MovieStart {
  std::string path;
  /// The image row of the picture's top row.
  std::uint32_t first_row = 0;
  std::optional<MixerHandle> mixer;
};

/// The running decode threads and how a movie's decoding starts. Dropping it sets every thread's
/// stop flag, closes their channels' receiving sides and joins them, so none outlives the
/// application.
struct MovieThreads {
  struct Running {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> stop;
    std::shared_ptr<MovieChannel> channel;
    std::shared_ptr<std::atomic<bool>> done;
  };
  /// The disc each thread reads: a copy of the run's disc by default.
  std::function<std::expected<disc::DiscImage, disc::DiscError>()> open_disc =
      disc::disc_open_default;
  /// When set, decoding is handed to it instead of a thread (a test's own pictures).
  std::function<void(MovieStart, MovieSender, std::shared_ptr<std::atomic<bool>>)> decode;
  std::vector<Running> running;

  MovieThreads() = default;
  MovieThreads(MovieThreads&&) noexcept = default;
  MovieThreads& operator=(MovieThreads&&) noexcept;
  ~MovieThreads();
};

/// Starts a movie's decoding: on `decode` when set, else on a copy of the disc in the thread
/// "gw-movie". A disc that cannot be opened logs "movie: cannot open the disc ({})" and starts
/// nothing (the sender is dropped).
void movie_decode_start(MovieThreads& threads, MovieStart start, MovieSender sender,
                        std::shared_ptr<std::atomic<bool>> stop);

/// The decode thread's body: the movie at `path` item by item, its sound into the mixer and each
/// picture, laid out from `first_row`, into the channel, until the file ends, a read fails, the
/// stop flag is set or the player is gone.
void movie_decode_thread(disc::DiscImage disc, std::string path, std::uint32_t first_row,
                         std::optional<MixerHandle> mixer, MovieSender sender,
                         std::shared_ptr<std::atomic<bool>> stop);

// ---- the screen ------------------------------------------------------------------------------

/// A decoded w x h picture (R, G, B bytes) in the movie image's layout from row `first_row`:
/// opaque black around it, cut at the right and at the bottom.
std::vector<std::uint8_t> movie_picture_layout(std::span<const std::uint8_t> rgb,
                                               std::uint16_t width, std::uint16_t height,
                                               std::uint32_t first_row);
/// Darkens R, G and B in place for picture level `level` (0..8): 8 keeps them, 1..7 shift them
/// right by 8 - level, 0 makes them 0. Alpha stays.
void movie_darken(std::span<std::uint8_t> pixels, std::uint8_t level);
/// The quad's size in a W x H window: the largest 4:3 rectangle that fits.
std::pair<float, float> movie_fit_size(std::uint32_t width, std::uint32_t height);

/// Fits the camera and the quad to a W x H window (nothing for a size of 0).
void movie_screen_fit(engine::World& world, std::uint32_t width, std::uint32_t height);
void movie_screen_show(engine::World& world);
void movie_screen_hide(engine::World& world);
/// Puts the picture, darkened for `level`, into the movie image; it becomes the shown picture.
void movie_screen_put(engine::World& world, MoviePicture& picture, std::uint8_t level);
void movie_screen_black(engine::World& world);

/// Boot: a new black movie image, the movie camera and the quad, shown (with the game clock
/// paused) when movies wait at start.
void movie_screen_setup(engine::World& world);

/// Start-up function: the first queue and the movie table (read from FMV/FMV.BIN the first time,
/// kept across soft relaunches) in a new MovieRes; sets the pending flag.
void movie_startup(engine::World& world);
/// Update: moves the requests into the queue, starts, shows, fades, skips and ends movies.
void movie_playback(engine::World& world);

/// MoviePlugin: MovieThreads, movie_startup through the start-up list, movie_screen_setup in
/// Boot and movie_playback every frame.
void movie_plugin(engine::App& app);

}  // namespace gw::game
