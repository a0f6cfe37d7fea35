// libs/sim/session.hpp: the records every simulation module shares: the set-up a session is
// started from, the running session, and its race context with the per-course object state.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "sim/camera.hpp"
#include "sim/chicken.hpp"
#include "sim/collide.hpp"
#include "sim/course.hpp"
#include "sim/grid.hpp"
#include "sim/items/items.hpp"
#include "sim/kart.hpp"
#include "sim/lifts.hpp"
#include "sim/particles.hpp"
#include "sim/stunt.hpp"
#include "sim/tables.hpp"
#include "sim/update.hpp"
#include "sim/water.hpp"
#include "sim/weather.hpp"
#include "sim/world.hpp"

namespace gw::sim {

inline constexpr std::uint32_t SETUP_SEED = 0x832B2260;
inline constexpr std::uint32_t SETUP_TABLE_CURSOR = 0x8001FC4E;
inline constexpr std::uint8_t NO_RECORD_SLOT = 255;
inline constexpr std::uint8_t OWN_VEHICLE = 255;

/// What the front end asks of a session (`course_setup_for_row` fills the defaults).
struct SessionSetup {
  std::optional<std::uint32_t> record_base;   // replaces the world's model_base
  std::optional<std::uint32_t> startup_seed;  // working seed of the start-up draws
  std::uint32_t start_slot = 5;
  std::uint32_t course_word = 0;
  std::uint32_t record_lap = 0;
  std::uint32_t seed = SETUP_SEED;
  std::uint32_t table_cursor = SETUP_TABLE_CURSOR;
  std::uint32_t record_wins = 0xFF;
  std::uint16_t laps = 3;
  std::uint16_t race_flags = 0;
  std::uint16_t item_word = 0;
  std::uint8_t pad_layout_1 = 0;
  std::uint8_t use_roster = 0;
  std::array<std::array<std::uint8_t, 2>, 5> roster{};  // (character, vehicle)
  std::uint8_t draw_slot_with_roster = 0;
  std::uint8_t items_on = 1;
  std::uint8_t time_trial = 0;
  std::uint8_t arena_rules = 0;
  std::uint8_t two_player_field = 0;
  std::uint8_t pad_layout_2 = 0;
  std::uint8_t quiet_ten_laps = 0;
  std::uint8_t scene_single = 0;
  std::uint8_t course = 0;
  std::uint8_t character = 0;
  std::uint8_t vehicle = 0;
  std::uint8_t world = NO_SLOT;
  std::uint8_t opponents = 0;
  std::uint8_t ai_skill = 8;
  std::uint8_t watch_start = 1;
  std::uint8_t logic_hz = 30;
  std::uint8_t record_slot = NO_RECORD_SLOT;
  std::uint8_t rival_vehicle = 6;
  std::uint8_t pair_index = 0;
  std::uint8_t rotation = 0;
  std::uint8_t players = 1;
  std::uint8_t character_2 = 1;
  std::uint8_t vehicle_2 = OWN_VEHICLE;
  // Carried into session_options untouched; session start does not read them.
  std::uint16_t carried_word = 0;
  std::uint8_t carried_byte = 0;
  bool operator==(const SessionSetup&) const = default;
};

/// The set-up of a race on the row's course with the row's defaults.
SessionSetup course_setup_for_row(const CourseRow& row);

/// One sound request: kind 0 {0, sound, pitch, left, right, 0}; kind 1 {1, voice, sound, pitch,
/// volume, 0}.
using SoundRequest = std::array<std::uint16_t, 6>;

/// The requests of one tick and the tick's VBlank count.
struct SoundTick {
  std::vector<SoundRequest> requests;
  std::uint32_t vblanks = 2;
  bool operator==(const SoundTick&) const = default;
};

/// The sound requests of the last ticks, oldest first, in tick groups. A group that is cleared
/// or dropped keeps its memory for the ticks to come, so a running race does not go to the heap
/// for its sounds; only the groups in use count (copies, comparisons, iteration).
class SoundQueue {
 public:
  using iterator = std::vector<SoundTick>::iterator;
  using const_iterator = std::vector<SoundTick>::const_iterator;

  SoundQueue() = default;
  SoundQueue(const SoundQueue& other) { *this = other; }
  SoundQueue(SoundQueue&& other) noexcept
      : groups_(std::move(other.groups_)), count_(std::exchange(other.count_, 0)) {}
  SoundQueue& operator=(const SoundQueue& other) {
    if (this == &other) return *this;
    count_ = 0;
    for (const SoundTick& t : other) push_back(t);
    return *this;
  }
  SoundQueue& operator=(SoundQueue&& other) noexcept {
    groups_ = std::move(other.groups_);
    count_ = std::exchange(other.count_, 0);
    return *this;
  }
  bool operator==(const SoundQueue& other) const {
    return std::equal(begin(), end(), other.begin(), other.end());
  }

  bool empty() const { return count_ == 0; }
  std::size_t size() const { return count_; }
  iterator begin() { return groups_.begin(); }
  iterator end() { return groups_.begin() + static_cast<std::ptrdiff_t>(count_); }
  const_iterator begin() const { return groups_.begin(); }
  const_iterator end() const { return groups_.begin() + static_cast<std::ptrdiff_t>(count_); }
  SoundTick& operator[](std::size_t i) { return groups_[i]; }
  const SoundTick& operator[](std::size_t i) const { return groups_[i]; }
  const SoundTick& at(std::size_t i) const {
    if (i >= count_) throw std::out_of_range("sound queue index");
    return groups_[i];
  }
  SoundTick& front() { return groups_.front(); }
  const SoundTick& front() const { return groups_.front(); }
  SoundTick& back() { return groups_[count_ - 1]; }
  const SoundTick& back() const { return groups_[count_ - 1]; }

  /// Opens a new, empty group at the end.
  SoundTick& open(std::uint32_t vblanks) {
    if (count_ == groups_.size()) groups_.emplace_back();
    SoundTick& t = groups_[count_++];
    t.requests.clear();
    t.vblanks = vblanks;
    return t;
  }
  void push_back(const SoundTick& t) {
    SoundTick& g = open(t.vblanks);
    g.requests.assign(t.requests.begin(), t.requests.end());
  }
  void assign(std::size_t n, const SoundTick& t) {
    count_ = 0;
    for (std::size_t i = 0; i < n; ++i) push_back(t);
  }
  /// Drops the oldest group; its memory moves to the end for reuse.
  void pop_front() {
    if (count_ == 0) return;
    std::rotate(groups_.begin(), groups_.begin() + 1, end());
    --count_;
  }
  void clear() { count_ = 0; }

 private:
  std::vector<SoundTick> groups_;
  std::size_t count_ = 0;
};

/// An announcement for the front end: character << 8 and the kind (2 out or finished, 3 won).
struct Announcement {
  std::uint16_t value = 0;
  std::uint8_t kind = 0;
  bool operator==(const Announcement&) const = default;
};

/// One span object of the course (one per pulse object).
struct SpanRecord {
  std::int16_t g = 0;
  std::int16_t f = 0;
  std::int16_t d = 0;
  std::int16_t c = 0;
  std::uint8_t on = 1;
  bool operator==(const SpanRecord&) const = default;
};

/// The course event slots: sixteen 36-byte slots and a mode byte (2: no slots in use).
struct EventState {
  std::vector<std::array<std::uint8_t, 36>> slots;
  std::uint8_t mode = 2;
  bool operator==(const EventState&) const = default;
};

/// A request to bring a course object into play: its object reference and the breakable
/// record's byte (queued when a breakable with an object breaks).
struct SpawnRequest {
  std::int16_t object = -1;
  std::uint8_t byte = 0;
  bool operator==(const SpawnRequest&) const = default;
};

/// The per-course object state of a race.
struct ObjectState {
  std::vector<SpanRecord> span_list;
  std::vector<std::int16_t> spinner_angles;
  std::vector<std::int16_t> spinner_speeds;
  std::vector<std::array<std::uint8_t, 28>> hooks;
  std::vector<LiftRecord> lifts;
  std::vector<std::uint32_t> lift_values;
  std::vector<std::uint8_t> breakables;
  std::vector<std::uint16_t> spare;
  std::vector<ObjectStateRecord> course_objects;
  std::vector<SpawnRequest> spawn_requests;
  EventState event_state;
  bool operator==(const ObjectState&) const = default;
};

/// A request to the announcer: flag, then three bytes.
struct AnnouncerRequest {
  std::uint8_t flag = 0;
  std::array<std::uint8_t, 3> bytes{};
  bool operator==(const AnnouncerRequest&) const = default;
};

/// The chicken's 32-byte block that the camera reads; the chicken actor works on `Chicken`.
struct ChickenBlock {
  Point3 aim_point{};  // what the camera watches for watch target 0x7F
  std::int32_t word_a = 0;
  std::int32_t word_b = 0;
  std::uint16_t half = 0;
  std::uint8_t catch_target = 10;  // chicken catches that win: 5 on the stunt course type
  std::uint8_t byte = 0;
  bool operator==(const ChickenBlock&) const = default;
};

struct RaceContext {
  SoundQueue sound_queue;
  std::vector<Announcement> announcements;
  std::array<Point3, 2> listeners{};
  std::array<std::uint8_t, 8> voice_timers{};
  items::ItemState item_block;
  items::ChallengeState challenge;
  ObjectState objects;
  std::array<std::array<std::uint8_t, 2>, 8> racer_done{};  // done flag, laps
  std::int32_t steer_rate_out = 0;
  std::int32_t lateral_out = 0;
  std::optional<EffectsBlock> fx_state;
  AnnouncerRequest announcer_request;
  std::uint32_t record_wins = 0;
  std::uint32_t kind_word = 0;
  std::uint16_t item_word = 0;
  std::int16_t extra_karts = 0;
  std::uint8_t record_slot = NO_RECORD_SLOT;
  std::uint8_t finish_marks = 0;
  std::int8_t watched_entry = -1;
  std::uint8_t spare_byte = 0;
  std::uint8_t two_player_field = 0;
  ChickenBlock chicken;
  Chicken chicken_actor;   // the chicken actor's working record
  CatchEvent catch_event;  // the challenge's catch record (character 255: none)
  FinishBoard finish;      // the finishing places and times
  Weather weather = weather_new();
  std::uint32_t vblanks = 2;
  std::int32_t race_clock = 0;
  std::int32_t countdown = 0;
  std::int32_t start_window = 0;
  std::uint32_t course = 0;
  std::uint32_t frame_counter = 0;
  std::uint32_t rand_cursor = SETUP_TABLE_CURSOR;
  std::int32_t race_best_lap = 0;
  std::int32_t record_lap = 0;
  std::uint32_t vblank_total = 0;
  std::int32_t spare_word = -1;
  std::array<std::uint16_t, 8> ai_pad_cache{};
  std::uint8_t tick_phase = 0;
  std::uint8_t hz60 = 0;
  std::uint16_t race_kind = 0;
  std::uint16_t course_flags = 0;
  std::uint16_t time_limit_on = 0;
  std::uint16_t game_type = 0;
  std::uint16_t players = 1;
  std::uint16_t laps = 3;
  std::array<std::uint8_t, 2> pad_layout{};
  std::uint16_t racers = 0;
  std::uint8_t arena_or_score = 0;
  std::uint8_t no_announce = 0;
  std::uint8_t no_catchup = 0;
  std::uint8_t denial = 0;
  std::uint8_t next_place = 1;
  std::uint8_t record_lap_kart = 0;
  std::uint8_t ai_skill = 0;
  std::uint8_t ai_skill_cap = 0;
  std::uint8_t best_start = 0;
  std::uint8_t view_byte = 0;  // above 6, settled snowflakes keep their look
  std::uint8_t item_flag = 0;
  // The character specials' race fields that no set-up step writes: the byte that switches
  // marking off and kind 8's pair (g, h) per kart (the vehicle and rider parts its victim
  // shows, counted down over the effect).
  std::uint8_t marking_off = 0;
  std::array<std::array<std::int16_t, 2>, 8> kart_pairs{};
  // The character switch the race logic asks the front end for: a flag and the character to
  // switch to (negative: none). No tick step writes them yet.
  std::uint16_t switch_flag = 0;
  std::int8_t switch_character = -1;
  std::array<std::uint16_t, 4> bob_angles{};  // 12-bit angles, set each tick from the camera yaw
  // The challenge-object cycle's index; it runs over the challenge tokens (`item_block`'s token
  // count). The kart update reads index and count as the scripted-path cursor pair.
  std::int8_t cycle_index = 0;
  bool operator==(const RaceContext&) const = default;
};

/// The race context's members that come straight from the set-up (VBlanks per tick, the rate
/// flag, course, cursor, record lap and wins, item word, pad layouts, AI skill and cap, course
/// flags, players, laps, the two-player field, no_catchup); the rest are set by session start.
RaceContext race_context_from_setup(const SessionSetup& setup);

/// At 60 ticks a second, the second tick of each VBlank pair: the steps the game runs once per
/// pair skip it.
inline bool second_half_step(const RaceContext& race) {
  return race.hz60 == 1 && race.tick_phase == 1;
}

/// The race's effects block, none before the effects are set up.
inline EffectsBlock* race_effects(RaceContext& race) {
  return race.fx_state ? &*race.fx_state : nullptr;
}

/// VBlanks per tick: 1 at 60 ticks a second, else 2.
constexpr std::uint32_t session_tick_vblanks(std::uint8_t logic_hz) {
  return logic_hz == 60 ? 1u : 2u;
}

/// The start value of `kart_round`: `watch_start`, reduced modulo the kart count when it is not
/// below it (0 karts give 0).
constexpr std::uint64_t session_kart_round(std::uint8_t watch_start, std::uint64_t kart_count) {
  if (kart_count == 0) return 0;
  return watch_start < kart_count ? watch_start : watch_start % kart_count;
}

/// A camera's working record; the camera actors own everything beyond the fields the session
/// reads.
struct CameraView {
  Point3 cam_pos{};
  Point3 cam_aim{};
  std::int32_t view_word = 0;
  std::uint16_t view_half = 0;
  std::uint16_t cam_yaw = 0;
  RaceCamera race_camera;  // the game's camera record and its working fields (sim/camera.hpp)
  bool operator==(const CameraView&) const = default;

  /// Whether the karts may look at this camera: -1 (no look point) while the camera idles; the
  /// trackside and attract sequences set it. The camera's sub-state word (record 0x66), which
  /// the start record sets to -1.
  std::int16_t cam_follow() const { return race_camera.sub_state; }
  /// Nonzero on a step whose view jumped (new mode or new place): the cue step then runs twice.
  /// The camera's cut flag (record 0x6E).
  std::uint8_t double_step() const { return race_camera.cut; }
};

/// The camera director's block of the session.
struct DirectorBlock {
  std::optional<Point3> scene_camera_point;
  std::uint8_t director_state = 2;
  std::uint32_t tick_vblanks = 2;
  std::uint32_t word_a = 0;
  std::uint32_t course_word = 0;
  std::uint64_t long_a = 0;
  std::uint32_t word_b = 0;
  std::int16_t director_window = 300;
  std::int16_t director_laps = 3;
  std::uint32_t word_c = 0x10000;
  std::int16_t kart_count = 0;
  std::uint8_t lists_match = 0;
  std::uint8_t byte_a = 0;
  std::uint8_t no_announce = 0;
  std::uint8_t world = 0;
  std::uint8_t byte_b = 0;
  bool operator==(const DirectorBlock&) const = default;
};

/// What the last player-1 director call of the tick knew of the race beyond the kart, kept so
/// that the camera can move on its own while the race stands still.
struct CameraContext {
  std::int32_t event = 0;
  std::uint8_t ev_flag = 0;
  std::int32_t ev_y = 0;
  std::int32_t ev_z = 0;
  std::int32_t ev_depth = 0;
  std::int8_t ev_row = 0;
  std::int8_t ev_col = 0;
  std::uint8_t ev_lane = 0;
  Point3 fixed_eye{};
  std::int16_t start_threshold = 0;
  std::int16_t laps = 0;
  std::int16_t challenge = 0;
  std::uint8_t alt_view = 0;
  std::uint8_t challenge_event = 0;
  std::uint8_t attract = 0;
  std::int8_t overhead = 0;
  bool operator==(const CameraContext&) const = default;
};

struct CameraModeOverride {
  std::uint8_t flag = 0;
  std::uint16_t mode = 0;
  std::uint8_t byte = 0;
  bool operator==(const CameraModeOverride&) const = default;
};

struct ForcedPlace {
  std::uint8_t flag = 0;
  std::uint8_t place = 0;
  bool operator==(const ForcedPlace&) const = default;
};

/// What a tick may change, saved before it runs so that a failed tick can be undone.
struct TickUndo {
  std::vector<KartState> karts;
  RaceContext race;
  WaterState cam_wobble;
  CameraView camera1;
  std::uint32_t rand_seed = 0;
  std::vector<KartEntry> kart_entries;
  std::uint8_t flow_flag = 0;
  std::uint64_t kart_round = 0;
  std::uint8_t first_tick = 0;
  std::optional<CameraView> camera2;
  CameraContext camera_context;
  std::uint8_t start_stage = 2;
  std::optional<std::uint32_t> vblank_override;
};

/// Working memory kept between ticks so that a running race does not go to the heap. It is no
/// part of the session's state: a copy of a session starts with its own, empty.
template <class T>
struct TickScratch {
  T value;
  TickScratch() = default;
  TickScratch(const TickScratch&) {}
  TickScratch& operator=(const TickScratch&) { return *this; }
};

struct TickBuffers;  // the tick's reusable lists (tick_helpers.hpp)

/// Words of the save's flag sets that a session carries: 25 sets of two.
inline constexpr std::size_t SAVE_FLAG_SET_WORDS = 50;

/// One running simulation. `karts` holds every kart in kart order, the first player's first;
/// kart 1 + i was made from `kart_entries[i]`.
struct SimSession {
  CourseWorld world;
  std::vector<KartState> karts = std::vector<KartState>(1);
  RaceContext race;
  TrigTables camera_tables;
  std::vector<KartEntry> kart_entries;
  std::vector<GridQuad> grid_quads;
  DirectorBlock director;
  std::optional<std::uint32_t> leader_override;
  std::optional<std::uint32_t> cursor_reset;
  std::optional<std::uint32_t> cursor_advance;
  std::optional<std::uint32_t> vblank_override;
  std::optional<CameraView> camera2;
  std::uint64_t ticks = 0;
  std::uint64_t kart_round = 0;
  std::optional<CourseGridLevels> grid_levels;
  SessionSetup session_options;
  WaterState cam_wobble;  // the camera oscillator (the game's water record)
  CameraView camera1;
  CameraContext camera_context;
  std::uint32_t rand_seed = 0;
  CameraModeOverride camera_mode_override;
  ForcedPlace forced_place;
  std::uint8_t start_stage = 2;  // 2: no start step pending
  std::uint8_t start_flow = 0;
  std::array<std::uint8_t, 2> rumble_out{};
  std::uint16_t pad2 = 0;
  std::uint8_t autopilot = 0;
  std::uint8_t first_tick = 1;
  std::uint8_t rand_hold = 0;
  std::uint8_t flow_flag = 0;
  // The session's copy of the save's flag sets (two words a set), which the race adds to and
  // the race result carries back into the save.
  std::array<std::uint32_t, SAVE_FLAG_SET_WORDS> save_flag_sets{};

  TickScratch<TickUndo> undo;
  TickScratch<std::shared_ptr<TickBuffers>> buffers;  // made by the first tick that needs them

  KartState& player() { return karts.front(); }
  const KartState& player() const { return karts.front(); }
};

}  // namespace gw::sim
