// game/audio/movie.cpp: the movie player and the movie requests. The request queue and the mask
// of courses whose first-load movie was decided live for the process: a soft relaunch must not
// play a course's movie a second time. Pictures follow the real clock from the movie's start and
// sound follows the mixer's consumption; nothing ties them closer, as on the console.
#include "audio/movie.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <chrono>
#include <mutex>
#include <system_error>
#include <utility>

#include "audio/sfx.hpp"
#include "base/text.hpp"
#include "engine/app/time.hpp"
#include "engine/app/transform.hpp"
#include "engine/app/visibility.hpp"
#include "engine/ecs/asset.hpp"
#include "engine/ecs/query.hpp"
#include "engine/platform/os.hpp"
#include "engine/render/plugin.hpp"
#include "services/boot.hpp"
#include "services/pad.hpp"
#include "services/renderlayers.hpp"
#include "services/screen.hpp"
#include "services/settings.hpp"
#include "services/shot.hpp"
#include "sim/save_store.hpp"
#include "video/mdec.hpp"

namespace gw::game {

namespace {

// Takes movie numbers from several sources, decodes each movie on its own thread and shows it on a
// quad over the game. movie_request and the start-up list fill a queue that movie_playback drains
// once per update. movie_begin pauses game clock and music, then starts a decoder that sends timed
// pictures through a bounded channel and sound straight to the mixer. movie_playback shows the
// pictures as real time reaches them, and movie_end stops the decoder. The clock and the music
// stay paused between queued movies; movie_restore releases them when the queue is empty.
struct MovieQueue {
  std::mutex lock;
  std::vector<std::uint8_t> movies;
};

MovieQueue& movie_queue() {
  static MovieQueue queue;
  return queue;
}

// Carries no data of its own, so relaxed access is enough; the numbers themselves are ordered by
// the queue's lock.
std::atomic<bool>& movie_pending_flag() {
  static std::atomic<bool> pending = false;
  return pending;
}

struct IntroMoviesSeen {
  std::mutex lock;
  std::uint64_t mask = 0;
};

IntroMoviesSeen& intro_movies_seen() {
  static IntroMoviesSeen seen;
  return seen;
}

}  // namespace

// The number is queued before the flag rises. The other way round, movie_playback could meet a
// raised flag with an empty queue, take the movies for finished and lower the flag again.
void movie_request(std::uint8_t movie) {
  MovieQueue& q = movie_queue();
  {
    std::lock_guard lock{q.lock};
    q.movies.push_back(movie);
  }
  movie_pending_store(true);
}

// Swaps an empty list in under the lock, so each request is handed out once and in the order it
// was made.
std::vector<std::uint8_t> movie_queue_take() {
  MovieQueue& q = movie_queue();
  std::lock_guard lock{q.lock};
  return std::exchange(q.movies, {});
}

bool movie_pending() { return movie_pending_flag().load(std::memory_order_relaxed); }

void movie_pending_store(bool pending) {
  movie_pending_flag().store(pending, std::memory_order_relaxed);
}

namespace {

// World and slot are signed bytes in the course table: 0x80 and up is a course the save has no
// place for.
bool has_save_place(const sim::CourseRow& row) { return row.world < 0x80 && row.slot < 0x80; }

}  // namespace

// Decides a course's movie once per bit of `seen`. The order of the tests matters: a tool run, a
// course without a save place or a closed slot returns before the bit is set, so the question
// stays open.
IntroDue movie_intro_due_in(std::uint64_t& seen, const sim::CourseRow& row, const IntroInputs& in) {
  if (in.tool_run || !has_save_place(row)) return {};
  // Ids share a bit modulo 64: course 70 uses bit 6, the same as course 6.
  const std::uint64_t bit = std::uint64_t{1} << (row.id % 64);
  if ((seen & bit) != 0) return {};
  // Not reached yet: asked again at the course's next load.
  if (!in.slot_open) return {};
  // Marked even when the movie is then not played, so switching the skip setting off later does
  // not bring back a movie that was already decided.
  seen |= bit;
  const std::uint8_t movie = row.course_byte_9;
  // Bit 7 of the course byte means no movie: 0x05 plays movie 5, 0x85 plays nothing. The number is
  // returned in both cases, so callers must look at the first member.
  return {!in.skip && (movie & 0x80) == 0, movie};
}

IntroDue movie_intro_due(const sim::CourseRow& row) {
  // The save is asked only about a course it has a place for.
  if (args_tool_mode() || !has_save_place(row)) return {};
  IntroInputs in;
  // The lock is held through the save query and the decision, so two loads of one course cannot
  // both find the bit clear.
  IntroMoviesSeen& seen = intro_movies_seen();
  std::lock_guard lock{seen.lock};
  in.slot_open = sim::save_store_row_slot_open(row);
  const auto& values = settings_get().values;
  const auto skip = values.find("skip_intro_movies");
  // A missing setting, or one that does not parse as a boolean, counts as not skipping.
  in.skip = skip != values.end() && settings_parse_bool(skip->second).value_or(false);
  return movie_intro_due_in(seen.mask, row, in);
}

// ---- the frame channel -----------------------------------------------------------------------

MovieSender& MovieSender::operator=(MovieSender&& other) noexcept {
  if (this != &other) {
    // The old channel moves into `gone`, whose destructor closes it at the end of this block.
    // Overwriting `channel` directly would drop the pointer without telling the receiver that its
    // sender has left.
    MovieSender gone{std::move(*this)};
    channel = std::move(other.channel);
  }
  return *this;
}

// Closing leaves the queued pictures in place, so the receiver still gets them before it sees
// Closed. A moved-from sender has no channel and does nothing.
MovieSender::~MovieSender() {
  if (!channel) return;
  {
    std::lock_guard lock{channel->lock};
    channel->sender_open = false;
  }
  channel->changed.notify_all();
}

MovieReceiver& MovieReceiver::operator=(MovieReceiver&& other) noexcept {
  if (this != &other) {
    MovieReceiver gone{std::move(*this)};
    channel = std::move(other.channel);
  }
  return *this;
}

MovieReceiver::~MovieReceiver() {
  if (channel) movie_channel_drop_receiver(*channel);
}

// May be called more than once on a channel: by the receiver's destructor and by ~MovieThreads,
// which holds the channel without owning the receiver. Waking the sender is what lets a decoder
// blocked on a full channel return.
void movie_channel_drop_receiver(MovieChannel& channel) {
  // Declared outside the locked block so that the picture buffers are freed after the lock is
  // released.
  std::deque<MoviePicture> dropped;
  {
    std::lock_guard lock{channel.lock};
    channel.receiver_open = false;
    dropped.swap(channel.pictures);
  }
  channel.changed.notify_all();
}

std::pair<MovieSender, MovieReceiver> movie_channel() {
  auto channel = std::make_shared<MovieChannel>();
  return {MovieSender{channel}, MovieReceiver{channel}};
}

// Blocks the decode thread while the channel is full, which limits how far decoding runs ahead of
// the screen. Returns false, dropping the picture, once the receiver is gone.
bool movie_send(MovieSender& sender, MoviePicture picture) {
  if (!sender.channel) return false;
  MovieChannel& c = *sender.channel;
  {
    std::unique_lock lock{c.lock};
    c.changed.wait(lock, [&] {
      return !c.receiver_open || c.pictures.size() < MOVIE_CHANNEL_PICTURES;
    });
    // Tested again after the wait, since the wait ends for a closed receiver as well as for free
    // room.
    if (!c.receiver_open) return false;
    c.pictures.push_back(std::move(picture));
  }
  c.changed.notify_all();
  return true;
}

// Does not wait for a picture, as it runs inside the display update. Closed is reported only once
// the queue is empty and the sender gone, so the last pictures of a movie are not lost.
std::expected<MoviePicture, base::RecvError> movie_try_recv(MovieReceiver& receiver) {
  if (!receiver.channel) return std::unexpected(base::RecvError::Closed);
  MovieChannel& c = *receiver.channel;
  MoviePicture picture;
  {
    std::lock_guard lock{c.lock};
    if (c.pictures.empty())
      return std::unexpected(c.sender_open ? base::RecvError::Empty : base::RecvError::Closed);
    picture = std::move(c.pictures.front());
    c.pictures.pop_front();
  }
  // Tells a sender waiting in movie_send that there is room for one more picture.
  c.changed.notify_all();
  return picture;
}

// ---- the first queue and the table -------------------------------------------------------------

std::optional<std::uint8_t> movie_number_parse(std::string_view text) {
  if (!text.starts_with("0x")) return base::parse_int<std::uint8_t>(text);
  text.remove_prefix(2);
  // from_chars takes no plus sign, so one is removed here: "0x+1F" gives 31, while "0x" and "0x+"
  // give none.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint8_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  // The end test refuses trailing characters and the error test refuses overflow: "0x1G" and
  // "0x100" both give none.
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

namespace {

// Runs that go straight to a menu page or a title tool show no logo movie.
constexpr std::string_view NO_LOGO_OPTIONS[] = {"--menu-keys", "--menu-shots", "--title-shot",
                                                "--title-press-start", "--title-oracle"};

}  // namespace

// The first rule that applies wins. A later boot queues nothing; a readable --movie number comes
// before every skip rule; an unreadable one is ignored and the logo rules decide.
std::vector<std::uint8_t> movie_first_queue(const MovieStartInputs& in) {
  if (in.boot_count != 0) return {};
  if (in.movie_arg)
    if (const auto n = movie_number_parse(*in.movie_arg)) return {*n};
  if (in.tool_run || in.skip_intro || in.skip_title) return {};
  for (const std::string& a : in.args)
    if (std::ranges::find(NO_LOGO_OPTIONS, std::string_view(a)) != std::end(NO_LOGO_OPTIONS))
      return {};
  return {MOVIE_LOGO_A, MOVIE_LOGO_B};
}

MovieStartInputs movie_start_inputs() {
  MovieStartInputs in;
  in.boot_count = boot_count();
  in.movie_arg = args_value("--movie");
  in.tool_run = args_tool_mode();
  const auto& values = settings_get().values;
  const auto skip = values.find("skip_intro_movies");
  in.skip_intro = skip != values.end() && settings_parse_bool(skip->second).value_or(false);
  in.args = args_current();
  in.skip_title = settings_skip_title();
  return in;
}

namespace {

// The movie table of the run's disc; empty, and nothing said, without the disc or the file.
std::vector<std::optional<video::MovieEntry>> movie_table_read() {
  const auto disc = disc::disc_open_default();
  if (!disc) return {};
  const auto fmv = disc::disc_read_file(*disc, "FMV/FMV.BIN");
  if (!fmv) return {};
  return video::movie_table_from_fmv(*fmv);
}

}  // namespace

void movie_startup(engine::World& world) {
  const std::vector<std::uint8_t> first = movie_first_queue(movie_start_inputs());
  // Raised before the first update, so the music director, which does nothing while a movie is
  // pending, waits from the start when a movie is queued.
  movie_pending_store(!first.empty());
  MovieRes res;
  res.queue.assign(first.begin(), first.end());
  if (MovieRes* old = world.get_resource_mut<MovieRes>()) {
    // A relaunch keeps the table; a movie still playing loses its receiver with the rest.
    res.table = std::move(old->table);
    world.remove_resource<MovieRes>();
  } else {
    res.table = movie_table_read();
  }
  world.insert_resource(std::move(res));
}

// ---- the decode thread ---------------------------------------------------------------------------

std::vector<std::uint8_t> movie_picture_layout(std::span<const std::uint8_t> rgb,
                                               std::uint16_t width, std::uint16_t height,
                                               std::uint32_t first_row) {
  std::vector<std::uint8_t> out(MOVIE_PICTURE_BYTES, 0);
  for (std::size_t i = 3; i < out.size(); i += 4) out[i] = 255;
  // The comparison guards the unsigned subtraction: a first row below the picture would otherwise
  // wrap to a huge row count and write past the buffer.
  const std::uint32_t room = first_row > MOVIE_HEIGHT ? 0 : MOVIE_HEIGHT - first_row;
  const std::uint32_t rows = std::min<std::uint32_t>(room, height);
  const std::uint32_t cols = std::min<std::uint32_t>(width, MOVIE_WIDTH);
  // A buffer shorter than its stated size yields a plain black picture instead of a read past its
  // end.
  if (rgb.size() < std::size_t{width} * height * 3) return out;
  for (std::uint32_t y = 0; y < rows; ++y) {
    // The source steps by its full width even when fewer columns are copied, so a picture that is
    // too wide is cut at the right and not sheared.
    const std::uint8_t* from = rgb.data() + std::size_t{y} * width * 3;
    std::uint8_t* to = out.data() + std::size_t{first_row + y} * MOVIE_WIDTH * 4;
    for (std::uint32_t x = 0; x < cols; ++x) {
      to[x * 4] = from[x * 3];
      to[x * 4 + 1] = from[x * 3 + 1];
      to[x * 4 + 2] = from[x * 3 + 2];
    }
  }
  return out;
}

// Owns its disc and its sender. Each way out destroys the sender, which closes the channel, and
// that is how movie_playback learns that no more pictures will come.
void movie_decode_thread(disc::DiscImage disc, std::string path, std::uint32_t first_row,
                         std::optional<MixerHandle> mixer, MovieSender sender,
                         std::shared_ptr<std::atomic<bool>> stop) {
  std::optional<video::MovieStream> stream = video::movie_stream_open(disc, path);
  if (!stream) {
    spdlog::warn("movie: {} not on the disc", path);
    return;
  }
  const video::MdecDecoder decoder = video::mdec_init();
  std::vector<std::uint8_t> rgb;
  while (!stop->load(std::memory_order_relaxed)) {
    video::MovieItem item = video::movie_read_items(*stream, disc);
    if (const auto* failed = std::get_if<video::MovieReadError>(&item)) {
      spdlog::warn("movie: {}: {}", path, failed->error);
      return;
    }
    if (std::holds_alternative<video::MovieEndOfStream>(item)) return;
    if (auto* sound = std::get_if<video::MovieAudio>(&item)) {
      // Without a mixer the sound is skipped and reading goes on. With one, the wait below also
      // holds back the pictures behind this item, because one thread reads both from the stream.
      if (!mixer) continue;
      // The mixer drains the queue as the device plays it; a disabled mixer drops the frames.
      while (mixer->shared->enabled && movie_audio_queued(*mixer) > MOVIE_AUDIO_AHEAD &&
             !stop->load(std::memory_order_relaxed))
        std::this_thread::sleep_for(std::chrono::milliseconds(MOVIE_AUDIO_WAIT_MS));
      movie_audio_push(*mixer, sound->frames);
      continue;
    }
    const auto& frame = std::get<video::MovieFrame>(item);
    // A refused frame leaves a gap; the movie goes on.
    if (!video::mdec_decode_frame(decoder, frame.data, frame.width, frame.height, rgb)) continue;
    // Due time in seconds from the movie's start, taken from the position in the stream and not
    // from a frame rate. The added 1 makes sector 0 due one sector's time after the start, not at
    // zero.
    MoviePicture picture{movie_picture_layout(rgb, frame.width, frame.height, first_row),
                         static_cast<double>(std::uint64_t{frame.sector} + 1) /
                             video::MOVIE_SECTORS_PER_SECOND,
                         frame.frame_number};
    if (!movie_send(sender, std::move(picture))) return;
  }
}

MovieThreads& MovieThreads::operator=(MovieThreads&& other) noexcept {
  if (this != &other) {
    // Destroying `gone` stops and joins the threads held so far, so this assignment can block
    // until they have returned.
    MovieThreads gone{std::move(*this)};
    open_disc = std::move(other.open_disc);
    decode = std::move(other.decode);
    running = std::move(other.running);
  }
  return *this;
}

// Works in two passes. Every thread is first told to stop and freed from a full channel, then they
// are joined; joining a decoder still blocked in movie_send would hang.
MovieThreads::~MovieThreads() {
  for (Running& r : running) {
    if (r.stop) r.stop->store(true, std::memory_order_relaxed);
    if (r.channel) movie_channel_drop_receiver(*r.channel);
  }
  for (Running& r : running)
    if (r.thread.joinable()) r.thread.join();
}

void movie_decode_start(MovieThreads& threads, MovieStart start, MovieSender sender,
                        std::shared_ptr<std::atomic<bool>> stop) {
  // A `decode` function set on the resource replaces the thread entirely and takes over the sender
  // and the stop flag.
  if (threads.decode) {
    threads.decode(std::move(start), std::move(sender), std::move(stop));
    return;
  }
  // Threads of movies that have ended are joined here, the others at the application's end.
  std::erase_if(threads.running, [](MovieThreads::Running& r) {
    // The acquire load pairs with the release store at the thread's end, so the join below waits
    // for little more than the thread's exit.
    if (!r.done->load(std::memory_order_acquire)) return false;
    r.thread.join();
    return true;
  });
  auto disc = threads.open_disc ? threads.open_disc() : disc::disc_open_default();
  if (!disc) {
    spdlog::warn("movie: cannot open the disc ({})", disc.error());
    // Returning destroys `sender`; the receiver finds the channel closed and the movie ends
    // without a picture.
    return;
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  // Copied before the sender moves into the thread, because ~MovieThreads needs the channel to
  // wake that thread.
  std::shared_ptr<MovieChannel> channel = sender.channel;
  try {
    std::jthread thread = engine::spawn_named(
        "gw-movie", [disc = std::move(*disc), start = std::move(start),
                     sender = std::move(sender), stop, done]() mutable {
          movie_decode_thread(std::move(disc), std::move(start.path), start.first_row,
                              std::move(start.mixer), std::move(sender), stop);
          done->store(true, std::memory_order_release);
        });
    threads.running.push_back({std::move(thread), std::move(stop), std::move(channel), done});
  } catch (const std::system_error&) {
    // No thread: its sending end went with it, and the movie ends in this run.
  }
}

// ---- the screen ------------------------------------------------------------------------------

namespace {

using engine::Entity;
namespace render = engine::render;
using ImageAssets = engine::Assets<render::Image>;

std::optional<Entity> first_with_camera(engine::World& world) {
  const std::vector<Entity> found = world.query<const render::Camera>().with<MovieCamera>().entities();
  if (found.empty()) return std::nullopt;
  return found.front();
}

std::optional<Entity> first_quad(engine::World& world) {
  const std::vector<Entity> found =
      world.query<const engine::Transform>().with<MovieQuad>().entities();
  if (found.empty()) return std::nullopt;
  return found.front();
}

std::vector<std::uint8_t> opaque_black() {
  std::vector<std::uint8_t> out(MOVIE_PICTURE_BYTES, 0);
  for (std::size_t i = 3; i < out.size(); i += 4) out[i] = 255;
  return out;
}

void movie_camera_active(engine::World& world, bool active) {
  const auto camera = first_with_camera(world);
  // Compared through the const access first, so a camera already in the wanted state is not
  // written.
  if (camera && world.get<render::Camera>(*camera)->active != active)
    world.get_mut<render::Camera>(*camera)->active = active;
}

}  // namespace

// Levels 8 and up leave the picture as it is, and each step below halves the colours once more: at
// level 6 a value of 200 becomes 200 >> 2 = 50. Level 0 is black. Alpha is not touched.
void movie_darken(std::span<std::uint8_t> pixels, std::uint8_t level) {
  if (level >= 8) return;
  const unsigned shift = 8u - level;
  for (std::size_t i = 0; i + 4 <= pixels.size(); i += 4)
    for (std::size_t k = 0; k < 3; ++k)
      pixels[i + k] = level == 0 ? 0 : static_cast<std::uint8_t>(pixels[i + k] >> shift);
}

// The largest 4:3 area inside the window, with the computed side rounded to whole pixels.
// 1920x1080 is wide (5760 >= 4320) and gives 1440x1080; 1000x1000 is tall (3000 < 4000) and gives
// 1000x750.
std::pair<float, float> movie_fit_size(std::uint32_t width, std::uint32_t height) {
  // Widened to 64 bits so that multiplying by 3 or 4 cannot overflow.
  const std::uint64_t w = width, h = height;
  if (3 * w >= 4 * h)
    return {std::round(static_cast<float>(4 * h) / 3.0f), static_cast<float>(height)};
  return {static_cast<float>(width), std::round(static_cast<float>(3 * w) / 4.0f)};
}

void movie_screen_fit(engine::World& world, std::uint32_t width, std::uint32_t height) {
  // A window without area keeps the last fit.
  if (width == 0 || height == 0) return;
  if (const auto camera = first_with_camera(world)) {
    const render::Camera& now = *world.get<render::Camera>(*camera);
    if (const auto* ortho = std::get_if<render::Orthographic>(&now.projection)) {
      // One world unit per window pixel, so the quad's scale is its size in pixels.
      const render::FixedArea want{static_cast<float>(width), static_cast<float>(height)};
      const auto* area = std::get_if<render::FixedArea>(&ortho->scaling);
      if (area == nullptr || area->width != want.width || area->height != want.height)
        std::get<render::Orthographic>(world.get_mut<render::Camera>(*camera)->projection)
            .scaling = want;
    }
  }
  if (const auto quad = first_quad(world)) {
    const auto [w, h] = movie_fit_size(width, height);
    engine::Transform want;
    want.scale = {w, h, 1.0f};
    world.set_if_neq(*quad, want);
  }
}

void movie_screen_show(engine::World& world) {
  movie_camera_active(world, true);
  if (const auto quad = first_quad(world))
    world.set_if_neq(*quad, engine::Visibility::Inherited);
}

void movie_screen_hide(engine::World& world) {
  movie_camera_active(world, false);
  if (const auto quad = first_quad(world)) world.set_if_neq(*quad, engine::Visibility::Hidden);
}

void movie_screen_put(engine::World& world, MoviePicture& picture, std::uint8_t level) {
  // Darkens the caller's picture in place, even when the image below cannot be reached; passing
  // the same picture twice would darken it twice.
  movie_darken(picture.pixels, level);
  const MovieRes* res = world.get_resource<MovieRes>();
  ImageAssets* images = world.get_resource_mut<ImageAssets>();
  if (res == nullptr || images == nullptr) return;
  if (render::Image* image = images->get_mut(res->image)) image->mips.at(0) = picture.pixels;
}

void movie_screen_black(engine::World& world) {
  const MovieRes* res = world.get_resource<MovieRes>();
  ImageAssets* images = world.get_resource_mut<ImageAssets>();
  if (res == nullptr || images == nullptr) return;
  if (render::Image* image = images->get_mut(res->image)) image->mips.at(0) = opaque_black();
}

void movie_screen_setup(engine::World& world) {
  MovieRes* res = world.get_resource_mut<MovieRes>();
  if (res == nullptr) return;
  render::Image image;
  image.width = MOVIE_WIDTH;
  image.height = MOVIE_HEIGHT;
  image.format = render::ImageFormat::Rgba8Srgb;
  image.mips = {opaque_black()};
  // Kept in MovieRes because movie_screen_put and movie_screen_black replace the pixels of this
  // one image, which the quad's material also uses.
  res->image = world.init_resource<ImageAssets>().add(std::move(image));
  // With a movie queued, camera and quad start visible, so the screen is black from the start and
  // the game does not show before the first picture.
  const bool waiting = !res->queue.empty();

  const Settings settings =
      world.has_resource<Settings>() ? world.resource<Settings>() : settings_default_map();
  render::Camera camera;
  camera.order = MOVIE_CAMERA_ORDER;
  camera.active = waiting;
  // Fills the bars that the 4:3 quad leaves in a window of another shape.
  camera.clear_color = glm::vec4{0, 0, 0, 1};
  camera.msaa_samples = settings_msaa_samples(settings);
  // The 1x1 area is a placeholder until movie_screen_fit sets the window's size.
  camera.projection = render::Orthographic{render::FixedArea{1, 1}, {0.5f, 0.5f}, -10, 10};
  engine::Commands commands = world.commands();
  commands.spawn(camera, engine::Transform{}, engine::RenderLayers::layer(RenderLayerMap::MOVIE),
                 MovieCamera{});

  // A unit square facing +z; the image's top row on its top edge.
  render::Mesh square;
  square.positions = {{-0.5f, -0.5f, 0}, {0.5f, -0.5f, 0}, {0.5f, 0.5f, 0}, {-0.5f, 0.5f, 0}};
  square.normals.assign(4, glm::vec3(0, 0, 1));
  square.uvs = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
  square.indices = {0, 1, 2, 0, 2, 3};
  render::Material material;
  material.base_color_texture = res->image;
  material.unlit = true;
  const render::MeshHandle mesh =
      world.init_resource<engine::Assets<render::Mesh>>().add(std::move(square));
  const render::MaterialHandle look =
      world.init_resource<engine::Assets<render::Material>>().add(std::move(material));
  commands.spawn(mesh, look, engine::Transform{},
                 waiting ? engine::Visibility::Inherited : engine::Visibility::Hidden,
                 engine::RenderLayers::layer(RenderLayerMap::MOVIE), MovieQuad{});

  if (engine::VirtualTime* clock = world.get_resource_mut<engine::VirtualTime>();
      waiting && clock != nullptr && !clock->is_paused()) {
    clock->pause();
    // Set only when the clock was running, so movie_restore does not release a pause that
    // something else made.
    res->paused_clock = true;
  }
}

// ---- the per-frame player ----------------------------------------------------------------------

namespace {

// The clock, the music and the screen as they were before the movies.
void movie_restore(engine::World& world, MovieRes& res) {
  movie_pending_store(false);
  if (res.paused_clock) {
    if (auto* clock = world.get_resource_mut<engine::VirtualTime>()) clock->unpause();
    res.paused_clock = false;
  }
  if (res.paused_music) {
    if (const auto* mixer = world.get_resource<MixerHandle>())
      music_request_send(*mixer, music_request(MusicCommand::Resume));
    res.paused_music = false;
  }
  movie_screen_hide(world);
}

double real_seconds(const engine::World& world) {
  const auto* clock = world.get_resource<engine::RealTime>();
  return clock != nullptr ? clock->elapsed_secs_f64() : 0.0;
}

// False when the number names no movie of the table: the request is dropped.
bool movie_begin(engine::World& world, MovieRes& res) {
  const std::uint8_t n = res.queue.front();
  res.queue.pop_front();
  movie_pending_store(true);
  if (auto* clock = world.get_resource_mut<engine::VirtualTime>(); clock && !clock->is_paused()) {
    clock->pause();
    res.paused_clock = true;
  }
  const MixerHandle* mixer = world.get_resource<MixerHandle>();
  if (mixer != nullptr) {
    // The flag lasts across queued movies, so a series sends one Pause and, at its end, one
    // Resume.
    if (!res.paused_music) {
      music_request_send(*mixer, music_request(MusicCommand::Pause));
      res.paused_music = true;
    }
    movie_audio_clear(*mixer);
    // Movie sound stays silent until the first shown picture sets the level.
    mixer->shared->movie_level.store(0, std::memory_order_relaxed);
  }
  // An unreadable row keeps its place as none so that later numbers hold; it plays like a number
  // past the table.
  if (n >= res.table.size() || !res.table[n]) {
    spdlog::warn("movie {:#x}: not in FMV.BIN's table", unsigned{n});
    return false;
  }
  const video::MovieEntry& row = *res.table[n];
  spdlog::info("movie {:#x}: {} ({} frames)", unsigned{n}, row.path, row.frames);
  auto [sender, receiver] = movie_channel();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  // Without the resource the sender dies at the end of this function, and the movie ends in the
  // same update.
  if (auto* threads = world.get_resource_mut<MovieThreads>()) {
    MovieStart start{row.path, n == MOVIE_LOGO_B ? MOVIE_LOGO_B_ROW : 0, std::nullopt};
    if (mixer != nullptr) start.mixer = *mixer;
    movie_decode_start(*threads, std::move(start), std::move(sender), stop);
  }
  MoviePlayback playback;
  playback.stop = std::move(stop);
  playback.receiver = std::move(receiver);
  playback.start = real_seconds(world);
  playback.fade = video::MovieFade{row.frames, 0, n, false};
  res.playback = std::move(playback);
  movie_screen_show(world);
  return true;
}

void movie_end(engine::World& world, MovieRes& res) {
  {
    // The stop flag is raised before `ended` is destroyed at the closing brace. Its receiver then
    // closes the channel and wakes a decoder blocked in movie_send, which returns.
    MoviePlayback ended = std::move(*res.playback);
    res.playback.reset();
    ended.stop->store(true, std::memory_order_relaxed);
  }
  if (const auto* mixer = world.get_resource<MixerHandle>()) {
    movie_audio_clear(*mixer);
    mixer->shared->movie_level.store(0, std::memory_order_relaxed);
  }
  movie_screen_black(world);
  if (res.queue.empty()) movie_restore(world, res);
}

// The --movie-shot screenshot, on the first shown picture numbered --movie-shot-at or more.
void movie_shot_step(engine::World& world, MovieRes& res, std::uint32_t number) {
  const auto path = args_value("--movie-shot");
  const auto at_text = args_value("--movie-shot-at");
  if (!path || !at_text) return;
  const auto at = base::parse_int<std::uint32_t>(*at_text);
  if (!at || number < *at) return;
  spdlog::info("movie: shot at frame {} -> {}", number, *path);
  res.shot_outcome = std::make_shared<ShotOutcome>();
  world.send(shot_request_to(*path, res.shot_outcome));
  res.shot_path = *path;
  res.shot_frame = *at;
  res.frames_since_shot = 0;
}

}  // namespace

void movie_playback(engine::World& world) {
  MovieRes* found = world.get_resource_mut<MovieRes>();
  if (found == nullptr) return;
  MovieRes& res = *found;
  if (res.shot_path) {
    res.frames_since_shot += 1;
    // The run goes on for some updates after the request so the screenshot can be taken and
    // written, then exits with an error if its outcome reports one.
    if (res.frames_since_shot > MOVIE_SHOT_EXIT_AFTER) {
      const bool failed = res.shot_outcome && res.shot_outcome->exit_code.value_or(0) != 0;
      world.send(failed ? engine::AppExit::error(1) : engine::AppExit::success());
    }
  }
  // Taken on every update, also while a movie plays, so new requests line up behind it.
  for (const std::uint8_t n : movie_queue_take()) res.queue.push_back(n);
  if (!res.playback) {
    if (res.queue.empty()) {
      if (movie_pending()) movie_restore(world, res);
      return;
    }
    if (!movie_begin(world, res)) return;
  }

  if (const auto size = window_pixels(world)) movie_screen_fit(world, size->first, size->second);
  MoviePlayback& playback = *res.playback;
  const double t = real_seconds(world) - playback.start;
  std::optional<MoviePicture> taken;
  // Catches up with the clock and keeps the newest picture that is due. At t = 0.15 with pictures
  // due at 0.07, 0.13 and 0.20, the first is dropped, the second shown and the third held in
  // `next` for a later update.
  for (;;) {
    if (!playback.next) {
      auto received = movie_try_recv(playback.receiver);
      if (!received) {
        if (received.error() == base::RecvError::Closed) playback.finished = true;
        break;
      }
      playback.next = std::move(*received);
    }
    if (t < playback.next->time) break;
    taken = std::move(playback.next);
    playback.next.reset();
  }
  // The fade moves on only when a new picture is shown, so its speed follows the movie and not the
  // display rate.
  if (taken) {
    const auto* pad = world.get_resource<PadInput>();
    const bool skip = pad != nullptr && (pad->held[0] & (PAD_START | PAD_CROSS)) != 0;
    const video::FadeLevels levels = video::movie_fade_step(playback.fade, taken->number, skip);
    if (levels.started)
      if (auto* sfx = world.get_resource_mut<SfxState>())
        sfx_play(*sfx, MOVIE_SKIP_SOUND, MOVIE_SKIP_PITCH, MOVIE_SKIP_VOLUME, MOVIE_SKIP_VOLUME);
    if (const auto* mixer = world.get_resource<MixerHandle>())
      mixer->shared->movie_level.store(levels.sound, std::memory_order_relaxed);
    movie_screen_put(world, *taken, levels.picture);
    playback.shown = std::move(taken);
    if (!res.shot_path) movie_shot_step(world, res, playback.shown->number);
  }
  // Ends on a completed fade or once the closed channel is drained and no picture waits for its
  // time. movie_end resets `res.playback`, so the `playback` reference must not be used after it.
  if (playback.fade.done || (!playback.next && playback.finished)) movie_end(world, res);
}

void movie_plugin(engine::App& app) {
  // Kept apart from MovieRes, which movie_startup replaces at a relaunch, so old decode threads
  // can still be found and joined.
  app.insert_resource(MovieThreads{});
  boot_register(app, movie_startup);
  // Depends on movie_startup having inserted MovieRes; without it no camera, quad or image is
  // made.
  app.add_system(BOOT_SCHEDULE, "movie_screen_setup", movie_screen_setup);
  app.add_system(engine::schedules::UPDATE, "movie_playback", movie_playback);
}

}  // namespace gw::game
