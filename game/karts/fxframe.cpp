// game/karts/fxframe.cpp: the per-frame effect geometry of live races and capture runs.
#include "karts/fxframe.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <span>
#include <variant>

#include "base/round.hpp"
#include "base/text.hpp"
#include "engine/app/time.hpp"
#include "fx/effects_sprites.hpp"
#include "fx/fxbytes.hpp"
#include "karts/karts.hpp"
#include "services/boot.hpp"
#include "services/capturerun.hpp"
#include "services/envswitch.hpp"
#include "services/racestate.hpp"
#include "services/settings.hpp"
#include "sim/fixed.hpp"
#include "sim/session.hpp"

namespace gw::game {

namespace {

using namespace fxbytes;
using Span = std::span<const std::uint8_t>;

// The line block: a word, then 32 records of 32 bytes (start words at 0, step words at 12,
// state at 24 with 255 = free, length at 25, colour at 29).
constexpr std::size_t LINE_RECORDS_AT = 4;
constexpr std::size_t LINE_SIZE = 32;
constexpr std::size_t LINE_COUNT = 32;
constexpr std::size_t LINE_STATE = 24;
constexpr std::size_t LINE_LENGTH = 25;
constexpr std::size_t LINE_RGB = 29;
constexpr std::uint8_t LINE_FREE = 255;

// The effect block: 32 records of 52 bytes (origin words at 24, life at 42, texture slot at 44).
constexpr std::size_t QUAD_SIZE = sizeof(FxQuad::bytes);
constexpr std::size_t QUAD_COUNT = 32;
constexpr std::size_t QUAD_ORIGIN = fxquad::ORIGIN;
constexpr std::size_t QUAD_LIFE = fxquad::LIFE;
constexpr std::size_t QUAD_SLOT = fxquad::SLOT;

// A particle slot of the pool: position words at 0, 4, 8, life at 36, sprite kind at 52 and
// tag at 53.
constexpr std::size_t P_LIFE = 36;
constexpr std::size_t P_SPRITE = 52;
constexpr std::size_t P_TAG = 53;

// An item in flight: position words at 0, 4, 8, active byte at 46.
constexpr std::size_t ITEM_ACTIVE = 46;
constexpr std::uint32_t KART_RECORD_SIZE = 1284;

void put_i32(std::span<std::uint8_t> b, std::size_t at, std::int32_t v) {
  // A word that would not fit whole is skipped, so a short buffer is never partly written.
  if (at + 4 > b.size()) return;
  const auto u = static_cast<std::uint32_t>(v);
  // Stores the lowest byte first, the byte order of the game's memory.
  for (std::size_t i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(u >> (8 * i));
}

// Blends the i32 words at `offsets` of two records into `out`.
void blend_words(std::span<std::uint8_t> out, Span from, Span to,
                 std::initializer_list<std::size_t> offsets, float u) {
  // Only the listed words are replaced; every other byte of `out` keeps what the caller put there.
  for (const std::size_t at : offsets)
    put_i32(out, at, fx_lerp_i32(i32_at(from, at), i32_at(to, at), u));
}

float lerp_f32(float a, float b, float u) { return a + (b - a) * u; }

// Angles of 4096 a turn take the short way round: d in (-2048, 2048].
float lerp_angle(float a, float b, float u) {
  // From 4000 to 100 the raw difference is -3900, which becomes 196, so halfway gives 4098. The
  // result is not wrapped back below 4096. An exact half turn goes forwards, since 2048 is kept.
  float d = std::fmod(b - a, 4096.0f);
  if (d < 0.0f) d += 4096.0f;
  if (d > 2048.0f) d -= 4096.0f;
  return a + d * u;
}

// Finds a pose by its slot number, as the two frames need not list their poses in the same order.
const SlotPose* pose_of(const MoversFrame& f, std::int16_t slot) {
  for (const auto& [k, pose] : f.poses)
    if (k == slot) return &pose;
  return nullptr;
}

const FrameKart* kart_of(const MoversFrame& f, std::uint64_t index) {
  for (const FrameKart& k : f.karts)
    if (k.index == index) return &k;
  return nullptr;
}

// A pose missing from either end keeps the values already in `shown`, as does a position that only
// one end has.
void blend_poses(MoversFrame& shown, const MoversFrame& from, const MoversFrame& to, float u) {
  for (auto& [slot, pose] : shown.poses) {
    const SlotPose* a = pose_of(from, slot);
    const SlotPose* b = pose_of(to, slot);
    if (a == nullptr || b == nullptr) continue;
    for (std::size_t i = 0; i < 3; ++i) {
      pose.rot[i] = lerp_angle(a->rot[i], b->rot[i], u);
      pose.scale[i] = lerp_f32(a->scale[i], b->scale[i], u);
    }
    pose.dy = lerp_f32(a->dy, b->dy, u);
    if (a->pos && b->pos) {
      std::array<float, 3> p{};
      for (std::size_t i = 0; i < 3; ++i) p[i] = lerp_f32((*a->pos)[i], (*b->pos)[i], u);
      pose.pos = p;
    }
  }
}

// Lights are matched by their place in the lists, so only the places that all three lists share
// are visited.
void blend_lights(MoversFrame& shown, const MoversFrame& from, const MoversFrame& to, float u) {
  const std::size_t n = std::min({shown.lights.size(), from.lights.size(), to.lights.size()});
  for (std::size_t i = 0; i < n; ++i) {
    const LightRec& a = from.lights[i];
    const LightRec& b = to.lights[i];
    // Only the height is blended, and only when the counter did not rise and x and z are equal.
    // Otherwise the light keeps the record of the nearer tick instead of sliding between two
    // places.
    if (a.counter >= b.counter && a.pos[0] == b.pos[0] && a.pos[2] == b.pos[2])
      shown.lights[i].pos[1] = fx_lerp_i32(a.pos[1], b.pos[1], u);
  }
}

void blend_particles(MoversFrame& shown, const MoversFrame& from, const MoversFrame& to, float u) {
  if (!shown.particles || !from.particles || !to.particles) return;
  for (std::size_t k = 0; k < sim::PARTICLE_SLOTS; ++k) {
    const std::size_t at = k * sim::PARTICLE_SLOT_SIZE;
    const Span a = Span(from.particles->slots).subspan(at, sim::PARTICLE_SLOT_SIZE);
    const Span b = Span(to.particles->slots).subspan(at, sim::PARTICLE_SLOT_SIZE);
    // A slot is blended only if it is live in both ticks with the same sprite kind and tag and its
    // life did not rise. Life 5 to 4 is blended; 1 to 30 looks like a new particle in a reused
    // slot and would otherwise streak across the scene.
    if (i16_at(a, P_LIFE) <= 0 || i16_at(b, P_LIFE) <= 0 || a[P_SPRITE] != b[P_SPRITE] ||
        a[P_TAG] != b[P_TAG] || u16_at(a, P_LIFE) < u16_at(b, P_LIFE))
      continue;
    blend_words(std::span(shown.particles->slots).subspan(at, sim::PARTICLE_SLOT_SIZE), a, b,
                {0, 4, 8}, u);
  }
}

void blend_lines(MoversFrame& shown, const MoversFrame& from, const MoversFrame& to, float u) {
  if (!shown.lines || !from.lines || !to.lines) return;
  for (std::size_t k = 0; k < LINE_COUNT; ++k) {
    const std::size_t at = LINE_RECORDS_AT + k * LINE_SIZE;
    const Span a = Span(*from.lines).subspan(at, LINE_SIZE);
    const Span b = Span(*to.lines).subspan(at, LINE_SIZE);
    // States of 128 and above are left out, which includes free records, and a state that rose is
    // treated as a new line in the same record. The step words are not blended, only the start.
    if (a[LINE_STATE] >= 128 || b[LINE_STATE] >= 128 || a[LINE_STATE] < b[LINE_STATE]) continue;
    blend_words(std::span(*shown.lines).subspan(at, LINE_SIZE), a, b, {0, 4, 8}, u);
  }
}

void blend_quads(MoversFrame& shown, const MoversFrame& from, const MoversFrame& to, float u) {
  if (!shown.effects || !from.effects || !to.effects) return;
  for (std::size_t k = 0; k < QUAD_COUNT; ++k) {
    const std::size_t at = k * QUAD_SIZE;
    const Span a = Span(*from.effects).subspan(at, QUAD_SIZE);
    const Span b = Span(*to.effects).subspan(at, QUAD_SIZE);
    const std::int16_t la = i16_at(a, QUAD_LIFE), lb = i16_at(b, QUAD_LIFE);
    // The top bit of the life word is masked off before comparing, so it does not affect which
    // life is larger. A zero life, a rise or another texture slot stops the blend.
    if (la == 0 || lb == 0 || (la & 0x7FFF) < (lb & 0x7FFF) || a[QUAD_SLOT] != b[QUAD_SLOT])
      continue;
    blend_words(std::span(*shown.effects).subspan(at, QUAD_SIZE), a, b,
                {QUAD_ORIGIN, QUAD_ORIGIN + 4, QUAD_ORIGIN + 8}, u);
  }
}

void blend_karts(MoversFrame& shown, const MoversFrame& from, const MoversFrame& to, float u) {
  for (FrameKart& kart : shown.karts) {
    const FrameKart* a = kart_of(from, kart.index);
    const FrameKart* b = kart_of(to, kart.index);
    if (a == nullptr || b == nullptr) continue;
    blend_words(kart.record, a->record, b->record, {0, 4, 8}, u);
    const std::uint8_t kind = u8_at(a->record, kart::KIND);
    // What the target words mean depends on the kind: `kart_state_sprite` reads them as a position
    // in state 15 but as a size in state 4. They are therefore blended only when both ticks have
    // the same non-zero kind.
    if (kind != 0 && kind == u8_at(b->record, kart::KIND)) {
      blend_words(kart.record, a->record, b->record,
                  {kart::TARGET, kart::TARGET + 4, kart::TARGET + 8, kart::BASE_B, kart::BASE_B + 8,
                   kart::BASE_B + 16},
                  u);
    }
  }
}

// Only the position is blended; roll and yaw stay those of the nearer tick.
void blend_camera(CameraPose& shown, const CameraPose& from, const CameraPose& to, float u) {
  for (std::size_t i = 0; i < 3; ++i) shown.pos[i] = fx_lerp_i32(from.pos[i], to.pos[i], u);
}

sim::PsMem zero_image() {
  return sim::mem_new(std::vector<std::uint8_t>(sim::MEM_RAM_SIZE),
                      std::vector<std::uint8_t>(sim::MEM_SCRATCH_SIZE));
}

// The simulation's state written where the game keeps it; a failed write leaves the image as
// far as it got (the builders then read what is there).
void write_frame(const MoversFrame& f, sim::PsMem& ram) {
  (void)sim::mem_write_item_state(f.items, ram);
}

// Blends the positions of items in flight directly in the memory image, because the sprite builder
// reads them from there.
void blend_item_slots(const sim::PsMem& from, const sim::PsMem& to, sim::PsMem& shown, float u) {
  for (std::uint32_t k = 0; k < sim::items::ITEM_SLOT_COUNT; ++k) {
    const std::uint32_t addr = sim::items::SLOTS_ADDR + sim::items::SLOT_IMAGE_SIZE * k;
    const auto a = sim::mem_slice(from, addr, sim::items::SLOT_IMAGE_SIZE);
    const auto b = sim::mem_slice(to, addr, sim::items::SLOT_IMAGE_SIZE);
    // A slot must be active in both ticks; an item just launched or just gone stays as `shown` has
    // it.
    if (!a || !b || (*a)[ITEM_ACTIVE] == 0 || (*b)[ITEM_ACTIVE] == 0) continue;
    // `shown` is the same image as `from` or `to`, so the whole position is worked out in this
    // buffer before any of it is written back.
    std::array<std::uint8_t, 12> pos{};
    for (std::size_t i = 0; i < 3; ++i)
      put_i32(pos, 4 * i, fx_lerp_i32(i32_at(*a, 4 * i), i32_at(*b, 4 * i), u));
    (void)sim::mem_copy_in(shown, addr, pos);
  }
}

// A game line record as an effect line: from the start, `length` steps long, fading in from
// black; none for a free record.
std::optional<FxLine> line_of(Span r) {
  if (r.size() < LINE_SIZE || r[LINE_STATE] == LINE_FREE) return std::nullopt;
  FxLine line;
  const std::int32_t n = r[LINE_LENGTH];
  for (std::size_t i = 0; i < 3; ++i) {
    line.start[i] = i32_at(r, 4 * i);
    // The end is the start plus the step times the length, with wrapping arithmetic: start 1000,
    // step -20 and length 5 end at 900.
    line.end[i] = sim::wrap_add(line.start[i], sim::wrap_mul(i32_at(r, 12 + 4 * i), n));
  }
  line.end_rgb = {r[LINE_RGB], r[LINE_RGB + 1], r[LINE_RGB + 2]};
  return line;
}

// The game's effect records that are alive, in slot order.
void append_quads(Span block, std::vector<FxQuad>& out) {
  for (std::size_t k = 0; k < QUAD_COUNT; ++k) {
    const std::size_t at = k * QUAD_SIZE;
    // A block shorter than expected ends the walk at its last whole record.
    if (at + QUAD_SIZE > block.size()) break;
    const Span r = block.subspan(at, QUAD_SIZE);
    // A life of 0 marks a record not in use; any other value, including negative ones, is copied.
    if (i16_at(r, QUAD_LIFE) == 0) continue;
    FxQuad q;
    std::copy(r.begin(), r.end(), q.bytes.begin());
    out.push_back(q);
  }
}

void append_particles(const FxTables& tables, Span slots, std::vector<Billboard>& out) {
  for (std::size_t k = 0; k < sim::PARTICLE_SLOTS; ++k) {
    const std::size_t at = k * sim::PARTICLE_SLOT_SIZE;
    if (at + sim::PARTICLE_SLOT_SIZE > slots.size()) break;
    // Slots without a sprite are skipped, and the rest keep their slot order.
    if (auto b = effects_particle_sprite(tables, slots.subspan(at, sim::PARTICLE_SLOT_SIZE)))
      out.push_back(*b);
  }
}

// On unless the setting holds a value that parses as false; an absent or unreadable value also
// counts as on.
bool low_latency_on(const Settings& settings) {
  const auto value = settings_str(settings, "low_latency");
  if (!value) return true;
  return settings_parse_bool(*value).value_or(true);
}

std::optional<I32x3> kart_position(const std::vector<KartRecordEntry>& list) {
  for (const KartRecordEntry& e : list)
    if (e.slot == 0) return point_at(e.bytes.bytes, 0, 4, 8);
  return std::nullopt;
}

double distance(const I32x3& p, const std::array<double, 3>& k) {
  double sum = 0.0;
  for (std::size_t i = 0; i < 3; ++i) sum += (p[i] - k[i]) * (p[i] - k[i]);
  return std::sqrt(sum);
}

// How far the effects' player kart is from the kart renderer's blend of the same two ticks, with
// (new) and without (old) the effects' own blend.
void print_fx_lag(const KartRecords* records, const MoversFrame& shown, const MoversFrame& current,
                  float u) {
  if (records == nullptr) return;
  const auto prev = kart_position(records->previous);
  const auto cur = kart_position(records->current);
  const FrameKart* kart = kart_of(shown, 0);
  if (!prev || !cur || kart == nullptr) return;
  std::array<double, 3> k{};
  for (std::size_t i = 0; i < 3; ++i)
    k[i] = (*prev)[i] + static_cast<double>(u) * (static_cast<double>((*cur)[i]) - (*prev)[i]);
  const double now = distance(point_at(kart->record, 0, 4, 8), k);
  const FrameKart* newest = kart_of(current, 0);
  // `old` measures the newest tick unblended against the same reference point, to compare with
  // `now`. It is 0 when that tick has no kart 0.
  const double old = newest != nullptr ? distance(point_at(newest->record, 0, 4, 8), k) : 0.0;
  fmt::print(stderr, "fxlag a {} new {} old {}\n", base::float_fixed(u, 3),
             base::float_fixed(now, 3), base::float_fixed(old, 3));
}

}  // namespace

// ---- the blend of two ticks -----------------------------------------------------------------

std::int32_t fx_lerp_i32(std::int32_t a, std::int32_t b, float u) {
  // The float fraction is widened first, since a double holds every 32-bit integer exactly while a
  // float does not.
  return base::lerp_round_i32(a, b, static_cast<double>(u));
}

// Picks the two ticks to blend. With ticks 41 and 42 cached and 43 looked ahead, low latency gives
// 42 and 43, and otherwise 41 and 42. A null on either side tells the caller to show the current
// tick unblended; both are null before the first frame.
FxEnds fx_ends(const FrameCache& cache, const LookaheadFrame* lookahead, bool low_latency) {
  if (!cache.current) return {};
  const MoversFrame& current = *cache.current;
  if (!low_latency) {
    // After a gap in the ticks the previous frame is not used, so nothing glides across the gap.
    const bool consecutive = cache.prev && cache.prev->tick + 1 == current.tick;
    return {consecutive ? &*cache.prev : nullptr, &current};
  }
  const bool next =
      lookahead != nullptr && lookahead->frame && lookahead->frame->tick == current.tick + 1;
  return {&current, next ? &*lookahead->frame : nullptr};
}

MoversFrame fx_blend(const MoversFrame& from, const MoversFrame& to, float u) {
  // Starts as a full copy of the nearer tick, so whatever the calls below do not blend switches
  // over at one half.
  MoversFrame shown = u >= 0.5f ? to : from;
  blend_poses(shown, from, to, u);
  blend_lights(shown, from, to, u);
  blend_particles(shown, from, to, u);
  blend_lines(shown, from, to, u);
  blend_quads(shown, from, to, u);
  blend_karts(shown, from, to, u);
  blend_camera(shown.cam1, from.cam1, to.cam1, u);
  // A second camera is blended only when both ticks have one.
  if (shown.cam2 && from.cam2 && to.cam2) blend_camera(*shown.cam2, *from.cam2, *to.cam2, u);
  return shown;
}

// Builds the memory image the sprite builders read and returns a reference into `cache`, valid
// until the cache is reset or written again.
const sim::PsMem& fx_write_ram(FrameCache& cache, const MoversFrame& shown, FxEnds ends, float u) {
  // The images are created once and reused by later calls.
  if (!cache.ram_from) cache.ram_from = zero_image();
  if (!cache.ram_to) cache.ram_to = zero_image();
  sim::PsMem* image = &*cache.ram_from;
  if (ends.from == nullptr || ends.to == nullptr) {
    write_frame(shown, *cache.ram_from);
  } else {
    // Both ticks are written again on every call, because the blend below changes item positions
    // in one of the two images.
    write_frame(*ends.from, *cache.ram_from);
    write_frame(*ends.to, *cache.ram_to);
    // The same rule as in `fx_blend`: from one half on, the later tick supplies everything that is
    // not blended.
    if (u >= 0.5f) image = &*cache.ram_to;
    blend_item_slots(*cache.ram_from, *cache.ram_to, *image, u);
  }
  // Kart records are copied last, from the blended frame, so the image agrees with the karts
  // shown.
  for (const FrameKart& kart : shown.karts) {
    // The address is computed in 64 bits, so that a large index is skipped instead of wrapping
    // round to some other place in memory.
    const std::uint64_t addr = CAPTURE_KARTS + std::uint64_t{KART_RECORD_SIZE} * kart.index;
    if (addr > 0xFFFFFFFFu) continue;
    (void)sim::mem_copy_in(*image, static_cast<std::uint32_t>(addr), kart.record);
  }
  return *image;
}

// ---- the live race --------------------------------------------------------------------------

void effects_build_frame(engine::World& world) {
  // The cache lasts from one update to the next and holds the ticks to blend and the memory
  // images.
  FrameCache& cache = world.local<FrameCache>();
  // A new boot starts a new race whose ticks could match the old ones, so the cached frames are
  // dropped.
  if (const std::uint32_t generation = boot_count(); generation != cache.generation) {
    cache = FrameCache{};
    cache.generation = generation;
  }
  const FxTables* tables = world.get_resource<FxTables>();
  const RaceRes* res = world.get_resource<RaceRes>();
  if (tables == nullptr || world.has_resource<CaptureRun>() || res == nullptr) return;
  const auto* live = std::get_if<std::unique_ptr<LiveRace>>(&res->source);
  if (live == nullptr || !*live) return;
  const sim::SimSession& session = (*live)->session;

  // The frame is taken only when the tick changes; further updates within one tick blend the same
  // two frames with a new fraction.
  if (!cache.current || cache.current->tick != session.ticks) {
    cache.prev = std::move(cache.current);
    cache.current = movers_frame(session);
  }
  const Settings* settings_res = world.get_resource<Settings>();
  const Settings& settings = settings_res != nullptr ? *settings_res : settings_get();
  const FxEnds ends =
      fx_ends(cache, world.get_resource<LookaheadFrame>(), low_latency_on(settings));
  float u = 0.0f;
  if (const auto* fixed = world.get_resource<engine::FixedTime>()) u = fixed->overstep_fraction();
  // Written as a negated comparison so that a fraction that is not a number also becomes 1.
  if (!(u < 1.0f)) u = 1.0f;

  const bool blended = ends.from != nullptr && ends.to != nullptr;
  // `cache.current` is set by this point, so the unblended case can be read directly.
  MoversFrame shown = blended ? fx_blend(*ends.from, *ends.to, u) : *cache.current;
  const sim::PsMem& ram = fx_write_ram(cache, shown, ends, u);

  FxScene scene;
  // Particles, lines and quads do not depend on the camera here, so they are built once and copied
  // to the second view before the per-view sprites are added.
  if (shown.particles) append_particles(*tables, shown.particles->slots, scene.sprites);
  if (shown.lines) {
    for (std::size_t k = 0; k < LINE_COUNT; ++k) {
      if (auto line =
              line_of(Span(*shown.lines).subspan(LINE_RECORDS_AT + k * LINE_SIZE, LINE_SIZE)))
        scene.lines.push_back(*line);
    }
  }
  if (shown.effects) append_quads(*shown.effects, scene.quads);
  scene.eye = shown.cam1.pos;
  std::unique_ptr<FxScene> second;
  if (shown.cam2) {
    second = std::make_unique<FxScene>();
    second->sprites = scene.sprites;
    second->lines = scene.lines;
    second->quads = scene.quads;
    second->eye = shown.cam2->pos;
  }

  const FxSessionView view = fx_session_view(session);
  FxViewContext ctx;
  ctx.tables = tables;
  ctx.frame = &shown;
  ctx.counter = shown.frame;
  // Race kind 3 asks for the smaller radius even with one player, the same condition
  // `effects_ram_sprites` reads from memory when it is not told.
  ctx.reduced = session.race.players > 1 || session.race.race_kind == 3;
  ctx.session = &view;
  ctx.faithful = settings_faithful_draw_distance(settings);
  const std::uint8_t mask1 = effects_view_sprites(ctx, shown.cam1, ram, scene);
  // Without a second view both masks are equal.
  const std::uint8_t mask2 = second ? effects_view_sprites(ctx, *shown.cam2, ram, *second) : mask1;

  const NormalLookup lookup = [&view](std::uint32_t face) { return fx_face_normal(view, face); };
  // These decals come from the memory image and take no camera, so both views receive them.
  kartfx_ram_objects(*tables, ram, lookup, scene.decals);
  if (second) kartfx_ram_objects(*tables, ram, lookup, second->decals);
  world.set_resource_if_neq(FxViewMask{mask1, mask2});

  if (env_text("GWR_FX_LAG"))
    print_fx_lag(world.get_resource<KartRecords>(), shown, *cache.current, u);

  // Moves the poses, hidden slots and lights out of `shown`. It must come after both view passes,
  // because `ctx.frame` points at `shown`.
  world.insert_resource(MoverPoses{MoverPosesFrame{std::move(shown.poses), std::move(shown.hidden),
                                                   std::move(shown.lights), shown.light_glow}});
  // The first scene owns the second view, so both are replaced together as one resource.
  scene.second_view = std::move(second);
  world.insert_resource(std::move(scene));
}

// ---- the capture run ------------------------------------------------------------------------

std::optional<sim::PsMem> effects_capture_ram(const CaptureFrames& capture, std::uint64_t vblank) {
  // The place of the vblank in the list is also the place of its frame in the file; with
  // duplicates the first one is used.
  const auto it = std::ranges::find(capture.frames, vblank);
  if (it == capture.frames.end()) return std::nullopt;
  const auto index = static_cast<std::uint64_t>(it - capture.frames.begin());
  // Checked before multiplying, so that the offset below cannot exceed what a stream position can
  // hold.
  if (capture.frame_size != 0 &&
      index > static_cast<std::uint64_t>(std::numeric_limits<std::streamoff>::max()) /
                  capture.frame_size)
    return std::nullopt;
  std::vector<char> bytes(capture.frame_size);
  // A failed or short read leaves error bits that would make every later seek fail, so they are
  // cleared first.
  capture.file.clear();
  if (!capture.file.seekg(static_cast<std::streamoff>(index * capture.frame_size)) ||
      !capture.file.read(bytes.data(), static_cast<std::streamsize>(bytes.size())))
    return std::nullopt;
  // Addresses that no region covers read as zero.
  sim::PsMem ram = zero_image();
  const auto all = std::as_bytes(std::span(bytes));
  std::uint64_t at = 0;
  // The regions lie one after another in the frame without gaps: lengths 16 and 8 start at 0 and
  // 16. Their lengths together must not exceed the frame size, since the source pointer is not
  // checked here.
  for (const auto& [addr, len] : capture.regions) {
    const auto* first = reinterpret_cast<const std::uint8_t*>(all.data() + at);
    // Refused (and left out) when it lies outside RAM and the scratchpad.
    (void)sim::mem_copy_in(ram, addr, std::span(first, len));
    // Advances even when the copy was refused, or each later region would be read from the wrong
    // place.
    at += len;
  }
  return ram;
}

// Builds a whole scene from one memory image, without a session or blending. Any part that cannot
// be read is left out and the rest is still built.
std::uint8_t fx_capture_scene_of(const FxTables& tables, const sim::PsMem& ram, bool faithful,
                                 FxScene& scene) {
  std::vector<std::uint32_t> params(tables.particle_params.begin(), tables.particle_params.end());
  if (const auto pool = sim::mem_particle_pool_from_ram(ram, params))
    append_particles(tables, pool->slots, scene.sprites);
  if (const auto words = sim::mem_effect_words_from_ram(ram)) {
    for (const auto& record : words->records)
      if (auto line = line_of(record)) scene.lines.push_back(*line);
  }
  if (const auto quads = sim::mem_slice(ram, FX_CAPTURE_EFFECTS_ADDR, QUAD_COUNT * QUAD_SIZE))
    append_quads(*quads, scene.quads);

  CameraPose cam;
  // The 16-bit angles are read as signed, so 0xFFFF becomes -1; values that cannot be read become
  // 0.
  cam.roll = static_cast<std::int16_t>(sim::mem_u16(ram, FX_CAPTURE_CAM_ROLL_ADDR).value_or(0));
  cam.yaw = static_cast<std::int16_t>(sim::mem_u16(ram, FX_CAPTURE_CAM_YAW_ADDR).value_or(0));
  for (std::uint32_t i = 0; i < 3; ++i)
    cam.pos[i] =
        static_cast<std::int32_t>(sim::mem_u32(ram, FX_CAPTURE_CAM_POS_ADDR + 4 * i).value_or(0));
  const auto counter =
      static_cast<std::int32_t>(sim::mem_u32(ram, FX_CAPTURE_COUNTER_ADDR).value_or(0));
  scene.eye = cam.pos;

  // The empty `reduced` argument leaves the choice of radius to the bytes in the captured memory.
  effects_ram_sprites(tables, ram, cam, counter, std::nullopt, scene);
  std::uint8_t mask = 0;
  for (std::size_t i = 0; i < CAPTURE_KART_SLOTS; ++i) {
    const auto rec = sim::mem_slice(
        ram, CAPTURE_KARTS + KART_RECORD_SIZE * static_cast<std::uint32_t>(i), KART_RECORD_SIZE);
    // No session is passed, so the kart decals get no face normals; the pickup glints, markers and
    // chicken are left out as well.
    if (rec && effects_kart_sprites(tables, *rec, cam, counter, faithful, nullptr, scene))
      mask = static_cast<std::uint8_t>(mask | (1u << i));
  }
  kartfx_ram_objects(tables, ram, {}, scene.decals);
  return mask;
}

namespace {

// The capture frame the scene was last built from, and the boot it was built in.
struct CaptureShown {
  // Empty until the first capture frame is handled, so vblank 0 is not mistaken for one already
  // shown.
  std::optional<std::uint64_t> vblank;
  std::uint32_t generation = 0;
};

}  // namespace

void effects_capture_scene(engine::World& world) {
  const CaptureRun* run = world.get_resource<CaptureRun>();
  const CaptureFrames* capture = world.get_resource<CaptureFrames>();
  const FxTables* tables = world.get_resource<FxTables>();
  if (run == nullptr || capture == nullptr || tables == nullptr) return;
  CaptureShown& last = world.local<CaptureShown>();
  const auto vblank = static_cast<std::uint64_t>(run->shown_vb);
  const std::uint32_t generation = boot_count();
  // The same frame is not read from the file again while it stays on screen. The boot number is
  // compared too, because each boot empties the scene and it must then be rebuilt.
  if (last.vblank == vblank && last.generation == generation) return;
  // Recorded before the read, so a vblank without a usable frame is not tried again on every
  // update.
  last = {vblank, generation};
  const std::optional<sim::PsMem> ram = effects_capture_ram(*capture, vblank);
  // The scene and mask already in the world stay in place when the frame cannot be read.
  if (!ram) return;

  const Settings* settings_res = world.get_resource<Settings>();
  const bool faithful =
      settings_faithful_draw_distance(settings_res != nullptr ? *settings_res : settings_get());
  FxScene scene;
  const std::uint8_t mask = fx_capture_scene_of(*tables, *ram, faithful, scene);
  const bool verbose = env_text("GWR_FX_DEBUG").has_value();
  if (verbose) {
    for (const ShadowRec& d : scene.decals)
      fmt::print(stderr, "decal vb {} {}\n", vblank, debug(d));
  }
  // A capture yields a single camera, so both views get the same mask.
  world.set_resource_if_neq(FxViewMask{mask, mask});
  if (verbose) {
    for (const Billboard& b : scene.sprites)
      fmt::print(stderr, "fx vb {} {}\n", vblank, billboard_text(b));
  }
  // Comes last because the debug output above still reads the scene that is moved away here.
  world.insert_resource(std::move(scene));
}

}  // namespace gw::game
