// libs/sim/title.cpp: building the title scene from the disc, the bouncing markers and the
// respawn of eliminated title karts.
#include "sim/title.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "base/fault.hpp"
#include "sim/course.hpp"
#include "sim/fixed.hpp"
#include "sim/init.hpp"
#include "sim/particles.hpp"
#include "sim/progress.hpp"
#include "sim/race.hpp"
#include "sim/session.hpp"

namespace gw::sim {

namespace {

// The vehicle numbers the title race may show.
bool title_vehicle_allowed(std::uint32_t vehicle) {
  // Numbers 19 to 24 and 31 upward are refused. The scene build and the respawn's draw both use
  // this test, so a drawn vehicle is one the build tried to load.
  return vehicle < 19 || (vehicle >= 25 && vehicle <= 30);
}

// |a - b| of the wrapping 32-bit difference, as an unsigned magnitude (so the most negative
// difference is far, not near).
std::uint32_t distance_1d(std::int32_t a, std::int32_t b) {
  const std::int32_t d = wrap_sub(a, b);
  // Negating in unsigned arithmetic avoids the signed overflow of -INT32_MIN: -5 gives 5, and
  // INT32_MIN gives 0x80000000, beyond both reaches.
  return d < 0 ? 0u - static_cast<std::uint32_t>(d) : static_cast<std::uint32_t>(d);
}

bool near_marker(const MarkerPoint& marker, const MarkerPoint& p) {
  // A box test, inclusive on x and strict on z: dx 0x3FFF passes and 0x4000 fails, dz 0x7FFF
  // passes and 0x8000 fails. Both points must carry the factor 32 of the marker positions.
  return distance_1d(p[0], marker[0]) <= MARKER_REACH_X &&
         distance_1d(p[1], marker[1]) < MARKER_REACH_Z;
}

bool any_near(const MarkerPoint& marker, std::span<const MarkerPoint> points) {
  return std::any_of(points.begin(), points.end(),
                     [&](const MarkerPoint& p) { return near_marker(marker, p); });
}

}  // namespace

bool title_vehicle_present(const TitleScene& scene, std::uint8_t vehicle) {
  return vehicle < scene.vehicles.size() && scene.vehicles[vehicle].present;
}

std::optional<std::vector<assets::MdlPart>> scene_model_load(const disc::DiscImage& disc,
                                                             std::string_view path) {
  auto model = load_model(disc, path);
  // The reason for the failure is dropped here; the scene build only needs to know that the entry
  // has to be left out.
  if (!model) return std::nullopt;
  return std::move(model->parts);
}

std::expected<std::shared_ptr<TitleScene>, std::string> title_scene_new(const disc::DiscImage& disc,
                                                                        const CourseWorld& world) {
  const auto templates = ai_setup(world.exe, world.tables);
  if (!templates) return std::unexpected(templates.error());

  auto scene = std::make_shared<TitleScene>();
  for (std::uint32_t j = 0; j < TITLE_VEHICLES; ++j) {
    if (!title_vehicle_allowed(j)) continue;
    auto name = model_path(world.exe, VEHICLE_MODEL_PATHS_ADDR, j, "MDL");
    if (!name) continue;
    const auto parts = scene_model_load(disc, *name);
    // Stored before the parts are checked, so the name survives a model that failed to load.
    // `name` is moved from and must not be read below.
    scene->vehicle_models[j] = std::move(name);
    if (!parts) continue;
    auto record = vehicle_template(*templates, j);
    if (!record) base::fatal(record.error());  // the template routine always yields 48
    // The fit works on the local record, so it has to come before the copy into the scene that
    // marks the vehicle present.
    ai_place_racer(*record, *parts);
    scene->vehicles[j] = TitleVehicle{true, *record};
  }

  for (std::uint32_t c = 0; c < TITLE_CHARACTERS; ++c) {
    auto name = model_path(world.exe, CHARACTER_MODEL_PATHS_ADDR, c, "MDL");
    if (!name) continue;
    const auto parts = scene_model_load(disc, *name);
    if (!parts) continue;
    // Checked before `front()`, which is undefined on an empty vector. Unlike a missing model,
    // this ends the whole build.
    if (parts->empty()) return std::unexpected(fmt::format("{}: the model has no parts", *name));
    scene->character_models[c] = TitleCharacter{vehicle_part_position(parts->front()), *name};
  }

  const std::string dat_name = world_file_name(world.course, "DAT");
  const auto dat_bytes = disc::disc_read_file(disc, dat_name);
  if (!dat_bytes) return std::unexpected(disc::display(dat_bytes.error()));
  const auto dat = assets::dat_parse(*dat_bytes);
  if (!dat) return std::unexpected(assets::debug(dat.error()));
  const TitleMarkers markers = title_markers_new(*dat);
  scene->title_markers.with([&](TitleMarkers& m) { m = markers; });
  return scene;
}

TitleMarkers title_markers_new(const assets::CourseDat& dat) {
  const auto slot = [&](std::size_t i) -> std::optional<std::size_t> {
    if (i >= dat.special_slots.size() || !dat.special_slots[i]) return std::nullopt;
    return static_cast<std::size_t>(*dat.special_slots[i]);
  };
  TitleMarkers m;
  for (std::size_t i = 0; i < TITLE_MARKERS; ++i) {
    // Marker 0 takes slots 104 and 105, marker 19 takes 142 and 143.
    const auto first = slot(TITLE_MARKER_SLOT + 2 * i);
    m.objects[i] = {first, slot(TITLE_MARKER_SLOT + 2 * i + 1)};
    // The parser resolves every slot to one of its objects.
    if (first && *first < dat.objects.size()) {
      // Only the first object places the marker. With that slot empty the position stays 0, 0,
      // even if the second object exists.
      const assets::DatObject& o = dat.objects[*first];
      m.positions[i] = {wrap_mul(o.x, 32), wrap_mul(o.z, 32)};
    }
  }
  return m;
}

void title_markers_tick(TitleMarkers& markers, std::span<const MarkerPoint> kart_points,
                        std::span<const MarkerPoint> item_points, std::uint32_t vblanks) {
  const std::uint32_t steps = std::max<std::uint32_t>(vblanks, 1);
  for (std::size_t i = 0; i < TITLE_MARKERS; ++i) {
    std::int32_t height = markers.heights[i];
    std::int32_t speed = markers.speeds[i];
    // A landing leaves the speed at or below 0, so a marker can be kicked again while it still
    // rebounds. The speed test holds back one that reached exactly 0 while falling at 64 or more.
    if (height == 0 && speed < MARKER_REST_SPEED) {
      // Karts are tested first, so the stronger kick wins when both are close. From -1536, gravity
      // brings the speed to 0 after 32 steps at height -23808, a lift of 744 once shifted by 5.
      if (any_near(markers.positions[i], kart_points))
        speed = MARKER_KART_KICK;
      else if (any_near(markers.positions[i], item_points))
        speed = MARKER_ITEM_KICK;
    }
    // Kicks are tested once per tick, but the motion runs once per VBlank, so the fall keeps its
    // pace when a tick covers several.
    for (std::uint32_t s = 0; s < steps; ++s) {
      speed = std::min(speed + MARKER_GRAVITY, MARKER_SPEED_CAP);
      height = wrap_add(height, speed);
      // Positive is downward, so a height above 0 means the marker passed its rest level.
      // Unkicked, the speed settles at -16: plus 48 is 32, which lands and halves back to -16,
      // with the height held at 0.
      if (height > 0) {
        height = 0;
        speed = -(speed / 2);  // the landing speed halved, truncating toward zero
      }
    }
    markers.heights[i] = height;
    // The narrowing loses nothing: the cap 0x6000 fits 16 bits, and the largest rebound is half of
    // it.
    markers.speeds[i] = static_cast<std::int16_t>(speed);
  }
}

std::vector<std::pair<std::size_t, std::int32_t>> title_scene_points(const TitleMarkers& markers) {
  std::vector<std::pair<std::size_t, std::int32_t>> out;
  for (std::size_t i = 0; i < TITLE_MARKERS; ++i) {
    // Both objects of a marker get the same lift. The shift rounds down, so -1488 gives -47 and
    // even -1 gives -1.
    for (const auto& object : markers.objects[i])
      if (object) out.emplace_back(*object, asr(markers.heights[i], 5));
  }
  return out;
}

const TitleDebugSink& title_debug_sink() {
  static const TitleDebugSink sink = []() -> TitleDebugSink {
    if (std::getenv("GW_TITLE_DEBUG") == nullptr) return {};
    return [](std::string_view line) { fmt::print(stderr, "{}\n", line); };
  }();
  return sink;
}

KartSpawn title_respawn_kart(const TitleScene& scene, std::span<const std::uint8_t> characters,
                             std::uint8_t slot, RaceContext& race, const SimSession& session,
                             std::uint32_t& rand_seed, const TitleDebugSink& debug) {
  const CourseWorld& world = session.world;
  const ExeText& exe = world.exe;
  // The generator works on a copy of the seed; the draw and `kart_init` share it, and the caller's
  // seed is updated only after both.
  PsRand rand{rand_seed};
  const auto pick = character_pick(
      exe, characters, [](std::uint8_t c) { return c < TITLE_CHARACTERS; },
      [](std::uint8_t v) { return title_vehicle_allowed(v); }, rand);
  if (!pick) base::tick_fault(pick.error().text);
  const auto [character, vehicle] = *pick;

  const std::size_t count = characters.size();
  if (count == 0) base::tick_fault(DIVISION_BY_ZERO_TEXT);
  // The zero check above must precede this modulo. With 8 karts a byte of 13 gives variant 5. The
  // puff's angle takes a later byte of the same stream, so reordering the draws changes both.
  const auto variant = static_cast<std::int32_t>(race_table_next_byte(race, exe) % count);

  const std::optional<TitleCharacter>* model =
      character < scene.character_models.size() ? &scene.character_models[character] : nullptr;
  if (model == nullptr || !model->has_value()) base::tick_fault("loaded character");
  const TitleCharacter& ch = **model;
  // The draw filters by number only, so an allowed vehicle may still have no fitted record.
  if (!title_vehicle_present(scene, vehicle)) base::tick_fault("loaded vehicle");

  KartInitRequest q{world, scene.vehicles[vehicle].record};
  q.race_kind = race.race_kind;
  q.game_type = race.game_type;
  q.course_flags = race.course_flags;
  q.time_limit_on = race.time_limit_on;
  q.players = race.players;
  q.racers = static_cast<std::uint16_t>(count);
  // The request's `slot` is the drawn start variant; the kart's own slot goes into `index`.
  q.slot = variant;
  q.anchor_y = ch.anchor[1];
  q.mood = 1;  // the computer drives every title kart
  q.index = slot;
  q.character = character;
  q.vehicle = vehicle;
  KartSpawn out{kart_init(q, race.rand_cursor, rand), {}};
  rand_seed = rand.seed;

  // The side fields of the standing on the course path, as session start gives them.
  KartState& w = out.kart;
  // `w` refers to the kart inside `out`, so these changes are part of the returned result.
  path_locate(w, course_progress_of(world), world.tables);

  ParticleSpawn puff;
  puff.pos = w.pos;
  puff.vel = w.vel;
  puff.angle = race_table_next_byte(race, exe) * 16;
  puff.kind = RESPAWN_PUFF_KIND;
  puff.colour = {128, 128, 128};  // the grey of the elimination's puff
  puff.width = puff.height = RESPAWN_PUFF_SIZE;
  puff.life = RESPAWN_PUFF_LIFE;
  // The angle byte is already drawn by now, so the byte stream advances equally with or without an
  // effect state.
  particles_spawn(race.fx_state ? &*race.fx_state : nullptr, puff);

  if (debug)
    debug(fmt::format("title respawn: kart {} -> character {} vehicle {} at [{}, {}, {}]", slot,
                      character, vehicle, w.pos[0], w.pos[1], w.pos[2]));

  KartEntry& e = out.entry;
  e.vehicle_path = scene.vehicle_models[vehicle].value_or(std::string{});
  e.character_path = ch.path;
  e.anchor = ch.anchor;
  e.character = character;
  e.vehicle = vehicle;
  return out;
}

void title_respawn(KartState& kart, RaceContext& race, const SimSession& session,
                   std::uint32_t& rand_seed, const TitleDebugSink& debug) {
  if (race.course != COURSE_TITLE || !session.world.scene_share) return;
  TitleScene& scene = *session.world.scene_share;
  // The list is copied under the lock, which is released before the new kart is built.
  const std::vector<std::uint8_t> characters =
      scene.kart_characters.with([](const std::vector<std::uint8_t>& list) { return list; });
  const std::int32_t slot = kart.index;
  // An empty list also returns here, so the division fault is not reached by this route.
  if (slot < 0 || static_cast<std::size_t>(slot) >= characters.size()) return;

  KartSpawn spawn = title_respawn_kart(scene, characters, static_cast<std::uint8_t>(slot), race,
                                       session, rand_seed, debug);
  kart = spawn.kart;
  KartEntry& entry = spawn.entry;
  // Read before `entry` is moved into the hand-off below.
  const std::uint8_t character = entry.character;
  const auto at = static_cast<std::size_t>(slot);
  scene.kart_characters.with([&](std::vector<std::uint8_t>& list) {
    // The list is the session's own; its length does not change while the session runs.
    if (at < list.size()) list[at] = character;
  });
  scene.kart_handoff.with([&](std::optional<KartEntry>& handoff) { handoff = std::move(entry); });
}

}  // namespace gw::sim
