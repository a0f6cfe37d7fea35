// libs/sim/ground.cpp: wall slides, floor and water, landing and tilt of a kart on the terrain.
#include "sim/ground.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <span>

#include "base/fault.hpp"
#include "sim/fixed.hpp"
#include "sim/kart_access.hpp"
#include "sim/particles.hpp"
#include "sim/race.hpp"

namespace gw::sim {

namespace {

// Record offsets of the fields ground following works on.
using kart_access::KART_CONTACT;
using kart_access::KART_SPECIAL_STATE, kart_access::KART_NUMBER, kart_access::KART_CUES;
using kart_access::POS_X, kart_access::POS_Y, kart_access::POS_Z, kart_access::HEADING;
using kart_access::PUSH_X, kart_access::PUSH_Z, kart_access::BOUNCE_TARGET;
using kart_access::SPECIAL_PUSH, kart_access::LANDED_ON_KART;
using kart_access::SPEED, kart_access::TOP, kart_access::BOTTOM;
using kart_access::START_X, kart_access::START_Y, kart_access::START_Z;
using kart_access::VEL_X, kart_access::VEL_Y, kart_access::VEL_Z;
// Moves a kart over the terrain for one tick. ground_follow first bends the motion along a wall,
// then probes for ground, settles the height, derives surface, contact and water state, and passes
// a chosen normal to ground_tilt_to_normal, which eases the kart's angles and body tilt toward it.
// Nearly all state lives in the kart record at the byte offsets below, so later steps read what
// earlier ones stored. World y grows downward: a smaller y is higher. Random draws share the
// race's cursor, so their order and conditions affect every later draw.
constexpr std::uint32_t ANGLE_X = 12, ANGLE_Z = 16;
constexpr std::uint32_t VEH_FLAGS = 372, VEH_BOUNCE = 373, VEH_REACH = 374;
constexpr std::uint32_t FLOOR_NORMAL = 720, TARGET_NORMAL = 726;
constexpr std::uint32_t FLOOR_FACE = 736, WATER_FACE = 740;
constexpr std::uint32_t FLOOR_Y = 796, EFFECTIVE_FLOOR = 800, SPARK_Y = 824;
constexpr std::uint32_t HELD_BLOCK = 840, TILT_ACC_A = 844, TILT_ACC_B = 848;
constexpr std::uint32_t KART_FLAGS = 852, KART_FLAGS_B1 = 853;
constexpr std::uint32_t LOCAL_FORWARD = 912, WATER_Y = 920, TILT_A = 928, TILT_B = 952;
constexpr std::uint32_t REF_VEL_Y = 1098;
constexpr std::uint32_t SMOOTH_A = 1104, SMOOTH_B = 1106;
constexpr std::uint32_t BOUNCE_NOW = 1124;
constexpr std::uint32_t LEAN_ANGLE = 1136, SLIDE_YAW = 1140, FACE_DIRECTION = 1142;
constexpr std::uint32_t SHAKE_STRENGTH = 1207, SURFACE_PARAMS = 1211;
constexpr std::uint32_t WATER_ABOVE_FLOOR = 1221, WATER_STATE = 1224, WALL_HIT = 1241;
constexpr std::uint32_t ENTERED_WATER = 1243, PULSE = 1251;
constexpr std::uint32_t CARRIER = 1256, KNOCKED_OFF = 1257, SHAKE_LEFT = 1258, SHAKE_LENGTH = 1259;
constexpr std::uint32_t EFFECT_KIND = 1265, SURFACE = 1267, DIRECTIONAL = 1270;
constexpr std::uint32_t DIRECTIONAL_LAST = 1271, FOUND_LAST = 1282;
constexpr std::uint32_t TITLE_COURSE = 30;  // no shakes on the title course

constexpr std::uint8_t NO_CARRIER = 255;
constexpr std::uint16_t IMPACT_SOUND = 29, LAND_SOUND = 10, LAND_SOUND_13 = 18;
constexpr std::uint16_t SPLASH_SOUND = 32, WADE_SOUND = 31;
constexpr std::uint16_t SOUND_PITCH = 5632;
constexpr std::uint8_t FACE_DIRECTIONAL_FLAG = 0x80;
constexpr std::uint8_t FACE_KIND_DIRECTIONAL = 12;

using kart_access::i32, kart_access::i16, kart_access::u8;
using kart_access::set32, kart_access::set16, kart_access::set8;

// Sine and cosine with 4096 = 1.0, and products of them truncated toward zero.
std::int32_t mul12(std::int32_t a, std::int32_t b) { return mul_trunc12(a, b); }

// One terrain unit is 32 world units. The shift rounds down, so -1 becomes -1 and not 0.
std::int32_t to_ter(std::int32_t world) { return asr(world, 5); }

// A peek reads the byte at the cursor and leaves the cursor where it is; otherwise the draw
// consumes from the shared stream.
std::int32_t table_byte(RaceContext& race, const ExeText& exe, bool peek) {
  if (peek) return exe_u8(exe, race.rand_cursor);
  return race_table_next_byte(race, exe);
}

// Faces are stored in the record as addresses, 16 bytes apart from the model base, which leaves 0
// free to mean no face.
std::int32_t face_ref(const CourseWorld& world, std::uint32_t face) {
  return static_cast<std::int32_t>(world.model_base + 16u * face);
}

// The heading of a directional face: from the middle of its third and fourth corners to the
// middle of its first and second.
std::int32_t face_direction(const CourseWorld& world, const assets::TerFace& f) {
  const auto& verts = world.terrain.vertices;
  const auto& v0 = table_at(verts, f.vertex[0]);
  const auto& v1 = table_at(verts, f.vertex[1]);
  const auto& v2 = table_at(verts, f.vertex[2]);
  const auto& v3 = table_at(verts, f.vertex[3]);
  const std::int32_t dx =
      wrap_sub(div_pow2(wrap_add(v0.x, v1.x), 1), div_pow2(wrap_add(v2.x, v3.x), 1));
  const std::int32_t dz =
      wrap_sub(div_pow2(wrap_add(v0.z, v1.z), 1), div_pow2(wrap_add(v2.z, v3.z), 1));
  return fixed_ratan2(world.tables, dx, dz);
}

// The ground heading of the kart from its three angles (the orientation step of every tilt).
void kart_orientation_matrix(KartState& k, const TrigTables& t) {
  // The angles come from the record, so callers must store ANGLE_X and ANGLE_Z first.
  const std::int32_t angle = kart_lean_angle_of(t, static_cast<std::uint16_t>(i16(k, ANGLE_X)),
                                                static_cast<std::uint16_t>(i16(k, HEADING)),
                                                static_cast<std::uint16_t>(i16(k, ANGLE_Z)));
  set16(k, LEAN_ANGLE, angle);
  // The shift rounds down after the negation: a forward value of 8192 and an angle of 64 give
  // -524288 >> 18 = -2, while a small positive product gives -1.
  set16(k, SLIDE_YAW, asr(wrap_neg(wrap_mul(i32(k, LOCAL_FORWARD), angle)), 18));
  if (u8(k, KART_SPECIAL_STATE) != 0) {
    // With zero targets, the smoothing at the end of ground_tilt_to_normal brings the body of a
    // held kart back to level.
    set32(k, TILT_A, 0);
    set32(k, TILT_B, 0);
  }
}

// Each pass closes an eighth of the remaining gap, so the result depends on the number of passes.
// From 0 toward -3072, two passes give -384 and then -720. The result is cut to 16 bits to fit its
// field.
std::int32_t ease_eighth(std::int32_t now, std::int32_t target, std::uint32_t times) {
  for (std::uint32_t i = 0; i < times; ++i)
    now = wrap_add(now, fixed_div(wrap_sub(target, now), 8));
  return static_cast<std::int16_t>(now);
}

}  // namespace

// Checks the terrain up front so that the surface lookup in ground_follow finds an entry for a
// floor's kind. Special and kind 3 faces are passed over, since ground_follow takes their heights
// from separate probe results. The error names the first face that fails.
std::expected<void, std::string> ground_terrain_check(const assets::Terrain& ter,
                                                      const WorldTables& tables) {
  for (std::size_t i = 0; i < ter.faces.size(); ++i) {
    const assets::TerFace& f = ter.faces[i];
    if ((f.flags & assets::TER_FACE_SPECIAL) != 0 || f.kind == assets::TER_KIND3) continue;
    if (f.kind >= tables.surface_table.size())
      return std::unexpected(
          fmt::format("face {} surface type {} outside the surface table ({} entries)", i, f.kind,
                      tables.surface_table.size()));
  }
  return {};
}

// A running shake fades in proportion to the time left, and a new one replaces it only when
// stronger than what remains. Strength 200 with 10 of 40 left counts as 50, so a request of 60
// wins and one of 50 is dropped.
void kart_shake_request(KartState& kart, std::int32_t strength, std::int32_t length) {
  const std::int32_t left = kart_u8(kart, SHAKE_LEFT);
  const std::int32_t total = kart_u8(kart, SHAKE_LENGTH);
  const std::int32_t now = kart_u8(kart, SHAKE_STRENGTH);
  // A shake with nothing left, or one of no length, is not running; a product of two bytes
  // cannot overflow.
  const bool take = left == 0 || total == 0 || now * left / total < strength;
  if (!take) return;
  set8(kart, SHAKE_STRENGTH, static_cast<std::uint32_t>(strength));
  // Time left and full length start equal, so the shake begins at full strength.
  set8(kart, SHAKE_LEFT, static_cast<std::uint32_t>(length));
  set8(kart, SHAKE_LENGTH, static_cast<std::uint32_t>(length));
}

void kart_shake(KartState& kart, const RaceContext& race, std::int32_t strength,
                std::int32_t length) {
  if (race.course == TITLE_COURSE) return;
  kart_shake_request(kart, strength, length);
}

// The length follows from the strength: 200 lasts 50. A strength below 4 gets length 0, which
// kart_shake_request treats as not running.
void kart_shake(KartState& kart, const RaceContext& race, std::int32_t strength) {
  kart_shake(kart, race, strength, strength / 4);
}

// Tests the walls of the cells between start and end and answers for the first one that passes
// both the side and the height test; walls after it are not looked at. The caller gets a new
// position and velocity to store, or nothing when the way is free.
std::optional<WallHit> ground_wall_slide(const WorldTables& tables, const assets::Terrain& ter,
                                         const WallMotion& motion, const Point3& start,
                                         const Point3& end) {
  const std::int32_t margin = table_at(tables.shorts_a, motion.vblanks + 5);
  // Wall points are in terrain units in x and z, so the motion is converted before it is compared
  // with them. Heights stay in world units, and the wall's are multiplied by 32 instead.
  const std::int32_t ex = to_ter(end[0]), ez = to_ter(end[2]);
  const std::int32_t dx = wrap_sub(ex, to_ter(start[0])), dz = wrap_sub(ez, to_ter(start[2]));
  assets::TerWallIter it = ter_cell_walls(ter, start[0], start[2], end[0], end[2]);
  while (const auto w = it.next()) {
    if (!ter_wall_side_test(it, *w)) continue;
    const assets::TerWall& wall = table_at(ter.walls, *w);
    const assets::TerWallPoint& q = table_at(ter.wall_points, wall.second);
    const assets::TerWallPoint& p = table_at(ter.wall_points, wall.first);
    // theta points from q to p. With its sine s and cosine c, (s, c) is the direction along the
    // wall in x and z, and (c, -s) the direction across it.
    const std::int32_t theta = fixed_ratan2(tables, wrap_sub(p.x, q.x), wrap_sub(p.z, q.z));
    const std::int32_t s = sin4(tables, theta), c = cos4(tables, theta);
    // A wall whose two heights are equal at both ends has no extent to compare, so it counts as
    // hit at any kart height.
    bool hit = q.y0 == q.y1 && p.y0 == p.y1;
    if (!hit) {
      const std::int32_t qx = wrap_sub(ex, q.x), qz = wrap_sub(ez, q.z);
      // n is how far along the wall, from q, the end of the motion lies.
      std::int32_t n = wrap_add(mul12(qz, c), mul12(qx, s));
      const std::int32_t across = wrap_sub(mul12(dx, c), mul12(dz, s));
      if (across != 0) {
        const std::int32_t along = wrap_add(mul12(dz, c), mul12(dx, s));
        const std::int32_t off = wrap_sub(mul12(qz, s), mul12(qx, c));
        // Moves n back along the path to where it crosses the wall's line. With the end 10 past
        // the wall after moving 20 across and 8 along, off is -10 and n drops by 4. A motion
        // parallel to the wall has no crossing, so n stays as it was and the division by zero is
        // avoided.
        n = wrap_add(n, fixed_div(wrap_mul(along, off), across));
      }
      const std::int32_t len = wrap_add(mul12(wrap_sub(p.z, q.z), c), mul12(wrap_sub(p.x, q.x), s));
      // Interpolates the wall's edge height at n. The slope is rounded to a whole number before it
      // is multiplied: a rise of 10 over a length of 100 is 320 / 100 = 3 per unit, so n = 50 adds
      // 150.
      const std::int32_t upper = wrap_add(
          wrap_mul(32, q.y0), wrap_mul(n, fixed_div(wrap_mul(32, wrap_sub(p.y0, q.y0)), len)));
      const std::int32_t lower = wrap_add(
          wrap_mul(32, q.y1), wrap_mul(n, fixed_div(wrap_mul(32, wrap_sub(p.y1, q.y1)), len)));
      // The kart's span from top to bottom must overlap the wall's by at least margin + 1 at both
      // edges. A smaller overlap lets the kart pass over or under.
      hit = wrap_add(end[1], motion.bottom) >= wrap_add(upper, margin + 1) &&
            wrap_sub(lower, margin + 1) >= wrap_add(end[1], motion.top);
    }
    if (!hit) continue;

    // Splits the velocity into a part across the wall, which is reversed and scaled, and a part
    // along it, which is kept so that the kart slides.
    const std::int32_t into = wrap_sub(mul12(motion.vel_x, c), mul12(motion.vel_z, s));
    const std::int32_t along = wrap_add(mul12(motion.vel_z, c), mul12(motion.vel_x, s));
    // The floor of 256 pushes even a barely moving kart off the wall. With bounce 8, a speed of
    // 1600 comes back as -800, and a speed of 100 is raised to 256 and comes back as -128.
    const std::int32_t speed = std::max(into, 256);
    const std::int32_t bounced = wrap_neg(fixed_div(wrap_mul(speed, motion.bounce), 16));
    WallHit h;
    h.wall = *w;
    h.vel_x = wrap_add(mul12(bounced, c), mul12(along, s));
    h.vel_z = wrap_sub(mul12(along, c), mul12(bounced, s));
    const auto vb = static_cast<std::int32_t>(motion.vblanks);
    // The new position is measured from the start of the tick, not from the end point, which may
    // lie beyond the wall.
    h.x = wrap_add(start[0], wrap_mul(h.vel_x, vb));
    h.z = wrap_add(start[2], wrap_mul(h.vel_z, vb));
    // In a corner the bounced path can cross another wall; the kart then stays at its start and
    // keeps just the new velocity.
    if (assets::ter_segment_hits_wall(ter, start[0], start[2], h.x, h.z).first) {
      h.x = start[0];
      h.z = start[2];
    }
    h.impact = static_cast<std::int16_t>(wrap_abs(speed));
    h.heading_diff = angle_fold(wrap_sub(motion.heading, theta));
    return h;
  }
  return std::nullopt;
}

// The numbered steps run in a fixed order: the probe uses the position left by the walls, contact
// uses the height left by the floor, and the tilt uses contact and water state. A held kart keeps
// its position throughout but still gets floor, surface and water fields.
void ground_follow(KartState& k, RaceContext& race, const CourseWorld& world,
                   const GroundNormals& normals) {
  const WorldTables& t = world.tables;
  const ExeText& exe = world.exe;
  const std::uint32_t vb = race.vblanks;
  const std::uint32_t steps = std::max<std::uint32_t>(vb, 1);
  // Last tick's contact count must be read before step 7 overwrites it, because landing and
  // take-off are found by comparing the two.
  const std::uint32_t was_contact = u8(k, KART_CONTACT);
  const std::uint32_t flags = kart_u32(k, KART_FLAGS);
  const bool held = u8(k, KART_SPECIAL_STATE) != 0;
  const Point3 start{i32(k, START_X), i32(k, START_Y), i32(k, START_Z)};

  // 1-2: walls. The special-face push, like the wall hit, says what happened this tick.
  set8(k, WALL_HIT, 0);
  set8(k, SPECIAL_PUSH, 0);
  if (!held) {
    WallMotion m;
    m.heading = static_cast<std::int16_t>(i16(k, HEADING));
    m.top = static_cast<std::int16_t>(i16(k, TOP));
    m.bottom = static_cast<std::int16_t>(i16(k, BOTTOM));
    m.vel_x = i32(k, VEL_X);
    m.vel_z = i32(k, VEL_Z);
    m.bounce = static_cast<std::uint8_t>(u8(k, VEH_BOUNCE));
    m.vblanks = vb;
    const Point3 end{i32(k, POS_X), i32(k, POS_Y), i32(k, POS_Z)};
    if (const auto hit = ground_wall_slide(t, world.terrain, m, start, end)) {
      // The first byte is drawn for hard hits only, and the second only when the first is below
      // 32. Changing the order of these conditions would shift the stream for all later draws.
      if (hit->impact > 2048 && race_table_next_byte(race, exe) < 32) {
        const std::uint8_t b = race_table_next_byte(race, exe);
        set8(k, KART_CUES, u8(k, KART_CUES) | ((b & 0x80) != 0 ? 32u : 16u));
      }
      // An impact of 2400 gives 150: a shake of 150 lasting 37, and a volume held at 128.
      const std::int32_t i = hit->impact / 16;
      kart_shake(k, race, std::min(i, 255));
      race_positional_sound(race, t, IMPACT_SOUND, SOUND_PITCH,
                            static_cast<std::uint16_t>(std::min(i, 128)), end, -1);
      if (u8(k, KART_NUMBER) < race.players) {
        // Taking the heading difference back off the heading restores the wall's angle, and 1024
        // more, a quarter turn, points across it. A reach of 100 puts the sparks up to 100 * 4096
        // / 512 = 800 units out.
        const std::int32_t a = wrap_add(wrap_sub(m.heading, hit->heading_diff), 1024);
        const std::int32_t reach = i16(k, VEH_REACH);
        const Point3 at{wrap_add(end[0], asr(wrap_mul(reach, trig_sin(t, a)), 9)), i32(k, SPARK_Y),
                        wrap_add(end[2], asr(wrap_mul(reach, trig_sin(t, a + 1024)), 9))};
        particles_sparks(race, exe, at, SparkMode{}, false);
      }
      const std::uint32_t carrier = u8(k, CARRIER);
      if (carrier != NO_CARRIER) {
        // The link is held on both sides, so the hook's rider byte and the kart's carrier byte are
        // cleared together; otherwise one would still point at the other.
        set8(k, KNOCKED_OFF, 1);
        auto& hooks = race.objects.hooks;
        table_at(hooks, carrier);  // a carrier index past the list is the index fault
        hooks[carrier][CARRIER_RIDER_BYTE] = NO_CARRIER;
        set8(k, CARRIER, NO_CARRIER);
      }
      set8(k, WALL_HIT, 1);
      set32(k, POS_X, hit->x);
      set32(k, POS_Z, hit->z);
      set32(k, VEL_X, hit->vel_x);
      set32(k, VEL_Z, hit->vel_z);
    }
  }

  // 3: the ground query.
  std::int32_t y = i32(k, POS_Y);
  const std::int32_t top_off = i16(k, TOP), bottom_off = i16(k, BOTTOM);
  // Probes from the middle of the body. With y 1000, top -200 and bottom 100, the query height is
  // (800 + 1100) / 2 = 950.
  const std::int32_t qy = div_pow2(wrap_add(wrap_add(y, top_off), wrap_add(y, bottom_off)), 1);
  const assets::GroundProbe g =
      assets::ter_ground_probe(world.terrain, i32(k, POS_X), qy, i32(k, POS_Z));
  // Without any ground the kart returns to where the tick began and stops. The later steps and the
  // tilt are skipped, so their fields keep the last tick's values, and FOUND_LAST tells the next
  // tick about the gap.
  if (!g.nearest) {
    set8(k, FOUND_LAST, 0);
    set32(k, VEL_X, 0);
    set32(k, VEL_Y, 0);
    set32(k, VEL_Z, 0);
    set32(k, POS_X, start[0]);
    set32(k, POS_Y, start[1]);
    set32(k, POS_Z, start[2]);
    return;
  }

  // 4: the floor.
  const auto top = [&] { return wrap_add(y, top_off); };
  // Both helpers capture y by reference, so they follow any change that the special face makes to
  // it below.
  const auto bottom = [&] { return wrap_add(y, bottom_off); };
  std::uint32_t face = g.nearest->first;
  std::int32_t f = g.nearest->second;
  bool pushed = false;
  // A special face above the kart's bottom acts as a ceiling. If the top reaches through it, the
  // kart is pushed down until they meet: a face at 500 with a top offset of -200 gives y = 700. A
  // held kart is not moved, but the push is still recorded.
  if (g.special && g.special->second < bottom()) {
    const std::int32_t hs = g.special->second;
    if (top() < hs) {
      if (!held) y = wrap_sub(hs, top_off);
      pushed = true;
    }
    // The probe hands back the nearest floor when none lies at or below the query height.
    const bool ge_found = g.nearest_ge && g.nearest_ge->second >= qy;
    // When the nearest floor is level with or above the kart's top, after any push, it belongs to
    // the other side of the ceiling, and the floor below the query height is used instead.
    if (top() >= g.nearest->second) {
      if (!ge_found) base::tick_fault("floor face");
      face = g.nearest_ge->first;
      f = g.nearest_ge->second;
    }
  }
  if (pushed) set8(k, SPECIAL_PUSH, 1);
  // Lifts the kart onto the floor only when its bottom has reached it; a kart in the air keeps its
  // height.
  if (!held && bottom() >= f) y = wrap_sub(f, bottom_off);
  set32(k, POS_Y, y);
  const assets::TerFace& floor = table_at(world.terrain.faces, face);
  set32(k, FLOOR_Y, f);
  set32(k, FLOOR_FACE, face_ref(world, face));
  set32(k, WATER_FACE, g.lowest_kind3 ? face_ref(world, g.lowest_kind3->first) : 0);

  // 5: the floor normal followed by the kart.
  const auto fn = face_normal(floor);
  // Before and just after the start the normal is copied whole. Later each component moves by at
  // most half of speed times VBlanks: 2 VBlanks at speed 100 allow 100. A kart standing still
  // therefore keeps its normal.
  if (race.countdown > 0 || race.race_clock < 300) {
    for (std::uint32_t i = 0; i < 3; ++i) set16(k, FLOOR_NORMAL + 2 * i, fn[i]);
  } else {
    // The limit is a distance: a kart going backwards (negative speed) eases at the rate of
    // its speed's size, never away from the face's normal.
    const std::int32_t step =
        wrap_abs(fixed_div(wrap_mul(static_cast<std::int32_t>(vb), i32(k, SPEED)), 2));
    for (std::uint32_t i = 0; i < 3; ++i) {
      const std::int32_t now = i16(k, FLOOR_NORMAL + 2 * i);
      std::int32_t d = wrap_sub(fn[i], now);
      if (d > step) {
        d = step;
      } else if (d < wrap_neg(step)) {
        d = wrap_neg(step);
      }
      set16(k, FLOOR_NORMAL + 2 * i, wrap_add(now, d));
    }
  }

  // 6: the surface type.
  std::uint32_t surface = floor.kind;
  // Flag bit 12 makes the floor count as surface 2, except on a directional face or under effect
  // 23. Entry 2 must therefore exist in the surface table even if no face uses it.
  if ((flags & (1u << 12)) != 0 && surface != FACE_KIND_DIRECTIONAL && u8(k, EFFECT_KIND) != 23)
    surface = 2;
  set8(k, SURFACE, surface);
  const auto& params = table_at(t.surface_table, surface);
  for (std::uint32_t i = 0; i < 3; ++i) set8(k, SURFACE_PARAMS + i, params[5 + i]);

  // 7: ground contact.
  std::uint32_t contact = 0;
  // Contact counts VBlanks near the floor, up to 64, and a gap above 511 resets it to 0. It is
  // both a yes-or-no test and the age that ground_tilt_to_normal uses to settle faster after a
  // landing.
  if (wrap_sub(f, bottom()) <= 511) contact = std::min<std::uint32_t>(was_contact + vb, 64);
  set8(k, KART_CONTACT, contact);

  // 8: directional faces.
  set8(k, DIRECTIONAL_LAST, u8(k, DIRECTIONAL));
  if (contact != 0 && floor.kind == FACE_KIND_DIRECTIONAL &&
      (floor.flags & FACE_DIRECTIONAL_FLAG) != 0) {
    set8(k, DIRECTIONAL, 1);
    // The heading is written only on such a face, so after leaving it the field still holds the
    // last one.
    set16(k, FACE_DIRECTION, face_direction(world, floor));
  } else {
    set8(k, DIRECTIONAL, 0);
  }

  // 9: water.
  const std::int32_t w = g.kind3_height;
  set32(k, WATER_Y, w);
  // With 10 in the field at 388 the depth is 320. For a kart at y 1000, water at 900 gives state 1
  // and water at 600 gives state 2; water level with the kart gives 0. Flag bit 21 keeps the state
  // at 0.
  const std::int32_t depth = wrap_mul(32, wrap_abs(kart_i16(k, 388)));
  std::uint32_t state = 0;
  if ((flags & (1u << 21)) == 0) {
    if (w < wrap_sub(y, depth)) {
      state = 2;
    } else if (w < y) {
      state = 1;
    }
  }
  // A special face between the kart and the water surface above it shields the kart, so it counts
  // as dry.
  const bool water_over_special = g.special && g.special->second < y && w < g.special->second;
  if (water_over_special) state = 0;
  // Compares with last tick's water state, so it must come before that field is stored.
  const bool entered = state != 0 && u8(k, WATER_STATE) == 0;
  set8(k, ENTERED_WATER, entered ? 1 : 0);
  set8(k, WATER_STATE, state);
  set8(k, WATER_ABOVE_FLOOR, w < f ? 1 : 0);

  // 10: the normal the tilt aims for.
  const bool blown = kart_i8(k, PULSE) != -1;
  const bool riding = u8(k, CARRIER) != NO_CARRIER;
  std::array<std::int16_t, 3> target{};
  // The cases go by priority: fixed normal first, then the floor's eased normal when dry or
  // touching ground, and the water cases last, for a kart afloat.
  if ((flags & (1u << 28)) != 0 || (blown && contact == 0) || held || riding) {
    target = normals.fixed;
  } else if (state == 0 || contact != 0) {
    for (std::uint32_t i = 0; i < 3; ++i)
      target[i] = static_cast<std::int16_t>(i16(k, FLOOR_NORMAL + 2 * i));
  } else if (!g.lowest_kind3) {
    // Straight up, because y grows downward and 4096 stands for 1.0.
    target = {0, -4096, 0};
  } else if (state == 1 && (u8(k, VEH_FLAGS) & 2u) != 0) {
    // In shallow water a vehicle with flag 2 leans with the water face itself instead of the
    // shared water normal.
    target = face_normal(table_at(world.terrain.faces, g.lowest_kind3->first));
  } else {
    target = normals.water;
  }

  // 11: water sounds.
  const Point3 here{i32(k, POS_X), y, i32(k, POS_Z)};
  if (state != 0) {
    // The splash marks entry and draws nothing. Staying in water may draw a byte, but not in the
    // second half step, because the test before it stops the draw.
    if (entered) {
      race_positional_sound(race, t, SPLASH_SOUND, SOUND_PITCH, 96, here, -1);
    } else if (!second_half_step(race) && race_table_next_byte(race, exe) < 16) {
      race_positional_sound(race, t, WADE_SOUND, SOUND_PITCH, 96, here, -1);
    }
  }

  // 12: the effective floor.
  set32(k, EFFECTIVE_FLOOR, water_over_special ? f : std::min(w, f));

  // 13: body bounce, vertical speed, landing and slope push.
  if (held) {
    set16(k, BOUNCE_TARGET, 0);
    // These eight bytes run from 840 to 847 and so also clear the tilt accumulator at 844.
    for (std::uint32_t i = 0; i < 8; ++i) set8(k, HELD_BLOCK + i, 0);
    for (std::uint32_t i = 0; i < 3; ++i) set16(k, TARGET_NORMAL + 2 * i, target[i]);
    set16(k, BOUNCE_NOW, ease_eighth(i16(k, BOUNCE_NOW), 0, steps));
    set8(k, FOUND_LAST, 1);
  } else if (!riding) {
    const bool landing = was_contact == 0 && contact != 0;
    if ((flags & 1u) == 0) {
      std::int32_t bt = i16(k, BOUNCE_TARGET);
      // Effect 2 holds the bounce target at -3072. Once it ends the target returns to 0 at 512 per
      // VBlank, taking 6 VBlanks, unless a landing resets it at once.
      if (u8(k, EFFECT_KIND) == 2) {
        bt = -3072;
      } else if (landing) {
        bt = 0;
      } else {
        const std::int32_t step = 512 * static_cast<std::int32_t>(vb);
        bt = bt > 0 ? std::max(bt - step, 0) : std::min(bt + step, 0);
      }
      set16(k, BOUNCE_TARGET, bt);
      set16(k, BOUNCE_NOW, ease_eighth(i16(k, BOUNCE_NOW), bt, steps));
    }
    const auto vertical = [&] {
      // Speed is taken from the distance really covered after all height corrections: from 1000 to
      // 1060 in 2 VBlanks is 30.
      return fixed_div(wrap_sub(y, start[1]), static_cast<std::int32_t>(vb));
    };
    if (u8(k, SPECIAL_PUSH) != 0) set32(k, VEL_Y, vertical());
    if (landing) {
      const std::int32_t v = i32(k, VEL_Y);
      // Uses the falling speed from before the contact case below replaces it. A speed of 640
      // gives 20, and a rise of -64 gives 2.
      const std::int32_t i = v > 31 ? asr(v, 5) : wrap_neg(asr(v, 5));
      kart_shake(k, race, std::min(i, 255));
      const auto vol = static_cast<std::uint16_t>(std::min(i, 128));
      race_positional_sound(race, t, LAND_SOUND, SOUND_PITCH, vol, here, -1);
      if (surface == 13) race_positional_sound(race, t, LAND_SOUND_13, SOUND_PITCH, vol, here, -1);
    }
    bool push = true;
    if (state != 2 && (flags & (1u << 10)) == 0) {
      if (contact == 0) {
        // On leaving the ground the kart takes over the vertical speed it had along the slope, so
        // a ramp throws it upward. Further ticks in the air leave the speed alone.
        if (was_contact != 0) set32(k, VEL_Y, vertical());
        push = false;
      } else {
        // A kart that lands on a floor higher than where it began the tick gets 0, so the
        // correction upward does not turn into a jump.
        set32(k, VEL_Y, (was_contact != 0 || y >= start[1]) ? vertical() : 0);
      }
    }
    if (push && race.countdown <= 0 && (flags & (1u << 20)) == 0) {
      // The push follows the level part of the floor normal, downhill. A component of 1024 adds 96
      // * 1024 / 4096 = 24; deep water without contact halves the factor, and a directional face
      // cuts it to 24.
      std::int32_t kk = (state != 2 || contact != 0) ? 96 : 48;
      if (u8(k, DIRECTIONAL) != 0) kk /= 4;
      set16(k, PUSH_X, wrap_add(i16(k, PUSH_X), mul12(kk, i16(k, FLOOR_NORMAL))));
      set16(k, PUSH_Z, wrap_add(i16(k, PUSH_Z), mul12(kk, i16(k, FLOOR_NORMAL + 4))));
    }
    // On the first tick with ground after one without, an upward speed is dropped. The flag is set
    // after this test, which needs the old value.
    if (i32(k, VEL_Y) < 0 && u8(k, FOUND_LAST) == 0) set32(k, VEL_Y, 0);
    set8(k, FOUND_LAST, 1);
  }

  // 14.
  ground_tilt_to_normal(k, race, world, target);
}

// Works from the contact, water and carrier fields already in the record, so ground_follow calls
// it last. It turns the normal into two target angles, eases the kart toward them, then updates
// the lean and the body tilt.
void ground_tilt_to_normal(KartState& k, RaceContext& race, const CourseWorld& world,
                           const std::array<std::int16_t, 3>& normal) {
  const TrigTables& t = world.tables;
  const std::uint32_t vb = race.vblanks;
  const std::uint32_t steps = std::max<std::uint32_t>(vb, 1);
  const std::uint32_t contact = u8(k, KART_CONTACT);
  const bool held = u8(k, KART_SPECIAL_STATE) != 0;
  const bool riding = u8(k, CARRIER) != NO_CARRIER;
  const bool blown = kart_i8(k, PULSE) != -1;

  std::array<std::int32_t, 3> n{};
  // A kart in free flight with none of these states ignores the normal passed in and keeps aiming
  // for the last stored one, so it does not follow ground it merely passes over.
  if (contact != 0 || u8(k, WATER_STATE) != 0 || blown || held || riding ||
      (u8(k, KART_FLAGS_B1) & 4u) != 0) {
    for (std::uint32_t i = 0; i < 3; ++i) {
      set16(k, TARGET_NORMAL + 2 * i, normal[i]);
      n[i] = normal[i];
    }
  } else {
    for (std::uint32_t i = 0; i < 3; ++i) n[i] = i16(k, TARGET_NORMAL + 2 * i);
  }

  // The first angle comes from the z and up parts of the normal. The second measures x against
  // what remains once the first is undone, so the two can be applied in turn. A flat normal of (0,
  // -4096, 0) gives 0 for both.
  const std::int32_t p = fixed_ratan2(t, n[2], wrap_neg(n[1]));
  const std::int32_t mp = wrap_neg(p);
  const std::int32_t r = fixed_ratan2(
      t, n[0],
      div_pow2(wrap_sub(wrap_mul(cos4(t, mp), wrap_neg(n[1])), wrap_mul(n[2], sin4(t, mp))), 12));
  // During the first 15 VBlanks of contact the kart closes a quarter of the gap per step,
  // otherwise an eighth, so it settles quickly after touching down.
  const std::int32_t wdiv = (contact >= 1 && contact <= 15) ? 4 : 8;
  std::int32_t ax = i16(k, ANGLE_X), az = i16(k, ANGLE_Z);
  for (std::uint32_t i = 0; i < steps; ++i) {
    // The fold picks the shorter way round: from 4000 toward 100 the gap is 196, not -3900, so
    // with a divisor of 8 the angle moves to 4024.
    ax = (ax + angle_fold(wrap_sub(mp, ax)) / wdiv) & ANGLE_MASK;
    az = (az + angle_fold(wrap_sub(r, az)) / wdiv) & ANGLE_MASK;
  }
  set16(k, ANGLE_X, ax);
  set16(k, ANGLE_Z, az);

  kart_orientation_matrix(k, t);

  if (!held && !riding) {
    // Builds up from the gap between a reference and the present vertical speed, four times over:
    // a reference of 0 and a speed of 30 add -120.
    set32(k, TILT_ACC_A,
          wrap_add(i32(k, TILT_ACC_A), wrap_mul(4, wrap_sub(i16(k, REF_VEL_Y), i32(k, VEL_Y)))));
    if ((u8(k, VEH_FLAGS) & 2u) != 0) {
      // The second half step only peeks, so the stream does not advance for it.
      const std::int32_t b = table_byte(race, world.exe, second_half_step(race));
      set32(k, TILT_ACC_B, wrap_add(i32(k, TILT_ACC_B), 2 * b));
    }
  }

  set8(k, LANDED_ON_KART, 0);
  if ((kart_u32(k, KART_FLAGS) & 1u) == 0) {
    std::int32_t a = i16(k, SMOOTH_A), b = i16(k, SMOOTH_B);
    // The targets are a 64th of the stored tilt, and each step closes a quarter of the gap. A tilt
    // of 6400 aims for 100, so from 0 the value goes to 25 and then 43. Dropped fractions leave it
    // up to 3 short.
    const std::int32_t ta = i32(k, TILT_A) / 64, tb = i32(k, TILT_B) / 64;
    for (std::uint32_t i = 0; i < steps; ++i) {
      a = static_cast<std::int16_t>(a + (ta - a) / 4);
      b = static_cast<std::int16_t>(b + (tb - b) / 4);
    }
    set16(k, SMOOTH_A, a);
    set16(k, SMOOTH_B, b);
  }
}

}  // namespace gw::sim
