// libs/sim/start.cpp: session start: world, karts, race context and the aligned random
// generator, in the order the game's race start does them.
#include "sim/start.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <string>
#include <tuple>
#include <utility>

#include "base/fault.hpp"
#include "sim/ai.hpp"
#include "sim/camera.hpp"
#include "sim/chicken.hpp"
#include "sim/fixed.hpp"
#include "sim/init.hpp"
#include "sim/items/pickups.hpp"
#include "sim/objects.hpp"
#include "sim/particles.hpp"
#include "sim/progress.hpp"
#include "sim/race.hpp"
#include "sim/render.hpp"
#include "sim/tables.hpp"
#include "sim/title.hpp"
#include "sim/vehicle.hpp"
#include "sim/water.hpp"

namespace gw::sim {
namespace {

using Anchor = std::array<std::int32_t, 3>;

// Tests one bit of a flag word. n must stay below 32, since a wider shift is undefined; callers
// with an unbounded number mask it first.
bool bit(std::uint32_t v, unsigned n) { return ((v >> n) & 1u) != 0; }

SessionError disc_error(std::string text) {
  return SessionError{SessionErrorKind::Disc, std::move(text)};
}

/// What a kart is made from besides its ids: the fitted vehicle record, the character's anchor
/// and the two model files.
struct RacerModels {
  VehicleRecord record{};
  Anchor anchor{};
  std::string vehicle_path;
  std::string character_path;
};

// The anchor is the position of the model's first part. The empty check has to come first because
// front() on an empty list is undefined.
std::expected<Anchor, std::string> anchor_of(const assets::MdlFile& model, std::string_view path) {
  if (model.parts.empty()) return std::unexpected(fmt::format("{}: the model has no parts", path));
  return vehicle_part_position(model.parts.front());
}

// The default models of kart 0 and the record built into the program for them.
std::expected<RacerModels, std::string> default_racer(const disc::DiscImage& disc,
                                                      const CourseWorld& world) {
  // The vehicle model is needed for its parts, to which the built-in template is fitted; the
  // character model is needed for its anchor alone. The first failure ends the work with its own
  // text.
  const auto vehicle = load_model(disc, DEFAULT_VEHICLE_MODEL);
  if (!vehicle) return std::unexpected(vehicle.error());
  const auto character = load_model(disc, DEFAULT_CHARACTER_MODEL);
  if (!character) return std::unexpected(character.error());
  auto record = vehicle_record_from_template(world.tables, vehicle->parts);
  if (!record) return std::unexpected(record.error());
  const auto anchor = anchor_of(*character, DEFAULT_CHARACTER_MODEL);
  if (!anchor) return std::unexpected(anchor.error());
  return RacerModels{*record, *anchor, DEFAULT_VEHICLE_MODEL, DEFAULT_CHARACTER_MODEL};
}

// A racer from the executable's model paths and the vehicle templates.
std::expected<RacerModels, std::string> table_racer(const disc::DiscImage& disc,
                                                    const CourseWorld& world,
                                                    std::span<const VehicleRecord> templates,
                                                    std::uint8_t character, std::uint8_t vehicle) {
  // Both paths and the template are looked up before a model is read from the disc, so an id
  // without an entry fails early and the message names the id.
  const auto vehicle_path = model_path(world.exe, VEHICLE_MODEL_PATHS_ADDR, vehicle, "MDL");
  if (!vehicle_path) return std::unexpected(fmt::format("vehicle {}: no model", vehicle));
  const auto character_path = model_path(world.exe, CHARACTER_MODEL_PATHS_ADDR, character, "MDL");
  if (!character_path) return std::unexpected(fmt::format("character {}: no model", character));
  auto record = vehicle_template(templates, vehicle);
  if (!record) return std::unexpected(record.error());
  {
    // The models are released as soon as the record and the anchor are taken.
    const auto vehicle_model = load_model(disc, *vehicle_path);
    if (!vehicle_model) return std::unexpected(vehicle_model.error());
    // Fits the local copy of the template to the model's parts, so the shared template list stays
    // as it was for the next kart that uses the same vehicle.
    ai_place_racer(*record, vehicle_model->parts);
  }
  const auto character_model = load_model(disc, *character_path);
  if (!character_model) return std::unexpected(character_model.error());
  const auto anchor = anchor_of(*character_model, *character_path);
  if (!anchor) return std::unexpected(anchor.error());
  return RacerModels{*record, *anchor, *vehicle_path, *character_path};
}

// Kart 0's models by the set-up's pair: the defaults for (0, 0), else the tables.
std::expected<RacerModels, std::string> setup_racer(const disc::DiscImage& disc,
                                                    const CourseWorld& world,
                                                    std::uint8_t character, std::uint8_t vehicle) {
  // The pair (0, 0) never reaches the path tables. Quiet races come through here too, so a random
  // draw of (0, 0) also gets the default models.
  if (character == 0 && vehicle == 0) return default_racer(disc, world);
  const auto templates = ai_setup(world.exe, world.tables);
  if (!templates) return std::unexpected(templates.error());
  return table_racer(disc, world, *templates, character, vehicle);
}

// Builds karts on the session's world with the race values of the race context.
struct KartMaker {
  const CourseWorld& world;
  const RaceContext& race;
  const CourseProgress& progress;
  // References to the race's table cursor and to the one generator of the start. They can move on
  // although make is const, so the order in which karts are made is part of the result.
  std::uint32_t& cursor;
  PsRand& rand;

  // Players and racers are arguments and not read from the race context, because player 2 is
  // always made with 2 players and each time-trial kart with the number of karts before it.
  KartState make(const VehicleRecord& vehicle_record, std::int32_t anchor_y, std::uint16_t mood,
                 std::uint8_t index, std::uint8_t character, std::uint8_t vehicle,
                 std::int32_t slot, std::uint16_t players, std::uint16_t racers) const {
    KartInitRequest q{world, vehicle_record};
    q.race_kind = race.race_kind;
    q.game_type = race.game_type;
    q.course_flags = race.course_flags;
    q.time_limit_on = race.time_limit_on;
    q.players = players;
    q.racers = racers;
    q.slot = slot;
    q.anchor_y = anchor_y;
    q.mood = mood;
    q.index = index;
    q.character = character;
    q.vehicle = vehicle;
    KartState k = kart_init(q, cursor, rand);
    // Part of the standing on the course path lives in side fields; the kart has not moved
    // since the set-up ran it.
    path_locate(k, progress, world.tables);
    return k;
  }
};

// Kart 1 + i: its state and the models it was made from.
void add_kart(SimSession& s, KartState kart, const RacerModels& m, std::uint8_t character,
              std::uint8_t vehicle) {
  // Both lists must grow together, or karts[i + 1] no longer belongs to kart_entries[i]. The push
  // may also move the kart list in memory, so no pointer or reference to a kart may be held across
  // this call.
  s.karts.push_back(std::move(kart));
  KartEntry& e = s.kart_entries.emplace_back();
  e.vehicle_path = m.vehicle_path;
  e.character_path = m.character_path;
  e.anchor = m.anchor;
  e.character = character;
  e.vehicle = vehicle;
}

// Builds a camera from a record that is zero except for bytes 100 to 103, which become 0xFF. These
// include the sub-state word at 0x66, so cam_follow() answers -1 until a camera step changes it.
CameraView start_camera() {
  std::array<std::uint8_t, CAMERA_SIZE> rec{};
  const auto minus_one = static_cast<std::uint32_t>(-1);
  for (std::size_t i = 0; i < 4; ++i)
    rec[100 + i] = static_cast<std::uint8_t>(minus_one >> (8 * i));
  CameraView v;
  v.race_camera = camera_from_record(rec);
  return v;
}

// Builds the whole session in a local object and hands it out only at the end, so a failure leaves
// nothing half made. The steps share two streams, the table cursor in the race context and the
// seeded generator, and moving a step that draws changes the values of those after it.
std::expected<SimSession, SessionError> start(const disc::DiscImage& disc,
                                              const SessionSetup& given) {
  // World.
  auto loaded = world_load(disc, given.course);
  if (!loaded) return std::unexpected(SessionError{SessionErrorKind::World, loaded.error().text});
  SimSession s;
  // The world moves into the session before the references below are taken. They point into
  // s.world, so that member must not be replaced while this function runs.
  s.world = std::move(*loaded);
  CourseWorld& world = s.world;
  const ExeText& exe = world.exe;
  const CourseRow& row = world.course;

  const bool title = given.course == COURSE_TITLE;
  const bool time_trial = bit(given.time_trial, 0);

  // Kart choice substitutions.
  SessionSetup setup = given;
  std::uint32_t rotation = setup.rotation;
  // The title scene and time trials keep the karts they were given. Otherwise bit 5 goes before
  // bit 8 and bit 8 before bit 7. With bit 5 set and no pair for pair_index, the given choice
  // stays and the other two bits are not tried.
  if (!title && !time_trial) {
    if (bit(setup.race_flags, 5)) {
      if (setup.pair_index <= 2) {
        if (const auto pair = course_pairs(setup.course)[setup.pair_index]) {
          setup.character = (*pair)[0];
          setup.vehicle = (*pair)[1];
        }
      }
    } else if (bit(setup.race_flags, 8)) {
      setup.vehicle = rotation_vehicle(exe, setup.rotation);
      setup.character = BONUS_CHARACTER;
      // Steps the local index past the vehicle kart 0 took. With a set-up rotation of 1, kart 0
      // uses entry 1, player 2 entry 2, and the opponents begin at entry 0.
      rotation = static_cast<std::uint8_t>(setup.rotation + 1) % 3u;
      if (setup.players >= 2) {
        setup.vehicle_2 = rotation_vehicle(exe, rotation);
        setup.character_2 = BONUS_CHARACTER;
        rotation = (rotation + 1) % 3;
      }
    } else if (bit(setup.race_flags, 7)) {
      setup.vehicle = 8;
      setup.vehicle_2 = 8;
    }
  }
  // The session keeps the set-up after the substitutions, so its options name the changed
  // characters and vehicles. The rotation in it stays as given; only the local index has moved.
  s.session_options = setup;

  // The executable file and the camera tables.
  const auto exe_file = disc::disc_read_file(disc, WORLD_EXE_FILE);
  if (!exe_file)
    return std::unexpected(
        disc_error(fmt::format("{}: {}", WORLD_EXE_FILE, disc::debug(exe_file.error()))));
  // The camera tables, and the effects further down, are read from the whole executable file,
  // while the other table reads use the world's own view of it.
  auto camera_tables = trig_tables_from_exe(*exe_file);
  if (!camera_tables)
    return std::unexpected(disc_error(fmt::format("camera tables in {}", WORLD_EXE_FILE)));
  s.camera_tables = std::move(*camera_tables);

  // Kart 0's vehicle record and anchor.
  auto kart0 = setup_racer(disc, world, setup.character, setup.vehicle);
  if (!kart0) return std::unexpected(disc_error(kart0.error()));
  world.model_header = kart0->anchor;
  // Applied after the world is loaded so that it replaces the base found there; with no value in
  // the set-up the loaded base stays.
  if (setup.record_base) world.model_base = *setup.record_base;

  // Title scene.
  std::uint32_t base_karts = static_cast<std::uint32_t>(setup.opponents) + 1;
  if (title) {
    auto scene = title_scene_new(disc, world);
    if (!scene) return std::unexpected(disc_error(scene.error()));
    world.scene_share = std::move(*scene);
    base_karts = bit(setup.scene_single, 0) ? 1 : 3;
  }

  // Race values.
  const auto values =
      session_race_values(setup, row, base_karts, arena_extra_count(exe, setup.course));
  if (!values) return std::unexpected(values.error());
  const RaceValues& v = *values;

  // Race context.
  RaceContext& r = s.race;
  // The set-up's plain copies go in first and the derived values over them. A time trial asked for
  // with two players has players 2 and no_catchup 1 after this line, and 1 and 0 once the values
  // below are in.
  r = race_context_from_setup(setup);
  r.game_type = static_cast<std::uint16_t>(row.slot_kind);
  // The mask keeps the index within the four words of the table, whatever the row's slot kind is.
  r.kind_word = exe_u32(exe, KIND_WORD_ADDR + 4u * (r.game_type & 3u));
  r.race_kind = v.race_kind;
  r.countdown = v.countdown;
  r.start_window = v.start_window;
  r.laps = v.laps;
  r.players = v.players;
  r.no_catchup = v.players == 2 ? 1 : 0;
  r.no_announce = v.quiet ? 1 : 0;
  r.next_place = v.next_place;
  r.racers = v.racers;
  r.extra_karts = static_cast<std::int16_t>(v.extra_karts);
  r.arena_or_score =
      (r.game_type == 2 || bit(setup.race_flags, 0) || bit(setup.race_flags, 3)) ? 1 : 0;
  r.item_block = item_block_new();
  r.fx_state = fx_slots_init(*exe_file);
  r.chicken.catch_target = r.game_type == 3 ? 5 : 10;
  {
    // The race gets its own object lists, built from the course's data, so a running race can
    // change them while the course's lists stay as loaded.
    ObjectState& o = r.objects;
    const CourseObjects& co = world.paths.objects;
    for (const PulseObject& p : co.pulse_objects)
      o.span_list.push_back(span_record(world.tables, p));
    o.hooks = hooks_new(co.key_paths.size());
    o.lifts = lifts_copy(world);
    o.breakables = breakables_new(
        co.breakable_rule, static_cast<std::uint32_t>(world.terrain.groups.size()), co.breakables);
    o.event_state = event_state_new(row.record_flags);
  }

  // Kart 0's grid slot.
  const std::int16_t g = v.grid_slots;
  // Draws from the executable's table at the race's cursor, the same cursor the kart maker is
  // given below. The grid draw therefore has to come before the first kart is made.
  const auto random_mod = [&](std::int16_t n) -> std::expected<std::uint8_t, SessionError> {
    auto m = race_table_random_mod(r.rand_cursor, exe, n);
    if (!m) return std::unexpected(disc_error(m.error().text));
    return *m;
  };
  // The set-up's slot holds only when no case below applies, such as a roster race without the
  // flag that asks for a draw.
  std::int32_t slot = static_cast<std::int32_t>(setup.start_slot);
  if (v.title && bit(setup.scene_single, 0)) {
    slot = 5;
  } else if (v.tt) {
    // The drawn number is thrown away, as the slot is 0 in any case. The call matters for the
    // table cursor, which the karts made later read from.
    if (auto m = random_mod(1); !m) return std::unexpected(m.error());
    slot = 0;
  } else if (((v.arena && !v.tt) || v.stunt || v.racers > 1) &&
             (!bit(setup.use_roster, 0) || bit(setup.draw_slot_with_roster, 0))) {
    const auto m = random_mod(g);
    if (!m) return std::unexpected(m.error());
    slot = *m;
  }
  // Places kart k behind kart 0's slot and wraps at the grid size. With slot 4 and six grid slots,
  // kart 3 gets (4 + 3) % 6 = 1. An empty grid gives 0 and avoids a division by zero.
  const auto slot_of = [&](std::int32_t k) {
    return g > 0 ? static_cast<std::int32_t>(
                       (static_cast<std::uint32_t>(slot) + static_cast<std::uint32_t>(k)) %
                       static_cast<std::uint32_t>(g))
                 : 0;
  };

  // Kart 0.
  PsRand rand{setup.seed};
  const CourseProgress progress = course_progress_of(world);
  // The maker is given r.rand_cursor itself and not a copy, so the race context ends up with the
  // cursor as the kart set-up left it.
  const KartMaker maker{world, r, progress, r.rand_cursor, rand};
  // Characters already in the race, in kart order. The random picks for later karts are given this
  // list; kart 0's own pick gets an empty one.
  std::vector<std::uint8_t> taken;
  const auto no_restriction = [](std::uint8_t) { return true; };
  std::uint8_t character0 = setup.character;
  std::uint8_t vehicle0 = setup.vehicle;
  VehicleRecord record0 = kart0->record;
  Anchor anchor0 = kart0->anchor;
  std::uint16_t mood0 = 0;
  // The title scene with several karts draws kart 0 as well, and takes its anchor and vehicle
  // record from the models the scene has already loaded. The vehicle filter limits the draw to
  // vehicles the scene holds.
  if (v.title && !bit(setup.scene_single, 0)) {
    const TitleScene& scene = *world.scene_share;
    const auto pick = character_pick(
        exe, {}, id_below_25, [&](std::uint8_t id) { return title_vehicle_present(scene, id); },
        rand);
    if (!pick) return std::unexpected(disc_error(pick.error().text));
    std::tie(character0, vehicle0) = *pick;
    // An id past the end of the list becomes an empty optional, so one check below covers both an
    // unknown id and a missing model. The conditional yields a temporary, which the const
    // reference keeps alive to the end of the block.
    const auto& ch = character0 < scene.character_models.size() ? scene.character_models[character0]
                                                                : std::optional<TitleCharacter>{};
    if (!ch) return std::unexpected(disc_error(fmt::format("character {}: no model", character0)));
    if (!title_vehicle_present(scene, vehicle0))
      return std::unexpected(disc_error(fmt::format("vehicle {}: no model", vehicle0)));
    anchor0 = ch->anchor;
    record0 = scene.vehicles[vehicle0].record;
    // Mood 1 is what the opponents get further down; kart 0 has it here and in quiet races, where
    // its racer is drawn at random, and 0 otherwise.
    mood0 = 1;
  } else if (v.quiet) {
    const auto templates = ai_setup(exe, world.tables);
    if (!templates) return std::unexpected(disc_error(templates.error()));
    const auto pick = character_pick(exe, {}, no_restriction, no_restriction, rand);
    if (!pick) return std::unexpected(disc_error(pick.error().text));
    std::tie(character0, vehicle0) = *pick;
    // The models loaded earlier belong to the set-up's pair, so the drawn pair needs its own
    // record and anchor.
    const auto m = setup_racer(disc, world, character0, vehicle0);
    if (!m) return std::unexpected(disc_error(m.error()));
    record0 = m->record;
    anchor0 = m->anchor;
    mood0 = 1;
  }
  {
    // Kart 0 is written over the one kart a new session already has. That is why it gets no entry
    // in kart_entries and why those entries start at kart 1.
    s.player() =
        maker.make(record0, anchor0[1], mood0, 0, character0, vehicle0, slot, v.players, v.racers);
  }
  // Records the character kart 0 really has, which after a random draw differs from the set-up's.
  taken.push_back(character0);

  // Player 2.
  if (!v.one_view) {
    const auto templates = ai_setup(exe, world.tables);
    if (!templates) return std::unexpected(disc_error(templates.error()));
    const std::uint8_t c2 = setup.character_2;
    // The value 255 stands for the character's own vehicle, looked up in the executable. A vehicle
    // put in by the substitutions above is used as it is.
    const std::uint8_t v2 =
        setup.vehicle_2 == OWN_VEHICLE ? character_vehicle_flags(exe, c2).second : setup.vehicle_2;
    const auto m = table_racer(disc, world, *templates, c2, v2);
    if (!m) return std::unexpected(disc_error(m.error()));
    // Player 2 is kart 1 with mood 0, like a driven kart 0, and takes the next grid slot.
    add_kart(s, maker.make(m->record, m->anchor[1], 0, 1, c2, v2, slot_of(1), 2, v.racers), *m, c2,
             v2);
    taken.push_back(c2);
  }

  // Opponents and extra karts.
  {
    const auto templates = ai_setup(exe, world.tables);
    if (!templates) return std::unexpected(disc_error(templates.error()));
    // Starts after the karts already made, at 1 with one view and at 2 with a second player, so k
    // is both the kart's index and its place in the list.
    for (std::size_t k = s.kart_entries.size() + 1; k < v.kart_total; ++k) {
      std::uint8_t c = 0, veh = 0;
      // Indices below the racer count are opponents; those from there up to kart_total are the
      // arena's extra karts.
      if (k < v.racers) {
        if (bit(setup.use_roster, 0)) {
          // The five roster pairs go by kart number and repeat: kart 1 takes pair 0 and kart 6
          // pair 0 again. With a second player the loop starts at kart 2, so pair 0 is passed
          // over.
          const auto& pair = setup.roster.at((k - 1) % setup.roster.size());
          c = pair[0];
          veh = pair[1];
        } else if (bit(r.course_flags, 8)) {
          c = BONUS_CHARACTER;
          // The index as kept (a raw one above 2 when the substitution did not run) reads
          // its own byte; only 2 wraps to 0.
          veh = exe_u8(exe, ROTATION_VEHICLES_ADDR + rotation);
          rotation = rotation == 2 ? 0 : static_cast<std::uint8_t>(rotation + 1);
        } else if (bit(r.course_flags, 7)) {
          // Only the character is drawn here, since the vehicle is the same for the whole field.
          const auto pick = pick_random_character(exe, taken, no_restriction, rand);
          if (!pick) return std::unexpected(disc_error(pick.error().text));
          c = *pick;
          veh = 8;
        } else {
          // The title scene narrows the draw to the ids its two filters let through; a race
          // accepts every id the pick offers.
          const auto pick =
              v.title ? character_pick(exe, taken, id_below_25, id_below_19_or_25_to_30, rand)
                      : character_pick(exe, taken, no_restriction, no_restriction, rand);
          if (!pick) return std::unexpected(disc_error(pick.error().text));
          std::tie(c, veh) = *pick;
        }
      } else {
        // Counts the extra karts from 0. The arena count comes from three flag bits and is at most
        // 3, which matches the three entries of course_pairs.
        const std::size_t p = k - v.racers;
        const auto pairs = course_pairs(setup.course);
        if (p >= pairs.size()) index_fault(std::uint64_t{p}, pairs.size());
        // A missing pair becomes 255 for both ids, which go through the same lookups as any other;
        // an id without a model ends the start with an error.
        const RacerPair pair = pairs[p].value_or(RacerPair{255, 255});
        c = pair[0];
        veh = pair[1];
      }
      // Noted for roster, rotation and extra karts too, so that a later random pick knows of them.
      taken.push_back(c);
      const auto m = table_racer(disc, world, *templates, c, veh);
      if (!m) return std::unexpected(disc_error(m.error()));
      add_kart(s,
               maker.make(m->record, m->anchor[1], 1, static_cast<std::uint8_t>(k), c, veh,
                          slot_of(static_cast<std::int32_t>(k)), v.players, v.racers),
               *m, c, veh);
    }
  }

  // Time-trial karts.
  if (v.tt) {
    // A time trial has one view and one racer, so the loops above added nothing and kart 0 stands
    // alone at this point.
    const auto templates = ai_setup(exe, world.tables);
    if (!templates) return std::unexpected(disc_error(templates.error()));
    struct Pick {
      std::uint8_t character, vehicle;
      std::uint16_t mood;
      bool draw = false;  // the vehicle is drawn at random
    };
    // The karts are listed first and made afterwards. The rival comes before the record kart, and
    // either, both or neither may be present.
    std::vector<Pick> picks;
    if (setup.world < 6 && !bit(setup.item_word, 5))
      picks.push_back({BONUS_CHARACTER, setup.rival_vehicle, MOOD_RIVAL});
    // Reads the character byte of the course's 12-byte record. Values from 128 up add no kart, and
    // neither does a character whose bit is set in record_wins. The default of 0xFF has bits 0 to
    // 7 set, so character 5 is left out. The mask keeps the shift below 32: character 35 tests bit
    // 3.
    const std::uint8_t b = exe_u8(exe, COURSE_RECORD_KART_ADDR + 12u * setup.course);
    if (b < 128 && !bit(setup.record_wins, b & 31u)) {
      const std::uint8_t own = character_vehicle_flags(exe, b).second;
      picks.push_back({b, own, MOOD_RECORD_KART, own == OWN_VEHICLE});
    }
    for (std::size_t j = 0; j < picks.size(); ++j) {
      Pick& p = picks[j];
      if (p.draw) {
        // The game's draw, made in the kart's turn (after the kart before it is set up): any
        // vehicle flagged for random draws.
        bool any = false;
        // Looks for at least one vehicle that may be drawn. Without this test the loop below would
        // never end on a table where no flag is set.
        for (std::uint32_t id = 0; id < RACER_DRAW_IDS && !any; ++id)
          any = (exe_u8(exe, VEHICLE_FLAGS_ADDR + 4u * id) & 1) != 0;
        if (!any)
          return std::unexpected(
              disc_error(fmt::format("character {}: no vehicle can be drawn", p.character)));
        do {
          // Draws again until the flag fits, so the number of draws varies and the seed left
          // behind depends on it.
          p.vehicle = static_cast<std::uint8_t>(rand.next() / RACER_DRAW_DIVISOR);
        } while ((exe_u8(exe, VEHICLE_FLAGS_ADDR + 4u * p.vehicle) & 1) == 0);
      }
      const auto m = table_racer(disc, world, *templates, p.character, p.vehicle);
      if (!m) return std::unexpected(disc_error(m.error()));
      // The index is also passed as the racer count, so each kart is set up as if the race held
      // just the karts before it. With one racer, the first added kart has index 1 and count 1,
      // the second index 2 and count 2.
      const auto index = static_cast<std::uint16_t>(v.racers + j);
      add_kart(s,
               maker.make(m->record, m->anchor[1], p.mood, static_cast<std::uint8_t>(index),
                          p.character, p.vehicle, 0, v.players, index),
               *m, p.character, p.vehicle);
    }
    // The count goes up only after all these karts are made; the start timing below needs the full
    // number.
    r.racers = static_cast<std::uint16_t>(v.racers + picks.size());
  }
  // Taken once every kart is made, so it includes all their draws. Nothing after this line uses
  // the generator.
  s.rand_seed = rand.seed;

  // Start timing.
  if (!v.title && (r.racers > 1 || v.tt || v.stunt || v.arena)) {
    // The pointers lead into the session's kart list, so they are collected only now that no more
    // karts are added.
    const std::vector<KartState*> states = kart_states_collect(s.karts);
    karts_start_timing(states, r.racers, r.game_type, r.race_kind, exe, r.rand_cursor);
  }

  // The watched extra kart.
  if (v.arena && !v.tt && v.extra_karts > 0)
    r.watched_entry = static_cast<std::int8_t>(race_table_next_byte(r, exe) % v.extra_karts);

  // The chicken. Its draws do not count toward the session's seed.
  if (v.chicken) {
    // A copy of the seed, which takes the chicken's draws and is then dropped.
    std::uint32_t seed = s.rand_seed;
    const std::vector<Point3> points = kart_positions_collect(s.karts);
    chicken_spawn(r.chicken_actor, r, world, points, seed, world.stunt);
    // The camera reads the aim point from the block and not from the actor, so the spawn position
    // has to be copied across before the first camera step.
    r.chicken.aim_point = {r.chicken_actor.x, r.chicken_actor.y, r.chicken_actor.z};
  }

  // Camera oscillator and camera 1.
  s.cam_wobble = water_state(camera_wobble_from_exe(exe));
  s.camera1 = start_camera();

  // Director block.
  const std::size_t kart_count = s.kart_entries.size() + 1;
  DirectorBlock& d = s.director;
  d.tick_vblanks = r.vblanks;
  d.course_word = setup.course_word;
  d.director_window = v.director_window;
  d.director_laps = static_cast<std::int16_t>(r.laps);
  d.kart_count = static_cast<std::int16_t>(kart_count);
  const auto& gates = world.paths.kind15_16_points;
  // Set only if the course has the two point lists and they are equally long; a course without
  // them gives 0.
  d.lists_match = gates && gates->first.size() == gates->second.size() ? 1 : 0;
  d.no_announce = r.no_announce;
  d.world = setup.world;
  // Only the single-kart title scene gets a fixed camera point. The size test guards the read of
  // the sixth pair.
  if (v.title && bit(setup.scene_single, 0) && world.paths.kind1_pairs.size() >= 6)
    d.scene_camera_point = world.paths.kind1_pairs[5][0];

  // The title scene's kart characters.
  if (world.scene_share) {
    // Listed in kart order with kart 0 first, after all the random picks. Only the title course
    // creates a shared scene, so races skip this.
    std::vector<std::uint8_t> characters = kart_characters_collect(s.player(), s.kart_entries);
    world.scene_share->kart_characters.with(
        [&](std::vector<std::uint8_t>& list) { list = std::move(characters); });
  }

  // Camera 2 and the remaining members.
  if (!v.one_view) s.camera2 = start_camera();
  // The default watch_start of 1 gives kart 1 in a field of six, but 1 % 1 = 0 when the player is
  // alone.
  s.kart_round = session_kart_round(setup.watch_start, kart_count);

  // The start-up draws, on a working seed that ends where the set-up's seed begins.
  const auto& charges = world.special_paths[1];
  // One draw for each entry of the list, at most 128; a course without the list needs none.
  const std::uint32_t pickup_term =
      charges ? std::min<std::uint32_t>(static_cast<std::uint32_t>(charges->size()), 128) : 0;
  const std::uint32_t turntables =
      static_cast<std::uint32_t>(world.paths.objects.turntables.size());
  // The number of draws to step back over. Course 12 counts 5, so with 10 entries in the list and
  // 2 turntables the sum is 5 + 10 + 2 * 2 = 19. A change to the draws below has to be matched
  // here.
  const std::uint32_t q = course_draw_count(setup.course) + pickup_term + 2 * turntables;
  // A seed given in the set-up is used as it stands. Otherwise the start is found by running the
  // generator backwards from the set-up's seed.
  std::uint32_t w = setup.startup_seed ? *setup.startup_seed : ps_rand_rewind(setup.seed, q);
  if (bit(setup.items_on, 0)) {
    items::pickups_new(r.item_block, world.special_paths, 0, w);
    if (r.time_limit_on != 0)
      items::pickups_reset(r.item_block, static_cast<std::uint8_t>(setup.item_word));
  } else {
    // With items off no pickups are made, but their draws are still stepped over, so the
    // turntables and course objects get the same numbers as with items on.
    w = ps_rand_advance(w, pickup_term);
  }
  {
    // Uses w after the pickups; the course objects below go on from where this leaves it.
    Spinners sp = spinners_new(setup.course, turntables, w);
    r.objects.spinner_angles = std::move(sp.angles);
    r.objects.spinner_speeds = std::move(sp.speeds);
  }
  {
    // Starts again from the set-up's cursor and not from the race's, which the grid draw and the
    // kart set-up have used. It is a local copy, so these reads do not move the race's cursor.
    // Courses 31 and 18 begin 24 bytes and 1 byte earlier.
    std::uint32_t cursor = setup.table_cursor;
    if (setup.course == 31) cursor -= 24;
    if (setup.course == 18) cursor -= 1;
    // The speeds must already be in place, as the object states are built from them. Both
    // callbacks work on the locals by reference, so each call goes on from the one before.
    r.objects.course_objects = course_object_states(
        setup.course, r.objects.spinner_speeds,
        [&] { return static_cast<std::int32_t>(ps_rand_draw(w, false)); },
        [&] { return exe_byte_next(exe, cursor); });
  }

  // Object-state sync.
  objects_sync(world, r);

  // Render poses.
  kart_render_pose(s.player(), exe, world.tables, world.model_header);
  // Each further kart is posed with its own anchor from its entry; the entry at i belongs to the
  // kart at i + 1.
  for (std::size_t i = 0; i < s.kart_entries.size(); ++i)
    kart_render_pose(s.karts[i + 1], exe, world.tables, s.kart_entries[i].anchor);
  return s;
}

}  // namespace

// Derives the race's kind, field and timing from the set-up and the course row, without touching a
// session. The flags are worked out first, in an order that matters since later ones read earlier
// ones, and the numbers then follow from them.
std::expected<RaceValues, SessionError> session_race_values(const SessionSetup& setup,
                                                            const CourseRow& row,
                                                            std::uint32_t base_karts,
                                                            std::uint32_t arena_extras) {
  RaceValues v;
  const bool t = setup.course == COURSE_TITLE;
  const bool time_trial = bit(setup.time_trial, 0);
  const std::int16_t mode = row.course_kind;
  v.title = t;
  v.tt = !t && time_trial;
  // The rules flag alone is not enough: the course must also have slot kind 2. A time trial on
  // such a course still sets this, so later tests add !v.tt where they mean an arena race.
  v.arena = !t && bit(setup.arena_rules, 0) && row.slot_kind == 2;
  // Two players share the race only outside the title, time trials and the arena; in those a
  // set-up with two players is run with one view.
  v.one_view = setup.players < 2 || t || time_trial || v.arena;
  v.chicken = !v.one_view && bit(setup.race_flags, 6);
  v.flag0 = bit(setup.race_flags, 0) && !t && !v.tt;
  // Must follow v.chicken, which takes a course of kind 3 for itself. On the title course neither
  // race flag 0 nor the time-trial flag stands in the way.
  v.stunt = !v.chicken && mode == 3 && (t || !(bit(setup.race_flags, 0) || time_trial));
  // True for a race with flag 0, a course of kind 2 or an arena race, but never for the title or a
  // time trial.
  v.short_start = (v.flag0 || mode == 2) ? (!t && !v.tt) : (v.arena && !v.tt);
  v.quiet = !t && bit(setup.quiet_ten_laps, 0) && !time_trial && v.one_view && !(v.arena && !v.tt);

  // A course passes with kind 1 or with one of the special modes. A time trial and the title pass
  // whatever the course's kind.
  if (!(mode == 1 || v.stunt || v.short_start || time_trial || t || v.chicken)) {
    return std::unexpected(
        SessionError{SessionErrorKind::OutOfScope,
                     fmt::format("course {} is not a race course (mode {})", row.name, mode)});
  }

  // With one view, time trials, stunt courses and the arena have a single racer. Flag 0 with no
  // opponents set fills the field to 6, or to 5 from world 7 up.
  std::uint32_t racers = 0;
  if (v.one_view) {
    if (v.tt || v.stunt || v.arena)
      racers = 1;
    else if (setup.opponents == 0 && v.flag0)
      racers = setup.world < 7 ? 6 : 5;
    else
      racers = base_karts;
  } else {
    // Two players race alone unless the field flag is set; 4 opponents then make 6 racers.
    racers = bit(setup.two_player_field, 0) ? setup.opponents + 2u : 2u;
  }
  v.racers = static_cast<std::uint16_t>(racers);
  v.extra_karts = static_cast<std::uint16_t>(v.arena && !v.tt ? arena_extras : 0);
  v.kart_total = static_cast<std::uint16_t>(v.racers + v.extra_karts);
  // Slot kind 3 leaves the chicken race out of the six-slot rule, so its grid there is as large as
  // the number of racers.
  if (row.slot_kind == 3)
    v.grid_slots = static_cast<std::int16_t>(v.short_start ? 6 : v.racers);
  else
    v.grid_slots = static_cast<std::int16_t>(v.chicken || v.short_start ? 6 : v.racers);
  // The first match wins, so the order settles overlaps: the title goes before everything, and a
  // time trial in the arena gets 11 and not 7. A plain race keeps the course's own kind.
  v.race_kind = t            ? (bit(setup.scene_single, 0) ? 14 : 16)
                : v.chicken  ? 20
                : time_trial ? 11
                : v.arena    ? 7
                : v.flag0    ? 2
                             : static_cast<std::uint16_t>(mode);
  // A time trial and the title have no countdown. Quiet is tested before the 300 group, so a quiet
  // race on a stunt course gets 60.
  v.countdown = (time_trial || t)                         ? 0
                : v.quiet                                 ? 60
                : (v.short_start || v.chicken || v.stunt) ? 300
                                                          : 480;
  // Differs from the director's window in one case: a time trial has 120 here and 300 there.
  v.start_window = (v.chicken || v.tt || v.short_start || v.stunt) ? 120 : 300;
  v.director_window = (v.chicken || v.short_start || v.stunt) ? 120 : 300;
  v.laps = v.quiet ? 10 : setup.laps;
  v.players = v.one_view ? 1 : 2;
  // A short-start race hands out places from the last one, for example 6 with six karts; other
  // races begin at 1.
  v.next_place = static_cast<std::uint8_t>(v.short_start ? v.kart_total : 1);
  return v;
}

// The public way in. Ordinary failures come back from start as values; only a TickFault is caught
// here, and other exceptions pass through to the caller.
std::expected<SimSession, SessionError> session_start(const disc::DiscImage& disc,
                                                      const SessionSetup& setup) {
  // The broken invariants of the set-up code stop a tick when they happen inside one; here they
  // come from the user's disc, so they are reported like any other unusable data.
  try {
    return start(disc, setup);
  } catch (const base::TickFault& fault) {
    return std::unexpected(disc_error(fault.text));
  }
}

// Used for the kart choice by pair_index and for the arena's extra karts, which take the entries
// from the front. Pairs must therefore fill the list without gaps. A course not listed gives three
// empty entries.
std::array<std::optional<RacerPair>, 3> course_pairs(std::uint8_t course) {
  switch (course) {
    case 5:
      return {RacerPair{32, 19}, std::nullopt, std::nullopt};
    case 13:
      return {RacerPair{37, 21}, RacerPair{38, 21}, std::nullopt};
    case 14:
      return {RacerPair{40, 23}, std::nullopt, std::nullopt};
    case 19:
      return {RacerPair{33, 20}, std::nullopt, std::nullopt};
    case 20:
      return {RacerPair{34, 24}, RacerPair{35, 24}, RacerPair{36, 24}};
    case 21:
      return {RacerPair{39, 22}, std::nullopt, std::nullopt};
    default:
      return {};
  }
}

std::uint32_t course_draw_count(std::uint8_t course) {
  // Courses 12..31, by course - 12.
  static constexpr std::array<std::uint8_t, 20> DRAWS = {5, 0, 0, 3,  0, 0, 1, 0, 0, 0,
                                                         7, 3, 0, 27, 6, 6, 0, 2, 0, 13};
  // Course 25 reads entry 13 and gives 27. The lower bound is tested first, so a course below 12
  // cannot wrap to a large index; courses outside the table give 0.
  return course >= 12 && course < 12 + DRAWS.size() ? DRAWS[course - 12u] : 0;
}

// Counts which of bits 7, 8 and 9 are set in the flags of the course's 12-byte record: 0x180 gives
// 2, and the result is never above 3.
std::uint32_t arena_extra_count(const ExeText& exe, std::uint8_t course) {
  const std::uint16_t flags = exe_u16(exe, COURSE_RECORD_FLAGS_ADDR + 12u * course);
  return static_cast<std::uint32_t>(std::popcount(static_cast<std::uint16_t>(flags & 0x380u)));
}

// Takes any index and wraps it to the three table bytes, so 4 reads entry 1.
std::uint8_t rotation_vehicle(const ExeText& exe, std::uint32_t i) {
  return exe_u8(exe, ROTATION_VEHICLES_ADDR + i % 3);
}

bool id_below_25(std::uint8_t id) { return id < 25; }
bool id_below_19_or_25_to_30(std::uint8_t id) { return id < 19 || (id >= 25 && id <= 30); }

std::uint8_t exe_byte_at(const ExeText& exe, std::uint32_t addr) { return exe_u8(exe, addr); }
// Reads at the cursor and then moves it on by one byte, so repeated calls walk through the table.
std::uint8_t exe_byte_next(const ExeText& exe, std::uint32_t& cursor) {
  return exe_u8(exe, cursor++);
}

items::ItemState item_block_new() { return items::ItemState{}; }

// Makes three hooks for each key path, zero apart from the last four bytes. Bytes 24 and 25 hold a
// phase of 0, 10923 or 21846, low byte first, so the second hook of a path has 0xAB and 0x2A
// there. No key paths give an empty list.
std::vector<std::array<std::uint8_t, 28>> hooks_new(std::size_t key_paths) {
  std::vector<std::array<std::uint8_t, 28>> out(3 * key_paths);
  for (std::size_t k = 0; k < out.size(); ++k) {
    const auto phase = static_cast<std::uint16_t>(10923u * (k % 3));
    out[k][24] = static_cast<std::uint8_t>(phase);
    out[k][25] = static_cast<std::uint8_t>(phase >> 8);
    out[k][26] = 0x00;
    out[k][27] = 0xFF;
  }
  return out;
}

// Draws twice for each turntable, first the angle and then the direction. The start counts on
// exactly these two draws when it steps the seed back, so neither may be skipped or added to.
Spinners spinners_new(std::uint8_t course, std::size_t turntables, std::uint32_t& seed) {
  const std::int16_t speed = (course == 26 || course == 27) ? 15 : 5;
  Spinners s;
  for (std::size_t i = 0; i < turntables; ++i) {
    const std::uint32_t a = ps_rand_draw(seed, false);
    s.angles.push_back(static_cast<std::int16_t>(a / 8));
    const std::uint32_t b = ps_rand_draw(seed, false);
    // The second draw only picks the sign: below 0x4000 the speed is positive, from there up
    // negative. The size is 15 on courses 26 and 27 and 5 elsewhere.
    s.speeds.push_back(static_cast<std::int16_t>(b < 0x4000 ? speed : -speed));
  }
  return s;
}

// Takes only the parameter words from the particle tables. Each spark's life byte starts at 0xFF,
// and the next-spark index at 0.
EffectsBlock fx_slots_init(std::span<const std::uint8_t> exe_file) {
  EffectsBlock fx;
  fx.kind_words = particles_new(exe_file).params;
  for (auto& spark : fx.sparks) spark[SPARK_LIFE_BYTE] = 0xFF;
  fx.spark_index = 0;
  return fx;
}

SpanRecord span_record(const WorldTables& tables, const PulseObject& p) {
  const std::int32_t c = fixed_distance(tables, p[0], p[1]);
  const std::int32_t d = fixed_distance(tables, p[0], p[2]);
  const std::int32_t e = fixed_distance(tables, p[2], p[3]);
  const std::int32_t h = fixed_distance(tables, p[3], p[4]);
  SpanRecord r;
  // Both lengths must reach 25. If one is shorter, g and f both keep their 0, while d and c are
  // still filled in.
  if (e >= 25 && h >= 25) {
    r.g = static_cast<std::int16_t>(fixed_div(wrap_mul(e, 60), 50));
    r.f = static_cast<std::int16_t>(fixed_div(wrap_mul(h, 60), 50));
  }
  r.d = static_cast<std::int16_t>(d);
  r.c = static_cast<std::int16_t>(c);
  r.on = 1;
  return r;
}

// Course flags 5 and 6 decide whether there are slots. With neither the list is empty and the mode
// 2; flag 5 gives mode 1, also when both are set, and flag 6 alone gives mode 0.
EventState event_state_new(std::uint16_t record_flags) {
  EventState e;
  if (!bit(record_flags, 5) && !bit(record_flags, 6)) {
    e.mode = 2;
    return e;
  }
  std::array<std::uint8_t, 36> slot{};
  // Each of the sixteen slots is a copy of this one: zero, with 0xFF in bytes 20 and 21.
  slot[20] = 0xFF;
  slot[21] = 0xFF;
  e.slots.assign(16, slot);
  e.mode = bit(record_flags, 5) ? 1 : 0;
  return e;
}

// Returned by value, so the race works on its own lifts and the course's list stays as loaded.
std::vector<LiftRecord> lifts_copy(const CourseWorld& world) { return world.paths.objects.lifts; }

// Carries the race's lift values and breakables over into the world's terrain and states. The
// start calls it after the race's object lists are filled, since it reads them.
void objects_sync(CourseWorld& world, const RaceContext& race) {
  const std::vector<LiftLink> links = lift_links(world.paths.objects.object_links);
  lifts_sync_states(world.terrain, world.lift_states, links, race.objects.lift_values);
  breakables_resize(world.terrain, world.breakable_states, race.objects.breakables);
}

std::vector<Point3> kart_positions_collect(std::span<const KartState> karts) {
  std::vector<Point3> out;
  out.reserve(karts.size());
  for (const KartState& k : karts) out.push_back(k.pos);
  return out;
}

// The player comes first and the entries follow, so position i in the result is kart i, as in the
// session's kart list.
std::vector<std::uint8_t> kart_characters_collect(const KartState& player,
                                                  std::span<const KartEntry> entries) {
  std::vector<std::uint8_t> out{player.character};
  for (const KartEntry& e : entries) out.push_back(e.character);
  return out;
}

// The pointers are valid only until the kart list grows or is moved. Callers use them at once and
// do not keep them.
std::vector<KartState*> kart_states_collect(std::span<KartState> karts) {
  std::vector<KartState*> out;
  out.reserve(karts.size());
  for (KartState& k : karts) out.push_back(&k);
  return out;
}

}  // namespace gw::sim
