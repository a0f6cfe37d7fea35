// libs/sim/watch.cpp: the choice of a kart's watch byte and its resolution.
#include "sim/watch.hpp"

#include <fmt/format.h>

#include "base/fault.hpp"
#include "sim/fixed.hpp"

namespace gw::sim {
namespace {

/// Squared distance, in units of 1024 world units, between a world-unit point and a point in
/// world units / 32.
std::int32_t distance_to_point(const Point3& world, const Point3& p32) {
  // Both sides are brought to the same unit before subtracting: world 20480 >> 10 and point 640 >>
  // 5 are both 20.
  std::int32_t d = 0;
  for (std::size_t a = 0; a < 3; ++a)
    d = wrap_add(d, square(wrap_sub(asr(world[a], 10), asr(p32[a], 5))));
  return d;
}

Point3 hit_reference(const KartState& k) {
  return {kart_i32(k, 816), kart_i32(k, 824), kart_i32(k, 832)};
}

Watched kart_target(std::span<const std::uint8_t> record) {
  // The follow view is taken with an empty trail, and only its matrix, position and anchor are
  // kept.
  const KartView v = camera_follow(record, 0, KartTrail{});
  Watched w;
  w.kind = Watched::Kind::Kart;
  w.matrix = v.matrix;
  w.position = v.position;
  w.anchor = v.anchor;
  return w;
}

[[noreturn]] void missing_kart(std::uint8_t v) {
  // The byte is printed as signed, so 200 appears as -56.
  camera_unreachable(
      fmt::format("watch target kart {} not in the race", static_cast<std::int8_t>(v)));
}

}  // namespace

void camera_kart_watch(KartState& kart, const WatchRace& race, std::span<const Point3> look_points,
                       const WatchContext& ctx) {
  const std::uint16_t g = race.game_mode;
  if (g == 20) {
    kart_set_u8(kart, WATCH_BYTE, WATCH_CHICKEN);
    return;
  }
  // The rival byte is the starting choice; what follows either keeps it or replaces it.
  std::uint8_t w = kart_u8(kart, WATCH_RIVAL);
  const auto done = [&] { kart_set_u8(kart, WATCH_BYTE, w); };
  // Mode 1 keeps the rival only if there is one, while modes 2 and 7 store the byte even when it
  // is WATCH_NONE.
  if ((g == 1 && w != WATCH_NONE) || g == 7 || g == 2) return done();

  const Point3 own = hit_reference(kart);
  if (race.challenge != 0) {
    // The distance to beat is the rival's. If the byte names a rival but rival_found is false, it
    // stays 0 and an object at distance 0 or more cannot replace the rival.
    std::int32_t best = 0;
    if (ctx.rival_found) {
      // Here the subtraction comes before the shift, unlike in distance_to_point, and the rounding
      // differs: 1024 against 1023 gives 0 here but 1 there.
      for (std::size_t a = 0; a < 3; ++a)
        best = wrap_add(best, square(asr(wrap_sub(kart.pos[a], ctx.rival_point[a]), 10)));
    }
    const std::int64_t tokens = race.tokens;
    const std::int64_t last = tokens + race.specials;
    // Indexes below tokens are the tokens, those from tokens to last - 1 the specials, and last is
    // one more object that follows the pickup states like a token.
    for (std::int64_t i = 0; i <= last; ++i) {
      if (i >= static_cast<std::int64_t>(ctx.challenge_points.size())) continue;
      const bool counts = (i < tokens || i == last)
                              ? table_at(race.pickup_states,
                                         static_cast<std::int64_t>(WATCH_CHALLENGE_SLOT) + i) == 1
                              : ctx.special_flag;
      if (!counts) continue;
      const std::int32_t d =
          distance_to_point(own, ctx.challenge_points[static_cast<std::size_t>(i)]);
      // Without a rival the first object that counts is taken at any distance. On a tie the
      // earlier choice stays.
      if (w == WATCH_NONE || d < best) {
        w = static_cast<std::uint8_t>(WATCH_CHALLENGE_FIRST + i);
        best = d;
      }
    }
    // Look points are considered during a challenge only when there is neither a rival nor an
    // object that counts.
    if (w != WATCH_NONE) return done();
  }
  // At most 95 points are searched, so the highest byte is 30 + 94 = 124, below WATCH_CHICKEN.
  if (look_points.size() >= WATCH_LOOK_LIMIT) return done();
  if (!look_points.empty()) {
    std::size_t nearest = 0;
    std::int32_t best = distance_to_point(own, look_points[0]);
    for (std::size_t i = 1; i < look_points.size(); ++i) {
      const std::int32_t d = distance_to_point(own, look_points[i]);
      if (d < best) {
        best = d;
        nearest = i;
      }
    }
    // The nearest look point replaces the rival without comparing their distances.
    w = static_cast<std::uint8_t>(WATCH_LOOK_FIRST + nearest);
  }
  done();
}

// Undoes the numbering of camera_kart_watch by testing the ranges in rising order: 12 is challenge
// object 2, 33 is look point 3.
Watched resolve_watch(std::uint8_t v, std::span<const KartState> karts,
                      std::span<const Point3> look_points,
                      std::span<const Point3> challenge_points) {
  if (v == WATCH_NONE) return Watched{};
  if (v == WATCH_CHICKEN)
    camera_unreachable("watch target 0x7F: the session resolves the chicken (Watched::World)");
  if (v < WATCH_CHALLENGE_FIRST) {
    if (v >= karts.size()) missing_kart(v);
    return kart_target(karts[v].bytes);
  }
  Watched w;
  w.kind = Watched::Kind::Point;
  if (v < WATCH_LOOK_FIRST) {
    const std::size_t i = v - WATCH_CHALLENGE_FIRST;
    if (i >= challenge_points.size())
      camera_unreachable(fmt::format("watch target {}: no such challenge object", v));
    w.point = challenge_points[i];
    return w;
  }
  if (v < WATCH_CHICKEN) {
    const std::size_t i = v - WATCH_LOOK_FIRST;
    if (i >= look_points.size())
      camera_unreachable(fmt::format("watch target {} past the look points", v));
    w.point = look_points[i];
    return w;
  }
  // Only 128..254 get this far, since 127 and 255 were handled at the top.
  missing_kart(v);
}

}  // namespace gw::sim
