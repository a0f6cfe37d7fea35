// libs/sim/progress.cpp: laps, the start/finish line, finishing, path location and aim.
#include "sim/progress.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/fault.hpp"
#include "sim/fixed.hpp"
#include "sim/particles.hpp"

namespace gw::sim {

namespace {

// Queues at most 256 announcements and silently drops further ones. The character goes into the
// high byte: character 3 is queued as 0x0300.
void announce(RaceContext& race, std::uint8_t character, std::uint8_t kind) {
  if (race.no_announce != 0 || race.announcements.size() > 255) return;
  race.announcements.push_back({static_cast<std::uint16_t>(character << 8), kind});
}

// Checked access to a lap's time: a lap number past the array stops the tick instead of writing
// outside it.
std::int32_t& lap_time_at(KartState& kart, std::uint32_t lap) {
  if (lap >= kart.lap_times.size()) index_fault(std::uint64_t{lap}, kart.lap_times.size());
  return kart.lap_times[lap];
}

// Stops at the end of the array, so a count that is too large sums the laps there are.
std::int32_t lap_sum(const KartState& kart, std::uint32_t count) {
  std::int32_t s = 0;
  for (std::uint32_t i = 0; i < count && i < kart.lap_times.size(); ++i) {
    s = wrap_add(s, kart.lap_times[i]);
  }
  return s;
}

// Relies on human karts holding the first indices, 0 to players - 1.
bool is_human(const KartState& kart, const RaceContext& race) {
  return kart.index < static_cast<std::int32_t>(race.players);
}

// Finds crossings by comparing the kart's side code with the one from the previous call. The
// shifts of 9 and 4 bring kart and line points to the same coarse units, which also keeps the
// products small.
void line_test(KartState& kart, RaceContext& race, const ProgressWorld& world) {
  const FinishLine& line = *world.course.line;
  const std::int32_t kx = asr(kart.pos[0], 9);
  const std::int32_t kz = asr(kart.pos[2], 9);
  std::array<std::array<std::int32_t, 2>, 4> p{};
  for (std::size_t i = 0; i < 4; ++i) p[i] = {asr(line[i][0], 4), asr(line[i][1], 4)};
  // The sign of the cross product tells on which side of the line through a and b the kart lies; a
  // point exactly on it counts as 1.
  const auto side = [&](const auto& a, const auto& b) {
    const std::int32_t s = wrap_add(wrap_mul(wrap_sub(b[1], a[1]), wrap_sub(kx, a[0])),
                                    wrap_mul(wrap_sub(a[0], b[0]), wrap_sub(kz, a[1])));
    return s >= 0 ? 1u : 0u;
  };
  const unsigned bit0 = side(p[0], p[1]);
  const unsigned bit1 = side(p[2], p[1]);
  const unsigned bit2 = side(p[0], p[3]);
  const auto c = static_cast<std::uint8_t>(bit0 | bit1 << 1 | bit2 << 2);
  // A crossing changes bit 0 while bits 1 and 2 stay set, which means the kart is between the two
  // side edges. With course flag 2 clear, f is 1 and forward is 6 to 7; with it set, f is 0 and
  // forward is 7 to 6.
  const std::uint8_t f = (race.course_flags & 2u) == 0 ? 1 : 0;
  if (kart.line_side == (f ^ 7) && c == (f | 6)) {
    // A backward crossing sets line_armed, and the next forward crossing only clears it. Reversing
    // over the line and driving back therefore earns no lap.
    if (kart.line_armed == 0) lap_complete(kart, race, world);
    kart.line_armed = 0;
  } else if (kart.line_side == f + 6 && c == (f ^ 7)) {
    if (kart.line_armed == 1 && world.course.has_path) {
      kart.progress = wrap_add(kart.progress, world.course.lap_length);
    }
    kart.line_armed = 1;
  }
  // Stored on each call, since a crossing exists only as a change between two consecutive codes.
  kart.line_side = c;
}

const PathSection& section_at(const CourseProgress& c, std::int32_t s) {
  return table_at(std::span<const PathSection>(c.sections), s);
}

const PathNode& node_of(const CourseProgress& c, const PathSection& s, std::int32_t a) {
  // The sum is made in 64 bits, so it cannot overflow before table_at checks it.
  return table_at(std::span<const PathNode>(c.nodes), std::int64_t{s.first_node} + a);
}

// Draws table bytes until one lands on an unfinished kart other than not_this. Rejected draws use
// up bytes too. The caller must make sure n is not 0 and that such a kart exists, otherwise the
// draw limit ends in a tick fault.
std::uint32_t draw_kart(RaceContext& race, const ExeText& exe, std::span<KartState> karts,
                        std::uint32_t n, std::optional<std::uint32_t> not_this) {
  for (std::uint32_t tries = 0; tries < BATTLE_DRAW_LIMIT; ++tries) {
    const std::uint32_t i = race_table_next_byte(race, exe) % n;
    if (karts[i].finished == 0 && (!not_this || *not_this != i)) return i;
  }
  base::tick_fault(fmt::format("battle: no kart drawn in {} bytes", BATTLE_DRAW_LIMIT));
}

}  // namespace

// Runs one kart's clock for the tick and settles eliminations. Battles without the elimination
// flag end at the damage part, game type 3 only keeps time, and the remaining races go on to the
// lap clock and the finish line.
void progress_lap_step(KartState& kart, RaceContext& race, const ProgressWorld& world,
                       const ProgressActors& actors) {
  if (race.time_limit_on != 0 || race.countdown != 0 || race.race_kind == 20) return;
  const auto vb = static_cast<std::int32_t>(race.vblanks);
  const auto add_time = [&] {
    // Time counts 5 units per VBlank, so 60 VBlanks add 300, and stops at the cap.
    kart.race_time = std::min(wrap_add(kart.race_time, wrap_mul(5, vb)), RACE_TIME_CAP);
  };
  const bool battle_kind = race.race_kind == 2 || race.race_kind == 7;
  const bool eliminations = (race.course_flags & 8u) != 0;
  const bool title = race.course == COURSE_TITLE;
  // A kart still in the battle only needs its clock. The title course puts the limit at 125 damage
  // instead of 1000.
  if (battle_kind && !eliminations && kart.finished == 0 && kart.damage < 1000 &&
      !(title && kart.damage >= 125)) {
    add_time();
    return;
  }
  const bool beaten = kart.damage > 999 || (title && kart.damage >= 125);
  // Requiring finished to be 0 makes the elimination happen once, as the block below sets it to 2.
  const bool out = kart.finished == 0 && beaten && (battle_kind || eliminations);
  if (out) {
    // This draw comes before the one for finish_fx; swapping them would hand each use a different
    // table byte. Times 16, the byte spreads over the 12-bit angle, 0 to 4080.
    const std::uint8_t r = race_table_next_byte(race, world.exe);
    particles_spawn(race.fx_state ? &*race.fx_state : nullptr,
                    {Point3{kart.anchor_x, kart.floor_level, kart.anchor_z}, kart.vel, 0, r * 16, 0, 17, {128, 128, 128}, 384, 384, 32});
    if (kart.item_effect == 255) {
      kart.scale_step = 0;
      kart.scale_steps = 60;
      kart.scale_from = kart.scale_now;
      kart.scale_to = {1024, 4096, 1024, 4096, 1024, 4096};
    }
    if (!eliminations) {
      // Battle places are handed out from the back, so next_place counts down. Damage becomes 1000
      // plus the place, 1004 for fourth, which still reads as beaten. With the elimination flag,
      // place and damage stay untouched.
      kart.place = race.next_place;
      kart.damage = static_cast<std::int16_t>(race.next_place + 1000);
      race.next_place = static_cast<std::uint8_t>(race.next_place - 1);
    }
    kart.finished = 2;
    // A human kart off the title course is announced and draws no byte; other karts draw one,
    // whose top bit picks the effect.
    if (is_human(kart, race) && !title) {
      announce(race, kart.character, 2);
    } else {
      const std::uint8_t b = race_table_next_byte(race, world.exe);
      kart.finish_fx |= (b & 0x80u) != 0 ? 0x20 : 0x10;
    }
    kart.view_toggle = 0x80;
    kart.mood |= 1;
    kart_spin_setup(kart, race, world.exe, 1);
    if (title && actors.title_respawn) actors.title_respawn(kart);
  }

  // Races with the elimination flag pass this point, because their laps are still timed.
  if (battle_kind && !eliminations) return;
  if (race.game_type == 3) {
    if (kart.finished == 0) {
      if (actors.stunt_gate_progress) actors.stunt_gate_progress(kart);
      add_time();
    }
    return;
  }
  // The lap clock stands still once the laps are done, for kinds 10 and 17, and when the race time
  // has reached its cap.
  if (kart.laps >= race.laps || race.race_kind == 10 || race.race_kind == 17 ||
      kart.race_time > RACE_TIME_CAP - 1) {
    return;
  }
  // The number of finished laps is also the zero-based index of the running lap.
  std::int32_t& lap = lap_time_at(kart, kart.laps);
  lap = wrap_add(lap, wrap_mul(5, vb));
  // The running lap counts toward the race time.
  kart.race_time = std::min(lap_sum(kart, kart.laps + 1u), RACE_TIME_CAP);

  // The line test follows the clock so that a lap ending now includes this tick's time.
  if (world.course.line) line_test(kart, race, world);
}

void lap_complete(KartState& kart, RaceContext& race, const ProgressWorld& world) {
  std::int32_t& lap = lap_time_at(kart, kart.laps);
  // Rounds the lap to the nearest multiple of 3: 100 becomes 99 and 101 becomes 102. The rounded
  // value is stored back, so sums and best times use it as well.
  const std::int32_t rem = lap % 3;
  const std::int32_t t = wrap_add(wrap_mul(lap / 3, 3), rem == 2 ? 3 : 0);
  lap = t;
  // Only a human kart with mood bit 0 clear can set the record. Finishing and elimination set that
  // bit.
  if (is_human(kart, race) && (kart.mood & 1u) == 0 && (race.course_flags & 2u) == 0 &&
      t < race.record_lap) {
    race.record_lap = t;
    race.record_lap_kart = static_cast<std::uint8_t>(kart.index);
  }
  // A best time of 0 means none has been set yet, so the first lap is taken whatever its length.
  if (kart.best_lap == 0 || t < kart.best_lap) kart.best_lap = t;
  if (race.race_best_lap == 0 || kart.best_lap < race.race_best_lap) {
    race.race_best_lap = kart.best_lap;
  }
  kart.laps = static_cast<std::uint8_t>(kart.laps + 1);
  const std::uint32_t laps_done = kart.laps;
  race_positional_sound(race, world.tables, 34, 5376, 160, kart.pos, -1);

  // A kart drives on only while laps remain and nobody has finished. Once next_place has reached
  // 2, the next completed lap ends the race for this kart, however many it still lacks.
  if (laps_done != race.laps && race.next_place < 2) {
    // Banner 8 announces the last lap and the others count from 0: in a five-lap race, laps 1 to 4
    // show 0, 1, 2 and 8.
    if (laps_done + 1 == race.laps) {
      kart.lap_banner = 8;
      kart.lap_banner_time = 0;
    } else if (laps_done < race.laps) {
      kart.lap_banner = static_cast<std::uint8_t>(laps_done - 1);
      kart.lap_banner_time = 0;
    }
    return;
  }

  kart.finished = 1;
  kart.view_toggle = 0x80;
  kart.place = race.next_place;
  kart.mood |= 1;
  if (is_human(kart, race)) {
    announce(race, kart.character, kart.place == 1 ? 3 : 2);
  } else {
    const bool top = (race_table_next_byte(race, world.exe) & 0x80u) != 0;
    if (kart.place == 1) {
      kart.finish_fx |= top ? 4 : 2;
    } else {
      kart.finish_fx |= top ? 0x20 : 0x10;
    }
  }
  if (kart.index == 0 && kart.place == 1 && (race.course_flags & 0x10u) != 0) {
    // The processor's variable shift takes the amount modulo 32.
    race.record_wins |= 1u << (race.record_slot & 31u);
    race.finish_marks |= 0x40;
    race_sound_push(race, {0, 36, 5000, 128, 128, 0});
  }
  // For a kart stopped short of the full distance, each other racer whose first byte is 0 and
  // whose second is at least laps_done moves it back one place. With next_place 2 and one such
  // racer, it ends third.
  if (laps_done < race.laps) {
    for (std::uint32_t j = 0; j < race.racers; ++j) {
      if (j == static_cast<std::uint32_t>(kart.index)) continue;
      const auto& done = table_at(std::span<const std::array<std::uint8_t, 2>>(race.racer_done), j);
      if (done[0] == 0 && done[1] >= laps_done)
        kart.place = static_cast<std::uint8_t>(kart.place + 1);
    }
    kart.race_time = lap_sum(kart, laps_done);
  }
  kart.place_flash = 16;
  kart.shown_place = kart.place;
  if (world.course.has_path) {
    // Earlier finishers get the higher progress: with 3 laps of 1000 and 8 racers, the first gets
    // 3008 and the second 3007. This needs next_place before it is advanced below.
    kart.progress = static_cast<std::int32_t>(laps_done * world.course.lap_length) -
                    race.next_place + race.racers + 1;
  }
  race.next_place = static_cast<std::uint8_t>(race.next_place + 1);
  kart.line_armed = 0;
}

// Finds the path node nearest to the kart, then derives its sideways offset, the path's edges, the
// turn direction and the angle to the path from that node.
void path_locate(KartState& kart, const CourseProgress& course, const TrigTables& trig) {
  kart.path_flag = 0;
  if (course.sections.empty()) {
    kart.path_section = -1;
    kart.path_node = 0;
    return;
  }
  const std::int32_t X = asr(kart.pos[0], 5);
  const std::int32_t Y = asr(kart.pos[1], 5);
  const std::int32_t Z = asr(kart.pos[2], 5);
  std::uint32_t best = 0x7FFFFFFF;
  std::int32_t win_section = -1;
  std::int32_t win_node = 0;
  for (std::size_t i = 0; i < course.sections.size(); ++i) {
    const PathSection& s = course.sections[i];
    // The current section is searched even when the kart is outside its box, so leaving the path
    // does not lose the location. With section -1 the boxes are ignored and all sections are
    // candidates.
    const bool searched = kart.path_section == -1 ||
                          static_cast<std::int32_t>(i) == kart.path_section ||
                          (X >= s.min[0] && X <= s.max[0] && Y >= s.min[1] && Y <= s.max[1] &&
                           Z >= s.min[2] && Z <= s.max[2]);
    if (!searched || s.node_count < 3) continue;
    // Leaves out both end nodes, so the winner has a neighbour on either side for the turn
    // calculation below. A section of 5 nodes offers 1, 2 and 3.
    for (std::int32_t a = 1; a <= s.node_count - 2; ++a) {
      const PathNode& n = node_of(course, s, a);
      std::uint32_t d = 0;
      const std::array<std::int32_t, 3> np{n.x, n.y, n.z};
      for (std::size_t k = 0; k < 3; ++k) {
        // Both positions are reduced to the same coarse units before squaring, which keeps the
        // squares small.
        const std::int32_t e = wrap_sub(asr(np[k], 4), asr(kart.pos[k], 9));
        d += static_cast<std::uint32_t>(wrap_mul(e, e));
      }
      // The strict comparison keeps the earlier node on a tie.
      if (d < best) {
        best = d;
        win_section = static_cast<std::int32_t>(i);
        win_node = a;
      }
    }
  }
  kart.path_section = static_cast<std::int16_t>(win_section);
  kart.path_node = static_cast<std::uint16_t>(win_node);
  // Without a winner the offset, edges and angle keep their old values, and the stored -1 makes
  // the next call search all sections.
  if (win_section < 0) return;
  const PathSection& s = section_at(course, win_section);
  const PathNode& n = node_of(course, s, win_node);
  const std::int32_t h = n.heading;
  // Turning the kart's distance from the node by the negated heading leaves its component across
  // the path.
  const std::int32_t c = trig_cos(trig, wrap_neg(h));
  const std::int32_t sn = trig_sin(trig, wrap_neg(h));
  kart.path_offset =
      fixed_div(wrap_add(wrap_mul(wrap_sub(X, n.x), c), wrap_mul(wrap_sub(Z, n.z), sn)), 16384);
  kart.path_left = -8 * n.left;
  kart.path_right = 8 * n.right;
  // The turn is the heading change to the next node; the last inner node uses the change from the
  // one before it.
  const std::int32_t v = win_node == s.node_count - 2
                             ? angle_wrap(h - node_of(course, s, win_node - 1).heading)
                             : angle_wrap(node_of(course, s, win_node + 1).heading - h);
  // The kart counts as inside when its offset has the sign of the turn or is 0. On a straight, v
  // is 0 and the result is 1.
  kart.path_inside =
      v < 0 ? (kart.path_offset <= 0 ? 1 : 0) : (kart.path_offset >= 0 || v == 0 ? 1 : 0);
  kart.path_angle = static_cast<std::int16_t>(angle_wrap(h - kart.heading));
}

// Walks n nodes onwards, entering the first successor at node 1. In a 5-node section, three steps
// from node 3 give 4, then successor nodes 1 and 2. The flag is false when the section is unknown.
std::tuple<std::int16_t, std::uint16_t, bool> path_advance(const CourseProgress& course,
                                                           std::int16_t section, std::uint16_t node,
                                                           std::int32_t n) {
  if (section == -1) return {section, node, false};
  std::int32_t s = section;
  std::int32_t a = node;
  for (std::int32_t i = 0; i < n; ++i) {
    a += 1;
    const PathSection& sec = section_at(course, s);
    if (a >= sec.node_count) {
      if (sec.successor_count < 1) {
        // Without a successor the walk stays on the last node for its remaining steps.
        a = sec.node_count - 1;
      } else {
        s = table_at(std::span<const std::uint8_t>(course.successors), sec.successor_offset);
        a = 1;
      }
    }
  }
  return {static_cast<std::int16_t>(s), static_cast<std::uint16_t>(a), true};
}

void kart_aim_step(KartState& kart, const RaceContext& race, const CourseProgress& course,
                   const TrigTables& trig, std::span<const Point3> kart_points,
                   const ProgressActors& actors) {
  if (race.game_type == 3) return;
  const auto cut = [](std::int32_t v) {
    return static_cast<std::int32_t>(static_cast<std::int16_t>(v));
  };
  std::optional<std::int32_t> target;
  if (race.race_kind == 1) {
    // Looks further ahead at higher speed: the clamp to 24..55 and the shift give 3 to 6 nodes, so
    // speed 1280 becomes 40 and then 5. Driving the wrong way fixes it at 3.
    const std::int32_t m =
        kart.wrong_way != 0 ? 3 : std::min(std::max(asr(kart.ground_speed, 5), 24), 55) >> 3;
    std::optional<std::pair<std::int32_t, std::int32_t>> at;
    if (kart.ai_path_mode != 0) {
      if (actors.ai_path_walk) {
        const auto [s, a] = actors.ai_path_walk(kart.path_section, kart.path_node, m + 1);
        if (s != -1) at = std::pair{std::int32_t{s}, std::int32_t{a}};
      }
    } else {
      const auto [s, a, ok] = path_advance(course, kart.path_section, kart.path_node, m);
      if (ok) at = std::pair{std::int32_t{s}, std::int32_t{a}};
    }
    if (at) {
      const PathNode& n = node_of(course, section_at(course, at->first), at->second);
      target = fixed_ratan2(trig, wrap_sub(cut(asr(n.x, 4)), asr(kart.pos[0], 9)),
                            wrap_sub(cut(asr(n.z, 4)), asr(kart.pos[2], 9)));
    }
  } else if (race.race_kind == 2 || race.race_kind == 7) {
    // A rival that is negative or outside the list gives no target, and aim_heading then stays as
    // it was.
    if (kart.rival >= 0 && static_cast<std::size_t>(kart.rival) < kart_points.size()) {
      const Point3& p = kart_points[static_cast<std::size_t>(kart.rival)];
      target = fixed_ratan2(trig, wrap_sub(cut(asr(p[0], 9)), asr(kart.pos[0], 9)),
                            wrap_sub(cut(asr(p[2], 9)), asr(kart.pos[2], 9)));
    }
  } else if (race.race_kind == 20) {
    const Point3& p = race.chicken.aim_point;
    target = fixed_ratan2(trig, wrap_sub(cut(asr(p[0], 9)), asr(kart.pos[0], 9)),
                          wrap_sub(cut(asr(p[2], 9)), asr(kart.pos[2], 9)));
  }
  if (!target) return;
  // One pass per VBlank makes the easing follow elapsed time instead of the tick count. Each pass
  // closes an eighth of the gap: 80 shrinks to 70, then to 62. Gaps below 8 no longer move it, as
  // the division gives 0.
  for (std::uint32_t i = 0; i < race.vblanks; ++i) {
    const std::int32_t diff =
        angle_wrap(static_cast<std::int16_t>((*target & 0xFFF) - kart.aim_heading));
    kart.aim_heading = static_cast<std::uint16_t>((kart.aim_heading + diff / 8) & 0xFFF);
  }
}

// Plays the rest of a battle out in one call with drawn hits until at most one kart is unfinished.
// That survivor is given no place here.
void battle_resolve(std::span<KartState> karts, RaceContext& race, const ExeText& exe) {
  const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(karts.size(), race.racers));
  std::uint32_t left = 0;
  for (std::uint32_t i = 0; i < n; ++i) left += karts[i].finished == 0 ? 1 : 0;
  // Two unfinished karts are needed, or draw_kart could find no victim apart from the attacker.
  while (left > 1) {
    const std::uint32_t a = draw_kart(race, exe, karts, n, std::nullopt);
    const std::uint32_t v = draw_kart(race, exe, karts, n, a);
    KartState& attacker = karts[a];
    KartState& victim = karts[v];
    std::int32_t hit = 100;
    // A first byte below 64 gives a flat hit of 100; otherwise a second byte gives 1 to 256. Hits
    // of 100 from either route leave biggest_hit alone, while a byte of 149 makes a hit of 150 and
    // replaces a smaller record.
    if (race_table_next_byte(race, exe) >= 64) {
      const std::uint8_t b = race_table_next_byte(race, exe);
      hit = b + 1;
      if (b != 99 && attacker.biggest_hit <= b)
        attacker.biggest_hit = static_cast<std::int16_t>(hit);
    }
    attacker.damage_dealt = static_cast<std::int16_t>(attacker.damage_dealt + hit);
    victim.damage = static_cast<std::int16_t>(victim.damage + hit);
    victim.control_lock = static_cast<std::int16_t>(victim.control_lock + hit);
    if (victim.damage > 999) {
      // As in progress_lap_step, places are given from the back and damage turns into 1000 plus
      // the place.
      victim.damage = static_cast<std::int16_t>(race.next_place + 1000);
      victim.mood |= 1;
      victim.place = race.next_place;
      race.next_place = static_cast<std::uint8_t>(race.next_place - 1);
      victim.finished = 2;
      victim.view_toggle = 0x80;
      kart_spin_setup(victim, race, exe, 1);
      attacker.kills = static_cast<std::uint8_t>(attacker.kills + 1);
      left -= 1;
    }
  }
}

}  // namespace gw::sim
