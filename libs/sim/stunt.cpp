// libs/sim/stunt.cpp: gate ribbon measures, finish lines, warps and zones of the stunt courses.
#include "sim/stunt.hpp"

#include <algorithm>
#include <limits>

#include "assets/ter.hpp"
#include "sim/chicken.hpp"
#include "sim/fixed.hpp"
#include "sim/kart_access.hpp"
#include "sim/race.hpp"
#include "sim/session.hpp"
#include "sim/world.hpp"

namespace gw::sim {

namespace {

// Places karts and points on a stunt course by integer tests on its point lists. The ribbon
// functions form a chain: the rails are checked first, then the gate holding a point is found,
// then the share of the gate behind it is measured. Three further functions run per kart and tick
// on raw record offsets, handling the ordered finish lines, the timed warp and the surrounding
// zone. The gate, finish line and triangle tests rest on the sign of side, so the point order in
// the lists decides what is inside or forward.
struct Xz {
  std::int32_t x = 0;
  std::int32_t z = 0;
};

// For an edge a->b: (b.z - a.z)(p.x - a.x) + (p.z - a.z)(a.x - b.x), in the game's 32 bits.
std::int32_t side(Xz a, Xz b, Xz p) {
  // Zero is on the line. For a = (0, 0), b = (0, 10), p = (3, 5) the result is 10 * 3 + 5 * 0 =
  // 30, so an edge running towards +z has its positive side at +x.
  return wrap_add(wrap_mul(wrap_sub(b.z, a.z), wrap_sub(p.x, a.x)),
                  wrap_mul(wrap_sub(p.z, a.z), wrap_sub(a.x, b.x)));
}

// Rail points are world units / 32, so another 16 gives the world units / 512 of the points tested
// against them. The operands of side must share one scale.
Xz rail16(const Point3& p) { return {div_pow2(p[0], 4), div_pow2(p[2], 4)}; }

const Point3& at(std::span<const Point3> list, std::int64_t i) { return table_at(list, i); }

bool valid_ribbon(const StuntLists& l) {
  return l.ribbon && l.ribbon->first.size() == l.ribbon->second.size();
}

// The distance of p beyond the rail line at index i, times 4096.
std::int32_t beyond(const TrigTables& t, const Point3& left, const Point3& right, std::int32_t px,
                    std::int32_t pz) {
  // dx goes in as y and dz as x, so the angle is counted from the z axis. The result is side(left,
  // right, p) divided by the line's length, with 4096 = 1.0.
  const std::int32_t a = fixed_ratan2(t, wrap_sub(right[0], left[0]), wrap_sub(right[2], left[2]));
  const std::int32_t c = div_pow2(trig_cos(t, wrap_neg(a)), 2);
  const std::int32_t s = div_pow2(trig_sin(t, wrap_neg(a)), 2);
  return wrap_add(wrap_mul(c, wrap_sub(px, left[0])), wrap_mul(s, wrap_sub(pz, left[2])));
}

std::int32_t abs_i(std::int32_t v) { return wrap_abs(v); }

using kart_access::set16, kart_access::set32;

}  // namespace

StuntLists stunt_lists_of(const CourseWorld& world) {
  StuntLists l;
  l.ribbon = world.paths.kind15_16_points;
  return l;
}

bool stunt_point_in_gate(std::span<const Point3> left, std::span<const Point3> right,
                         std::int32_t gate, std::int32_t px, std::int32_t pz) {
  const std::int64_t i = gate;
  const Xz l0 = rail16(at(left, i)), r0 = rail16(at(right, i));
  const Xz l1 = rail16(at(left, i + 1)), r1 = rail16(at(right, i + 1));
  const Xz p{px, pz};
  // The edges run round the gate as l0, r0, r1, l1. Zero counts as inside, so a point on a shared
  // line belongs to both neighbouring gates.
  return side(l0, r0, p) >= 0 && side(r0, r1, p) >= 0 && side(r1, l1, p) >= 0 &&
         side(l1, l0, p) >= 0;
}

std::int32_t stunt_gates_passed(const StuntLists& lists) {
  if (!valid_ribbon(lists)) return 0;
  const auto& L = lists.ribbon->first;
  const auto& R = lists.ribbon->second;
  const auto n = static_cast<std::int32_t>(L.size());
  if (n < 2) return n - 1;
  for (std::size_t i = 0; i + 1 < L.size(); ++i) {
    // This is side(L[i], R[i], R[i + 1]) rearranged: the next right point must lie strictly ahead
    // of the current line. One failing gate makes the whole ribbon count as having none.
    const std::int32_t v =
        wrap_add(wrap_mul(wrap_sub(R[i + 1][0], R[i][0]), wrap_sub(R[i][2], L[i][2])),
                 wrap_mul(wrap_sub(R[i + 1][2], R[i][2]), wrap_sub(L[i][0], R[i][0])));
    if (v < 1) return 0;
  }
  return n - 1;
}

std::optional<GatePlace> stunt_gate_advance(const StuntLists& lists, const TrigTables& t,
                                            std::int32_t px, std::int32_t pz, std::int32_t gate) {
  if (!valid_ribbon(lists)) return std::nullopt;
  const std::span<const Point3> L = lists.ribbon->first, R = lists.ribbon->second;
  const std::int64_t i = gate;
  const std::int32_t d = beyond(t, at(L, i), at(R, i), px, pz);
  // With 4096 to a rail unit, anything less than about one unit past the line snaps to its start.
  // Below this test o is at least 1.
  if (d <= 4094) return GatePlace{times32(at(L, i)), times32(at(R, i)), 0};
  const std::int32_t o = d / 4095;
  const std::int32_t d2 = beyond(t, at(L, i + 1), at(R, i + 1), px, pz);
  if (d2 >= -4094) return GatePlace{times32(at(L, i + 1)), times32(at(R, i + 1)), 128};
  // With 30 units behind and 10 ahead, o = 30 and w = 40: a coordinate going from 100 to 140
  // becomes 3200 + 1280 * 30 / 40 = 4160, and the fraction is 128 * 30 / 40 = 96.
  const std::int32_t w = wrap_add(o, wrap_neg(d2) / 4095);
  GatePlace g;
  for (std::size_t a = 0; a < 3; ++a) {
    const auto lerp = [&](const Point3& p0, const Point3& p1) {
      return wrap_add(shl(p0[a], 5), fixed_div(wrap_mul(shl(wrap_sub(p1[a], p0[a]), 5), o), w));
    };
    g.left[a] = lerp(at(L, i), at(L, i + 1));
    g.right[a] = lerp(at(R, i), at(R, i + 1));
  }
  g.fraction = fixed_div(wrap_mul(128, o), w);
  return g;
}

std::int32_t stunt_hud_state(const StuntLists& lists, const TrigTables& t, std::int32_t x,
                             std::int32_t z) {
  const std::int32_t g = stunt_gates_passed(lists);
  if (g <= 0) return -1;
  const std::span<const Point3> L = lists.ribbon->first, R = lists.ribbon->second;
  // The first gate holding the point wins. Fraction 96 in gate 2 gives 2 * 128 + 96 = 352;
  // fraction 128 equals the start of the next gate, so progress does not jump at a line.
  for (std::int32_t i = 0; i < g; ++i) {
    if (!stunt_point_in_gate(L, R, i, div_pow2(x, 4), div_pow2(z, 4))) continue;
    const auto place = stunt_gate_advance(lists, t, x, z, i);
    return wrap_add(wrap_mul(i, 128), place ? place->fraction : 0);
  }
  return -1;
}

std::vector<std::int32_t> stunt_hud_markers(const StuntLists& lists, const TrigTables& t) {
  std::vector<std::int32_t> out;
  const std::uint8_t m = lists.marker_count;
  if (!lists.markers || m % 2 != 0 || m >= 6) return out;
  const std::span<const Point3> pts = *lists.markers;
  for (std::int64_t k = 0; k < m / 2; ++k) {
    const Point3& a = at(pts, 2 * k);
    const Point3& b = at(pts, 2 * k + 1);
    // A midpoint in no gate still adds its -1, so result k stays matched to pair k.
    out.push_back(stunt_hud_state(lists, t, wrap_add(a[0], b[0]) / 2, wrap_add(a[2], b[2]) / 2));
  }
  return out;
}

std::optional<std::pair<Point3, Point3>> stunt_path_position(const StuntLists& lists,
                                                             std::uint32_t phase) {
  if (!valid_ribbon(lists)) return std::nullopt;
  const auto& L = lists.ribbon->first;
  const auto& R = lists.ribbon->second;
  const auto n = static_cast<std::uint32_t>(L.size());
  // Spreads the phase over n steps in sixty-fourths. For n = 5 and phase 16384, tt = 5242880, so
  // whole = 2 and f = 32, half way from point 2 to point 3.
  const std::uint32_t tt = (phase % 32768u) * 64u * n;
  const std::uint32_t whole = tt >> 21;
  const auto f = static_cast<std::int32_t>((tt / 32768u) % 64u);
  // n points make only n - 1 gates, so the last nth of the phase has no place: with n = 5, phases
  // from 26215 up give nothing.
  if (std::uint64_t{whole} + 1 >= n) return std::nullopt;
  std::pair<Point3, Point3> out;
  for (std::size_t a = 0; a < 3; ++a) {
    const auto step = [&](const std::vector<Point3>& P) {
      return wrap_add(shl(P[whole][a], 5),
                      asr(wrap_mul(wrap_sub(P[whole + 1][a], P[whole][a]), f), 1));
    };
    out.first[a] = step(L);
    out.second[a] = step(R);
  }
  return out;
}

void stunt_gate_progress(KartState& kart, RaceContext& race, FinishBoard& board,
                         const StuntLists& lists, const ExeText& exe, std::uint16_t human_players) {
  if (race.time_limit_on != 0 || !lists.lines) return;
  const std::span<const Point3> pts = *lists.lines;
  const auto a = static_cast<std::int64_t>(pts.size());
  if (a < 4 || a % 2 != 0) return;
  const bool reverse = (race.course_flags & 4) != 0;
  if (!reverse && race.course_flags != 0) return;
  // Record 1222 counts the lines already crossed, so only the next one is tested. Once it equals
  // the number of lines, the range test below ends the call.
  const std::int64_t c = kart_u8(kart, 1222);
  std::int64_t ip = reverse ? a - 2 * c - 2 : 2 * c;
  std::int64_t iq = reverse ? a - 2 * c - 1 : 2 * c + 1;
  if (ip < 0 || iq >= a) return;
  // Reversed, lines are taken from the end of the list: with 6 points the first is 4, 5. Swapping
  // its ends flips the sign of side, so crossing the other way counts.
  if (reverse) std::swap(ip, iq);
  const Xz P = rail16(pts[static_cast<std::size_t>(ip)]);
  const Xz Q = rail16(pts[static_cast<std::size_t>(iq)]);
  const Xz S{div_pow2(kart_i32(kart, 744), 9), div_pow2(kart_i32(kart, 752), 9)};
  const Xz C{div_pow2(kart.pos[0], 9), div_pow2(kart.pos[2], 9)};
  // The move from S to C must pass from the non-negative to the negative side, with P and Q on
  // either side of its path. A move ending exactly on the line does not count yet; one starting on
  // it does.
  if (!(side(P, Q, S) >= 0 && side(P, Q, C) < 0 && side(S, C, Q) >= 0 && side(C, S, P) >= 0))
    return;
  const auto crossed = static_cast<std::uint8_t>(c + 1);
  kart_set_u8(kart, 1222, crossed);
  if (crossed != a / 2) return;

  std::int32_t time = kart_i32(kart, 856);
  // Rounds to the nearest multiple of 3: 100 becomes 99 and 101 becomes 102.
  const std::int32_t rem = time % 3;
  time = time / 3 * 3 + (rem == 2 ? 3 : 0);
  set32(kart, 856, time);
  const std::uint8_t r = race.next_place;
  kart_set_u8(kart, 1214, r);
  kart_set_u8(kart, 1223, 2);
  kart_set_u8(kart, 1226, r);
  if (kart_u8(kart, 1239) < human_players) {
    race_cue_push(race, kart_u8(kart, 1202), r == 1 ? 3 : 2);
  } else {
    const bool top = (race_table_next_byte(race, exe) & 0x80) != 0;
    const std::uint8_t bit = r == 1 ? (top ? 4 : 2) : (top ? 32 : 16);
    kart_set_u8(kart, 1245, static_cast<std::uint8_t>(kart_u8(kart, 1245) | bit));
  }
  if (board.first_finish_time == -1) board.first_finish_time = time;
  if (stunt_gates_passed(lists) != 0) {
    const auto n = static_cast<std::int32_t>(lists.ribbon ? lists.ribbon->first.size() : 0);
    // Each later place is worth 128 less. With 10 rail points and 2 players, place 1 gets 11 * 128
    // + 128 = 1536 and place 2 gets 1408, both above 1152, the highest gate progress on that
    // ribbon.
    set32(kart, 904, wrap_add(wrap_mul(n + human_players - r, 128), 128));
  }
  // Read before bit 0 is set below, so a kart that already had the bit cannot take the record.
  const std::uint8_t flags = kart_u8(kart, 1174);
  if (race.course_flags == 0 && (flags & 1) == 0 && time < race.record_lap) {
    race.record_lap = time;
    race.record_lap_kart = kart_u8(kart, 1239);
  }
  race.next_place = static_cast<std::uint8_t>(race.next_place + 1);
  kart_set_u8(kart, 1273, 128);
  kart_set_u8(kart, 1174, static_cast<std::uint8_t>(flags | 1));
}

void stunt_kart_tick(KartState& kart, const RaceContext& race, const StuntLists& lists,
                     const TrigTables& t, const assets::Terrain& terrain) {
  if (kart_u8(kart, 1265) != 255 || !lists.warps) return;
  const std::span<const Point3> w = *lists.warps;
  if (w.size() < 5 || w.size() % 5 != 0) return;
  // 255 means no warp is running; otherwise 1255 is the index of the record in use and the search
  // is skipped.
  if (kart_u8(kart, 1255) == 255) {
    std::optional<std::size_t> found;
    for (std::size_t k = 0; k * 5 < w.size() && !found; ++k) {
      std::uint32_t d2 = 0;
      for (std::size_t a = 0; a < 3; ++a) {
        // Both sides are in world units / 1024 and 144 is 12 squared, so W0 reaches about 12288
        // world units. The first record in range wins, even if a later one is nearer.
        const std::int32_t d = wrap_sub(div_pow2(w[5 * k][a], 5), div_pow2(kart.pos[a], 10));
        d2 += static_cast<std::uint32_t>(wrap_mul(d, d));
      }
      if (d2 < 144) found = k;
    }
    if (!found) return;
    kart_set_u8(kart, 1255, static_cast<std::uint8_t>(*found));
    kart_set_u8(kart, 1206, 0);
    kart_set_u8(kart, 1245, static_cast<std::uint8_t>(kart_u8(kart, 1245) | 8));
  }
  const std::size_t base = 5 * static_cast<std::size_t>(kart_u8(kart, 1255));
  const auto W = [&](std::size_t j) -> const Point3& {
    return at(w, static_cast<std::int64_t>(base + j));
  };
  // 1206 is the warp's vblank clock: 0..59 draws the kart to W0, 60..119 carries it along the
  // points, 120..179 brings it to the floor at W4, and 180 releases it.
  const std::int32_t b = kart_u8(kart, 1206);
  const std::int32_t v = static_cast<std::int32_t>(race.vblanks);
  Point3 target{};
  if (b >= 180) {
    kart_set_u8(kart, 1255, 255);
    set16(kart, 1090, 4096);
    return;
  }
  if (b < 60) {
    target = times32(W(0));
    set16(kart, 1090, (60 - b) * 4096 / 60);
  } else if (b < 120) {
    // Four legs of 15 vblanks: at b = 100, e = 2 and s = 10, two thirds of the way from W2 to W3.
    // As b is below 120, e + 1 is at most 4.
    const auto e = static_cast<std::size_t>((b - 60) / 15);
    const std::int32_t s = (b - 60) % 15;
    for (std::size_t a = 0; a < 3; ++a)
      target[a] = wrap_add(shl(W(e)[a], 5),
                           fixed_div(wrap_mul(shl(wrap_sub(W(e + 1)[a], W(e)[a]), 5), s), 15));
    set16(kart, 1090, 0);
    kart.heading = static_cast<std::int16_t>(
        fixed_ratan2(t, wrap_sub(W(4)[0], W(0)[0]), wrap_sub(W(4)[2], W(0)[2])));
    kart.pitch = 0;
    kart.roll = 0;
    set16(kart, 726, 0);
    set16(kart, 728, -4096);
    set16(kart, 730, 0);
  } else {
    const Point3 p = times32(W(4));
    // The floor itself, not a nearer water surface or special face.
    const auto probe = assets::ter_ground_probe(terrain, p[0], p[1], p[2]);
    target = {p[0], probe.floor_height, p[2]};
    set16(kart, 1090, (b - 120) * 4096 / 60);
  }
  // Covers a sixteenth of the remaining distance per vblank, so 1600 becomes 1500, then 1407. It
  // runs once even when no vblank passed.
  for (std::int32_t r = 0; r < std::max(v, 1); ++r)
    for (std::size_t a = 0; a < 3; ++a)
      kart.pos[a] =
          wrap_add(kart.pos[a], div_pow2(wrap_sub(target[a], kart.pos[a]), 4));
  set32(kart, 756, 0);
  set32(kart, 764, 0);
  // The cap keeps the clock within its byte and stops it on 180, the release value.
  kart_set_u8(kart, 1206, static_cast<std::uint8_t>(std::min(b + v, 180)));
}

void stunt_zone_tick(KartState& kart, const StuntLists& lists) {
  // With no zone found only the index is reset; 1218 and 924 keep their old values, so check 1272
  // before reading them.
  kart_set_u8(kart, 1272, 255);
  const std::int32_t x32 = div_pow2(kart.pos[0], 5);
  const std::int32_t z32 = div_pow2(kart.pos[2], 5);
  const std::int32_t ref_y = div_pow2(kart_i32(kart, 824), 5);
  bool found = false;
  std::int32_t best = 4096;
  if (lists.zone_lines) {
    const auto& L = *lists.zone_lines;
    for (std::size_t k = 0; 3 * k + 2 < L.size(); ++k) {
      const Point3 &A = L[3 * k], &B = L[3 * k + 1], &C = L[3 * k + 2];
      if (!(wrap_add(A[1], B[1]) / 2 >= ref_y && ref_y >= C[1])) continue;
      // A line counts as parallel to the axis it spans further, and A alone gives its fixed
      // coordinate.
      const bool along_z = abs_i(wrap_sub(A[0], B[0])) < abs_i(wrap_sub(A[2], B[2]));
      const std::int32_t dist = along_z ? abs_i(wrap_sub(A[0], x32)) : abs_i(wrap_sub(A[2], z32));
      const std::int32_t lo = along_z ? std::min(A[2], B[2]) : std::min(A[0], B[0]);
      const std::int32_t hi = along_z ? std::max(A[2], B[2]) : std::max(A[0], B[0]);
      const std::int32_t c = along_z ? z32 : x32;
      // best starts at 4096, the furthest a line may be; a tie goes to the later record.
      if (c < lo || c > hi || dist > best) continue;
      best = dist;
      found = true;
      kart_set_u8(kart, 1272, static_cast<std::uint8_t>(k));
      kart_set_u8(kart, 1218, along_z ? 2 : 0);
      set32(kart, 924, shl(along_z ? A[0] : A[2], 5));
    }
  }
  if (found || !lists.zone_triangles) return;
  const auto& T = *lists.zone_triangles;
  const std::int32_t y32 = div_pow2(kart.pos[1], 5);
  const Xz p{div_pow2(kart.pos[0], 10), div_pow2(kart.pos[2], 10)};
  best = std::numeric_limits<std::int32_t>::max();
  for (std::size_t k = 0; 3 * k + 2 < T.size(); ++k) {
    const Point3 &v0 = T[3 * k], &v1 = T[3 * k + 1], &v2 = T[3 * k + 2];
    const std::int32_t mean = wrap_add(wrap_add(v0[1], v1[1]), v2[1]) / 3;
    const std::int32_t dist = abs_i(wrap_sub(mean, y32));
    if (dist > 4096 || dist > best) continue;
    const Xz a{div_pow2(v0[0], 5), div_pow2(v0[2], 5)};
    const Xz b{div_pow2(v1[0], 5), div_pow2(v1[2], 5)};
    const Xz c{div_pow2(v2[0], 5), div_pow2(v2[2], 5)};
    // The corners must run round with the inside on the non-negative side, so a triangle listed
    // the other way round does not match a point inside it.
    if (side(a, b, p) < 0 || side(b, c, p) < 0 || side(c, a, p) < 0) continue;
    best = dist;
    kart_set_u8(kart, 1272, static_cast<std::uint8_t>(k));
    kart_set_u8(kart, 1218, 1);
    // For kind 1 this is a height; kind 0 stores a z and kind 2 an x coordinate.
    set32(kart, 924, shl(mean, 5));
  }
}

}  // namespace gw::sim
