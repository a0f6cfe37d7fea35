// libs/sim/kart.cpp: conversion between the kart record and KartState, and field access by
// record offset.
#include "sim/kart.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <type_traits>

#include "base/fault.hpp"
#include "trace/trace.hpp"

namespace gw::sim {

// Replays store the same records the session converts.
static_assert(RECORD_SIZE == trace::SIDECAR_RECORD_SIZE);
static_assert(sizeof(KartTrail) == 384);

namespace {

constexpr std::uint32_t PART_BASE = 44;
constexpr std::uint32_t PART_STRIDE = 44;
constexpr std::uint32_t STATE_PREFIX_END = 744;  // 744-767: position copy and velocity
constexpr std::uint32_t STATE_PREFIX_LEN = 24;
constexpr std::uint32_t DYNAMIC_AT = 704;

// Little-endian reads and writes on a record already checked to be long enough.
template <class T>
T get_le(std::span<const std::uint8_t> r, std::size_t at) {
  using U = std::make_unsigned_t<T>;
  U v = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) v = static_cast<U>(v | (U{r[at + i]} << (8 * i)));
  return static_cast<T>(v);
}

template <class T>
void put_le(std::span<std::uint8_t> r, std::size_t at, T value) {
  using U = std::make_unsigned_t<T>;
  const U v = static_cast<U>(value);
  for (std::size_t i = 0; i < sizeof(T); ++i) r[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

template <class T, std::size_t N>
void get_run(std::span<const std::uint8_t> r, std::size_t at, std::array<T, N>& out) {
  for (std::size_t i = 0; i < N; ++i) out[i] = get_le<T>(r, at + i * sizeof(T));
}

template <class T, std::size_t N>
void put_run(std::span<std::uint8_t> r, std::size_t at, const std::array<T, N>& in) {
  for (std::size_t i = 0; i < N; ++i) put_le<T>(r, at + i * sizeof(T), in[i]);
}

template <std::size_t N>
void get_block(std::span<const std::uint8_t> r, std::size_t at, std::array<std::uint8_t, N>& out) {
  std::copy_n(r.begin() + static_cast<std::ptrdiff_t>(at), N, out.begin());
}

template <std::size_t N>
void put_block(std::span<std::uint8_t> r, std::size_t at, const std::array<std::uint8_t, N>& in) {
  std::copy_n(in.begin(), N, r.begin() + static_cast<std::ptrdiff_t>(at));
}

void require_record(std::size_t len) {
  if (len < RECORD_SIZE) base::tick_fault("assertion failed: r.len() >= RECORD_SIZE");
}

// Where a record offset lands in a state: a typed field of exactly `width` bytes, or a byte
// run inside one of the opaque blocks.
struct FieldRef {
  void* typed = nullptr;          // points at an integer of `width` bytes
  std::uint8_t* bytes = nullptr;  // points at `width` little-endian bytes
};

template <std::size_t N>
bool in_block(std::array<std::uint8_t, N>& block, std::uint32_t first, std::uint32_t offset,
              std::uint32_t width, FieldRef& out) {
  if (offset < first || std::uint64_t{offset} + width > std::uint64_t{first} + N) return false;
  out.bytes = block.data() + (offset - first);
  return true;
}

template <class T, std::size_t N>
bool in_typed(std::array<T, N>& run, std::uint32_t first, std::uint32_t offset, std::uint32_t width,
              FieldRef& out) {
  if (width != sizeof(T) || offset < first || offset >= first + N * sizeof(T) ||
      (offset - first) % sizeof(T) != 0)
    return false;
  out.typed = &run[(offset - first) / sizeof(T)];
  return true;
}

template <class T>
bool at_typed(T& field, std::uint32_t at, std::uint32_t offset, std::uint32_t width,
              FieldRef& out) {
  if (offset != at || width != sizeof(T)) return false;
  out.typed = &field;
  return true;
}

FieldRef locate(KartState& s, std::uint32_t offset, std::uint32_t width) {
  FieldRef f;
  if (in_typed(s.position, 0, offset, width, f) || in_typed(s.angles, 12, offset, width, f))
    return f;
  if (offset >= PART_BASE && offset < PART_BASE + 6 * PART_STRIDE) {
    const std::uint32_t i = (offset - PART_BASE) / PART_STRIDE;
    const std::uint32_t at = PART_BASE + i * PART_STRIDE;
    KartPart& p = s.parts[i];
    if (at_typed(p.turn, at + 6, offset, width, f) ||
        in_typed(p.radius, at + 10, offset, width, f) ||
        at_typed(p.flags, at + 14, offset, width, f))
      return f;
  }
  if (in_typed(s.outline, 356, offset, width, f) ||
      at_typed(s.parts_in_use, 368, offset, width, f) ||
      at_typed(s.plain_parts, 369, offset, width, f) ||
      in_block(s.vehicle_371, 371, offset, width, f) || at_typed(s.depth, 388, offset, width, f) ||
      in_block(s.bytes_392, 392, offset, width, f) || in_typed(s.matrix, 396, offset, width, f) ||
      in_typed(s.matrix2, 428, offset, width, f) ||
      in_block(s.dynamic, DYNAMIC_AT, offset, width, f) ||
      in_block(s.bytes_1136, 1136, offset, width, f) ||
      in_block(s.bytes_1188, 1188, offset, width, f) ||
      in_block(s.bytes_1205, 1205, offset, width, f) ||
      in_block(s.bytes_1261, 1261, offset, width, f) ||
      in_block(s.bytes_1270, 1270, offset, width, f))
    return f;
  base::tick_fault(fmt::format("kart state has no {}-bit field at record {}", width * 8, offset));
}

template <class U>
U read_field(const KartState& s, std::uint32_t offset) {
  // locate() needs a mutable state only to hand out a writable place; reading changes nothing.
  const FieldRef f = locate(const_cast<KartState&>(s), offset, sizeof(U));
  U v = 0;
  if (f.typed != nullptr) {
    std::memcpy(&v, f.typed, sizeof(U));  // same width; signedness is the caller's choice
    return v;
  }
  return get_le<U>(std::span<const std::uint8_t>(f.bytes, sizeof(U)), 0);
}

template <class U>
void write_field(KartState& s, std::uint32_t offset, U v) {
  const FieldRef f = locate(s, offset, sizeof(U));
  if (f.typed != nullptr) {
    std::memcpy(f.typed, &v, sizeof(U));
    return;
  }
  put_le<U>(std::span<std::uint8_t>(f.bytes, sizeof(U)), 0, v);
}

}  // namespace

KartState kart_from_record(std::span<const std::uint8_t> r) {
  require_record(r.size());
  KartState s;
  get_run(r, 0, s.position);
  get_run(r, 12, s.angles);
  for (std::size_t i = 0; i < s.parts.size(); ++i) {
    const std::size_t at = PART_BASE + i * PART_STRIDE;
    s.parts[i].turn = get_le<std::uint32_t>(r, at + 6);
    s.parts[i].radius = {r[at + 10], r[at + 11]};
    s.parts[i].flags = get_le<std::int16_t>(r, at + 14);
  }
  get_run(r, 356, s.outline);
  s.parts_in_use = r[368];
  s.plain_parts = r[369];
  get_block(r, 371, s.vehicle_371);
  s.depth = get_le<std::int16_t>(r, 388);
  get_block(r, 392, s.bytes_392);
  get_run(r, 396, s.matrix);
  get_run(r, 428, s.matrix2);
  get_block(r, DYNAMIC_AT, s.dynamic);
  get_block(r, 1136, s.bytes_1136);
  get_block(r, 1188, s.bytes_1188);
  get_block(r, 1205, s.bytes_1205);
  get_block(r, 1261, s.bytes_1261);
  get_block(r, 1270, s.bytes_1270);
  kart_clear_frame(s.trail);
  motion_load(s, s.work);
  return s;
}

void kart_to_record(const KartState& s, std::span<std::uint8_t> r) {
  require_record(r.size());
  put_run(r, 0, s.position);
  put_run(r, 12, s.angles);
  for (std::size_t i = 0; i < s.parts.size(); ++i)
    put_le<std::uint32_t>(r, PART_BASE + i * PART_STRIDE + 6, s.parts[i].turn);
  put_run(r, 356, s.outline);
  r[368] = s.parts_in_use;
  r[369] = s.plain_parts;
  put_block(r, 371, s.vehicle_371);
  put_le<std::int16_t>(r, 388, s.depth);
  put_block(r, 392, s.bytes_392);
  put_run(r, 396, s.matrix);
  put_run(r, 428, s.matrix2);
  put_block(r, DYNAMIC_AT, s.dynamic);
  put_block(r, 1136, s.bytes_1136);
  put_block(r, 1188, s.bytes_1188);
  put_block(r, 1205, s.bytes_1205);
  put_block(r, 1261, s.bytes_1261);
  put_block(r, 1270, s.bytes_1270);
}

void kart_clear_frame(KartTrail& trail) { trail.fill(TrailPoint{}); }

void kart_put_pose(KartState& player, std::span<std::uint8_t> player_record,
                   const KartState& pose) {
  player.position = pose.position;
  player.angles = pose.angles;
  const std::size_t at = STATE_PREFIX_END - DYNAMIC_AT;
  std::copy_n(pose.dynamic.begin() + at, STATE_PREFIX_LEN, player.dynamic.begin() + at);
  kart_to_record(player, player_record);
}

std::array<std::uint16_t, 2> ai_record_path_pair(std::span<const std::uint8_t> record) {
  if (record.size() < 1188)
    base::fatal(fmt::format("kart record of {} bytes: the path pair needs 1188", record.size()));
  return {get_le<std::uint16_t>(record, 1184), get_le<std::uint16_t>(record, 1186)};
}

namespace {

// The named fields all lie in the state's byte blocks; motion_load and motion_store run many
// times a tick, so they reach the blocks directly instead of through the general lookup.
// Inlined, so that with the constant offsets of the callers the block choice folds away.
template <std::size_t N>
[[gnu::always_inline]] inline std::uint8_t* block_at(std::array<std::uint8_t, N>& b,
                                                     std::uint32_t first, std::uint32_t offset,
                                                     std::uint32_t width) {
  if (offset < first || offset + width > first + N) return nullptr;
  return b.data() + (offset - first);
}

[[gnu::always_inline]] inline std::uint8_t* fast_bytes(KartState& s, std::uint32_t offset,
                                                       std::uint32_t width) {
  if (std::uint8_t* p = block_at(s.dynamic, DYNAMIC_AT, offset, width)) return p;
  if (std::uint8_t* p = block_at(s.bytes_1136, 1136, offset, width)) return p;
  if (std::uint8_t* p = block_at(s.bytes_1205, 1205, offset, width)) return p;
  if (std::uint8_t* p = block_at(s.bytes_1261, 1261, offset, width)) return p;
  if (std::uint8_t* p = block_at(s.bytes_1270, 1270, offset, width)) return p;
  return block_at(s.bytes_1188, 1188, offset, width);
}

template <class U>
[[gnu::always_inline]] inline U fast_get(const KartState& s, std::uint32_t offset) {
  const std::uint8_t* p = fast_bytes(const_cast<KartState&>(s), offset, sizeof(U));
  if (p == nullptr) return read_field<U>(s, offset);
  if constexpr (std::endian::native == std::endian::little) {
    U v;
    std::memcpy(&v, p, sizeof(U));
    return v;
  } else {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < sizeof(U); ++i) v |= std::uint64_t{p[i]} << (8 * i);
    return static_cast<U>(v);
  }
}

template <class U>
[[gnu::always_inline]] inline void fast_set(KartState& s, std::uint32_t offset, U v) {
  std::uint8_t* p = fast_bytes(s, offset, sizeof(U));
  if (p == nullptr) return write_field<U>(s, offset, v);
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &v, sizeof(U));
  } else {
    const auto w = static_cast<std::uint64_t>(v);
    for (std::size_t i = 0; i < sizeof(U); ++i) p[i] = static_cast<std::uint8_t>(w >> (8 * i));
  }
}

[[gnu::always_inline]] inline std::int32_t f_i32(const KartState& s, std::uint32_t o) {
  return static_cast<std::int32_t>(fast_get<std::uint32_t>(s, o));
}
[[gnu::always_inline]] inline std::uint32_t f_u32(const KartState& s, std::uint32_t o) {
  return fast_get<std::uint32_t>(s, o);
}
[[gnu::always_inline]] inline std::int16_t f_i16(const KartState& s, std::uint32_t o) {
  return static_cast<std::int16_t>(fast_get<std::uint16_t>(s, o));
}
[[gnu::always_inline]] inline std::uint16_t f_u16(const KartState& s, std::uint32_t o) {
  return fast_get<std::uint16_t>(s, o);
}
[[gnu::always_inline]] inline std::uint8_t f_u8(const KartState& s, std::uint32_t o) {
  return fast_get<std::uint8_t>(s, o);
}
[[gnu::always_inline]] inline std::int8_t f_i8(const KartState& s, std::uint32_t o) {
  return static_cast<std::int8_t>(fast_get<std::uint8_t>(s, o));
}
[[gnu::always_inline]] inline void f_set_u32(KartState& s, std::uint32_t o, std::uint32_t v) {
  fast_set(s, o, v);
}
[[gnu::always_inline]] inline void f_set_u16(KartState& s, std::uint32_t o, std::uint16_t v) {
  fast_set(s, o, v);
}
[[gnu::always_inline]] inline void f_set_u8(KartState& s, std::uint32_t o, std::uint8_t v) {
  fast_set(s, o, v);
}

}  // namespace

std::uint8_t kart_u8(const KartState& s, std::uint32_t offset) {
  return fast_get<std::uint8_t>(s, offset);
}
std::int8_t kart_i8(const KartState& s, std::uint32_t offset) {
  return static_cast<std::int8_t>(kart_u8(s, offset));
}
std::uint16_t kart_u16(const KartState& s, std::uint32_t offset) {
  return fast_get<std::uint16_t>(s, offset);
}
std::int16_t kart_i16(const KartState& s, std::uint32_t offset) {
  return static_cast<std::int16_t>(kart_u16(s, offset));
}
std::uint32_t kart_u32(const KartState& s, std::uint32_t offset) {
  return fast_get<std::uint32_t>(s, offset);
}
std::int32_t kart_i32(const KartState& s, std::uint32_t offset) {
  return static_cast<std::int32_t>(kart_u32(s, offset));
}
void kart_set_u8(KartState& s, std::uint32_t offset, std::uint8_t v) { fast_set(s, offset, v); }
void kart_set_u16(KartState& s, std::uint32_t offset, std::uint16_t v) { fast_set(s, offset, v); }
void kart_set_u32(KartState& s, std::uint32_t offset, std::uint32_t v) { fast_set(s, offset, v); }

void motion_load(const KartState& s, KartWork& m) {
  m.pos = s.position;
  m.pitch = static_cast<std::uint16_t>(s.angles[0]);
  m.heading = static_cast<std::uint16_t>(s.angles[1]);
  m.roll = static_cast<std::uint16_t>(s.angles[2]);
  m.carry_valid = s.carry.has_value();
  if (s.carry) {
    m.carry_vel = {s.carry->vel_x, s.carry->vel_z};
    m.carry_frac = {s.carry->rem_x, s.carry->rem_z};
  }
  for (std::uint32_t i = 0; i < 3; ++i) {
    m.prev_pos[i] = f_i32(s, KM_PREV_POS + 4 * i);
    m.vel[i] = f_i32(s, KM_VEL + 4 * i);
    m.impulse[i] = f_i16(s, KM_IMPULSE + 2 * i);
  }
  m.flags = f_u32(s, KM_FLAGS);
  m.local_vel = {f_i32(s, KM_LOCAL_VEL), f_i32(s, KM_LOCAL_VEL + 4)};
  m.water_level = f_i32(s, KM_WATER_LEVEL);
  m.ground_speed = f_i32(s, KM_GROUND_SPEED);
  m.blend = f_i16(s, KM_BLEND);
  m.slide_yaw = f_i16(s, KM_SLIDE_YAW);
  m.spin_rate = f_i16(s, KM_SPIN_RATE);
  m.spin_time = f_u16(s, KM_SPIN_TIME);
  m.special_meter = f_u16(s, KM_SPECIAL_METER);
  m.warp_time = f_u8(s, KM_WARP_TIME);
  m.water_depth = f_u8(s, KM_WATER_DEPTH);
  m.special_state = f_u8(s, KM_SPECIAL_STATE);
  m.index = static_cast<std::int8_t>(f_u8(s, KM_INDEX));
  m.finish_fx = f_u8(s, KM_FINISH_FX);
  m.ground_contact = f_u8(s, KM_GROUND_CONTACT);
  m.warp = f_u8(s, KM_WARP);
  m.hook = f_u8(s, KM_HOOK);
  m.hook_released = f_u8(s, KM_HOOK_RELEASED);
  m.item_effect = f_u8(s, KM_ITEM_EFFECT);
  m.surface = f_i8(s, KM_SURFACE);
  m.mood = f_u16(s, KM_MOOD);
  m.mood_timer = f_u16(s, KM_MOOD_TIMER);
  m.character = f_u8(s, KM_CHARACTER);
  for (std::uint32_t i = 0; i < 3; ++i) {
    m.look_point[i] = f_i32(s, KM_LOOK_POINT + 4 * i);
    m.look_origin[i] = f_i32(s, KM_LOOK_ORIGIN + 4 * i);
  }
  m.look_dist = f_i32(s, KM_LOOK_DIST);
  m.anchor_x = f_i32(s, KM_ANCHOR_X);
  m.floor_level = f_i32(s, KM_FLOOR_LEVEL);
  m.anchor_z = f_i32(s, KM_ANCHOR_Z);
  m.damage = f_i16(s, KM_DAMAGE);
  for (std::uint32_t i = 0; i < 2; ++i) m.sway_show[i] = f_i16(s, KM_SWAY_SHOW + 2 * i);
  for (std::uint32_t i = 0; i < 5; ++i) m.tilt_show[i] = f_i16(s, KM_TILT_SHOW + 2 * i);
  m.squash = f_i16(s, KM_SQUASH);
  m.biggest_hit = f_i16(s, KM_BIGGEST_HIT);
  m.wheel_angle = f_i16(s, KM_WHEEL_ANGLE);
  m.aim_heading = f_u16(s, KM_AIM_HEADING);
  m.path_section = f_i16(s, KM_PATH_SECTION);
  m.path_node = f_u16(s, KM_PATH_NODE);
  m.rumble_strength = f_u8(s, KM_RUMBLE_STRENGTH);
  m.place = f_u8(s, KM_PLACE);
  m.laps = f_u8(s, KM_LAPS);
  m.finished = f_u8(s, KM_FINISHED);
  m.rival = f_i8(s, KM_RIVAL);
  m.ai_path_mode = f_u8(s, KM_AI_PATH_MODE);
  m.rumble_left = f_u8(s, KM_RUMBLE_LEFT);
  m.rumble_length = f_u8(s, KM_RUMBLE_LENGTH);
  m.idle_pose = f_u8(s, KM_IDLE_POSE);
  m.look_mode = f_u8(s, KM_LOOK_MODE);
}

void motion_store(const KartWork& m, KartState& s) {
  s.position = m.pos;
  s.angles = {static_cast<std::int16_t>(m.pitch), static_cast<std::int16_t>(m.heading),
              static_cast<std::int16_t>(m.roll)};
  if (m.carry_valid)
    s.carry = KartCarry{m.carry_vel[0], m.carry_vel[1], m.carry_frac[0], m.carry_frac[1]};
  else
    s.carry.reset();
  const auto u32 = [](std::int32_t v) { return static_cast<std::uint32_t>(v); };
  const auto u16 = [](std::int32_t v) {
    return static_cast<std::uint16_t>(static_cast<std::uint32_t>(v));
  };
  for (std::uint32_t i = 0; i < 3; ++i) {
    f_set_u32(s, KM_PREV_POS + 4 * i, u32(m.prev_pos[i]));
    f_set_u32(s, KM_VEL + 4 * i, u32(m.vel[i]));
    f_set_u16(s, KM_IMPULSE + 2 * i, u16(m.impulse[i]));
  }
  f_set_u32(s, KM_FLAGS, m.flags);
  f_set_u32(s, KM_LOCAL_VEL, u32(m.local_vel[0]));
  f_set_u32(s, KM_LOCAL_VEL + 4, u32(m.local_vel[1]));
  f_set_u32(s, KM_WATER_LEVEL, u32(m.water_level));
  f_set_u32(s, KM_GROUND_SPEED, u32(m.ground_speed));
  f_set_u16(s, KM_BLEND, u16(m.blend));
  f_set_u16(s, KM_SLIDE_YAW, u16(m.slide_yaw));
  f_set_u16(s, KM_SPIN_RATE, u16(m.spin_rate));
  f_set_u16(s, KM_SPIN_TIME, m.spin_time);
  f_set_u16(s, KM_SPECIAL_METER, m.special_meter);
  f_set_u8(s, KM_WARP_TIME, m.warp_time);
  f_set_u8(s, KM_WATER_DEPTH, m.water_depth);
  f_set_u8(s, KM_SPECIAL_STATE, m.special_state);
  f_set_u8(s, KM_INDEX, static_cast<std::uint8_t>(m.index));
  f_set_u8(s, KM_FINISH_FX, m.finish_fx);
  f_set_u8(s, KM_GROUND_CONTACT, m.ground_contact);
  f_set_u8(s, KM_WARP, m.warp);
  f_set_u8(s, KM_HOOK, m.hook);
  f_set_u8(s, KM_HOOK_RELEASED, m.hook_released);
  f_set_u8(s, KM_ITEM_EFFECT, m.item_effect);
  f_set_u8(s, KM_SURFACE, static_cast<std::uint8_t>(m.surface));
  f_set_u16(s, KM_MOOD, m.mood);
  f_set_u16(s, KM_MOOD_TIMER, m.mood_timer);
  f_set_u8(s, KM_CHARACTER, m.character);
  for (std::uint32_t i = 0; i < 3; ++i) {
    f_set_u32(s, KM_LOOK_POINT + 4 * i, u32(m.look_point[i]));
    f_set_u32(s, KM_LOOK_ORIGIN + 4 * i, u32(m.look_origin[i]));
  }
  f_set_u32(s, KM_LOOK_DIST, u32(m.look_dist));
  f_set_u32(s, KM_ANCHOR_X, u32(m.anchor_x));
  f_set_u32(s, KM_FLOOR_LEVEL, u32(m.floor_level));
  f_set_u32(s, KM_ANCHOR_Z, u32(m.anchor_z));
  f_set_u16(s, KM_DAMAGE, u16(m.damage));
  for (std::uint32_t i = 0; i < 2; ++i) f_set_u16(s, KM_SWAY_SHOW + 2 * i, u16(m.sway_show[i]));
  for (std::uint32_t i = 0; i < 5; ++i) f_set_u16(s, KM_TILT_SHOW + 2 * i, u16(m.tilt_show[i]));
  f_set_u16(s, KM_SQUASH, u16(m.squash));
  f_set_u16(s, KM_BIGGEST_HIT, u16(m.biggest_hit));
  f_set_u16(s, KM_WHEEL_ANGLE, u16(m.wheel_angle));
  f_set_u16(s, KM_AIM_HEADING, m.aim_heading);
  f_set_u16(s, KM_PATH_SECTION, u16(m.path_section));
  f_set_u16(s, KM_PATH_NODE, m.path_node);
  f_set_u8(s, KM_RUMBLE_STRENGTH, m.rumble_strength);
  f_set_u8(s, KM_PLACE, m.place);
  f_set_u8(s, KM_LAPS, m.laps);
  f_set_u8(s, KM_FINISHED, m.finished);
  f_set_u8(s, KM_RIVAL, static_cast<std::uint8_t>(m.rival));
  f_set_u8(s, KM_AI_PATH_MODE, m.ai_path_mode);
  f_set_u8(s, KM_RUMBLE_LEFT, m.rumble_left);
  f_set_u8(s, KM_RUMBLE_LENGTH, m.rumble_length);
  f_set_u8(s, KM_IDLE_POSE, m.idle_pose);
  f_set_u8(s, KM_LOOK_MODE, m.look_mode);
}

void motion_load_all(std::span<KartState> karts) {
  for (KartState& k : karts) motion_load(k, k.work);
}

void motion_store_all(std::span<KartState> karts) {
  for (KartState& k : karts) motion_store(k.work, k);
}

}  // namespace gw::sim
