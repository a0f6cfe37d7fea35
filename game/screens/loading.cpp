// game/screens/loading.cpp: the soft relaunch runs as a fixed sequence of phases so that every
// change of screen looks the same: black, maybe a movie, a picture, the restart behind it, and
// the picture fading away over the new scene.
#include "screens/loading.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <utility>

#include "assets/raw.hpp"
#include "base/fault.hpp"
#include "base/text.hpp"
#include "disc/lib.hpp"
#include "engine/app/time.hpp"
#include "engine/app/transform.hpp"
#include "engine/app/visibility.hpp"
#include "engine/ecs/query.hpp"
#include "engine/render/plugin.hpp"
#include "scene/matcache.hpp"
#include "scene/scenepush.hpp"
#include "screens/menus.hpp"
#include "services/boot.hpp"
#include "services/courses.hpp"
#include "services/loadphase.hpp"
#include "services/renderlayers.hpp"
#include "services/screen.hpp"
#include "services/settings.hpp"
#include "services/shot.hpp"

namespace gw::game {
namespace {

// One slot for the whole process. A second request stored before the first is taken replaces it,
// and the mutex covers both the write and the take.
struct PendingSlot {
  std::mutex lock;
  std::optional<RelaunchArgs> request;
};

// The slot is a function-local static, so it is built on the first call, whichever thread makes
// it.
PendingSlot& pending_slot() {
  static PendingSlot slot;
  return slot;
}

// Clears the lowest bit: 255 becomes 254 and 1 becomes 0. The fade quad and the picture darkening
// both go through it, so they round a level the same way.
constexpr std::int32_t even_level(std::int32_t level) { return level & ~1; }

constexpr int LOAD_CAMERA_ORDER = 39;
constexpr int CARD_CAMERA_ORDER = 9;

// The loading shot's outcome, checked every frame once it was asked for.
struct LoadingShot {
  // Shared with the shot request. The driver reads the exit code here on later frames, after the
  // request itself has been sent off.
  std::shared_ptr<ShotOutcome> outcome;
};

// The time of the soak's last action, seconds of real time.
struct SoakClock {
  double last = 0;
};

// Little-endian read. A position with fewer than two bytes left gives 0, so a short file decodes
// to zero pixels instead of reading past its end.
std::uint16_t payload_u16(const std::vector<std::uint8_t>& data, std::uint64_t at) {
  if (at + 2 > data.size()) return 0;
  return static_cast<std::uint16_t>(data[at] | data[at + 1] << 8);
}

// Low half first. Each half has its own bounds check, so a value cut off after two bytes keeps its
// low half and gets a zero high half.
std::uint32_t payload_u32(const std::vector<std::uint8_t>& data, std::uint64_t at) {
  return payload_u16(data, at) | std::uint32_t{payload_u16(data, at + 2)} << 16;
}

engine::render::Image black_image(std::uint32_t width) {
  engine::render::Image image;
  image.width = width;
  image.height = PICTURE_HEIGHT;
  image.format = engine::render::ImageFormat::Rgba8Srgb;
  std::vector<std::uint8_t> pixels(std::size_t{width} * PICTURE_HEIGHT * 4, 0);
  // Every fourth byte is alpha. It must be 255, because the zero fill alone would make the image
  // transparent, not black.
  for (std::size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 255;
  image.mips.push_back(std::move(pixels));
  return image;
}

// Replaces the pixels but not the image's width and height, so the caller must pass exactly width
// x height x 4 bytes. A missing store or image, or one without a mip level, is left alone
// silently.
void image_write(engine::World& world, const engine::render::ImageHandle& handle,
                 std::vector<std::uint8_t> rgba) {
  auto* store = world.get_resource_mut<engine::Assets<engine::render::Image>>();
  if (store == nullptr) return;
  engine::render::Image* image = store->get_mut(handle);
  if (image == nullptr || image->mips.empty()) return;
  image->mips[0] = std::move(rgba);
}

// Starts inactive and without a clear colour, so it leaves what was drawn before it in place. The
// 1 x 1 area is only a starting value; camera_set_area gives it the real size in pixels.
engine::render::Camera picture_camera(int order) {
  engine::render::Camera camera;
  camera.order = order;
  camera.active = false;
  camera.clear_color = std::nullopt;
  camera.msaa_samples = settings_msaa_samples(settings_get());
  camera.projection =
      engine::render::Orthographic{engine::render::FixedArea{1, 1}, {0.5f, 0.5f}, -10, 10};
  return camera;
}

// Sides of length 1 around the origin, so the scale set by quad_set_scale is the picture's size in
// camera units, and those are pixels once camera_set_area has run.
engine::render::Mesh unit_rectangle() {
  engine::render::Mesh mesh;
  mesh.positions = {{-0.5f, -0.5f, 0}, {0.5f, -0.5f, 0}, {0.5f, 0.5f, 0}, {-0.5f, 0.5f, 0}};
  // Image rows run top to bottom, y up: the first row at the top edge.
  mesh.uvs = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
  mesh.indices = {0, 1, 2, 0, 2, 3};
  return mesh;
}

// Camera and quad share one render layer, which ties the picture to its own camera. The card flag
// chooses only the marker components by which first_with finds the two entities later. Both start
// out not drawn: the camera inactive, the quad hidden.
void spawn_picture(engine::World& world, const engine::render::ImageHandle& image, int order,
                   unsigned layer, bool card) {
  auto& meshes = world.init_resource<engine::Assets<engine::render::Mesh>>();
  auto& materials = world.init_resource<engine::Assets<engine::render::Material>>();
  engine::render::Material material;
  material.base_color_texture = image;
  material.unlit = true;
  material.double_sided = true;
  material.fog_enabled = false;
  const auto layers = engine::RenderLayers::layer(layer);
  const engine::render::MeshHandle mesh = meshes.add(unit_rectangle());
  const engine::render::MaterialHandle mat = materials.add(std::move(material));
  if (card) {
    world.spawn(picture_camera(order), engine::Transform{}, layers, KeepOnBoot{}, CardCamera{});
    world.spawn(mesh, mat, engine::Transform{}, engine::Visibility::Hidden, layers, KeepOnBoot{},
                CardQuad{});
  } else {
    world.spawn(picture_camera(order), engine::Transform{}, layers, KeepOnBoot{}, LoadCamera{});
    world.spawn(mesh, mat, engine::Transform{}, engine::Visibility::Hidden, layers, KeepOnBoot{},
                LoadQuad{});
  }
}

// Gives the first entity with the marker, or none before the pictures are spawned.
// loading_screen_build spawns one entity for each marker, so the first is the one wanted.
template <class Marker>
std::optional<engine::Entity> first_with(engine::World& world) {
  const auto list = world.query<const Marker>().entities();
  if (list.empty()) return std::nullopt;
  return list.front();
}

void camera_set_active(engine::World& world, engine::Entity e, bool active) {
  auto* camera = world.get_mut<engine::render::Camera>(e);
  if (camera != nullptr && camera->active != active) camera->active = active;
}

// Looks through the const access first and takes the mutable one only when the area really
// differs, since the callers run this every frame. A camera whose projection is not orthographic
// keeps it.
void camera_set_area(engine::World& world, engine::Entity e, float w, float h) {
  const auto* camera = world.get<engine::render::Camera>(e);
  if (camera == nullptr) return;
  const auto* ortho = std::get_if<engine::render::Orthographic>(&camera->projection);
  const auto* area = ortho ? std::get_if<engine::render::FixedArea>(&ortho->scaling) : nullptr;
  if (area != nullptr && area->width == w && area->height == h) return;
  auto& projection = world.get_mut<engine::render::Camera>(e)->projection;
  if (auto* o = std::get_if<engine::render::Orthographic>(&projection))
    o->scaling = engine::render::FixedArea{w, h};
}

// Sets the whole transform, so any translation or rotation goes back to the default and the quad
// stays centred.
void quad_set_scale(engine::World& world, engine::Entity e, float w, float h) {
  engine::Transform t;
  t.scale = {w, h, 1};
  world.set_if_neq(e, t);
}

void quad_set_visible(engine::World& world, engine::Entity e, bool visible) {
  world.set_if_neq(e, visible ? engine::Visibility::Visible : engine::Visibility::Hidden);
}

// Material counts of the boot report: standard, depth push, kart tint.
std::string soak_report(engine::World& world) {
  BootCounts c;
  c.entities = world.entity_count();
  if (const auto* m = world.get_resource<engine::Assets<engine::render::Mesh>>())
    c.meshes = m->size();
  if (const auto* i = world.get_resource<engine::Assets<engine::render::Image>>())
    c.images = i->size();
  if (const auto* mats = world.get_resource<engine::Assets<engine::render::Material>>()) {
    mats->for_each([&](const auto&, const engine::render::Material& m) {
      // The order of the tests matters: a material that passes both is counted once, as depth
      // push.
      if (scenepush_is_otpush(m))
        ++c.materials[1];
      else if (matcache_is_kart_tint(m))
        ++c.materials[2];
      else
        ++c.materials[0];
    });
  }
  c.mem_kib = boot_private_kib();
  return boot_report_text(c);
}

}  // namespace

// ---- the pending relaunch ----------------------------------------------------------------------

bool relaunch_pending_store(std::vector<std::string> args, bool movie_first, std::uint8_t movie) {
  // A relaunch is accepted only when nothing is loading (0) or while the new scene is fading in
  // (6). In any other phase the arguments are dropped and the caller gets false.
  const std::uint8_t phase = loading_phase();
  if (phase != 0 && phase != 6) return false;
  PendingSlot& slot = pending_slot();
  {
    const std::scoped_lock hold(slot.lock);
    slot.request = RelaunchArgs{std::move(args), movie_first, movie};
  }
  // Set after the request is in the slot: phase 1 makes the driver take the request, so it has to
  // be there by then.
  LoadPhase.store(1);
  return true;
}

// Empties the slot while reading it, so a request is handed out once and a second call gets none.
std::optional<RelaunchArgs> relaunch_pending_take() {
  PendingSlot& slot = pending_slot();
  const std::scoped_lock hold(slot.lock);
  return std::exchange(slot.request, std::nullopt);
}

// Names no course and asks for no movie. The --ending argument also makes loading_movie_due_in
// answer that none is due, so the fade to black leads straight to the picture.
bool relaunch_into_ending(std::uint8_t character, std::uint8_t vehicle) {
  std::vector<std::string> args = relaunch_args_rewrite(std::nullopt, character, vehicle, false);
  args.emplace_back("--ending");
  args.emplace_back("--skip-title");
  return relaunch_pending_store(std::move(args), false, 0);
}

// ---- pictures and the fade
// -----------------------------------------------------------------------

void fade_quad(FxPrims& prims, std::int32_t level, std::uint8_t order) {
  // Level 256 gives 0 and no quad at all; level 200 gives 56, about 0.22 subtracted from each
  // channel; level 0 gives 256, which the next step caps at 255 so that the colour is exactly 1
  // and the screen black.
  const std::int32_t dark = 256 - even_level(level);
  if (dark <= 0) return;
  const float c = static_cast<float>(std::min(dark, 255)) / 255.0f;
  FxPrim p;
  const float xy[4][2] = {{-4096, 4096}, {4096, 4096}, {-4096, -4096}, {4096, -4096}};
  for (std::size_t i = 0; i < 4; ++i)
    p.corners[i] = FxCorner{0, 0, xy[i][0], xy[i][1], 40, c, c, c};
  p.centre = glm::vec3{0.0f};
  p.ground_eps = -1.0f;
  p.depth_pull = 0;
  p.semi = 1;
  p.abr = 2;  // background minus primitive
  p.depth_test = 1;
  p.view = FX_VIEW_HUD;
  p.layer = static_cast<std::int8_t>(order);
  prims.prims.push_back(p);
}

std::vector<std::uint8_t> picture_to_rgba(std::span<const std::uint16_t> pixels,
                                          std::int32_t level) {
  // The darkening in 5-bit steps, 0 to 31. Level 256 gives 0, level 128 gives 16 and level 0 gives
  // 31, which takes every channel down to black.
  const std::int32_t d = std::min(std::max(256 - even_level(level), 0), 255) >> 3;
  std::vector<std::uint8_t> out(pixels.size() * 4);
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    const std::uint16_t p = pixels[i];
    for (std::size_t k = 0; k < 3; ++k) {
      // Five bits per channel from the lowest up, red first; the top bit is ignored. At level 128
      // a channel of 20 becomes 4 and is stored as 32. The brightest possible result is 31 << 3 =
      // 248.
      const std::int32_t v = (p >> (5 * k)) & 31;
      out[4 * i + k] = static_cast<std::uint8_t>(std::max(v - d, 0) << 3);
    }
    out[4 * i + 3] = 255;
  }
  return out;
}

std::optional<std::vector<std::uint16_t>> raw_picture_decode(std::span<const std::uint8_t> file,
                                                             std::uint32_t width) {
  const auto chunks = assets::raw_chunks(file);
  if (!chunks) return std::nullopt;
  const auto it = std::ranges::find_if(
      chunks->chunks, [](const assets::RawChunk& c) { return c.kind == 0x20 || c.kind == 0x25; });
  // Width and height lie at bytes 4 and 8, so a chunk under 12 bytes has no size to read. Pixels
  // start at byte 16 and may run short; the missing ones read as 0.
  if (it == chunks->chunks.end() || it->data.size() < 12) return std::nullopt;
  const std::uint64_t w = payload_u32(it->data, 4);
  const std::uint64_t h = payload_u32(it->data, 8);
  if (w == 0 || h == 0) return std::nullopt;
  // The size only chooses pixels; the picture is always width x 240.
  const auto pixel = [&](std::uint64_t index) { return payload_u16(it->data, 16 + 2 * index); };
  const std::uint16_t last = pixel(w * h - 1);
  std::vector<std::uint16_t> out(std::size_t{width} * PICTURE_HEIGHT);
  for (std::uint32_t r = 0; r < PICTURE_HEIGHT; ++r) {
    // The first eight rows of the file are skipped. With a height of 240, output rows 0 to 231
    // come from file rows 8 to 239, and the last eight are filled with the file's last pixel. A
    // picture narrower than the output repeats across it, a wider one is cut at the right.
    const std::uint64_t row = std::uint64_t{r} + 8;
    for (std::uint32_t j = 0; j < width; ++j)
      out[std::size_t{r} * width + j] = row < h ? pixel(row * w + j % w) : last;
  }
  return out;
}

// The largest 4:3 rectangle that fits the window. 1920 x 1080 gives 5760 >= 4320, so the height
// decides: 1440 x 1080. 1080 x 1920 gives 3240 < 7680, so the width decides: 1080 x 810.
PictureSize loading_picture_size(std::uint32_t window_w, std::uint32_t window_h) {
  const double w = window_w;
  const double h = window_h;
  if (3 * w >= 4 * h) return {static_cast<float>(std::round(4 * h / 3)), static_cast<float>(h)};
  return {static_cast<float>(w), static_cast<float>(std::round(3 * w / 4))};
}

// Turns real seconds into whole sixtieths and carries the rest in frac. Two steps of 0.025 s give
// 1.5 and then 2.0, so 1 frame and then 2. A long stall counts as 4 frames at most and the excess
// is dropped, so a fade slows down instead of jumping. NaN gives no frames and clears the carry.
FadeSteps loading_fade_steps(float delta_secs, float frac) {
  const float e = 60.0f * delta_secs + frac;
  if (std::isnan(e)) return {0, 0};
  const float f = std::floor(e);
  FadeSteps out;
  out.frac = std::isinf(e) ? 0.0f : std::min(e - f, 1.0f);
  out.frames = f >= 4 ? 4 : f <= 0 ? 0 : static_cast<std::int32_t>(f);
  return out;
}

// A xorshift generator, drawn again until the pick differs from the last one, so no picture comes
// twice in a row. The state must not be 0: the shifts turn 0 into 0, and the draw would never
// change.
std::uint32_t loading_next_pick(std::uint32_t& rng, std::int32_t& last_pick) {
  std::uint32_t x = rng;
  do {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
  } while (static_cast<std::int32_t>(x % LOADING_PICTURE_COUNT) == last_pick);
  rng = x;
  last_pick = static_cast<std::int32_t>(x % LOADING_PICTURE_COUNT);
  return x % LOADING_PICTURE_COUNT;
}

std::string loading_picture_path(std::uint32_t number) {
  return fmt::format("GFX/LOAD_{:02}.RAW", number);
}

// The leading zero is fixed text, not padding, so the names fit one-digit numbers: 7 gives
// FRONTEND/MEM_07.RAW.
std::string card_picture_path(std::uint32_t number) {
  return fmt::format("FRONTEND/MEM_0{}.RAW", number);
}

// ---- the loading state -----------------------------------------------------------------------

LoadingState loading_state_new(std::chrono::system_clock::time_point now) {
  LoadingState s;
  s.rng = clock_seed_at(now);
  return s;
}

// The order decides: a movie named by the request wins over everything, an ending has none, and
// otherwise the course's own intro is asked for. No pending arguments, no --course or an unknown
// course name all mean no movie.
IntroDue loading_movie_due_in(const LoadingState& state, std::span<const sim::CourseRow> courses,
                              const std::function<IntroDue(const sim::CourseRow&)>& intro_due) {
  if (state.movie_first) return {true, state.movie};
  if (!state.pending) return {};
  const std::vector<std::string>& args = *state.pending;
  if (args_contains(args, "--ending")) return {};
  const auto course = args_value_in(args, "--course");
  if (!course) return {};
  const auto same = [&](const sim::CourseRow& row) {
    return std::ranges::equal(row.name, *course, [](char a, char b) {
      // Folds only the letters A to Z, so the comparison does not depend on the locale.
      const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
      return lower(a) == lower(b);
    });
  };
  const auto it = std::ranges::find_if(courses, same);
  if (it == courses.end()) return {};
  return intro_due(*it);
}

IntroDue loading_movie_due(const LoadingState& state) {
  return loading_movie_due_in(state, course_race_list(),
                              [](const sim::CourseRow& row) { return movie_intro_due(row); });
}

// One step of the sequence: 1 fades to black, 2 waits for a movie, 3 brings the picture up, 4
// waits for loading_relaunch_system, 5 fades the picture out, 6 fades the scene in; 7 and 8 go to
// black and stay there. Here g is the sixtieths passed, while s.frames counts calls, so the waits
// last a number of drawn frames at any speed.
void loading_phase_step(LoadingState& s, std::uint8_t& phase, std::int32_t g,
                        std::int32_t override_level, const LoadingHooks& hooks) {
  if (phase == 0) return;
  // A forced level applies before the phase's own step, which then moves on from it. The wait
  // count restarts with it; a negative value means no override.
  if (override_level >= 0) {
    s.level = override_level;
    s.frames = 0;
  }
  switch (phase) {
    case 1: {
      // While the arguments are held here this block is skipped. They stay until
      // loading_relaunch_system takes them in phase 4.
      if (!s.pending) {
        if (auto taken = hooks.take_pending()) {
          s.pending = std::move(taken->args);
          s.movie_first = taken->movie_first;
          s.movie = taken->movie;
        }
        s.level = 256;
        s.frames = 0;
      }
      // With g = 1 the way from 256 to 0 takes 32 steps, a little over half a second.
      s.level = std::max(s.level - 8 * g, 0);
      hooks.fade(s.level);
      if (s.level == 0) {
        s.frames += 1;
        // Counts the step that reached 0 as well, so black is asked for on four calls before the
        // movie or the picture is prepared.
        if (s.frames >= 4) {
          const IntroDue due = hooks.movie_due(s);
          s.movie_first = false;
          if (due.due) {
            hooks.movie_request(due.movie);
            phase = 2;
          } else {
            hooks.card_prepare(s);
            phase = 3;
          }
        }
      }
      break;
    }
    case 2:
      hooks.fade(0);
      if (!hooks.movie_playing()) {
        hooks.card_prepare(s);
        phase = 3;
      }
      break;
    case 3:
      hooks.fade(0);
      // Tests the level before raising it, so counting begins on the call after the picture
      // reached 256. The shot is asked for on the second such call and the phase ends on the
      // fourth, which keeps the shot ahead of the relaunch.
      if (s.level > 255) {
        s.frames += 1;
        if (s.frames == 2) hooks.shot();
        if (s.frames > 3) phase = 4;
      }
      s.level = std::min(s.level + 16 * g, 256);
      break;
    // Nothing advances here: loading_relaunch_system does the restart and sets phase 5 itself.
    case 4:
      break;
    case 5: {
      hooks.fade(0);
      // Stops virtual time while the picture still covers the new scene, so the scene does not run
      // on unseen. The flag keeps it to one pause and one matching release.
      if (!s.paused) {
        hooks.pause_virtual(true);
        s.paused = true;
      }
      if (s.level < 1) {
        s.frames += 1;
        if (s.frames > 3) {
          if (s.paused) {
            hooks.pause_virtual(false);
            s.paused = false;
          }
          // The title appears at once: phase 0 with no fade-in. Every other course starts phase 6
          // from black, so its level must be 0 here.
          s.level = s.to_title ? 256 : 0;
          phase = s.to_title ? 0 : 6;
        }
      }
      s.level = std::max(s.level - 8 * g, 0);
      break;
    }
    case 6:
      s.level = std::min(s.level + 8 * g, 256);
      hooks.fade(s.level);
      // At 256 the fade adds no quad, so going to phase 0 makes no visible jump.
      if (s.level > 255) phase = 0;
      break;
    // Fades from whatever level the last phase left. After four calls at 0 it goes to phase 8,
    // which keeps the screen black and is not left by this function.
    case 7:
      s.level = std::max(s.level - 8 * g, 0);
      hooks.fade(s.level);
      if (s.level == 0) {
        s.frames += 1;
        if (s.frames > 3) phase = 8;
      }
      break;
    case 8:
      hooks.fade(0);
      break;
    default:
      break;
  }
}

// A missing disc, a missing file or an unreadable picture all give a black one of the full size,
// so the caller can always write the result to its image.
std::vector<std::uint16_t> loading_read_picture(const std::string& path, std::uint32_t width) {
  const std::vector<std::uint16_t> black(std::size_t{width} * PICTURE_HEIGHT, 0);
  const auto disc = disc::disc_open_default();
  if (!disc) return black;
  const auto bytes = disc::disc_read_file(*disc, path);
  if (!bytes) return black;
  return raw_picture_decode(*bytes, width).value_or(black);
}

void loading_card_pick(LoadingState& s,
                       const std::function<std::vector<std::uint16_t>(std::uint32_t)>& read) {
  const std::uint32_t pick = loading_next_pick(s.rng, s.last_pick);
  s.pixels = read(pick);
  s.level = 0;
  s.frames = 0;
  // No step produces -1, so the driver's comparison fails on its next pass and the new picture is
  // written to the image.
  s.shown_level = -1;
}

// ---- the memory-card picture
// ---------------------------------------------------------------------

std::optional<std::vector<std::uint16_t>> card_picture_step(
    CardPic& card, CardWanted wanted,
    const std::function<std::vector<std::uint16_t>(std::uint32_t)>& read) {
  // Forgetting that it was shown means that the same number is read again the next time it is
  // wanted. While it stays wanted, a new read happens only when the number changes.
  if (!wanted.wanted) {
    card.shown = false;
    return std::nullopt;
  }
  if (card.shown && card.number == wanted.number) return std::nullopt;
  std::vector<std::uint16_t> pixels = read(wanted.number);
  card.shown = true;
  card.number = wanted.number;
  return pixels;
}

CardWanted card_wanted(const MenuState& menus) {
  if (menus.page.tag != MenuPageTag::MemoryCard || menus.card_picture_on != 1) return {};
  return {true, menus.card_picture};
}

// ---- the boot soak -----------------------------------------------------------------------------

std::optional<std::size_t> boot_soak_target(std::uint32_t count, std::size_t courses) {
  // Odd boots get no course; even ones move five courses along the list. With 12 courses, boots 0,
  // 2, 4 and 6 give 0, 5, 10 and 15 % 12 = 3. An empty list is ruled out first because of the
  // division.
  if (count % 2 == 1 || courses == 0) return std::nullopt;
  return (std::size_t{count} / 2 * 5) % courses;
}

std::uint32_t boot_soak_limit(std::span<const std::string> args) {
  const auto value = args_value_in(args, "--boot-soak");
  // A missing option and a value that is not a number both give 20 boots.
  if (!value) return 20;
  return base::parse_int<std::uint32_t>(*value).value_or(20);
}

std::string boot_soak_line(std::uint32_t count, std::string_view course, std::string_view report) {
  return fmt::format("soak: boot {} {} settled: {}", count, course, report);
}

// ---- systems
// -------------------------------------------------------------------------------------

void loading_screen_build(engine::World& world) {
  auto& images = world.init_resource<engine::Assets<engine::render::Image>>();
  // The state must already be a resource here; loading_plugin inserts it before the startup
  // systems run.
  LoadingState& state = world.resource_mut<LoadingState>();
  state.image = images.add(black_image(LOADING_PICTURE_WIDTH));
  spawn_picture(world, state.image, LOAD_CAMERA_ORDER, RenderLayerMap::LOADING_B, false);
  CardPic card;
  card.image = images.add(black_image(CARD_PICTURE_WIDTH));
  spawn_picture(world, card.image, CARD_CAMERA_ORDER, RenderLayerMap::LOADING_A, true);
  world.insert_resource(std::move(card));
}

void loading_screen_driver(engine::World& world) {
  // A loading shot that could not be written ends the run, whenever its writer reports.
  if (const auto* shot = world.get_resource<LoadingShot>(); shot && shot->outcome->exit_code == 1)
    world.send(engine::AppExit::error(1));
  // Works on a copy of the phase: loading_phase_step changes it, and it is stored back once the
  // step is done.
  std::uint8_t phase = loading_phase();
  if (phase == 0) return;
  LoadingState& s = world.resource_mut<LoadingState>();
  // Real time, because virtual time stands still during phase 5 and the fade would never end on
  // it.
  const auto& real = world.resource<engine::RealTime>();
  const FadeSteps steps = loading_fade_steps(real.delta_secs(), s.frac);
  s.frac = steps.frac;
  FxPrims* fx = world.get_resource_mut<FxPrims>();
  LoadingHooks hooks;
  hooks.fade = [fx](std::int32_t level) {
    if (fx != nullptr) fade_quad(*fx, level, LOADING_FADE_ORDER);
  };
  hooks.take_pending = relaunch_pending_take;
  hooks.movie_due = [](const LoadingState& st) { return loading_movie_due(st); };
  hooks.movie_request = movie_request;
  hooks.movie_playing = movie_pending;
  hooks.card_prepare = [&world](LoadingState& st) {
    loading_card_pick(st, [](std::uint32_t n) {
      return loading_read_picture(loading_picture_path(n), LOADING_PICTURE_WIDTH);
    });
    // Level 0 makes the image black before the quad is first shown, so the previous loading
    // picture cannot flash up.
    image_write(world, st.image, picture_to_rgba(st.pixels, 0));
  };
  hooks.shot = [&world] {
    const auto path = args_value("--loading-shot");
    if (!path) return;
    auto outcome = std::make_shared<ShotOutcome>();
    world.insert_resource(LoadingShot{outcome});
    world.send(shot_request_to(*path, std::move(outcome)));
  };
  hooks.pause_virtual = [&world](bool pause) {
    if (auto* clock = world.get_resource_mut<engine::VirtualTime>()) {
      if (pause)
        clock->pause();
      else
        clock->unpause();
    }
  };
  // Reading the override also resets it to -1, so a forced level acts on one step only.
  loading_phase_step(s, phase, steps.frames, LoadLevelOverride.exchange(-1), hooks);
  LoadPhase.store(phase);

  // Uses the phase after the step, so the picture goes away in the same frame in which phase 6 or
  // 0 begins.
  const bool showing = phase >= 3 && phase <= 5;
  // The darkening is done on the pixels themselves, so the image is rewritten only when the level
  // has changed.
  if (showing && s.level != s.shown_level && !s.pixels.empty()) {
    image_write(world, s.image, picture_to_rgba(s.pixels, s.level));
    s.shown_level = s.level;
  }
  const auto camera = first_with<LoadCamera>(world);
  const auto quad = first_with<LoadQuad>(world);
  if (camera) camera_set_active(world, *camera, showing);
  // A window without area keeps the last sizes. Otherwise one camera unit is one pixel, and the
  // centred 4:3 quad leaves the rest of the window uncovered.
  if (const auto size = window_pixels(world); size && size->first > 0 && size->second > 0) {
    if (camera)
      camera_set_area(world, *camera, static_cast<float>(size->first),
                      static_cast<float>(size->second));
    const PictureSize rect = loading_picture_size(size->first, size->second);
    if (quad) quad_set_scale(world, *quad, rect.width, rect.height);
  }
  if (quad) quad_set_visible(world, *quad, showing);
}

void loading_relaunch_system(engine::World& world) {
  if (loading_phase() != 4) return;
  LoadingState* state = world.get_resource_mut<LoadingState>();
  if (state == nullptr) base::fatal("Resource must exist: LoadingState");
  // Takes the arguments out of the state. If they stayed, phase 1 of the next relaunch would see
  // them as held and never take the new request.
  std::optional<std::vector<std::string>> pending = std::exchange(state->pending, std::nullopt);
  if (pending) boot_relaunch(world, std::move(*pending));
  // The relaunch may have replaced resources: look the state up again.
  LoadingState& s = world.resource_mut<LoadingState>();
  // Phase 5 starts with the picture at full brightness and lowers it from there.
  s.level = 256;
  s.frames = 0;
  // Read after the restart, so it tells where the new run is, not where the old one was.
  s.to_title = courses_current_row().id == COURSE_TITLE;
  LoadPhase.store(5);
}

void card_picture_update(engine::World& world) {
  CardPic* card = world.get_resource_mut<CardPic>();
  if (card == nullptr) return;
  const MenuState* menus = world.get_resource<MenuState>();
  const CardWanted wanted = menus != nullptr ? card_wanted(*menus) : CardWanted{};
  const auto pixels = card_picture_step(*card, wanted, [](std::uint32_t n) {
    return loading_read_picture(card_picture_path(n), CARD_PICTURE_WIDTH);
  });
  // Level 256 means no darkening: the card picture is shown as it is, without a fade.
  if (pixels) image_write(world, card->image, picture_to_rgba(*pixels, 256));
  const bool shown = card->shown;
  const auto camera = first_with<CardCamera>(world);
  const auto quad = first_with<CardQuad>(world);
  if (camera) camera_set_active(world, *camera, shown);
  if (quad) quad_set_visible(world, *quad, shown);
  if (!shown || !camera || !quad) return;
  const auto size = window_pixels(world);
  if (!size) return;
  const Viewport v = screen_game_viewport(size->first, size->second,
                                          settings_aspect_4_3(world.resource<Settings>()));
  const auto* cam = world.get<engine::render::Camera>(*camera);
  // Compares first, so that the camera is written only when the window or the aspect setting has
  // changed the viewport.
  const bool same = cam->viewport && cam->viewport->x == v.x && cam->viewport->y == v.y &&
                    cam->viewport->width == v.width && cam->viewport->height == v.height;
  if (!same)
    world.get_mut<engine::render::Camera>(*camera)->viewport =
        engine::render::Viewport{v.x, v.y, v.width, v.height};
  // Camera area and quad both get the viewport's size, so the picture fills the viewport whatever
  // its shape; unlike the loading picture it is not held to 4:3 here.
  camera_set_area(world, *camera, static_cast<float>(v.width), static_cast<float>(v.height));
  quad_set_scale(world, *quad, static_cast<float>(v.width), static_cast<float>(v.height));
}

void loading_boot_soak(engine::World& world) {
  SoakClock& clock = world.local<SoakClock>();
  const double t = world.resource<engine::RealTime>().elapsed_secs_f64();
  const std::uint8_t phase = loading_phase();
  // Every frame of a relaunch resets the clock, so the 1.5 seconds below count from the end of the
  // last fade and the report describes a settled scene.
  if (phase >= 1 && phase <= 8) {
    clock.last = t;
    return;
  }
  if (t - clock.last < 1.5) return;
  clock.last = t;
  const std::vector<std::string> args = args_current();
  const std::uint32_t limit = boot_soak_limit(args);
  const std::uint32_t count = boot_count();
  fmt::print(stdout, "{}\n", boot_soak_line(count, courses_current_row().name, soak_report(world)));
  std::fflush(stdout);
  // Checked after the report is printed, so the last boot has its line too.
  if (count >= limit) {
    world.send(engine::AppExit::success());
    return;
  }
  const std::vector<sim::CourseRow>& courses = course_race_list();
  const auto target = boot_soak_target(count, courses.size());
  std::optional<std::string> course;
  // On odd boots the course stays empty and the rewrite gets none.
  if (target) course = courses[*target].name;
  // The picks stay as they are: the soak changes only the course.
  const auto pick = [&](std::string_view name) {
    // A pick that is missing, not a number or out of range for a byte becomes 0.
    return base::parse_int<std::uint8_t>(args_value_in(args, name).value_or("0")).value_or(0);
  };
  std::vector<std::string> next =
      relaunch_args_rewrite(course, pick("--character"), pick("--vehicle"), false);
  // The arguments carry over from boot to boot, so the option is added only when it is not there
  // yet.
  if (!args_contains(next, "--boot-stats")) next.emplace_back("--boot-stats");
  relaunch_pending_store(std::move(next), false, 0);
}

void loading_plugin(engine::App& app) {
  namespace sched = engine::schedules;
  app.insert_resource(loading_state_new(std::chrono::system_clock::now()));
  app.insert_resource(CardPic{});
  app.add_system(sched::STARTUP, "loading_screen_build", loading_screen_build);
  app.add_system(sched::UPDATE, "card_picture_update", card_picture_update);
  // The driver sets phase 4 during UPDATE and the restart runs in FIRST, so the world is not
  // rebuilt in the middle of the systems that are using it.
  app.add_system(sched::FIRST, "loading_relaunch_system", loading_relaunch_system);
  app.add_system(sched::UPDATE, "loading_screen_driver", loading_screen_driver);
  if (args_contains(args_current(), "--boot-soak"))
    app.add_system(sched::UPDATE, "loading_boot_soak", loading_boot_soak);
}

}  // namespace gw::game
