// libs/sim/race.cpp: race flow, places and the race routines' shared services.
#include "sim/race.hpp"

#include <algorithm>
#include <numeric>

#include "sim/fixed.hpp"
#include "sim/scratch_list.hpp"

namespace gw::sim {

namespace {

// The table entry of a non-zero x and its normalising shift n, as the game's square root takes
// them.
std::pair<std::int32_t, unsigned> sqrt_entry(const WorldTables& t, std::int32_t x) {
  const std::uint32_t y = static_cast<std::uint32_t>(x ^ asr(x, 31));
  // Rounding the leading zeros down to an even count makes the normalising shift even, so its
  // square root is a whole shift and (30 - n) / 2 in the callers is exact.
  const unsigned n = leading_zeros(y) & ~1u;
  const std::int32_t m = y > 255 ? asr(x, (24 - n) & 0x1E) : shl(x, n - 24);
  // A positive x is scaled to 64..255 and indexes sqrt from 0; for example, 1024 has n = 20, is
  // shifted right by 4 and lands on 64, entry 0. Only a negative x gets to sqrt_before.
  const std::int32_t e = m >= 64 ? table_at(std::span<const std::int16_t>(t.sqrt), m - 64)
                                 : table_at(std::span<const std::int16_t>(t.sqrt_before), m + 128);
  return {e, n};
}

// Ring points are already position >> 5, so the further shift by 5 brings them to the same scale
// as the kart's position >> 10. A ring x of 320 against a kart x of 13312 compares 10 with 13 and
// adds 9. The sum stays squared, since it only serves to compare points.
std::uint32_t ring_distance(const Point3& p, const Point3& pos) {
  std::uint32_t s = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    const std::int32_t d = wrap_sub(asr(p[i], 5), asr(pos[i], 10));
    s += static_cast<std::uint32_t>(wrap_mul(d, d));
  }
  return s;
}

std::int32_t wrap_index(std::int32_t i, std::int32_t n) {
  // The remainder takes the sign of i, so -3 in a ring of 100 gives -3 and is lifted to 97. n must
  // be above zero.
  const std::int32_t r = i % n;
  return r < 0 ? r + n : r;
}

void place_flash(RaceContext& race, std::span<KartState> karts) {
  std::size_t count = karts.size();
  if (race.extra_karts >= 1) count = std::min<std::size_t>(count, race.racers);
  const auto vb = static_cast<std::int32_t>(race.vblanks);
  for (std::size_t k = 0; k < count; ++k) {
    KartState& kart = karts[k];
    // A new place is taken over only when the timer stands at zero; a change during a flash waits
    // until it ends. At 2 VBlanks a tick the timer starts at 28 and falls by 2 each tick.
    if (kart.place_flash == 0) {
      if (kart.place != kart.shown_place) {
        kart.shown_place = kart.place;
        kart.place_flash = static_cast<std::uint8_t>(std::max(30 - vb, 0));
      }
    } else {
      kart.place_flash = static_cast<std::uint8_t>(std::max(kart.place_flash - vb, 0));
    }
  }
}

KartState& kart_at(std::span<KartState> karts, std::size_t index) {
  if (index >= karts.size()) index_fault(static_cast<std::uint64_t>(index), karts.size());
  return karts[index];
}

}  // namespace

CourseProgress course_progress_of(const CourseWorld& world) {
  CourseProgress c;
  course_progress_fill(c, world);
  return c;
}

void course_progress_fill(CourseProgress& c, const CourseWorld& world) {
  c.sections.clear();
  c.nodes.clear();
  for (const assets::TerPathSegment& s : world.terrain.path_segments) {
    PathSection p;
    p.min = {s.words[0], s.words[1], s.words[2]};
    p.max = {s.words[3], s.words[4], s.words[5]};
    p.first_node = s.first_point;
    p.node_count = s.point_count;
    p.successor_offset = static_cast<std::uint16_t>(s.first_link);
    p.successor_count = s.link_count;
    c.sections.push_back(p);
  }
  for (const assets::TerPathPoint& p : world.terrain.path_points) {
    // The point's last word packs both extents, left in the low byte and right in the high byte:
    // 0x3214 gives left 20 and right 50.
    c.nodes.push_back({p.x, p.y, p.z, p.a, static_cast<std::uint8_t>(p.b),
                       static_cast<std::uint8_t>(static_cast<std::uint16_t>(p.b) >> 8)});
  }
  c.successors = world.terrain.links;
  c.ring = world.paths.kind5_points;
  c.lap_length = static_cast<std::uint16_t>(world.paths.kind5_count.value_or(0));
  // This follows the sections alone. The ring may still be empty, in which case standings_update
  // leaves progress as it was.
  c.has_path = !c.sections.empty();
  c.line = finish_line_of(world.paths);
}

std::optional<FinishLine> finish_line_of(const CoursePaths& paths) {
  if (!paths.kind3_record) return std::nullopt;
  // The kind-3 chunk is a list of four points (x, y, z) after its head; the record keeps its
  // last point's y and z as raw bytes.
  const Kind3Record& r = *paths.kind3_record;
  const auto tail_i32 = [&](std::size_t at) {
    return static_cast<std::int32_t>(
        std::uint32_t{r.tail[at]} | std::uint32_t{r.tail[at + 1]} << 8 |
        std::uint32_t{r.tail[at + 2]} << 16 | std::uint32_t{r.tail[at + 3]} << 24);
  };
  // Word 0 is the head, so point i has its x at word 1 + 3i and its z at word 3 + 3i. The last z
  // would be word 12, which is found at tail byte 4 because word 11 takes the first four tail
  // bytes.
  return FinishLine{{{r.words[1], r.words[3]},
                     {r.words[4], r.words[6]},
                     {r.words[7], r.words[9]},
                     {r.words[10], tail_i32(4)}}};
}

std::uint8_t race_table_next_byte(RaceContext& race, const ExeText& exe) {
  const std::uint8_t b = exe_u8(exe, race.rand_cursor);
  // The cursor is shared by the spin and attitude routines, so adding, dropping or reordering a
  // draw changes what the later ones read.
  race.rand_cursor += 1;
  return b;
}

void race_sound_push(RaceContext& race, const SoundRequest& request) {
  if (race.sound_queue.empty()) race.sound_queue.open(2);
  race.sound_queue.back().requests.push_back(request);
}

std::int32_t fixed_sqrt(const WorldTables& t, std::int32_t x) {
  // Both values fold to zero in sqrt_entry, which needs a leading one bit to normalise.
  if (x == 0 || x == -1) return 0;
  const auto [e, n] = sqrt_entry(t, x);
  // The left shift undoes half of the normalising shift, and the right shift by 12 drops the
  // fraction bits. For x = 1024, n is 20 and the entry is shifted left by 5.
  return static_cast<std::int32_t>(lsr(shl(e, (30 - n) / 2), 12));
}

void race_positional_sound(RaceContext& race, const WorldTables& t, std::uint16_t sound,
                           std::uint16_t pitch, std::uint16_t volume, const Point3& point,
                           std::int32_t voice) {
  if (race.players < 1) return;
  const auto dist = [&](const Point3& l) {
    std::uint32_t s = 0;
    for (std::size_t i = 0; i < 3; ++i) {
      const std::int32_t d = asr(wrap_sub(point[i], l[i]), 10);
      s += static_cast<std::uint32_t>(wrap_mul(d, d));
    }
    return s;
  };
  std::optional<std::uint32_t> d;
  const std::size_t listeners = race.players >= 2 ? 2 : 1;
  for (std::size_t i = 0; i < listeners; ++i) {
    const std::uint32_t di = dist(race.listeners[i]);
    // Squared distances from 0x10000 up, 256 steps of 1024 position units, are out of hearing. If
    // neither listener is nearer than that, nothing is queued.
    if (di < 0x10000 && (!d || di < *d)) d = di;
  }
  if (!d) return;
  std::int32_t o = 0;
  // A sound right at the listener skips the root, as sqrt_entry takes no zero, and keeps o = 0 for
  // full volume.
  if (*d != 0) {
    const auto [e, n] = sqrt_entry(t, static_cast<std::int32_t>(*d));
    const auto w = static_cast<std::uint32_t>(shl(e, (30 - n) / 2));
    if (w > 0xFFFFF) return;
    o = static_cast<std::int32_t>(w >> 12);
  }
  // Volume falls in a straight line and would reach zero at a distance of 256: volume 128 at o =
  // 64 gives 128 * 6144 / 8192 = 96.
  const std::int32_t v = static_cast<std::int16_t>(volume) * (8192 - 32 * o) / 8192;
  if (v <= 0) return;
  const auto u = static_cast<std::uint16_t>(v);
  if (voice == -1) {
    race_sound_push(race, {0, sound, pitch, u, u, 0});
  } else {
    // A voice request puts the voice before the sound, so the following fields move along by one
    // and the volume appears once instead of twice.
    race_sound_push(race, {1, static_cast<std::uint16_t>(voice), sound, pitch, u, 0});
  }
}

bool countdown_sounds(RaceContext& race) {
  const bool beeps = race.course != 10 && race.course != 30 &&
                     (race.race_kind == 1 || race.race_kind == 2 || race.race_kind == 3 ||
                      race.race_kind == 7 || race.race_kind == 20);
  const std::int32_t c = race.countdown;
  // Works out the countdown after this tick without storing it, so the call must come before
  // race_flow_tick subtracts the VBlanks.
  const std::int32_t d = wrap_sub(c, static_cast<std::int32_t>(race.vblanks));
  // Beeps when the tick crosses down past a multiple of 30 or leaves one: from 91 to 89 the
  // quotient drops from 3 to 2, while from 92 to 90 it stays 3.
  if (beeps && d <= 119 && race.no_announce == 0 && d / 30 < static_cast<std::int16_t>(c) / 30) {
    race_sound_push(race, {0, 9, 4500, 128, 128, 0});
  }
  if (beeps && d < 1) race_sound_push(race, {0, 35, 5500, 128, 128, 0});
  return d < 1;
}

void race_flow_tick(RaceContext& race, std::span<KartState> karts, std::uint8_t& flow_flag,
                    std::uint32_t& rand_seed) {
  const auto vb = static_cast<std::int32_t>(race.vblanks);
  race.frame_counter += race.vblanks;
  bool start = false;
  // The tick that ends the countdown takes the other branch, so the race clock first moves on the
  // tick after the start. It gains 5 per VBlank, which is 300 a second at 60 VBlanks.
  if (race.countdown == 0) {
    race.race_clock = wrap_add(race.race_clock, wrap_mul(5, vb));
  } else {
    countdown_sounds(race);
    race.countdown = wrap_sub(race.countdown, vb);
    start = race.countdown <= 0;
  }
  if (start) {
    std::int32_t e = flow_flag;
    const std::int32_t f = fixed_div(static_cast<std::int8_t>(race.ai_skill) * e, 16);
    // The scale for the drawn boosts is fixed before the loop, from the flow_flag value on entry.
    // A higher boost found in the loop raises flow_flag but affects only a later start.
    const std::int32_t q = fixed_div(32767, wrap_add(f, 1));
    race.best_start = 0;
    if (race.race_kind == 1) {
      for (KartState& k : karts) {
        // Karts with mood bit 0 set draw their boost from the random generator; the others keep
        // the one they have, and the highest of those is remembered in flow_flag.
        if ((k.mood & 1u) != 0) {
          const PsRandStep r = ps_rand_next(rand_seed);
          rand_seed = r.seed;
          const auto divisor = static_cast<std::uint16_t>(wrap_add(q, 1));
          k.boost =
              static_cast<std::uint16_t>(fixed_div(static_cast<std::int32_t>(r.value), divisor));
        } else if (k.boost > e) {
          e = k.boost;
          flow_flag = static_cast<std::uint8_t>(k.boost);
        }
      }
      std::uint16_t m = 0;
      for (const KartState& k : karts) m = std::max(m, k.boost);
      if (m > 0) {
        for (std::size_t i = 0; i < karts.size(); ++i) {
          // Karts that tie for the highest boost each get their bit. The mask has eight bits, so
          // list positions 0 and 8 share one. When no kart has a boost it stays 0.
          if (karts[i].boost == m) race.best_start |= static_cast<std::uint8_t>(1u << (i % 8));
        }
      }
    } else {
      for (KartState& k : karts) k.boost = 0;
    }
    // The subtraction can overshoot, for example from 1 to -1 with 2 VBlanks. The clock branch
    // tests for exactly zero, so a negative value would run the start again on the next tick.
    race.countdown = 0;
    for (KartState& k : karts) {
      if (race.race_kind == 1) {
        k.lap_banner = 11;
        k.lap_banner_time = 0;
        // Saved before the scaling by 8 below, so start_boost holds the unscaled figure.
        k.start_boost = k.boost;
      }
      k.boost = static_cast<std::uint16_t>(k.boost * 8u);
    }
  }
  // This draw comes after the start's own draws from the same seed; swapping them would change the
  // boosts.
  if (!(race.hz60 == 1 && race.tick_phase == 1)) rand_seed = ps_rand_next(rand_seed).seed;
  race.vblank_total += race.vblanks;
}

std::size_t places_by_progress(RaceContext& race, std::span<KartState> karts) {
  ScratchList<std::size_t, KART_SCRATCH> order(karts.size(), 0);
  std::iota(order.begin(), order.end(), 0);
  for (std::size_t pass = 1; pass < order.size(); ++pass) {
    for (std::size_t j = 0; j + 1 < order.size(); ++j) {
      // The comparison accepts equality, so ties do not keep list order: three karts of equal
      // progress end as 2, 0, 1 after the two passes. A library sort or an early exit would hand
      // out other places.
      if (karts[order[j + 1]].progress >= karts[order[j]].progress) {
        std::swap(order[j], order[j + 1]);
      }
    }
  }
  for (std::size_t p = 0; p < order.size(); ++p) {
    karts[order[p]].place = static_cast<std::uint8_t>(p + 1);
  }
  place_flash(race, karts);
  return order.empty() ? 0 : order[0];
}

std::optional<std::pair<std::int32_t, std::int32_t>> ring_nearest(std::span<const Point3> ring,
                                                                  const KartState& kart,
                                                                  std::int32_t start) {
  const auto n = static_cast<std::int32_t>(ring.size());
  if (n == 0) return std::nullopt;
  const auto dist = [&](std::int32_t i) { return ring_distance(table_at(ring, i), kart.pos); };
  std::int32_t c = start;
  std::uint32_t best = dist(c);
  // start itself is read without wrapping and must be a valid ring index; only the probes derived
  // from it are wrapped.
  const std::int32_t opposite = wrap_index(start + n / 2, n);
  if (dist(opposite) < best) {
    c = opposite;
    best = dist(c);
  }
  // Probes both sides of the best point with halving steps instead of scanning the ring; 64 points
  // use steps 16, 8, 4, 2 and 1. A probe must be strictly nearer to win, so on a tie the search
  // stays where it is.
  for (std::int32_t s = n / 4; s > 0; s /= 2) {
    const std::int32_t back = wrap_index(c - s, n);
    if (dist(back) < best) {
      c = back;
      best = dist(c);
    }
    const std::int32_t ahead = wrap_index(c + s, n);
    if (dist(ahead) < best) {
      c = ahead;
      best = dist(c);
    }
  }
  std::int32_t delta = c - start;
  // Takes the short way round the ring, so crossing its end is a small move: from 98 to 2 of 100
  // points, -96 becomes 4.
  if (delta > n / 2) delta -= n;
  if (delta < -(n / 2)) delta += n;
  return std::pair{c, delta};
}

Standings standings_update(RaceContext& race, const CourseProgress& course,
                           std::span<KartState> karts, std::size_t index, const StuntGates& gates) {
  if (race.race_kind == 11 || race.race_kind == 20) return {};
  if (race.game_type == 2 || (race.course_flags & 1u) != 0) {
    ScratchList<std::size_t, KART_SCRATCH> order(karts.size(), 0);
    std::iota(order.begin(), order.end(), 0);
    for (std::size_t pass = 1; pass < order.size(); ++pass) {
      for (std::size_t j = 0; j + 1 < order.size(); ++j) {
        // The least damaged kart leads. Unlike the progress ranking the comparison is strict, so
        // karts of equal damage keep their list order.
        if (karts[order[j + 1]].damage < karts[order[j]].damage) std::swap(order[j], order[j + 1]);
      }
    }
    for (std::size_t p = 0; p < order.size(); ++p) {
      karts[order[p]].place = static_cast<std::uint8_t>(p + 1);
    }
    place_flash(race, karts);
    return {true, order.empty() ? 0 : order[0]};
  }
  if (race.game_type == 3) {
    if (gates.passed == 0 || race.race_clock == 0) return {};
    KartState& k = kart_at(karts, index);
    if (k.finished == 0) {
      // Each gate is worth 128 and camera_pair[0] adds the part beyond it: gate 3 with 20 gives
      // 404. On a reversed course of 10 gates reverse_end is 1152, which turns that into 748.
      std::int32_t d = wrap_add(wrap_mul(k.stunt_gate, 128), k.camera_pair[0]);
      if ((race.course_flags & 4u) != 0) d = wrap_sub(gates.reverse_end, d);
      k.progress = d;
    }
    return {true, places_by_progress(race, karts)};
  }
  if (!course.has_path || race.race_clock == 0) return {};
  if (race.race_kind != 17 && race.race_kind != 10) {
    KartState& k = kart_at(karts, index);
    if (k.laps != race.laps) {
      if (const auto found = ring_nearest(course.ring, k, k.ring_index)) {
        k.ring_index = static_cast<std::int16_t>(found->first);
        // Before the first lap, while line_armed is 1, the ring index still follows the kart but
        // progress stands still. Keeping the index current stops that distance from being added in
        // one jump later.
        if (!(k.laps == 0 && k.line_armed == 1)) {
          const std::int32_t delta = (race.course_flags & 2u) != 0 ? -found->second : found->second;
          // Progress stops at the full race distance, such as 600 for 3 laps of 200 points. The
          // product passes through 16 signed bits, so it must stay at or below 32767 for the cap
          // to hold.
          const std::int32_t cap =
              static_cast<std::int16_t>(race.laps * static_cast<std::uint32_t>(course.lap_length));
          k.progress = std::min(wrap_add(k.progress, delta), cap);
        }
      }
    }
  }
  // One call refreshes the progress of at most one kart but ranks the whole list, so the other
  // karts are placed by their last stored progress.
  return {true, places_by_progress(race, karts)};
}

void race_kart_table_step(KartState& kart, RaceContext& race, const ExeText& exe,
                          std::uint16_t racers) {
  kart.mood = static_cast<std::uint16_t>(kart.mood & ~6u);
  kart.mood_timer = 0;
  const std::uint8_t e = race_table_next_byte(race, exe);
  // The top two bits give four equal chances. Values 0 and 1 set an attitude bit, which is always
  // bit 2 in game types 2 and 3; values 2 and 3, and extra karts, go to the timer.
  const unsigned q = e >> 6;
  const bool extra = race.race_kind == 7 && kart.index >= static_cast<std::int32_t>(racers);
  bool set = false;
  if (q == 0 && (race.game_type == 2 || race.game_type == 3)) {
    if (!extra) {
      kart.mood |= 4;
      set = true;
    }
  } else if (!extra) {
    if (q == 0) {
      kart.mood |= 2;
      set = true;
    } else if (q == 1) {
      kart.mood |= 4;
      set = true;
    }
  }
  if (!set) {
    const std::uint8_t g = race_table_next_byte(race, exe);
    // The timer runs from 1740 to 3600 in steps of 60; a byte of 100 gives 12 * 60 + 1740 = 2460.
    // This second byte is drawn only here, so a call moves the cursor by one or two.
    kart.mood_timer = static_cast<std::uint16_t>((g >> 3) * 60 + 1740);
  }
}

void kart_spin_setup(KartState& kart, RaceContext& race, const ExeText& exe, std::int32_t turns) {
  std::int32_t d = wrap_mul(turns, 4096);
  if (kart.spin_rate > 0) {
    d = wrap_neg(d);
  } else if (kart.spin_rate == 0) {
    // Only a kart that is not spinning draws a byte, whose top bit picks the direction.
    if ((race_table_next_byte(race, exe) & 0x80u) == 0) d = wrap_neg(d);
  }
  const bool human = kart.index < static_cast<std::int32_t>(race.players) && (kart.mood & 1u) == 0;
  if (human && race.race_kind == 1) {
    // Adding the remaining angle to the aim heading makes the whole turns end facing that way
    // instead of at the old heading.
    d = wrap_add(d, angle_wrap(static_cast<std::int32_t>(kart.aim_heading) - kart.heading));
  }
  const auto s = static_cast<std::int16_t>(d);
  kart.spin_rate = s >= 0 ? 85 : -85;
  const std::int64_t mag = s < 0 ? -std::int64_t{s} : s;
  // The multiply and shift divide by 85, the size of the spin rate, so the time is how many steps
  // of 85 fit in the angle: one turn of 4096 gives 48.
  kart.spin_time = static_cast<std::uint16_t>((mag * 49345) >> 22);
}

}  // namespace gw::sim
