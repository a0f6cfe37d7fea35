// libs/sim/hooks.cpp: warps, grab hooks and the ground step of one kart in the game's order.
#include "sim/hooks.hpp"

#include <algorithm>

#include "sim/fixed.hpp"
#include "sim/race.hpp"

namespace gw::sim {

namespace {

using I32 = std::int32_t;

// Played twice per warp: on the tick the warp starts and on the tick its clock passes 180, both
// times from where the kart then is.
constexpr std::uint16_t WARP_SOUND = 30;

// A course point (course units) near the kart: squared differences of pos >> 10 and q >> 5
// summed below 256.
bool near_kart(const Point3& pos, const Point3& q) {
  // World units are 32 to a course unit, so both shifts give steps of 32 course units. On one
  // axis, 15 steps off gives 225 and counts as near; 16 gives 256 and does not.
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    const I32 d = wrap_sub(asr(pos[i], 10), asr(q[i], 5));
    sum += static_cast<std::uint32_t>(wrap_mul(d, d));
  }
  return static_cast<I32>(sum) < 256;
}

const Point3& listed_point(std::span<const Point3> points, std::size_t i) {
  return table_at(points, i);
}

// Each pair takes two points and is linked to its neighbour by i ^ 1, so the list must hold whole
// groups of four. Eight points make pairs 0 to 3, linked 0-1 and 2-3.
bool pairs_usable(const WarpCourse& c) {
  return c.pairs && c.pairs->size() >= 4 && c.pairs->size() % 4 == 0;
}

void warp_sound(RaceContext& race, const MotionWorld& world, const KartState& m) {
  race_positional_sound(race, world.tables, WARP_SOUND, 5632, 96, m.pos, -1);
}

// Moves `pos` a sixteenth of the way to `target` on each axis, `times` times.
void ease_to(Point3& pos, const Point3& target, std::uint32_t times) {
  // The division truncates, so a gap below 16 units no longer closes. From 160 away the first pass
  // moves 10, the second 150 / 16 = 9.
  for (std::uint32_t k = 0; k < times; ++k)
    for (std::size_t i = 0; i < 3; ++i) pos[i] = wrap_add(pos[i], wrap_sub(target[i], pos[i]) / 16);
}

}  // namespace

Point3 warp_lerp(const Point3& from, const Point3& to, I32 t) {
  Point3 p{};
  // Multiplying before dividing keeps the fraction: 0 to 1200 at t = 60 gives 600.
  for (std::size_t i = 0; i < 3; ++i)
    p[i] = wrap_add(from[i], wrap_mul(wrap_sub(to[i], from[i]), t) / 120);
  return p;
}

bool kart_warp_step(KartState& m, RaceContext& race, const MotionWorld& world,
                    const WarpCourse& course) {
  // An item effect freezes the warp clock and the search. A kart in mid-warp still skips the
  // ground; one that has arrived does not.
  if (m.item_effect != 255) return m.warp != 255 && m.warp_free == 0;
  if (m.warp == 255) {
    bool found = false;
    if (pairs_usable(course)) {
      const std::size_t pairs = course.pairs->size() / 2;
      for (std::size_t i = 0; i < pairs && !found; ++i) {
        if (near_kart(m.pos, listed_point(*course.pairs, 2 * i))) {
          // The partner's index is stored, not the touched pair's: entering pair 2 stores 3, which
          // is where the kart comes out.
          m.warp = static_cast<std::uint8_t>(i ^ 1u);
          m.warp_kind = 2;
          found = true;
        }
      }
    }
    // Records are tried only when no pair matched, and the first one in range wins.
    for (std::size_t r = 0; r < course.records.size() && !found; ++r) {
      const WarpRecord& w = course.records[r];
      if (near_kart(m.pos, {w[0], w[1], w[2]})) {
        m.warp = static_cast<std::uint8_t>(r);
        m.warp_kind = 1;
        found = true;
      }
    }
    if (!found) return false;
    m.warp_time = 0;
    m.finish_fx |= 8;
  }

  Point3 src{}, dst{}, dir{};
  if (m.warp_kind == 2) {
    const std::span<const Point3> pts = course.pairs ? *course.pairs : std::span<const Point3>{};
    const std::size_t e = m.warp;
    // The stored index names the exit pair, so the entry left behind is its partner.
    src = listed_point(pts, 2 * (e ^ 1u));
    dst = listed_point(pts, 2 * e);
    dir = listed_point(pts, 2 * e + 1);
  } else {
    const WarpRecord& w = table_at(course.records, m.warp);
    src = {w[0], w[1], w[2]};
    dst = {w[3], w[4], w[5]};
    dir = {w[6], w[7], w[8]};
  }
  const I32 t = m.warp_time;
  if (t == 0) warp_sound(race, world, m);

  // The landing spot jitters by three random bytes; the second 60 Hz half reads the same ones.
  const std::uint32_t cursor = race.rand_cursor;
  Point3 target{};
  for (std::size_t i = 0; i < 3; ++i) {
    // The byte is read as signed and doubled, so each axis shifts by -256 to 254 world units. The
    // draw happens in all phases, even where the target is unused; moving it into a branch would
    // change later draws from the shared cursor.
    const auto j = static_cast<std::int8_t>(race_table_next_byte(race, world.exe));
    target[i] = wrap_add(wrap_mul(dst[i], 32), 2 * j);
  }
  if (second_half_step(race)) race.rand_cursor = cursor;
  const auto facing = [&] {
    return fixed_ratan2(world.tables, wrap_sub(dir[0], dst[0]), wrap_sub(dir[2], dst[2])) & 0xFFF;
  };
  // On this course the landing spot is pushed along the exit direction by one and a half times the
  // table's sine and cosine.
  if (race.course == 12) {
    const I32 a = facing();
    target[0] = wrap_add(target[0], table_at(world.tables.sin, a) * 3 / 2);
    target[2] = wrap_add(target[2], table_at(world.tables.sin, a + 1024) * 3 / 2);
  }

  if (t < WARP_DONE_TIME) {
    Point3 goal{};
    if (t < 60) {
      // Falls from 4096 at t = 0 through 2048 at t = 30 while the kart is drawn onto the source
      // point.
      m.blend = static_cast<std::int16_t>((60 - t) * 4096 / 60);
      goal = times32(src);
    } else if (t < 180) {
      goal = warp_lerp(times32(src), target, t - 60);
      m.blend = 0;
      m.heading = static_cast<std::uint16_t>(facing());
      m.attitude_a = static_cast<I32>(0xF0000000u);
      m.attitude_b = 0;
      m.pitch = 0;
      m.roll = 0;
    } else {
      m.blend = static_cast<std::int16_t>(std::min(t - 180, 60) * 4096 / 60);
      goal = target;
    }
    // One pass per VBlank, with at least one even when the count is 0.
    ease_to(m.pos, goal, std::max(race.vblanks, 1u));
    m.vel = {0, 0, 0};
    // The cap makes the next tick take the arrival path below: 239 + 2 stops at 240.
    const I32 next = std::min((t + static_cast<I32>(race.vblanks)) & 0xFF, I32{WARP_DONE_TIME});
    m.warp_time = static_cast<std::uint8_t>(next);
    m.warp_free = 0;
    if (t < 180 && next >= 180) warp_sound(race, world, m);
    return true;
  }

  // The clock stays at its end value, so a kart still registered comes through here again each
  // tick, with the ground step running as usual.
  m.blend = 4096;
  m.warp_free = 1;
  // Arriving through a pair lands on the other pair's entry: stay registered until the kart
  // has left it, or it would be sent straight back.
  if (!(m.warp_kind == 2 && near_kart(m.pos, dst))) {
    m.warp = 255;
    m.warp_free = 0;
    m.warp_kind = 0;
  }
  return false;
}

void kart_hook_step(KartState& m, RaceContext& race) {
  auto& hooks = race.objects.hooks;
  if (m.item_effect != 255 || hooks.empty() || m.hook_released != 0) return;
  const auto point_of = [](const std::array<std::uint8_t, 28>& h) {
    Point3 p{};
    for (std::size_t i = 0; i < 3; ++i) {
      std::uint32_t v = 0;
      // Bytes 0 to 11 hold three little-endian words, assembled unsigned so that the top byte can
      // be shifted into the sign bit.
      for (std::size_t b = 0; b < 4; ++b) v |= std::uint32_t{h[4 * i + b]} << (8 * b);
      p[i] = static_cast<I32>(v);
    }
    return p;
  };
  bool taken = false;
  if (m.hook == 255) {
    // Ground contact prevents only taking a hook; a kart already holding one keeps it.
    if (m.ground_contact != 0) return;
    for (std::size_t i = 0; i < hooks.size() && !taken; ++i) {
      if (hooks[i][HOOK_HOLDER_BYTE] != 255) continue;
      const Point3 p = point_of(hooks[i]);
      std::uint32_t sum = 0;
      for (std::size_t a = 0; a < 3; ++a) {
        // Subtracts before shifting, unlike near_kart: 1024 against 1023 gives 0 here, but 1 if
        // each were shifted first.
        const I32 d = asr(wrap_sub(p[a], m.pos[a]), 10);
        sum += static_cast<std::uint32_t>(wrap_mul(d, d));
      }
      if (static_cast<I32>(sum) < 256) {
        // Kart and hook name each other, so both sides are set here and both cleared on release.
        m.hook = static_cast<std::uint8_t>(i);
        hooks[i][HOOK_HOLDER_BYTE] = static_cast<std::uint8_t>(m.index);
        m.finish_fx |= 8;
        taken = true;
      }
    }
    if (!taken) return;
  }
  if (m.hook >= hooks.size()) index_fault(static_cast<std::uint64_t>(m.hook), hooks.size());
  auto& held = hooks[m.hook];
  // A release request is not looked at on the tick the hook was taken.
  if (!taken && held[HOOK_RELEASE_BYTE] != 0) {
    held[HOOK_HOLDER_BYTE] = 255;
    m.hook = 255;
    return;
  }
  // One pass per tick whatever the VBlank count. The velocity is then taken from the whole move
  // since prev_pos.
  ease_to(m.pos, point_of(held), 1);
  for (std::size_t a = 0; a < 3; ++a)
    m.vel[a] = fixed_div(wrap_sub(m.pos[a], m.prev_pos[a]), static_cast<I32>(race.vblanks));
}

void kart_ground_step(KartState& m, RaceContext& race, const MotionWorld& world,
                      const WarpCourse& course, const GroundActors& actors) {
  const auto run = [&m](const FunctionRef<void(KartState&)>& f) {
    if (f) f(m);
  };
  if (m.special_state != 0) {
    run(actors.ground_follow);
    return;
  }
  // Runs before the zone test, so a zone it sets already counts this tick.
  run(actors.stunt_kart_tick);
  if (m.stunt_zone != -1) {
    run(actors.stunt_zone_tick);
    return;
  }
  if (!kart_warp_step(m, race, world, course)) {
    kart_hook_step(m, race);
    // Object reset and contact are left out while the kart hangs on a hook; the ground follower
    // still runs.
    if (m.hook == 255) run(actors.objects_kart_reset);
    run(actors.ground_follow);
    if (m.hook == 255) run(actors.objects_kart_contact);
    if ((m.mood & 0x40) != 0 && m.script_path != -1 && course.script_cursor[0] != 0 &&
        course.script_cursor[1] != 0 && course.script_points) {
      const I32 at = course.script_cursor[0] + m.script_path;
      if (at >= 0 && static_cast<std::size_t>(at) < course.script_points->size()) {
        // Comes after the ground follower, so the path has the last word on position and velocity.
        // An index outside the points leaves the kart alone.
        ease_to(m.pos, times32((*course.script_points)[static_cast<std::size_t>(at)]),
                std::max(race.vblanks, 1u));
        m.vel = {0, 0, 0};
        // Loses 64 per VBlank, so a full 4096 is gone after 64 of them.
        m.blend =
            static_cast<std::int16_t>(std::max(m.blend - 64 * static_cast<I32>(race.vblanks), 0));
      }
    }
  }
  run(actors.stunt_zone_tick);
}

}  // namespace gw::sim
