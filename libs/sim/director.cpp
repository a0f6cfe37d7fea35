// libs/sim/director.cpp: one step of the race camera.
#include "sim/director.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>

#include "base/fault.hpp"
#include "sim/ai.hpp"
#include "sim/exe.hpp"
#include "sim/fixed.hpp"
#include "sim/objects.hpp"
#include "sim/stunt.hpp"
#include "sim/world.hpp"

namespace gw::sim {
namespace {

// Shared by both special events in select_mode, for a game mode that has no camera there.
constexpr const char* SPECIAL_EVENT_DETAIL = "special event camera (0x800B0FAC = 0x1D/0x1E)";

/// An angle difference folded into -2048..2048 (exactly 2048 stays).
std::int32_t wrap_angle(std::int32_t a) {
  // One turn is enough because callers pass differences of less than a turn and a half. From yaw
  // 4090 to 10 the difference -4080 becomes 16, so the camera turns the short way.
  if (a < -2048) return a + 4096;
  if (a > 2048) return a - 4096;
  return a;
}

/// `rate` moved 32 toward `target`, not past it.
std::int16_t rate_toward(std::int16_t rate, std::int32_t target) {
  if (rate < target) return static_cast<std::int16_t>(std::min<std::int32_t>(rate + 32, target));
  if (rate > target) return static_cast<std::int16_t>(std::max<std::int32_t>(rate - 32, target));
  return rate;
}

/// rate * (target - from) / 1024, truncating toward zero.
std::int32_t ease(std::int32_t from, std::int32_t target, std::int32_t rate) {
  // A rate of 1024 would cover the whole distance, 128 covers an eighth. Truncation ends the
  // motion early: 7 units away at rate 128 gives 896 / 1024 = 0, so the value rests there.
  return wrap_add(from, div_pow2(wrap_mul(rate, wrap_sub(target, from)), 10));
}

/// The anchor point of a kart: position + (matrix x (-a0, a1 - a3, -a2)) >> 7.
Point3 anchor_point(const std::array<std::int16_t, 9>& m, const Point3& pos,
                    const std::array<std::int16_t, 4>& a) {
  // A matrix entry of 4096 turns an offset of 1 into 4096 >> 7 = 32 position units, the same scale
  // that camera_director uses for `lift`.
  const std::array<std::int32_t, 3> off = {-std::int32_t{a[0]}, std::int32_t{a[1]} - a[3],
                                           -std::int32_t{a[2]}};
  Point3 out{};
  for (std::size_t r = 0; r < 3; ++r) {
    std::int32_t s = 0;
    for (std::size_t c = 0; c < 3; ++c) s = wrap_add(s, wrap_mul(m[3 * r + c], off[c]));
    out[r] = wrap_add(pos[r], asr(s, 7));
  }
  return out;
}

/// The mode of this step; stops on the game's states the system does not reproduce.
std::uint16_t select_mode(const RaceCamera& cam, const DirectorInput& in) {
  const std::uint16_t g = in.game_mode;
  // Both event branches return before the overhead test at the end, so a high `overhead` does not
  // replace their modes.
  if (in.event == 29) {
    if (g != 21) camera_unreachable(SPECIAL_EVENT_DETAIL);
    return CAM_ORBIT;
  }
  if (in.event == 30) {
    switch (g) {
      case 12:
        return CAM_EVENT_FIRST;
      case 13:
        return CAM_EVENT_SECOND;
      case 14:
        return CAM_EVENT_THIRD;
      case 16:
        return CAM_ORBIT;
      default:
        camera_unreachable(SPECIAL_EVENT_DETAIL);
    }
  }
  const auto alternate = [&]() -> std::uint16_t {
    return g == 0 ? CAM_ARENA_SWING : CAM_TRACK_SECTION;
  };
  // Here the alternate view needs `alt_view` to be exactly 1, while lap_rule and `listed` accept
  // any nonzero value. The start view holds while the countdown is at or above the threshold.
  const auto default_rule = [&]() -> std::uint16_t {
    if (in.alt_view == 1) return alternate();
    return in.countdown >= in.start_threshold ? CAM_START : CAM_CHASE;
  };
  const auto lap_rule = [&]() -> std::uint16_t {
    // Chase is the base, and the finish tests may replace it. The alternate view then overrides
    // whatever they chose, and the start view replaces chase but not trackside or orbit.
    std::uint16_t m = CAM_CHASE;
    if (std::int32_t{in.kart.laps_done} == in.laps ||
        (in.challenge != 0 && in.challenge_event == 0)) {
      m = CAM_TRACKSIDE;
    } else if (in.kart.finish_vblanks >= 181) {
      m = in.kart.damage_total >= 1000 ? CAM_ORBIT : CAM_TRACKSIDE;
    }
    if (in.alt_view != 0) return alternate();
    if (m == CAM_CHASE && in.countdown >= in.start_threshold) return CAM_START;
    return m;
  };
  const auto listed = [&](std::uint16_t m) { return in.alt_view != 0 ? alternate() : m; };
  std::uint16_t mode = 0;
  if (g == 0 || g == 17) {
    mode = listed(CAM_ORBIT);
  } else if (g == 18) {
    mode = listed(CAM_OBJECT_ORBIT);
  } else if (g == 10) {
    mode = lap_rule();
  } else if (g == 1 || g == 2) {
    if (in.attract != 0) {
      // Sub-state -1 also counts as below 5, so the step that asks for a new spot goes to
      // trackside, which consumes the -1.
      if (cam.sub_state < 5) {
        mode = listed(CAM_TRACKSIDE);
      } else if (cam.sub_state == 5) {
        mode = default_rule();
      } else {
        camera_unreachable("attract demo camera, sub-state 6");
      }
    } else {
      mode = in.kart.finished != 0 ? lap_rule() : default_rule();
    }
  } else {
    mode = default_rule();
  }
  // Runs after all the rules above, so the overhead view replaces any of their results except
  // orbit.
  if (in.overhead > 6 && mode != CAM_ORBIT) mode = CAM_OVERHEAD;
  return mode;
}

/// The point 16 VBlanks back along the trail.
Point3 trail_point(const KartTrail& trail) {
  // `r` is the time still to go back, and each tag is the time between an entry and the next older
  // one. With tags 10 and 12, the first leaves r = 6, and the answer lies 6/12 of the way from
  // entry 1 to entry 2.
  std::int32_t r = 16;
  for (std::size_t i = 0; i + 1 < trail.size(); ++i) {
    const TrailPoint& e = trail[i];
    const std::int32_t t = std::max(e.tag, 0);
    // `r` stays at least 1, because a tag that would use it up returns here. The tag that lerp
    // divides by is therefore positive.
    if (t >= r) {
      const TrailPoint& o = trail[i + 1];
      const auto lerp = [&](std::int32_t a, std::int32_t b) {
        return wrap_add(a, fixed_div(wrap_mul(wrap_sub(b, a), r), e.tag));
      };
      return {lerp(e.x, o.x), lerp(e.y, o.y), lerp(e.z, o.z)};
    }
    r -= t;
  }
  camera_unreachable("trail shorter than 16 VBlanks");
}

/// The step's targets: eye target, look point, rates and aim divisor.
struct Targets {
  Point3 eye{};
  Point3 look{};
  std::int32_t rate = 32;
  std::int32_t rate_y = 32;
  std::int32_t divisor = 8;
  // Only the chase height reads this. The chase case enlarges it when the eye gets close to the
  // kart.
  std::int32_t clearance = 22400;
  std::int32_t orbit_paths = 0;  // mode 1's orbit_paths answer
};

// One round per VBlank makes the easing depend on elapsed time rather than on step count. A step
// of zero VBlanks still gets one round.
std::int32_t rounds(const DirectorInput& in) { return std::max(in.vblanks, 1); }

/// Mode 2: the eye stands at spots ahead of the kart on the drivers' path and jumps on.
void trackside(RaceCamera& cam, const KartView& v, const TrigTables& t, Targets& tg,
               CameraServices& s) {
  const bool alt = v.path_flag != 0;
  const auto p = s.path_step(v.track_path, v.track_node, 1, alt);
  bool ready = cam.timer == 0;
  // Sub-state -1 demands a new spot at once: it skips the timer here, and the distance tests on
  // the kart and on the candidate below.
  if (cam.sub_state == -1) {
    cam.timer = 0;
    ready = true;
  }
  std::int32_t kart_far = 0;
  // Shifting by 10 before squaring keeps the sum small. The later limit 16383 is just under 128
  // squared, so the kart must be about 128 * 1024 = 131072 units away from the eye.
  for (std::size_t a = 0; a < 3; ++a)
    kart_far = wrap_add(kart_far, square(asr(wrap_sub(v.position[a], cam.eye[a]), 10)));
  Point3 target = cam.eye;
  if (p && ready && (cam.sub_state == -1 || kart_far > 16383)) {
    const Point3 ahead = s.path_node_position(p->path, p->node);
    const Point3 own = s.path_node_position(v.track_path, v.track_node);
    // The spacing from the kart's node to the next one estimates how many nodes make up 4096 path
    // units. A spacing of 600 gives 6 remainder 496, and as 992 > 600 it rounds up to 7 nodes.
    std::int32_t d2 = 0;
    for (std::size_t a = 0; a < 3; ++a) d2 = wrap_add(d2, square(wrap_sub(ahead[a], own[a])));
    const std::int32_t n = camera_sqrt(t, d2);
    std::int32_t k = 1;
    if (n != 0) {
      k = 4096 / n;
      if (2 * (4096 % n) > n) ++k;  // to nearest, halves down
      // A spacing above 8192 rounds to 0 nodes, which would put the spot at the kart's own node;
      // at least one node ahead is used.
      k = std::max(k, 1);
    }
    // A path that ends before k nodes gives no new spot: the eye stays.
    const auto spot = s.path_step(v.track_path, v.track_node, k, alt);
    if (spot) {
      const Point3 candidate = times32(s.path_node_position(spot->path, spot->node));
      // The shift by 5 undoes times32, so the jump is in path units. 0xFFFFFF is 4096 squared less
      // one: a candidate nearer than 4096 units to the present eye is refused.
      std::int32_t jump = 0;
      for (std::size_t a = 0; a < 3; ++a)
        jump = wrap_add(jump, square(asr(wrap_sub(candidate[a], cam.eye[a]), 5)));
      if (cam.sub_state == -1 || jump > 0xFFFFFF) {
        target = candidate;
        cam.cut = 1;
        const GroundSummary gnd = s.ground_probe(target[0], target[1], target[2]);
        if (gnd.below_found) {
          // Smaller y is higher, so this stands the eye 0x2000 above the ground.
          target[1] = wrap_sub(gnd.below_y, 0x2000);
          if (gnd.special_found && gnd.special_y < gnd.below_y) {
            // A special face hangs over the ground. If the gap is under 0x4000, the eye cannot
            // keep 0x2000 from both and takes the middle: face 10000 and ground 20000 give 15000.
            // Only with a wider gap is table_byte called, and that call moves its cursor, so the
            // order of the tests matters.
            if (wrap_sub(gnd.below_y, 0x2000) < wrap_add(gnd.special_y, 0x2000)) {
              target[1] = wrap_add(gnd.special_y, gnd.below_y) / 2;
            } else if (s.table_byte() >= 0) {
              target[1] = wrap_add(gnd.special_y, 0x2000);
            }
          }
        }
        cam.timer = 120;
      }
    }
  }
  // The request is used up even when no spot was found; the eye then stays for the 120 VBlanks
  // before it may move again.
  if (cam.sub_state == -1) {
    cam.sub_state = 0;
    cam.timer = 120;
  }
  // After a jump the divisor 1 makes step 7 turn the whole way in one round, since the mode has
  // not changed and `fresh` does not snap the aim. The eye is written here directly, so step 5
  // leaves this mode out.
  tg.divisor = target == cam.eye ? 8 : 1;
  tg.eye = target;
  cam.eye = target;
  tg.rate = tg.rate_y = 32;
}

/// Mode 3: between the track edges beside the kart.
void track_section_view(const KartView& v, const DirectorInput& in, const TrigTables& t,
                        Targets& tg, CameraServices& s) {
  // `f` scales the height and the inset from the edge. It is halved at 180 VBlanks above the start
  // threshold and grows back to 4096 as the countdown falls; after a finish it shrinks again, for
  // example to 3072 after 90 VBlanks.
  std::int32_t f = 4096;
  if (in.countdown >= in.start_threshold) {
    f = 4096 - fixed_div(wrap_mul(wrap_sub(in.countdown, in.start_threshold), 2048), 180);
  } else if (v.finished != 0) {
    f = v.finish_vblanks > 179 ? 2048 : 4096 - fixed_div(wrap_mul(v.finish_vblanks, 2048), 180);
  }
  tg.rate = 128;
  tg.rate_y = 64;
  tg.divisor = 16;
  const auto q = s.track_section(asr(v.position[0], 5), asr(v.position[2], 5), v.section);
  // Without a section the eye heads for the fixed point, while the look point stays the kart's
  // anchor. The rates and divisor above are already set for this case.
  if (!q) {
    tg.eye = in.fixed_eye;
    return;
  }
  const auto [lo, hi] = s.exe_pair();
  tg.eye[1] = wrap_sub(v.position[1], fixed_div(wrap_mul(hi, f), 128));
  const auto flat = [&](const Point3& p, const Point3& o) {
    return camera_sqrt(
        t, wrap_add(square(asr(wrap_sub(p[0], o[0]), 5)), square(asr(wrap_sub(p[2], o[2]), 5))));
  };
  const std::int32_t da = flat(v.position, q->a);
  const std::int32_t db = flat(v.position, q->b);
  const std::int32_t sum = wrap_add(da, db);
  // The second byte places the kart between the edges in 128ths: distances 300 to `a` and 100 to
  // `b` give 96. A zero sum would divide by zero, so it counts as 0.
  s.set_kart_bytes(static_cast<std::uint8_t>(q->ratio),
                   static_cast<std::uint8_t>(sum == 0 ? 0 : fixed_div(shl(da, 7), sum)));
  const std::int32_t n = flat(q->b, q->a);
  const std::int32_t along =
      std::max(wrap_sub(std::min(da, 0x1C00), fixed_div(wrap_mul(lo, f), 4096)), 0);
  // The direction from `a` to `b` is scaled to 4096 and multiplied by `along`, which is in 1/32
  // units; the shift by 7 restores position units. Straight along an axis, 64 gives 4096 * 64 >> 7
  // = 2048 = 64 * 32. Edges at the same point have no direction, so the eye takes `a`.
  for (const std::size_t a : {std::size_t{0}, std::size_t{2}}) {
    tg.eye[a] =
        n == 0 ? q->a[a]
               : wrap_add(
                     q->a[a],
                     asr(wrap_mul(fixed_div(shl(asr(wrap_sub(q->b[a], q->a[a]), 5), 12), n), along),
                         7));
  }
}

/// The chase eye's height, kept clear of the ground, floor, special faces and water.
std::int32_t chase_height(std::int32_t y, std::int32_t c, std::int32_t lift,
                          const GroundSummary& g) {
  // With no ground found, the lift that the chase case added to the target is taken off again,
  // leaving the trail height less the clearance `c`.
  if (!g.found) return wrap_sub(y, wrap_add(lift, c));
  // Since smaller y is higher, the minimum picks the highest of the wish, the floor's clearance
  // and the water's clearance.
  if (!g.special_found) return std::min({y, wrap_sub(g.floor_y, c), wrap_sub(g.water_y, c)});
  const std::int32_t F = g.floor_y, S = g.special_y, U = g.below_y, Lm = g.water_y;
  const auto dist = [](std::int32_t a, std::int32_t b) { return wrap_abs(wrap_sub(a, b)); };
  // The wish lies nearer the special face than the floor, so the eye is kept under that face by
  // `c`. When water or ground leaves too little room it takes the middle: S = 0, U = 30000 and c =
  // 22400, with water far below, give 15000.
  if (dist(y, S) < dist(y, F)) {
    if (y >= wrap_add(S, c)) return y;
    if (S < Lm && wrap_sub(Lm, c) < wrap_add(S, c)) return wrap_add(Lm, S) / 2;
    if (wrap_sub(U, c) < wrap_add(S, c)) return wrap_add(U, S) / 2;
    return wrap_add(S, c);
  }
  // Nearer the floor, `m` is the wish raised to clear the floor if needed. The water may raise it
  // further, unless the special face lies between the water and the floor.
  const std::int32_t m = std::min(wrap_sub(F, c), y);
  if (wrap_sub(Lm, c) < m && (S >= F || Lm >= S)) {
    if (S >= Lm) return wrap_sub(Lm, c);
    if (wrap_sub(Lm, c) < wrap_add(S, c)) return wrap_add(Lm, S) / 2;
    return wrap_sub(Lm, c);
  }
  // A wish at or above the special face, or a height that already clears it from below, stands.
  // Otherwise the eye goes midway between face and floor.
  if (y <= S || m >= wrap_add(S, c)) return m;
  return wrap_add(F, S) / 2;
}

std::int16_t angle12(std::int32_t v) { return static_cast<std::int16_t>(v & 0xFFF); }

}  // namespace

void camera_director(RaceCamera& cam, const DirectorInput& in, const TrigTables& t,
                     CameraServices& s) {
  // 1. Start.
  const std::uint16_t prev = cam.mode;
  cam.cut = 0;
  // The timer stands still until the countdown is over. It is clamped at 0, which trackside reads
  // as permission to move. Sub-states 4 and 5 step on with 600 VBlanks each, and 6 wraps to -1,
  // the request for a new spot.
  if (in.countdown == 0) {
    cam.timer = static_cast<std::int16_t>(wrap_sub(cam.timer, in.vblanks));
    if (cam.timer < 0) {
      cam.timer = 0;
      if (cam.sub_state == 6) {
        cam.sub_state = -1;
      } else if (cam.sub_state == 5 || cam.sub_state == 4) {
        cam.sub_state = static_cast<std::int16_t>(cam.sub_state + 1);
        cam.timer = 600;
      }
    }
  }

  // 2. Mode.
  const std::uint16_t mode = select_mode(cam, in);
  cam.mode = mode;
  // `prev` had to be saved before the mode was overwritten. A fresh mode draws its random start
  // values where it has them, and takes eye and aim directly instead of easing from the old view.
  const bool fresh = mode != prev;
  if (fresh) cam.cut = 1;
  if (in.kart_count == 0) camera_unreachable("camera with no karts");

  // 3. Kart and anchor.
  const KartView& v = (mode == CAM_START && in.other_kart) ? *in.other_kart : in.kart;
  const Point3 anchor = anchor_point(v.matrix, v.position, v.anchor);
  Targets tg;
  tg.look = anchor;
  // A watched kart or point replaces the look point only in chase and before the finish. The
  // caller must have resolved `watched` beforehand, since an unresolved target is a fault.
  if (mode == CAM_CHASE && v.finished == 0 && v.watch != 0xFF) {
    const Watched& w = in.watched;
    switch (w.kind) {
      case Watched::Kind::Kart:
        tg.look = anchor_point(w.matrix, w.position, w.anchor);
        break;
      case Watched::Kind::Point:
        tg.look = times32(w.point);
        break;
      case Watched::Kind::World:
        tg.look = w.point;
        break;
      case Watched::Kind::None:
        base::tick_fault(fmt::format(
            "camera: watch target {} not resolved by the caller (camera::resolve_watch)", v.watch));
    }
  }
  const std::int32_t lift = shl(std::int32_t{v.anchor[1]} - v.anchor[3], 5);

  // 4. Targets.
  switch (mode) {
    case CAM_CHASE: {
      // Chase does not read turn_a, but the draw still takes a number from the service's
      // generator; removing it could change what later draws return.
      if (fresh) cam.turn_a = static_cast<std::uint8_t>(s.rand() >> 14);
      if (v.trail_valid != 0) {
        const std::int32_t d =
            camera_sqrt(t, wrap_add(square(asr(wrap_sub(v.position[0], cam.eye[0]), 5)),
                                    square(asr(wrap_sub(v.position[2], cam.eye[2]), 5))));
        // The closer the eye is to the kart, the higher it must stand: d = 1024 gives the usual
        // 22400, d = 512 gives 33600 and d = 0 doubles it to 44800.
        if (in.countdown == 0 && d <= 1024)
          tg.clearance = fixed_div(wrap_mul(2048 - d, 22400), 1024);
        const Point3 p = trail_point(v.trail);
        tg.eye = {p[0], wrap_add(p[1], lift), p[2]};
        // Within 1024 units the target rate is 0, so the eye slows to a stop instead of running
        // into the kart. From there it ramps up, with 64 at d = 1536, to 128 from 2048 on.
        tg.rate = d < 1024 ? 0 : d < 2048 ? (d - 1024) / 8 : 128;
        tg.rate_y = 96;
        tg.divisor = 8;
      } else {
        tg.eye = in.fixed_eye;
        tg.rate = tg.rate_y = 32;
        tg.divisor = 16;
      }
      break;
    }
    case CAM_ORBIT: {
      tg.orbit_paths = s.orbit_paths();
      if (fresh) {
        cam.orbit = static_cast<std::int32_t>(s.rand());
        // Game mode 16 uses a fixed direction, so it takes one draw where the other game modes
        // take three.
        if (in.game_mode == 16) {
          cam.turn_b = 0;
          cam.turn_a = 1;
        } else {
          cam.turn_b = static_cast<std::uint8_t>(s.rand() >> 14);
          cam.turn_a = static_cast<std::uint8_t>(s.rand() >> 14);
        }
      }
      if (tg.orbit_paths > 0) {
        // The loop is 0x8000 long, so 16 per VBlank takes 2048 VBlanks for a round and 64 takes
        // 512. The mask also folds the negative values of a backward run into range.
        std::int32_t k = wrap_mul(in.vblanks, in.event == 30 ? 64 : 16);
        if (cam.turn_a == 1) k = wrap_neg(k);
        cam.orbit = wrap_add(cam.orbit, k) & 0x7FFF;
        tg.eye = s.camera_path_position(11, cam.orbit);
        // 0x7C00 is 0x8000 - 0x400, so the look point runs the same distance behind the eye's
        // phase as 0x400 runs ahead of it. Without a look path the camera watches the kart.
        tg.look = tg.orbit_paths == 2
                      ? s.camera_path_position(
                            10, wrap_add(cam.orbit, cam.turn_b == 1 ? 0x7C00 : 0x400) & 0x7FFF)
                      : v.position;
      } else {
        tg.eye = {0, -160000, -160000};
        tg.look = {0, 0, 0};
      }
      tg.rate = tg.rate_y = 128;
      tg.divisor = 8;
      break;
    }
    case CAM_TRACKSIDE:
      trackside(cam, v, t, tg, s);
      break;
    case CAM_TRACK_SECTION:
      track_section_view(v, in, t, tg, s);
      break;
    case CAM_EVENT_FIRST: {
      tg.eye = {40960, wrap_sub(wrap_mul(in.ev_param, 320000), 800000), -163840};
      tg.look = {40960, tg.eye[1], 131072};
      tg.rate = tg.rate_y = 32;
      tg.divisor = 8;
      break;
    }
    case CAM_EVENT_SECOND: {
      if (in.ev_lane == 2) {
        tg.eye = {1600000, -24000, -49856};
      } else {
        tg.eye = {wrap_add(wrap_mul(in.ev_col, 19200), 1600000),
                  wrap_sub(wrap_mul(wrap_sub(wrap_mul(in.ev_row, 750), in.ev_depth), 32), 24000),
                  wrap_sub(wrap_mul(in.ev_lane, 8192), 49856)};
      }
      // The look point shares the eye's x and y, so the view runs straight along z. That agrees
      // with the zero yaw and roll that step 7 forces for this event.
      tg.look = {tg.eye[0], tg.eye[1], 131072};
      tg.rate = tg.rate_y = 32;
      tg.divisor = 8;
      break;
    }
    case CAM_EVENT_THIRD: {
      const std::int32_t h = (std::int32_t{v.span[0]} - v.span[1]) / 2;
      tg.look = {v.position[0], wrap_add(v.position[1], h), v.position[2]};
      // The event's own height replaces the kart's. While the kart's z is short of ev_z the look
      // point rises by four times the gap: 100 short gives -400.
      if (in.ev_flag != 0) {
        tg.look[1] = wrap_add(wrap_add(wrap_mul(in.ev_y, 32), h),
                              wrap_mul(4, std::min(0, wrap_sub(asr(v.position[2], 5), in.ev_z))));
      }
      // Height and distance scale together by `j`, so the viewing angle stays the same and only
      // the range triples when the kart has no zone.
      const std::int32_t j = v.zone_index == 0xFF ? 3 : 1;
      tg.eye = {tg.look[0], wrap_sub(tg.look[1], j * 4096), wrap_sub(tg.look[2], j * 16384)};
      tg.rate = tg.rate_y = 32;
      tg.divisor = 8;
      break;
    }
    case CAM_ARENA_SWING: {
      if (fresh) {
        cam.swing = static_cast<std::uint16_t>(s.rand() >> 3);
        cam.turn_a = static_cast<std::uint8_t>(s.rand() >> 14);
      }
      const std::int32_t step = cam.turn_a == 1 ? in.vblanks : wrap_neg(in.vblanks);
      cam.swing = static_cast<std::uint16_t>(wrap_add(cam.swing, step) & 0xFFF);
      // The sine makes the angle swing back and forth around 0x4000 instead of going round the
      // arena. The phase itself moves by 1 per VBlank and repeats after 4096.
      const auto arg = static_cast<std::uint32_t>((trig_sin(t, cam.swing) / 4 + 0x4000) & 0xFFFF);
      if (const auto q = s.arena_view(arg)) {
        tg.eye = {q->eye[0], wrap_sub(q->eye[1], 0x8000), q->eye[2]};
        tg.look = {q->look[0], wrap_add(q->look[1], 0x8000), q->look[2]};
      } else {
        tg.eye = in.fixed_eye;
      }
      tg.rate = tg.rate_y = 64;
      tg.divisor = 32;
      break;
    }
    case CAM_START: {
      if (fresh) cam.turn_a = static_cast<std::uint8_t>(s.rand() >> 14);
      // The eye closes in as the countdown falls: 120 above the threshold gives k = 60, sw = 256
      // and an offset of -768 along the third matrix column, and from 60 above it rests at -512.
      // Half of sw becomes the sway that step 8 puts into the roll.
      const std::int32_t k = std::max(0, wrap_sub(wrap_sub(in.countdown, in.start_threshold), 60));
      const std::int32_t sw = fixed_div(wrap_mul(k, 512), 120);
      cam.sway = (cam.turn_a != 0 ? sw : wrap_neg(sw)) / 2;
      const std::int32_t u = wrap_sub(-512, sw);
      for (std::size_t a = 0; a < 3; ++a)
        tg.eye[a] = wrap_add(anchor[a], asr(wrap_mul(u, v.matrix[3 * a + 2]), 7));
      tg.rate = tg.rate_y = 64;
      tg.divisor = 8;
      break;
    }
    case CAM_OBJECT_ORBIT: {
      if (fresh) {
        cam.orbit = static_cast<std::int32_t>(s.rand());
        cam.turn_b = static_cast<std::uint8_t>(s.rand() >> 14);
        cam.turn_a = static_cast<std::uint8_t>(s.rand() >> 14);
      }
      if (s.has_camera_path(22)) {
        std::int32_t k = wrap_mul(in.vblanks, 16);
        if (cam.turn_a == 1) k = wrap_neg(k);
        cam.orbit = wrap_add(cam.orbit, k) & 0x7FFF;
        tg.eye = s.camera_path_position(22, cam.orbit);
      } else {
        tg.eye = {0, -160000, -160000};
      }
      tg.rate = tg.rate_y = 32;
      tg.divisor = 8;
      break;
    }
    case CAM_OVERHEAD: {
      std::int32_t e = -163840;
      // Before the start the view is lower: 180 above the threshold adds 81920 and halves the
      // height, 90 adds 40960. It climbs to the full 163840 as the countdown reaches the
      // threshold.
      if (in.countdown >= in.start_threshold) {
        e = wrap_sub(
            wrap_mul(fixed_div(wrap_mul(wrap_sub(in.countdown, in.start_threshold), 2560), 180),
                     32),
            163840);
      }
      tg.eye = {v.position[0], wrap_add(v.position[1], e), v.position[2]};
      tg.rate = tg.rate_y = in.countdown > 0 ? 64 : 256;
      tg.divisor = 16;
      break;
    }
    default:
      camera_unreachable(fmt::format("camera mode {}", mode));
  }

  // 5. Moving the eye.
  const std::int32_t eye_y_before = cam.eye[1];
  if (mode != CAM_TRACKSIDE) {
    if (!fresh) {
      for (std::int32_t i = 0; i < rounds(in); ++i) {
        cam.rate_x = rate_toward(cam.rate_x, tg.rate);
        cam.rate_z = rate_toward(cam.rate_z, tg.rate);
        // Chase leaves y and its rate to step 6, since the ground probe there needs the new x and
        // z first.
        if (mode != CAM_CHASE) cam.rate_y = rate_toward(cam.rate_y, tg.rate_y);
        cam.eye[0] = ease(cam.eye[0], tg.eye[0], cam.rate_x);
        cam.eye[2] = ease(cam.eye[2], tg.eye[2], cam.rate_z);
        if (mode != CAM_CHASE) cam.eye[1] = ease(cam.eye[1], tg.eye[1], cam.rate_y);
      }
      if (mode == CAM_CHASE) cam.eye[1] = tg.eye[1];
    } else {
      cam.eye = tg.eye;
      cam.rate_x = cam.rate_z = static_cast<std::int16_t>(tg.rate);
      cam.rate_y = static_cast<std::int16_t>(tg.rate_y);
    }
  }
  // Taken before step 6, so in chase the y stored here is the target height, not the final one.
  for (std::size_t a = 0; a < 3; ++a) cam.eye_coarse[a] = asr(cam.eye[a], 5);

  // 6. Chase height.
  if (mode == CAM_CHASE) {
    // Probes under the eased x and z but from the target height, so the ground is the one where
    // the eye now stands.
    const GroundSummary g = s.ground_probe(cam.eye[0], tg.eye[1], cam.eye[2]);
    const std::int32_t y = chase_height(tg.eye[1], tg.clearance, lift, g);
    if (prev == CAM_CHASE) {
      cam.eye[1] = eye_y_before;
      for (std::int32_t i = 0; i < rounds(in); ++i) {
        cam.rate_y = rate_toward(cam.rate_y, tg.rate_y);
        cam.eye[1] = ease(cam.eye[1], y, cam.rate_y);
      }
    } else {
      cam.eye[1] = y;
      cam.rate_y = static_cast<std::int16_t>(tg.rate_y);
    }
  }

  // 7. Aim.
  const std::int32_t dx = asr(wrap_sub(tg.look[0], cam.eye[0]), 7);
  const std::int32_t dy = asr(wrap_sub(tg.look[1], cam.eye[1]), 7);
  const std::int32_t dz = asr(wrap_sub(tg.look[2], cam.eye[2]), 7);
  const std::int32_t h = camera_sqrt(t, wrap_add(square(dx), square(dz)));
  // The arctangent gets a non-negative height difference, and the sign is put back afterwards. As
  // y grows downward, a positive pitch looks down.
  const std::int32_t pitch_target =
      dy < 0 ? -camera_ratan2(t, wrap_neg(dy), h) : camera_ratan2(t, dy, h);
  const std::int32_t yaw_target = camera_ratan2(t, dx, dz) & 0xFFF;
  const bool event_view = in.event == 30 && mode != CAM_ORBIT && mode != CAM_EVENT_THIRD;
  if (event_view) {
    cam.pitch = static_cast<std::int16_t>(in.overhead > 6 ? 1024 : 0);
    cam.yaw = cam.roll = 0;
  } else if (in.overhead > 6) {
    // 1024 is a quarter turn: straight down.
    cam.pitch = 1024;
    cam.yaw = cam.roll = 0;
  } else if (!fresh) {
    for (std::int32_t i = 0; i < rounds(in); ++i) {
      // The difference is folded first so the turn crosses zero the short way: from 4090 to 10
      // with divisor 8, 16 / 8 = 2 leads to 4092. A remainder smaller than the divisor gives 0 and
      // stays.
      cam.pitch = angle12(cam.pitch + wrap_angle(pitch_target - cam.pitch) / tg.divisor);
      cam.yaw = angle12(cam.yaw + wrap_angle(yaw_target - cam.yaw) / tg.divisor);
    }
  } else {
    // The pitch may be stored negative here; the next eased round folds it into 0..4095.
    cam.pitch = static_cast<std::int16_t>(pitch_target);
    cam.yaw = static_cast<std::int16_t>(yaw_target);
  }

  // 8. Roll.
  if (!event_view) {
    std::int32_t rt = 0;
    bool roll_now = false;
    if (mode == CAM_CHASE || mode == CAM_START) {
      if (v.watch != 0xFF) {
        rt = 0;
      } else if (v.bank_flag == 0) {
        // With nothing watched, the roll follows the kart's bank. The start view takes it in full
        // against the sway; chase takes half.
        const std::int32_t bank = wrap_add(asr(static_cast<std::int32_t>(v.bank_word), 3), v.tilt);
        if (mode == CAM_START) {
          rt = wrap_sub(cam.sway, bank) & 0xFFF;
        } else {
          const std::int32_t half = bank / 2;
          // The limit is 0x200 to either side; 0xE00 is -0x200 folded into 12 bits.
          rt = half > 0x200 ? 0x200 : half < -0x200 ? 0xE00 : half & 0xFFF;
        }
      } else {
        // 4093 is -3 modulo 4096, so the camera leans by three times the yaw still to turn, the
        // other way: 20 left gives 4036, which is -60.
        rt = wrap_mul(yaw_target - cam.yaw, 4093) & 0xFFF;
      }
    } else if (mode == CAM_ORBIT) {
      if (in.event == 29 || in.event == 30 || tg.orbit_paths == 0) {
        roll_now = true;
      } else {
        // In orbit the lean is four times the remaining yaw. Masking to 10 bits before the shift
        // keeps the result within one turn: -5 becomes 1019, and 1019 << 2 = 4076 is -20.
        std::int32_t e = wrap_angle(yaw_target - cam.yaw);
        if (cam.turn_a == cam.turn_b) e = -e;
        rt = (e & 0x3FF) << 2;
      }
    }
    if (roll_now) {
      cam.roll = 0;
    } else if (!fresh) {
      for (std::int32_t i = 0; i < rounds(in); ++i)
        cam.roll = angle12(cam.roll + wrap_angle(rt - cam.roll) / 16);
    } else {
      cam.roll = static_cast<std::int16_t>(rt);
    }
  }

  // 9. View.
  const std::int32_t p = cam.pitch;
  const std::int32_t y = cam.yaw;
  // `q` is the horizontal part of the view direction; the x and z parts are scaled by it, so a
  // camera looking straight down has almost none.
  const std::int32_t q = asr(trig_cos(t, -p), 2);
  cam.forward[1] = static_cast<std::int16_t>(-asr(trig_sin(t, -p), 2));
  cam.forward[0] = static_cast<std::int16_t>(asr(trig_sin(t, y), 2) * q / 4096);
  cam.forward[2] = static_cast<std::int16_t>(asr(trig_cos(t, y), 2) * q / 4096);
  cam.matrix = camera_rot_matrix(t, p, -y & 0xFFF, cam.roll);
}

SessionCameraServices::SessionCameraServices(const CourseWorld& world, const StuntLists& stunt,
                                             std::uint32_t& seed, std::uint32_t& cursor, bool hold)
    : world_(world), stunt_(stunt), seed_(seed), cursor_(cursor), hold_(hold) {}

GroundSummary SessionCameraServices::ground_probe(std::int32_t x, std::int32_t y, std::int32_t z) {
  const assets::GroundProbe g = assets::ter_ground_probe(world_.terrain, x, y, z);
  GroundSummary out;
  out.found = g.nearest.has_value();
  out.floor_y = g.floor_height;
  // When no face at or below the probe height exists, the nearest face stands in, with its floor
  // height. The special height of 0 means nothing unless special_found is set.
  out.below_found = g.nearest_ge.has_value() || g.nearest.has_value();
  out.below_y = g.nearest_ge ? g.nearest_ge->second : g.floor_height;
  out.special_found = g.special.has_value();
  out.special_y = g.special ? g.special->second : 0;
  out.water_y = g.kind3_height;
  return out;
}

std::uint32_t SessionCameraServices::rand() { return ps_rand_draw(seed_, hold_); }

std::optional<PathPlace> SessionCameraServices::path_step(std::uint16_t path, std::uint16_t node,
                                                          std::int32_t steps, bool alternate) {
  // The path functions draw from the same generator as the camera, so a path step can affect later
  // random choices.
  const AiRandom draw = [this] { return rand(); };
  const auto seg = static_cast<std::int16_t>(path);
  const auto pt = static_cast<std::int16_t>(node);
  const AiPathStep r = alternate ? ai_path_walk(world_.terrain, seg, pt, steps, false, draw)
                                 : ai_path_advance(world_.terrain, seg, pt, steps, false, draw);
  // Has to be tested before the cast, which would turn -1 into path 65535.
  if (r.segment == -1) return std::nullopt;
  return PathPlace{static_cast<std::uint16_t>(r.segment), static_cast<std::uint16_t>(r.point)};
}

Point3 SessionCameraServices::path_node_position(std::uint16_t path, std::uint16_t node) {
  const assets::TerPathSegment& seg = table_at(world_.terrain.path_segments, path);
  // Nodes count from the start of their segment: first_point 100 and node 5 read point 105 of the
  // shared list.
  const auto index = static_cast<std::uint16_t>(node + static_cast<std::uint16_t>(seg.first_point));
  const assets::TerPathPoint& p = table_at(world_.terrain.path_points, index);
  return {p.x, p.y, p.z};
}

std::int8_t SessionCameraServices::table_byte() {
  const std::uint8_t b = exe_u8(world_.exe, cursor_);
  // Every call moves on by one byte, so results depend on the number of earlier calls. Bytes from
  // 0x80 up come back negative, which is what trackside tests.
  cursor_ += 1;
  return static_cast<std::int8_t>(b);
}

std::int32_t SessionCameraServices::orbit_paths() {
  // The eye's path, kind 11, is required: a look path of kind 10 without it still answers 0.
  if (world_.paths.kind11_points.empty()) return 0;
  return world_.paths.kind10_points.empty() ? 1 : 2;
}

Point3 SessionCameraServices::camera_path_position(std::int16_t kind, std::int32_t phase) {
  // Any kind other than 10 and 22 falls to the kind 11 list. The director checks orbit_paths or
  // has_camera_path first, so it does not ask for an empty list.
  const std::vector<Point3>& pts = kind == 10   ? world_.paths.kind10_points
                                   : kind == 22 ? world_.paths.kind22_points
                                                : world_.paths.kind11_points;
  // The whole list as one loop.
  return objects_path_position(pts, static_cast<std::int32_t>(pts.size()), 0, 0,
                               static_cast<std::uint16_t>(phase & 0x7FFF), 0);
}

bool SessionCameraServices::has_camera_path(std::int16_t kind) {
  // Answers for kind 22 alone; 10 and 11 give false even when they have points, as orbit_paths
  // covers those.
  return kind == 22 && !world_.paths.kind22_points.empty();
}

std::optional<TrackSection> SessionCameraServices::track_section(std::int32_t x, std::int32_t z,
                                                                 std::int16_t section) {
  return stunt_track_section(stunt_, world_.tables, x, z, section);
}

std::optional<ArenaView> SessionCameraServices::arena_view(std::uint32_t angle) {
  return stunt_arena_view(stunt_, angle);
}

std::array<std::int32_t, 2> SessionCameraServices::exe_pair() {
  return exe_camera_pair(world_.exe);
}

void SessionCameraServices::set_kart_bytes(std::uint8_t a, std::uint8_t b) {
  kart_bytes_ = std::array<std::uint8_t, 2>{a, b};
}

std::optional<TrackSection> stunt_track_section(const StuntLists& lists, const TrigTables& t,
                                                std::int32_t x, std::int32_t z,
                                                std::int16_t section) {
  const auto place = stunt_gate_advance(lists, t, x, z, section);
  if (!place) return std::nullopt;
  return TrackSection{place->left, place->right, static_cast<std::int16_t>(place->fraction)};
}

std::optional<ArenaView> stunt_arena_view(const StuntLists& lists, std::uint32_t angle) {
  const auto rails = stunt_path_position(lists, angle);
  if (!rails) return std::nullopt;
  return ArenaView{rails->first, rails->second};
}

}  // namespace gw::sim
