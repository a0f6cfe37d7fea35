// libs/sim/items/weapons.cpp: projectile launch, flight, contacts and explosions, every random
// choice taken from the executable's byte stream in a fixed order.
#include "sim/items/weapons.hpp"

#include <algorithm>
#include <optional>

#include "assets/ter.hpp"
#include "base/fault.hpp"
#include "sim/breakables.hpp"
#include "sim/fixed.hpp"
#include "sim/ground.hpp"
#include "sim/items/character_moves.hpp"
#include "sim/kart_access.hpp"
#include "sim/particles.hpp"
#include "sim/race.hpp"

namespace gw::sim::items {
namespace {

using Vec3 = std::array<std::int32_t, 3>;

// Kart record offsets.
constexpr std::uint32_t K_FLOOR_FACE = 736, K_VEL = 756, K_BASE_Y = 808, K_REF_X = 816,
                        K_REF_Y = 824, K_REF_Z = 832;
// The impulse is three consecutive 16-bit values, so the components sit at 1118, 1120 and 1122.
// The velocity at K_VEL is likewise three consecutive 32-bit values, stepped by 4.
constexpr std::uint32_t K_BATTLE_A = 1084, K_BATTLE_B = 1086, K_BATTLE_C = 1088, K_SHOWN = 1092,
                        K_IMPULSE = 1118;
constexpr std::uint32_t K_SPIN_DIR = 1154, K_SPIN_STEP = 1156, K_PATH_ANGLE = 1164, K_AIM = 1166,
                        K_RACE_A = 1170, K_RACE_B = 1172;
constexpr std::uint32_t K_LIVES = 1196, K_SHOW_TIMER = 1200, K_GUARD_BYTE = 1203, K_NO_SCORE = 1223,
                        K_SPECIAL = 1238, K_CUES = 1245, K_GUARD_A = 1254, K_GUARD_B = 1255,
                        K_KNOCKOUTS = 1275, K_SHOW_KIND = 1276;

// Reach along each axis separately, so the contact volume is a cube around the kart's reference
// point, not a sphere.
constexpr std::int32_t HIT_REACH = 16384;

using kart_access::set16, kart_access::set32, kart_access::or8, kart_access::add16;

// Without a value the number already at K_SHOWN stays. score_hit relies on this when it follows
// kind 10 with kind 16: the 100 just stored remains in place.
void weapon_announce(KartState& k, std::uint8_t kind, std::optional<std::int32_t> value) {
  if (value) set16(k, K_SHOWN, *value);
  kart_set_u8(k, K_SHOW_KIND, kind);
  kart_set_u8(k, K_SHOW_TIMER, 0);
}

// A slot by index; an index past the four slots is the index fault of the tick.
ItemSlot& slot_at(ItemState& items, std::size_t index) {
  (void)table_at(std::span<const ItemSlot>(items.slots), index);
  // The const lookup above has already faulted on a bad index, so this plain access stays inside
  // the array.
  return items.slots[index];
}

// All callers share one cursor in the race context, so the number and order of draws is part of
// the result. Adding, dropping or reordering one call shifts the byte that later draws receive.
std::uint8_t next_byte(RaceContext& race, const CourseWorld& world) {
  return race_table_next_byte(race, world.exe);
}

void sound(RaceContext& race, const CourseWorld& world, std::uint16_t id, std::uint16_t volume,
           const Vec3& at) {
  race_positional_sound(race, world.tables, id, WEAPON_PITCH, volume, at, -1);
}

// Null comes back both for an index past the list and for an empty entry, so callers test the
// result before using it.
KartState* kart_at(std::span<KartState* const> karts, std::size_t index) {
  return index < karts.size() ? karts[index] : nullptr;
}

// The owner kart of a slot, none when its index lies outside the list.
KartState* owner_of(std::span<KartState* const> karts, const ItemSlot& slot) {
  return kart_at(karts, slot.owner);
}

// The point number is relative to the segment's first point. The shift by 5 turns path units into
// world units, so a path x of 100 becomes 3200. The middle element is a filler, and callers read
// just x and z.
Vec3 path_xz_target(const assets::Terrain& ter, std::int16_t segment, std::int16_t point) {
  const auto& seg = table_at(ter.path_segments, segment);
  const auto& p = table_at(ter.path_points, wrap_add(seg.first_point, point));
  return {shl(p.x, 5), 0, shl(p.z, 5)};
}

// The hit spin of the race services, on the fields of a kart state.
void spin_setup(KartState& k, RaceContext& race, const ExeText& exe) {
  // The service works on a KartState's named fields, while this kart keeps them at record offsets.
  // They are copied into a temporary, and just the spin rate and time are copied back; whatever
  // else the call changes in the temporary is dropped.
  KartState rk;
  rk.spin_rate = kart_i16(k, K_SPIN_DIR);
  rk.spin_time = kart_u16(k, K_SPIN_STEP);
  rk.index = kart_i8(k, AI_KART_NUMBER);
  rk.mood = kart_u16(k, AI_FLAGS);
  rk.aim_heading = kart_u16(k, K_AIM);
  rk.heading = static_cast<std::uint16_t>(k.heading);
  kart_spin_setup(rk, race, exe, 1);
  set16(k, K_SPIN_DIR, rk.spin_rate);
  set16(k, K_SPIN_STEP, rk.spin_time);
}

// The group's walls form a half-open range: with first_wall 10 and wall_count 4, walls 10 to 13
// match. The sum is taken in 64 bits so that it cannot wrap. No match means the wall belongs to no
// group, which strike_group treats as nothing broken.
std::optional<std::uint32_t> group_of_wall(const assets::Terrain& ter, std::uint32_t wall) {
  for (std::uint32_t g = 0; g < ter.groups.size(); ++g) {
    const auto& grp = ter.groups[g];
    if (wall >= grp.first_wall &&
        std::int64_t{wall} < std::int64_t{grp.first_wall} + grp.wall_count)
      return g;
  }
  return std::nullopt;
}

// Same search as group_of_wall, over the face range of each group.
std::optional<std::uint32_t> group_of_face(const assets::Terrain& ter, std::uint32_t face) {
  for (std::uint32_t g = 0; g < ter.groups.size(); ++g) {
    const auto& grp = ter.groups[g];
    if (face >= grp.first_face &&
        std::int64_t{face} < std::int64_t{grp.first_face} + grp.face_count)
      return g;
  }
  return std::nullopt;
}

// The motion offsets and wall bounce of a projectile by its flags.
struct Shape {
  // Offsets from the slot's position to its upper and lower edge. Y grows downwards, hence the
  // negative top; a bottom of 0 rests the position itself on the floor.
  std::int16_t top = -4096;
  std::int16_t bottom = 4096;
  std::uint8_t bounce = 16;
};

// The hop flag is tested first, so it decides the shape even when a trail or chirp flag is set as
// well.
Shape shape_of(std::uint16_t flags) {
  if ((flags & ITEM_HOPS) != 0) return {-8192, 0, 8};
  if ((flags & (ITEM_TRAIL | ITEM_CHIRP)) != 0) return {-8192, 8192, 8};
  return {};
}

// Takes a quarter of the excess off instead of clamping, so a fast projectile slows over several
// steps. With limit 4096, 5000 becomes 4774 and -5000 becomes -4774. The 3 added on the positive
// side makes the downward-rounding shift treat both signs alike; an excess below 4 is left as it
// is.
std::int32_t soft_limit(std::int32_t v, std::int32_t limit) {
  if (v > limit) return wrap_add(v, asr(wrap_sub(limit + 3, v), 2));
  if (v < -limit) return wrap_add(v, asr(wrap_sub(wrap_neg(v), limit), 2));
  return v;
}

void spawn_burst(RaceContext& race, const CourseWorld& world, const ItemSlot& slot,
                 const Vec3& vel) {
  // One byte is drawn for each burst. Times 16 it gives a start angle from 0 to 4080, within a
  // turn of 4096.
  const std::uint8_t r = next_byte(race, world);
  ParticleSpawn p;
  p.pos = slot.position;
  p.vel = vel;
  p.fall = 0;
  p.angle = 16 * std::int32_t{r};
  p.spin = slot.spin_rate;
  p.kind = 17;
  p.colour = {128, 128, 128};
  p.width = 384;
  p.height = 384;
  p.life = 32;
  particles_spawn(race_effects(race), p);
}

// A terrain group struck by the projectile: true when it broke (the slot is then over).
bool strike_group(std::optional<std::uint32_t> group, ItemSlot& slot, KartState* owner,
                  RaceContext& race, const CourseWorld& world) {
  // With no group the breakables call is skipped altogether. When something broke, the slot is
  // ended here, and callers must stop working on it.
  if (!group || !breakables_hit(race, world, *group, slot.position, slot.spin_rate)) return false;
  if (owner != nullptr) kart_shake(*owner, race, 150);
  // Drawn even without an owner, so that a missing owner does not shift the random stream. The
  // limits 85 and 170 split the 256 values into near-equal thirds.
  const std::uint8_t b = next_byte(race, world);
  if (owner != nullptr) or8(*owner, K_CUES, b < 85 ? 8 : (b < 170 ? 4 : 2));
  slot.active = false;
  return true;
}

void bounce_sound(const ItemSlot& slot, RaceContext& race, const CourseWorld& world) {
  if ((slot.flags & ITEM_HOPS) == 0) sound(race, world, SOUND_BOUNCE, 128, slot.position);
}

// The contact of a projectile with a face it reached (ceiling: spark mode 2, floor: 1). False
// when the face's group broke.
bool face_contact(ItemSlot& slot, std::uint32_t face, std::uint8_t spark_mode, std::int32_t start_y,
                  std::int32_t n, KartState* owner, RaceContext& race, const CourseWorld& world) {
  // Breaking comes first: a struck group that gives way ends the projectile without reflection,
  // latch or bounce sound.
  if (strike_group(group_of_face(world.terrain, face), slot, owner, race, world)) return false;
  if ((slot.flags & ITEM_REFLECT) != 0) {
    slot.velocity = weapons_reflect(slot.velocity, world.tables,
                                    face_normal(table_at(world.terrain.faces, face)));
    // The sparks call may return a new spin rate; without one the slot keeps its old rate.
    const auto spin =
        particles_sparks(race, world.exe, slot.position, SparkMode{spark_mode, 0, 0}, true);
    if (spin) slot.spin_rate = *spin;
  }
  if (spark_mode == 2) {
    slot.ceiling_latch = 1;
  } else {
    slot.floor_latch = 1;
  }
  bounce_sound(slot, race, world);
  // A projectile that doesn't reflect gets the vertical speed it really achieved over the tick
  // after being pushed out of the face. Starting at 1000 and placed at 1600 over 2 VBlanks, it
  // leaves with 300.
  if ((slot.flags & ITEM_REFLECT) == 0)
    slot.velocity[1] = fixed_div(wrap_sub(slot.position[1], start_y), n);
  return true;
}

// One step of flight, run by tick_slot once per VBlank. The order matters: steering and rolling
// change the speed, the soft limits then trim it, gravity and hover are added after the limits,
// and the move uses the final velocity. Walls and floors are not looked at here but once after all
// steps.
void flight_step(ItemSlot& slot, RaceContext& race, const CourseWorld& world, const AiRandom& rand,
                 std::int32_t hover_target) {
  const WorldTables& t = world.tables;
  // Steering works through a chase point that runs along the path while the projectile is pulled
  // after it. A segment of -1 means the launch found no path, and then the projectile flies on
  // unguided.
  if ((slot.flags & ITEM_SEEK_PATH) != 0 && slot.path_segment != -1 && race.race_kind == 1) {
    // The shift by 5 goes back to path units before squaring, which keeps the squares small. The
    // distance is measured from the chase point, not from the projectile.
    const std::int32_t d2 = wrap_add(square(asr(wrap_sub(slot.target_x, slot.chase_x), 5)),
                                     square(asr(wrap_sub(slot.target_z, slot.chase_z), 5)));
    // 160 path units are 5120 world units, about the distance the chase point covers in one step,
    // so the target moves on before the chase point would overshoot it.
    if (d2 == 0 || fixed_sqrt(t, d2) < 160) {
      const AiPathStep next =
          slot.path_direction == 1
              ? ai_path_advance(world.terrain, slot.path_segment, slot.path_point, 1, false, rand)
              : ai_path_walk(world.terrain, slot.path_segment, slot.path_point, 1, false, rand);
      slot.path_segment = next.segment;
      slot.path_point = next.point;
      const Vec3 tgt = path_xz_target(world.terrain, next.segment, next.point);
      slot.target_x = tgt[0];
      slot.target_z = tgt[2];
    }
    const std::int32_t dx = asr(wrap_sub(slot.target_x, slot.chase_x), 4);
    const std::int32_t dz = asr(wrap_sub(slot.target_z, slot.chase_z), 4);
    // The added 1 keeps the division in pull from dividing by zero when the chase point sits on
    // its target.
    const std::int32_t len = wrap_add(fixed_sqrt(t, wrap_add(square(dx), square(dz))), 1);
    // Scales the direction to length 4096 and then by 160/128, so the chase point moves about 5120
    // units a step however far the target is. With d 1023 and len 1024 the result is 4092 * 160 /
    // 128 = 5115.
    const auto pull = [&](std::int32_t d) {
      return asr(wrap_mul(fixed_div(shl(d, 12), len), 160), 7);
    };
    slot.chase_x = wrap_add(slot.chase_x, pull(dx));
    slot.chase_z = wrap_add(slot.chase_z, pull(dz));
    // The velocity gains 1/64 of the gap to the chase point in each step, so a projectile far
    // behind is pulled harder.
    slot.velocity[0] =
        wrap_add(slot.velocity[0], div_pow2(wrap_sub(slot.chase_x, slot.position[0]), 6));
    slot.velocity[2] =
        wrap_add(slot.velocity[2], div_pow2(wrap_sub(slot.chase_z, slot.position[2]), 6));
  }
  if ((slot.flags & ITEM_ROLLS) != 0) {
    if (slot.on_ground != 0) {
      if (slot.floor_face == 0) base::tick_fault("projectile on the ground without a face");
      // Reverses the encoding of ground_step, which stores the model base plus 16 times the face
      // index.
      const std::uint32_t index = (slot.floor_face - world.model_base) / 16u;
      const auto n = face_normal(table_at(world.terrain.faces, index));
      // A level face has no sideways part in its normal and adds nothing; a slope speeds the
      // projectile along its tilt in every step.
      slot.velocity[0] = wrap_add(slot.velocity[0], div_pow2(n[0], 5));
      slot.velocity[2] = wrap_add(slot.velocity[2], div_pow2(n[2], 5));
    }
    // Rolling drag of 1/128 per step, applied in the air as well as on the ground.
    slot.velocity[0] = fixed_div(wrap_mul(slot.velocity[0], 127), 128);
    slot.velocity[2] = fixed_div(wrap_mul(slot.velocity[2], 127), 128);
  }
  slot.velocity[0] = soft_limit(slot.velocity[0], 4096);
  slot.velocity[1] = soft_limit(slot.velocity[1], 6144);
  slot.velocity[2] = soft_limit(slot.velocity[2], 4096);
  // Positive y is down, so this is a fall. Coming after the limit, it can carry the speed slightly
  // past 6144 until the next step trims it.
  if ((slot.flags & ITEM_GRAVITY) != 0) slot.velocity[1] = wrap_add(slot.velocity[1], 96);
  if ((slot.flags & ITEM_HOVER) != 0) {
    const std::int32_t y = slot.position[1];
    // A spring towards the hover height: 1280 units away adds 10 to the speed. When the coming
    // move would reach or cross the target, the speed is cut to three quarters, which damps the
    // swing. The 64-bit sum keeps the crossing test free of wrap-around.
    std::int32_t vy = wrap_add(slot.velocity[1], fixed_div(wrap_sub(hover_target, y), 128));
    const std::int64_t after = std::int64_t{y} + vy;
    if ((y < hover_target && after >= hover_target) || (y > hover_target && after <= hover_target))
      vy = fixed_div(wrap_mul(vy, 3), 4);
    slot.velocity[1] = vy;
  }
  for (std::size_t i = 0; i < 3; ++i)
    slot.position[i] = wrap_add(slot.position[i], slot.velocity[i]);
}

// The ground under the projectile after its move. False when a struck group broke.
bool ground_step(ItemSlot& slot, const Shape& shape, std::int32_t start_y, std::int32_t n,
                 KartState* owner, RaceContext& race, const CourseWorld& world) {
  // The latches tell of contacts in this tick alone; face_contact sets them again when one
  // happens.
  slot.floor_latch = 0;
  slot.ceiling_latch = 0;
  const assets::GroundProbe g =
      assets::ter_ground_probe(world.terrain, slot.position[0], slot.position[1], slot.position[2]);
  // Without ground below or above, floor height, floor face and on_ground keep their last values.
  if (!g.nearest) return true;
  // These are functions rather than stored numbers because the ceiling branch moves the slot, and
  // the later tests need the edges after that move.
  const auto top = [&] { return wrap_add(slot.position[1], shape.top); };
  const auto bottom = [&] { return wrap_add(slot.position[1], shape.bottom); };
  if (g.special && g.special->second < bottom()) {
    const std::int32_t hs = g.special->second;
    if (top() < hs) {
      // Puts the upper edge exactly on the ceiling: with a ceiling at 10000 and a top of -4096 the
      // position becomes 14096.
      slot.position[1] = wrap_sub(hs, shape.top);
      if (!face_contact(slot, g.special->first, 2, start_y, n, owner, race, world)) return false;
    }
    // Under a ceiling the slot keeps the floor at or below it; the probe hands back the nearest
    // floor when none lies there.
    std::uint32_t under_face = g.nearest->first;
    std::int32_t under = g.nearest->second;
    if (g.nearest_ge && g.nearest_ge->second >= slot.position[1]) {
      under_face = g.nearest_ge->first;
      under = g.nearest_ge->second;
    }
    slot.floor_y = under;
    slot.floor_face = world.model_base + 16u * under_face;
    // Here the nearest floor lies at or above the projectile's upper edge, so it must not be
    // lifted onto it. It is kept above the floor chosen for the space under the ceiling, and the
    // step ends without a floor contact.
    if (top() >= g.nearest->second) {
      if (under < bottom()) slot.position[1] = wrap_sub(under, shape.bottom);
      return true;
    }
  }
  // The floor step always meets the nearest floor.
  const std::uint32_t face = g.nearest->first;
  const std::int32_t h = g.nearest->second;
  slot.floor_y = h;
  slot.floor_face = world.model_base + 16u * face;
  if (h >= bottom()) {
    slot.on_ground = 0;
    return true;
  }
  slot.on_ground = 1;
  // Sets the lower edge on the floor before the contact, since face_contact derives the vertical
  // speed from the corrected position. With a bottom of 4096 and a floor at 20000 the position
  // becomes 15904.
  slot.position[1] = wrap_sub(h, shape.bottom);
  return face_contact(slot, face, 1, start_y, n, owner, race, world);
}

// The state bytes can rule the kart out before distance counts: K_SPECIAL must be 0 and K_GUARD_B
// 255, and a K_GUARD_A other than 255 protects the kart while K_GUARD_BYTE is 0.
bool hittable(const KartState& k, const ItemSlot& slot) {
  if (kart_u8(k, K_SPECIAL) != 0 || kart_u8(k, K_GUARD_B) != 255) return false;
  if (kart_u8(k, K_GUARD_A) != 255 && kart_u8(k, K_GUARD_BYTE) == 0) return false;
  const Vec3 ref{kart_i32(k, K_REF_X), kart_i32(k, K_REF_Y), kart_i32(k, K_REF_Z)};
  for (std::size_t i = 0; i < 3; ++i) {
    // Widened to 64 bits so that distant positions cannot wrap into reach. The accepted range is
    // -16384 to 16383, one less on the upper side.
    const std::int64_t d = std::int64_t{slot.position[i]} - ref[i];
    if (d < -HIT_REACH || d > HIT_REACH - 1) return false;
  }
  return true;
}

bool human_kart(const KartState& k, const RaceContext& race) {
  return kart_u8(k, AI_KART_NUMBER) < race.players;
}

// Hits between two computer karts count for nothing, and neither do hits involving a kart whose
// K_NO_SCORE is set. Without an owner the victim alone must be human, and just the victim's side
// is recorded.
void score_hit(KartState& victim, KartState* owner, const RaceContext& race) {
  const bool victim_scores = kart_u8(victim, K_NO_SCORE) == 0;
  if (owner == nullptr) {
    if (!victim_scores || !human_kart(victim, race)) return;
  } else if (!victim_scores || kart_u8(*owner, K_NO_SCORE) != 0 ||
             (!human_kart(victim, race) && !human_kart(*owner, race))) {
    return;
  }
  const std::uint16_t mode = race.race_kind;
  if (mode == 2 || mode == 7 || (race.course_flags & 0x0008u) != 0) {
    // Read before the addition, because the knockout test below needs the old total.
    const std::int32_t before = kart_i16(victim, K_BATTLE_C);
    add16(victim, K_BATTLE_B, 100);
    add16(victim, K_BATTLE_C, 100);
    weapon_announce(victim, 10, -100);
    if (owner != nullptr) {
      add16(*owner, K_BATTLE_A, 100);
      weapon_announce(*owner, 10, 100);
      // This hit takes the victim's total past 1000, for example from 950 to 1050. The range
      // covers just the hundred below the threshold, so later hits don't count again. The second
      // announcement replaces kind 10.
      if (before >= 900 && before <= 999) {
        kart_set_u8(*owner, K_KNOCKOUTS,
                    static_cast<std::uint8_t>(kart_u8(*owner, K_KNOCKOUTS) + 1));
        weapon_announce(*owner, 16, std::nullopt);
      }
    }
  } else if (mode == 1) {
    if (owner != nullptr) add16(*owner, K_RACE_A, 1);
    add16(victim, K_RACE_B, 1);
    const std::uint16_t f = race.course_flags;
    // With other course flags the hit is still counted but not announced.
    if (f == 0 || f == 2 || f == 16) {
      if (owner != nullptr) weapon_announce(*owner, 15, 1);
      weapon_announce(victim, 15, -1);
    }
  } else if (mode == 20) {
    const std::uint8_t lives = kart_u8(victim, K_LIVES);
    // At 0 the counter is left alone, so the byte cannot wrap to 255.
    if (lives != 0) {
      kart_set_u8(victim, K_LIVES, static_cast<std::uint8_t>(lives - 1));
      weapon_announce(victim, 13, -1);
    }
  }
}

// Ends the projectile but goes on reading its position and velocity for the burst, sounds and
// event, which works because clearing `active` leaves the other fields in place.
void kart_hit(KartState& victim, std::size_t victim_index, KartState* owner, ItemSlot& slot,
              std::size_t slot_index, ItemState& items, RaceContext& race,
              const CourseWorld& world) {
  slot.active = false;
  spin_setup(victim, race, world.exe);
  Vec3 vel{};
  for (std::uint32_t i = 0; i < 3; ++i) {
    // The victim keeps half its speed and takes on half the projectile's.
    vel[i] = wrap_add(div_pow2(kart_i32(victim, K_VEL + 4 * i), 1), div_pow2(slot.velocity[i], 1));
  }
  // Replaces the mixed y: half the victim's own vertical speed and a lift of 1228 upwards, so a
  // kart with no vertical speed leaves at -1228. It reads the kart record, so it has to stay
  // before the loop that writes the velocity back.
  vel[1] = wrap_sub(div_pow2(kart_i32(victim, K_VEL + 4), 1), 1228);
  for (std::uint32_t i = 0; i < 3; ++i) set32(victim, K_VEL + 4 * i, vel[i]);
  score_hit(victim, owner, race);
  // Drawn with or without an owner, so the victim's cue below gets the same byte either way.
  const std::uint8_t a = next_byte(race, world);
  if (owner != nullptr) or8(*owner, K_CUES, a >= 128 ? 4 : 2);
  const std::uint8_t b = next_byte(race, world);
  or8(victim, K_CUES, b >= 128 ? 32 : 16);
  kart_shake(victim, race, 200);
  spawn_burst(race, world, slot, vel);
  sound(race, world, SOUND_EXPLODE, 128, slot.position);
  sound(race, world, SOUND_HIT, 128, slot.position);
  std::array<std::uint8_t, 16> e{};
  e[0] = EVENT_HIT;
  e[1] = static_cast<std::uint8_t>(victim_index);
  e[2] = slot.owner;
  e[3] = static_cast<std::uint8_t>(slot_index);
  items.item_events.push_back(e);
}

// The draws are part of the shared stream: one byte per call, and a second when the first is below
// 128, both before the flag test. Projectiles that leave no particles therefore still advance the
// cursor.
void trail(const ItemSlot& slot, RaceContext& race, const CourseWorld& world) {
  const std::uint8_t a = next_byte(race, world);
  if (a >= 128) return;
  const std::uint8_t b = next_byte(race, world);
  if ((slot.flags & (ITEM_TRAIL | ITEM_CHIRP)) == 0) return;
  ParticleSpawn p;
  for (std::size_t i = 0; i < 3; ++i) {
    // The signed byte times 32 scatters the particle by -4096 to 4064 on each axis.
    const auto c = static_cast<std::int8_t>(next_byte(race, world));
    p.pos[i] = wrap_add(slot.position[i], shl(c, 5));
  }
  for (std::size_t i = 0; i < 3; ++i) p.vel[i] = div_pow2(slot.velocity[i], 3);
  // The shift gives 0 to 63 and the OR adds 64, so sizes run from 64 to 127; a byte of 200 gives
  // 114.
  const std::int32_t size = (b >> 2) | 64;
  p.fall = 8;
  p.width = size;
  p.height = size;
  p.life = 32;
  if ((slot.flags & ITEM_TRAIL) != 0) {
    p.kind = 15;
    p.colour = {0, 128, 128};
  } else {
    // Just this branch draws two further bytes, after the three position bytes.
    const std::uint8_t e = next_byte(race, world);
    const auto f = static_cast<std::int8_t>(next_byte(race, world));
    p.angle = 16 * std::int32_t{e};
    p.spin = f / 2;
    p.kind = 9;
    p.colour = {128, 128, 128};
  }
  particles_spawn(race_effects(race), p);
}

// The tick of one active slot: expiry, random hops and chirps, flight, walls, ground, karts,
// trail. An early return means the projectile is over, and what follows must not touch it.
void tick_slot(std::span<KartState* const> karts, std::size_t index, ItemState& items,
               RaceContext& race, const CourseWorld& world, const AiRandom& rand) {
  ItemSlot& slot = slot_at(items, index);
  const auto n = static_cast<std::int32_t>(race.vblanks);
  KartState* owner = owner_of(karts, slot);
  slot.age = static_cast<std::int16_t>(wrap_add(slot.age, n));
  if (slot.age > slot.lifetime) {
    weapons_explode(items, index, owner, race, world);
    slot.active = false;
    return;
  }
  slot.sound_cooldown = static_cast<std::int16_t>(std::max(wrap_sub(slot.sound_cooldown, n), 0));
  // The mask keeps the angle within one turn, 0 to 4095, for negative spin too.
  slot.spin_angle =
      static_cast<std::int16_t>(wrap_add(slot.spin_angle, wrap_mul(n, slot.spin_rate)) & 4095);

  if (!second_half_step(race)) {
    // The byte is drawn last, after the flag and ground tests, so slots that can't hop leave the
    // stream alone. A value below 32 is a chance of 1 in 8.
    if ((slot.flags & ITEM_HOPS) != 0 && slot.on_ground != 0 && next_byte(race, world) < 32) {
      slot.velocity[1] = -1344;
      sound(race, world, SOUND_HOP, 128, slot.position);
    }
    if (slot.sound_cooldown == 0 && (slot.flags & ITEM_CHIRP) != 0 && next_byte(race, world) < 32) {
      sound(race, world, SOUND_CHIRP, 160, slot.position);
      // Gives a pause of 30 to 93 VBlanks before the next chirp.
      slot.sound_cooldown = static_cast<std::int16_t>((next_byte(race, world) >> 2) + 30);
    }
  }

  // Kept from before the flight: the wall test needs both ends of the move, and a floor contact
  // derives its speed from the starting height.
  const Vec3 start = slot.position;
  // 8192 above the floor found in the previous tick, held fixed for all steps of this one.
  const std::int32_t hover_target = wrap_sub(slot.floor_y, 8192);
  // At least one step is taken, even when no VBlank was counted.
  for (std::int32_t s = 0; s < std::max(n, 1); ++s)
    flight_step(slot, race, world, rand, hover_target);

  const Shape shape = shape_of(slot.flags);
  WallMotion motion;
  motion.heading = 0;
  motion.top = shape.top;
  motion.bottom = shape.bottom;
  motion.vel_x = slot.velocity[0];
  motion.vel_z = slot.velocity[2];
  motion.bounce = shape.bounce;
  motion.vblanks = race.vblanks;
  // One test covers the whole move from start to end, using the velocity as it stands after the
  // last step.
  if (const auto hit =
          ground_wall_slide(world.tables, world.terrain, motion, start, slot.position)) {
    if (strike_group(group_of_wall(world.terrain, hit->wall), slot, owner, race, world)) return;
    if ((slot.flags & ITEM_WALL_BOUNCE) != 0) {
      slot.position[0] = hit->x;
      slot.position[2] = hit->z;
      slot.velocity[0] = hit->vel_x;
      slot.velocity[2] = hit->vel_z;
      const auto& w = table_at(world.terrain.walls, hit->wall);
      const auto& p1 = table_at(world.terrain.wall_points, w.first);
      const auto& p2 = table_at(world.terrain.wall_points, w.second);
      const std::int32_t ddx = wrap_sub(p2.x, p1.x), ddz = wrap_sub(p2.z, p1.z);
      // The added 1 avoids a division by zero for a wall whose ends coincide. The two spark values
      // below are the wall's perpendicular scaled to about 256: a wall running 1023 along z gives
      // roughly (255, 0).
      const std::int32_t len =
          wrap_add(fixed_sqrt(world.tables, wrap_add(square(ddx), square(ddz))), 1);
      const SparkMode mode{0, fixed_div(wrap_mul(wrap_sub(p2.z, p1.z), 256), len),
                           fixed_div(wrap_mul(wrap_sub(p1.x, p2.x), 256), len)};
      const auto spin =
          particles_sparks(race, world.exe, slot.position, mode, (slot.flags & ITEM_LOBBED) != 0);
      if (spin) slot.spin_rate = *spin;
      bounce_sound(slot, race, world);
    } else {
      slot.active = false;
      weapons_explode(items, index, owner, race, world);
    }
  }

  if (!ground_step(slot, shape, start[1], n, owner, race, world)) return;

  // The first kart in list order that can be hit takes the projectile, even if a later one is
  // nearer. The owner is skipped by comparing its number with the list index, so karts must be
  // listed by kart number.
  for (std::size_t k = 0; k < karts.size(); ++k) {
    KartState* victim = karts[k];
    if (victim == nullptr || k == slot.owner || !hittable(*victim, slot)) continue;
    kart_hit(*victim, k, owner, slot, index, items, race, world);
    break;
  }

  // `active` is tested again because a wall or kart may have ended the slot during this tick.
  if (slot.active && !second_half_step(race)) trail(slot, race, world);
}

}  // namespace

std::array<std::uint8_t, 16> weapons_launch_event(std::uint8_t kart, std::uint8_t hand,
                                                  std::uint8_t kind, std::uint8_t slot) {
  std::array<std::uint8_t, 16> e{};
  e[0] = EVENT_LAUNCH;
  e[1] = kart;
  e[2] = hand;
  e[3] = kind;
  e[4] = slot;
  return e;
}

// Launches into the slot at next_slot and returns its index. The slots are used in a ring, so a
// fifth launch takes the slot of the first; if that projectile still flies, it explodes before
// being overwritten.
std::uint8_t weapons_aim(std::span<KartState* const> karts, std::size_t index, ItemState& items,
                         RaceContext& race, const CourseWorld& world, std::uint16_t flags,
                         const AiRandom& rand) {
  KartState& kart = *table_at(karts, index);
  const std::uint8_t s = items.next_slot;
  ItemSlot& slot = slot_at(items, s);
  if (slot.active) {
    KartState* prior = slot.owner == index ? &kart : kart_at(karts, slot.owner);
    weapons_explode(items, s, prior, race, world);
  }
  kart_shake(kart, race, 125);
  const std::int32_t scale = kart_i16(kart, K_SCALE);
  // Stops before the divisions by scale below.
  if (scale == 0) base::tick_fault("division by zero (the game would trap: break 0x1c00)");

  const auto& m = kart.matrix2;
  Vec3 v{};
  std::int32_t divisor = 16;
  // Rolling items take on the kart's own velocity plus a quarter of the matrix's third column. The
  // others ignore the kart's speed and leave along the negative of that column, so the two go
  // opposite ways.
  if ((flags & ITEM_ROLLS) != 0) {
    for (std::size_t i = 0; i < 3; ++i) {
      const std::int32_t kv = kart_i32(kart, K_VEL + 4 * static_cast<std::uint32_t>(i));
      v[i] = wrap_add(fixed_div(shl(kv, 11), scale), asr(m[3 * i + 2], 2));
    }
    divisor = 4;
  } else {
    const bool lobbed = (flags & ITEM_LOBBED) != 0;
    const std::int32_t l = lobbed ? -112 : -128;
    const std::int32_t mm = lobbed ? -64 : 0;
    for (std::size_t i = 0; i < 3; ++i) {
      const std::int32_t sum = wrap_add(wrap_mul(l, m[3 * i + 2]), wrap_mul(mm, m[3 * i + 1]));
      // The mask clears the low 7 bits before scaling. With a third-column entry of 4096 and a
      // scale of 4096, an unlobbed shot gets -128 * 4096 * 32 / 4096 = -4096.
      v[i] = fixed_div(
          wrap_mul(static_cast<std::int32_t>(static_cast<std::uint32_t>(sum) & ~0x7Fu), 32), scale);
    }
  }
  // Recoil: the kart is pushed against the launch by 1/16 of its velocity, or 1/4 for rolling
  // items. A component of -4096 adds 256 to the impulse.
  for (std::uint32_t i = 0; i < 3; ++i)
    set16(kart, K_IMPULSE + 2 * i,
          wrap_sub(kart_i16(kart, K_IMPULSE + 2 * i), fixed_div(v[i], divisor)));

  const std::int16_t lifetime = item_lifetime(flags);
  const std::int32_t base_y = kart_i32(kart, K_BASE_Y);
  const Vec3 at{kart.pos[0], base_y, kart.pos[2]};
  sound(race, world, (flags & ITEM_HOPS) != 0 ? SOUND_LAUNCH_HOPPER : SOUND_LAUNCH, 96, at);

  const std::int16_t seg = kart_i16(kart, AI_SEGMENT);
  const std::int16_t pt = kart_i16(kart, AI_POINT);
  const std::int32_t angle = kart_i16(kart, K_PATH_ANGLE);
  // Within a quarter turn of the path's direction, at 4096 units per turn, the projectile follows
  // the path forwards, otherwise backwards. path_direction keeps the choice for flight_step.
  const bool forward = angle > -1024 && angle < 1024;
  const AiPathStep step = forward ? ai_path_advance(world.terrain, seg, pt, 2, false, rand)
                                  : ai_path_walk(world.terrain, seg, pt, 2, false, rand);
  // The first byte sets the starting angle and the second the direction of spin, so the two draws
  // must keep this order.
  const std::uint8_t r1 = next_byte(race, world);
  const std::uint8_t r2 = next_byte(race, world);

  ItemSlot fresh;
  if (step.segment == -1) {
    fresh.target_x = kart.pos[0];
    fresh.target_z = kart.pos[2];
  } else {
    const Vec3 tgt = path_xz_target(world.terrain, step.segment, step.point);
    fresh.target_x = tgt[0];
    fresh.target_z = tgt[2];
  }
  fresh.chase_x = kart.pos[0];
  fresh.chase_z = kart.pos[2];
  fresh.position = at;
  fresh.velocity = v;
  fresh.floor_y = base_y;
  fresh.floor_face = kart_u32(kart, K_FLOOR_FACE);
  fresh.flags = flags;
  fresh.age = 0;
  fresh.lifetime = lifetime;
  fresh.spin_angle = static_cast<std::int16_t>(16 * r1);
  fresh.spin_rate = r2 >= 128 ? -64 : 64;
  fresh.path_segment = step.segment;
  fresh.path_point = step.point;
  fresh.sound_cooldown = 0;
  fresh.owner = kart_u8(kart, AI_KART_NUMBER);
  fresh.path_direction = forward ? 1 : -1;
  // Carried over from the slot's previous occupant, so it has to be read before the assignment
  // below replaces the slot.
  fresh.on_ground = slot.on_ground;
  fresh.active = true;
  slot = fresh;
  items.next_slot = static_cast<std::uint8_t>(s >= 3 ? 0 : s + 1);
  return s;
}

void weapons_tick(std::span<KartState* const> karts, ItemState& items, RaceContext& race,
                  const CourseWorld& world, const AiRandom& rand) {
  // Index order is fixed because the slots share the random stream, and an earlier slot's draws
  // decide what a later one gets.
  for (std::size_t i = 0; i < ITEM_SLOT_COUNT; ++i) {
    if (slot_at(items, i).active) tick_slot(karts, i, items, race, world, rand);
  }
}

// Leaves `active` as it is: callers clear it themselves or, on a launch, overwrite the slot. The
// position must still be valid, as the burst, the sound and the end event use it.
void weapons_explode(ItemState& items, std::size_t slot_index, KartState* owner, RaceContext& race,
                     const CourseWorld& world) {
  const ItemSlot& slot = table_at(std::span<const ItemSlot>(items.slots), slot_index);
  if (owner != nullptr) kart_shake(*owner, race, 75);
  spawn_burst(race, world, slot, Vec3{});
  sound(race, world, SOUND_EXPLODE, 128, slot.position);
  std::array<std::uint8_t, 16> e{};
  e[0] = EVENT_END;
  e[1] = static_cast<std::uint8_t>(slot_index);
  for (std::size_t a = 0; a < 3; ++a) {
    const auto u = static_cast<std::uint32_t>(slot.position[a]);
    // Writes x, y and z as little-endian 32-bit values at bytes 4, 8 and 12. The cast to unsigned
    // keeps the shifts well defined for negative positions.
    for (std::size_t b = 0; b < 4; ++b) e[4 + 4 * a + b] = static_cast<std::uint8_t>(u >> (8 * b));
  }
  items.item_events.push_back(e);
}

// Mirrors v about the plane of n, where a length of 4096 stands for 1, and keeps the speed. With v
// (0, 1023, 0), n (0, -4096, 0) and an exact root, len is 1024, u is 4092 and m is 4092, and the
// result is (0, -1023, 0).
std::array<std::int32_t, 3> weapons_reflect(const std::array<std::int32_t, 3>& v,
                                            const WorldTables& t,
                                            const std::array<std::int16_t, 3>& n) {
  const std::int32_t len =
      wrap_add(fixed_sqrt(t, wrap_add(wrap_add(square(v[0]), square(v[1])), square(v[2]))), 1);
  std::array<std::int32_t, 3> u{};
  for (std::size_t i = 0; i < 3; ++i)
    u[i] = static_cast<std::int16_t>(fixed_div(wrap_mul(v[i], 4096), len));
  std::int32_t dot = 0;
  for (std::size_t i = 0; i < 3; ++i) dot = wrap_add(dot, wrap_mul(u[i], n[i]));
  const std::int32_t m = wrap_neg(div_pow2(dot, 12));
  // A negative m means v already leads away from the face, and reflecting it would send the
  // projectile back in.
  if (m < 0) return v;
  std::array<std::int32_t, 3> out{};
  for (std::size_t i = 0; i < 3; ++i) {
    // Shifting by 11 instead of 12 supplies the factor 2 of the mirror formula u + 2mn.
    const std::int32_t reflected = wrap_add(u[i], div_pow2(wrap_mul(n[i], m), 11));
    out[i] = div_pow2(wrap_mul(len, reflected), 12);
  }
  return out;
}

}  // namespace gw::sim::items
