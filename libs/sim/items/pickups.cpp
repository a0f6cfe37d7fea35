// libs/sim/items/pickups.cpp: pickup layout, collection, respawn cycle and sparkles.
#include "sim/items/pickups.hpp"

#include <algorithm>

#include "sim/fixed.hpp"
#include "sim/ground.hpp"
#include "sim/items/character_moves.hpp"
#include "sim/particles.hpp"
#include "sim/race.hpp"

namespace gw::sim::items {

namespace {

// A roll byte with this value marks a free hand; start_roll replaces it with 0, which makes the
// hand busy.
constexpr std::uint8_t EMPTY_ROLL = 0xFF;

// The caller's seed moves on with each draw, so adding, dropping or reordering draws changes the
// later ones. Regrown charge kinds and sparkles use the race's byte table instead.
std::int32_t draw(std::uint32_t& seed) {
  return static_cast<std::int32_t>(ps_rand_draw(seed, false));
}

Pickup& pickup_slot_at(ItemState& items, std::size_t i) {
  if (i >= items.pickups.size()) index_fault(static_cast<std::uint64_t>(i), items.pickups.size());
  return items.pickups[i];
}

// Only y is scaled up by 32, because the bounce in life needs the finer steps; x and z stay in the
// point units that sparkles scales up itself. The starting height is kept as rest_y, the floor of
// the bounce.
void fill(ItemState& items, std::size_t first, const std::vector<Point3>& pts) {
  for (std::size_t i = 0; i < pts.size(); ++i) {
    Pickup& p = pickup_slot_at(items, first + i);
    p.state = PICKUP_SHOWN;
    p.x = pts[i][0];
    p.z = pts[i][2];
    p.y = shl(pts[i][1], 5);
    p.rest_y = p.y;
  }
}

// A list that is absent and a list that is empty both count as 0, so callers need no separate
// test.
std::size_t list_size(const SpecialPaths& lists, std::size_t which) {
  return lists[which] ? lists[which]->size() : 0;
}

// The first point of the list whose coordinates minus `ref` all lie in -r .. r - 1.
std::optional<std::size_t> first_in_window(const std::optional<std::vector<Point3>>& pts,
                                           const Point3& ref, std::int32_t r) {
  if (!pts) return std::nullopt;
  // Callers get only the first hit, whatever the state of its pickup, so list order decides where
  // two windows overlap.
  for (std::size_t k = 0; k < pts->size(); ++k) {
    bool inside = true;
    for (std::size_t a = 0; a < 3; ++a) {
      // The difference is taken in 64 bits because two far apart 32-bit coordinates could
      // overflow. With r = 100, -100 and 99 are inside and 100 is not.
      const std::int64_t d = std::int64_t{(*pts)[k][a]} - ref[a];
      if (d < -r || d > std::int64_t{r} - 1) inside = false;
    }
    if (inside) return k;
  }
  return std::nullopt;
}

// Byte 0 stays 0, unlike the path special's event, which puts 5 there. `list` is the event's own
// number: charges send 2 although their points come from lists[1]. `slot` counts over the whole
// pickup array.
void push_event(ItemState& items, std::uint8_t kart, std::uint8_t list, std::uint8_t slot) {
  std::array<std::uint8_t, 16> e{};
  e[1] = kart;
  e[2] = list;
  e[3] = slot;
  items.item_events.push_back(e);
}

// Height grows toward smaller y, so lowering vy throws the pickup up. The limit stops further
// pushes once it is 4096 or more above rest, since a kart standing in the window kicks it every
// tick.
void kick(Pickup& p) {
  if (wrap_sub(p.rest_y, p.y) <= 4095) p.vy = wrap_sub(p.vy, 384);
}

void set_or(KartState& k, std::uint32_t off, std::uint8_t bits) {
  kart_set_u8(k, off, static_cast<std::uint8_t>(kart_u8(k, off) | bits));
}

// Tries one kart at a time against the three point lists. It holds only references, so all results
// land in the caller's state and it must not outlive the tick.
struct Collector {
  ItemState& items;
  ChallengeState& challenge;
  RaceContext& race;
  const CourseWorld& world;
  const PickupTick& in;
  std::uint32_t& seed;

  void take(KartState& kart, Pickup& p, bool seen, std::uint8_t burst, std::uint8_t strength,
            std::uint16_t sound, std::uint16_t pitch) {
    // Leaving PICKUP_SHOWN at once is what keeps a later kart in the same tick from taking the
    // pickup too.
    p.state = PICKUP_SHRINKING;
    p.speed = 0;
    // The burst is only a request; sparkles spends it at the end of the same tick, and a pickup
    // taken away from the views gets none.
    if (seen) p.burst = burst;
    kart_shake(kart, race, strength);
    race_positional_sound(race, world.tables, sound, pitch, 112, kart.pos, -1);
  }

  // A free hand starts a weapon roll; false when both hands are rolling.
  bool start_roll(KartState& kart) {
    // Each hand: the weapon kind, the weapon to come, and its roll byte.
    constexpr std::array<std::array<std::uint32_t, 3>, 2> HANDS{
        {{1232, 1233, 1236}, {1234, 1235, 1237}}};
    // Hands are tried in table order and the first free one wins. When neither is free, nothing is
    // written and the seed does not move.
    for (const auto& [kind, next, roll] : HANDS) {
      if (kart_u8(kart, roll) != EMPTY_ROLL) continue;
      kart_set_u8(kart, kind, NO_WEAPON);
      // The result is drawn when the roll starts and waits in `next`, while `kind` shows no
      // weapon.
      kart_set_u8(kart, next, table_at(world.tables.item_draws, draw(seed) >> 10));
      kart_set_u8(kart, roll, 0);
      return true;
    }
    return false;
  }

  void boxes(KartState& kart, std::uint8_t index, const Point3& ref, bool seen,
             const SpecialPaths& lists) {
    // The reach is in point units, like `ref`, so the extra 128 equals 4096 world units.
    const std::int32_t r = kart_i16(kart, 374) + 128;
    const auto k = first_in_window(lists[0], ref, r);
    if (!k) return;
    Pickup& p = pickup_slot_at(items, BOX_FIRST + *k);
    if (p.state != PICKUP_SHOWN) return;
    const std::uint8_t flags = kart_u8(kart, 1174);
    if (flags & 0x60) return kick(p);
    // The roll must be tried first, since this call also starts it. With both hands busy the box
    // only bounces, unless the time limit is on and byte 1239 is 0; then it is still taken so that
    // it can count.
    if (!start_roll(kart) && !(race.time_limit_on != 0 && kart_u8(kart, 1239) == 0)) return kick(p);
    // Counting stops once the goal's bit is set or byte 1223 is nonzero. While the time limit is
    // on, life leaves hidden boxes hidden, so a taken box is not counted again.
    if (race.time_limit_on != 0 && kart_u8(kart, 1239) == 0 && kart_u8(kart, 1223) == 0 &&
        !(challenge.bits & CHALLENGE_ALL_BOXES)) {
      const auto count = static_cast<std::uint8_t>(kart_u8(kart, 1197) + 1);
      kart_set_u8(kart, 1197, count);
      if (count == items.box_count)
        pickups_challenge_done(kart, challenge, race, 2, CHALLENGE_ALL_BOXES, 2);
    }
    take(kart, p, seen, 5, 150, 22, 5632);
    push_event(items, index, 0, static_cast<std::uint8_t>(BOX_FIRST + *k));
  }

  void challenge_objects(KartState& kart, const Point3& ref, bool seen, const SpecialPaths& lists) {
    // The list is ordered: g tokens, then l specials, then the final object. With the counts set
    // by pickups_new, tokens are 0 to 9, the special is 10 and the final one is 11.
    const std::int32_t g = items.token_count, l = items.special_count;
    if (race.time_limit_on == 0 || g == 0 || l == 0) return;
    const std::int32_t r = kart_i16(kart, 374) + 128;
    const auto found = first_in_window(lists[2], ref, r);
    if (!found) return;
    const auto k = static_cast<std::int32_t>(*found);
    Pickup& p = pickup_slot_at(items, CHALLENGE_FIRST + *found);
    if (p.state != PICKUP_SHOWN) return;
    // A special is touched, not collected: this branch returns before take, so the object stays
    // shown. Flag 0x40 decides whether the touch completes the goal or only sets the two bytes
    // below.
    if (k >= g && k < g + l) {
      if (kart_u8(kart, 1223) != 0) return;
      if (kart_u8(kart, 1174) & 0x40) {
        set_or(kart, 1245, 1);
        kart_set_u8(kart, 1262, static_cast<std::uint8_t>(k - g));
        challenge.event_code = 8;
        race_sound_request(race, 36, 5000, 128, 128);
        challenge.bits |= CHALLENGE_SPECIAL;
      } else if (kart_u8(kart, 1239) == 0) {
        kart_set_u8(kart, 1276, 12);
        kart_set_u8(kart, 1200, 0);
      }
      return;
    }
    if (kart_u8(kart, 1223) != 0 || kart_u8(kart, 1239) != 0) return;
    if (k < g) {
      const auto count = static_cast<std::uint8_t>(kart_u8(kart, 1196) + 1);
      kart_set_u8(kart, 1196, count);
      const std::uint8_t b = race_table_next_byte(race, world.exe);
      // One random byte picks the extra mark: 0 to 84 adds 2, 85 to 169 adds 4, and higher values
      // add nothing. Bit 8 is set in each case, so a byte of 100 gives 12.
      set_or(kart, 1245, static_cast<std::uint8_t>((b <= 84 ? 2 : b <= 169 ? 4 : 0) | 8));
      if (count == g) pickups_challenge_done(kart, challenge, race, 1, CHALLENGE_ALL_TOKENS, 0);
    } else if (k == g + l) {
      challenge.event_code = 16;
      challenge.bits |= CHALLENGE_FINAL;
      race_sound_request(race, 36, 5000, 128, 128);
      set_or(kart, 1245, 8);
    }
    // Tokens and the final object end here, and so do objects past g + l, which change no count or
    // challenge bit. No event is pushed for this list.
    take(kart, p, seen, 5, 150, 22, 5632);
  }

  void charges(KartState& kart, std::uint8_t index, const Point3& ref, bool seen,
               const SpecialPaths& lists) {
    const std::int32_t r = kart_i16(kart, 374) + 96;
    const auto k = first_in_window(lists[1], ref, r);
    if (!k) return;
    Pickup& p = pickup_slot_at(items, CHARGE_FIRST + *k);
    if (p.state != PICKUP_SHOWN) return;
    if (kart_u8(kart, 1174) & 0x60) return kick(p);
    const bool lead_in_challenge = race.time_limit_on != 0 && kart_u8(kart, 1239) == 0;
    std::int16_t charge = kart_i16(kart, 1162);
    // A full kart only knocks the charge about, except in the challenge case, where it must still
    // collect charges to reach the count.
    if (charge > 419 && !lead_in_challenge) return kick(p);
    if (lead_in_challenge && kart_u8(kart, 1223) == 0 &&
        !(challenge.bits & CHALLENGE_ALL_CHARGES)) {
      const auto count = static_cast<std::uint8_t>(kart_u8(kart, 1198) + 1);
      kart_set_u8(kart, 1198, count);
      if (count == items.charge_count)
        pickups_challenge_done(kart, challenge, race, 4, CHALLENGE_ALL_CHARGES, 2);
    }
    // In race kind 7 a kart whose byte 1239 is not below the racer count gains nothing, yet the
    // pickup is still used up. Otherwise the gain stops at 420: 410 becomes 420, and an empty
    // meter needs 35 charges.
    if (race.race_kind != 7 || kart_u8(kart, 1239) < race.racers)
      charge = static_cast<std::int16_t>(std::min<std::int32_t>(charge + 12, 420));
    kart_set_u16(kart, 1162, static_cast<std::uint16_t>(charge));
    kart_set_u8(kart, 1268, p.kind);
    p.state = PICKUP_SHRINKING;
    p.speed = 0;
    if (seen) p.burst = 7;
    kart_shake(kart, race, 100);
    race_positional_sound(race, world.tables, 24, 5432, 112, kart.pos, -1);
    push_event(items, index, 2, static_cast<std::uint8_t>(CHARGE_FIRST + *k));
  }
};

// Runs the bounce first and then one step of the cycle shown, shrinking, hidden, growing, shown.
// Collection starts the shrinking; the other changes are made here.
void life(ItemState& items, std::size_t i, RaceContext& race,
          const ExeText& exe, std::int32_t t) {
  Pickup& p = items.pickups[i];
  // The bounce takes at least one step even in a tick of 0 VBlanks, while the size loops below
  // then do nothing.
  for (std::int32_t v = 0; v < std::max(t, 1); ++v) {
    p.y = wrap_add(p.y, wrap_add(p.vy, 96));
    if (p.y > p.rest_y) {
      p.y = p.rest_y;
      // A landing turns the speed round and halves it after adding the pull: 288 becomes (-96 -
      // 288) / 2 = -192. A resting pickup settles at -32, since (-96 + 32) / 2 is -32 again, with
      // y held at rest_y.
      p.vy = wrap_sub(-96, p.vy) / 2;
    } else {
      p.vy = wrap_add(p.vy, 96);
    }
  }
  const bool is_challenge = i >= CHALLENGE_FIRST && i < CHALLENGE_FIRST + CHALLENGE_SLOTS;
  switch (p.state) {
    // Challenge objects exist only under the time limit, so without it a shown one is hidden on
    // its next tick. Others are held at full size, which also gives a newly laid out pickup its
    // size.
    case PICKUP_SHOWN:
      if (is_challenge && race.time_limit_on == 0)
        p.state = PICKUP_HIDDEN;
      else
        p.size = 128;
      break;
    case PICKUP_SHRINKING:
      // The speed grows by 1 each VBlank, so the size falls by 1, 2, 3 and so on. From 128 it is 8
      // after 15 VBlanks and below zero after 16, when the pickup hides and the rest of the tick
      // is dropped.
      for (std::int32_t v = 0; v < t; ++v) {
        p.speed = static_cast<std::int16_t>(p.speed - 1);
        p.size = static_cast<std::int16_t>(p.size + p.speed);
        if (p.size <= 0) {
          p.state = PICKUP_HIDDEN;
          p.size = 0;
          p.timer = 30;
          break;
        }
      }
      break;
    case PICKUP_HIDDEN:
      p.size = 0;
      // Challenge objects never regrow here, and under the time limit neither do boxes or charges,
      // which the collection counts rely on.
      if (is_challenge || race.time_limit_on != 0) break;
      // Zero is tested before the countdown, so growth begins on a tick after the timer has run
      // out, not on the same one.
      if (p.timer == 0) {
        p.state = PICKUP_GROWING;
        p.speed = 0;
        break;
      }
      p.timer = static_cast<std::int16_t>(p.timer - t);
      // An overshoot is pulled back to 0 so that the test above can catch it: in ticks of 4
      // VBlanks, 30 runs down to 2, then -2, then 0.
      if (p.timer < 0) {
        p.timer = 0;
        if (i >= CHARGE_FIRST) {
          std::uint8_t top = 0;
          // The top two bits of a byte give a kind from 0 to 3, so 200 gives 3. Drawing repeats
          // until the kind differs from the last one, so the number of bytes used varies.
          do {
            top = static_cast<std::uint8_t>(race_table_next_byte(race, exe) >> 6);
          } while (top == p.kind);
          p.kind = top;
        }
      }
      break;
    case PICKUP_GROWING:
      // This mirrors the shrinking: sizes run 1, 3, 6 up to 120, and the 16th VBlank reaches 136,
      // which is cut to 128. It relies on the speed having been zeroed when growth began.
      for (std::int32_t v = 0; v < t; ++v) {
        p.speed = static_cast<std::int16_t>(p.speed + 1);
        p.size = static_cast<std::int16_t>(p.size + p.speed);
        if (p.size >= 128) {
          p.state = PICKUP_SHOWN;
          p.size = 128;
          break;
        }
      }
      break;
    default:
      break;
  }
}

void sparkles(ItemState& items, std::size_t i, RaceContext& race, const ExeText& exe) {
  Pickup& p = items.pickups[i];
  const std::uint8_t count = p.burst;
  if (count == 0) return;
  // Clearing the request before spawning makes each burst fire once.
  p.burst = 0;
  // Without an effects block the pointer is null, but the random bytes are still drawn, so the
  // shared stream advances by the same amount with or without effects.
  EffectsBlock* fx = race.fx_state ? &*race.fx_state : nullptr;
  const auto u = [&] { return static_cast<std::int32_t>(race_table_next_byte(race, exe)); };
  const auto s = [&] {
    return static_cast<std::int32_t>(static_cast<std::int8_t>(race_table_next_byte(race, exe)));
  };
  if (i < CHARGE_FIRST) {
    const bool box = i < BOX_SLOTS;
    for (std::uint8_t n = 0; n < count; ++n) {
      // The bytes are drawn in exactly this order. Moving the calls into the expressions below
      // could change which byte feeds which value.
      const std::int32_t b0 = s(), b1 = u(), b2 = s(), b3 = u(), b4 = s();
      const std::int32_t b5 = s(), b6 = s(), b7 = s();
      ParticleSpawn q;
      q.pos = {shl(p.x, 5), p.y, shl(p.z, 5)};
      // The vertical part is 128 to 638 upward, on top of the pickup's own speed, so these
      // particles start by rising from a resting pickup.
      q.vel = {2 * b0, wrap_sub(wrap_sub(p.vy, 128), 2 * b1), 2 * b2};
      // Box colours spread over 64 to 191 in each channel; the duller challenge colours stay
      // within 64 to 127.
      q.colour =
          box ? std::array<std::int32_t, 3>{(b5 >> 1) + 128, (b6 >> 1) + 128, (b7 >> 1) + 128}
              : std::array<std::int32_t, 3>{(b5 >> 2) + 96, (b6 >> 2) + 96, (b7 >> 2) + 96};
      q.fall = 32;
      q.angle = b3 * 16;
      q.spin = b4 / 4;
      q.kind = 1;
      q.width = q.height = box ? 96 : 48;
      q.life = 32;
      particles_spawn(fx, q);
    }
    return;
  }
  std::uint8_t kind = 0;
  std::array<std::int32_t, 3> colour{128, 128, 128};
  switch (p.kind) {
    case 0:
      kind = 12;
      colour = {160, 0, 160};
      break;
    case 1:
      kind = 24;
      break;
    case 2:
      kind = 26;
      break;
    case 3:
      kind = 12;
      colour = {192, 0, 0};
      break;
    default:
      break;
  }
  // Turns a signed byte into an offset from -32 to 28 in steps of 4; the division drops toward
  // zero, so 100 becomes 24.
  const auto j = [](std::int32_t c) { return (c / 16) * 4; };
  for (std::uint8_t n = 0; n < count; ++n) {
    std::array<std::int32_t, 6> c{};
    for (auto& v : c) v = s();
    std::int32_t angle = 0, spin = 0;
    // Particles without a turn skip two draws. A burst of 7 uses 56 bytes for kinds 1 and 2 but 46
    // for kinds 0 and 3, so this test also affects later users of the stream.
    if (p.kind == 1 || p.kind == 2 || n < 2) {
      angle = u() * 16;
      spin = s() / 2;
    }
    ParticleSpawn q;
    q.pos = {wrap_add(shl(p.x, 5), j(c[0])), wrap_add(p.y, j(c[1])),
             wrap_add(shl(p.z, 5), j(c[2]))};
    q.vel = {c[3], wrap_add(c[4], p.vy), c[5]};
    q.fall = 8;
    q.angle = angle;
    q.spin = spin;
    q.kind = kind;
    q.colour = colour;
    // These choices override the kind picked above. For pickup kind 1 and a burst of 7, particles
    // 0 and 1 are kind 13, 2 to 5 are kind 24 and the last is kind 25.
    if (n < 2) {
      q.kind = 13;
      q.colour = {128, 128, 128};
    } else if (p.kind == 1 && n + 1 == count) {
      q.kind = 25;
      q.colour = {128, 128, 128};
    }
    q.width = q.height = 48;
    q.life = 24;
    particles_spawn(fx, q);
  }
}

}  // namespace

void pickups_new(ItemState& items, const SpecialPaths& lists, std::uint8_t hide,
                 std::uint32_t& rand_seed) {
  for (Pickup& p : items.pickups) {
    p.state = PICKUP_EMPTY;
    p.burst = 0;
    p.vy = 0;
  }
  // Counts are cleared before the lists are read, so a list that is refused below leaves its slots
  // empty and its count at 0.
  items.box_count = items.charge_count = items.token_count = items.special_count = 0;
  items.extra_count = 0;
  for (ItemSlot& s : items.slots) s.active = false;
  const std::size_t boxes = list_size(lists, 0);
  // A list that does not fit is refused as a whole rather than cut short.
  if (boxes >= 1 && boxes <= BOX_SLOTS) {
    fill(items, BOX_FIRST, *lists[0]);
    items.box_count = static_cast<std::uint8_t>(boxes);
  }
  const std::size_t objects = list_size(lists, 2);
  // Eleven is the least that covers ten tokens and one special. Whatever follows is counted as
  // extra, so 12 points give one extra, the final object.
  const bool has_objects = objects >= 11 && objects <= CHALLENGE_SLOTS;
  if (has_objects) {
    fill(items, CHALLENGE_FIRST, *lists[2]);
    items.token_count = 10;
    items.special_count = 1;
    items.extra_count = static_cast<std::uint8_t>(objects - 11);
  }
  const std::size_t charges = list_size(lists, 1);
  if (charges >= 1 && charges <= CHARGE_SLOTS) {
    fill(items, CHARGE_FIRST, *lists[1]);
    // Each charge takes one draw, so the number of charges decides where the caller's seed ends
    // up.
    for (std::size_t i = 0; i < charges; ++i)
      items.pickups[CHARGE_FIRST + i].kind = static_cast<std::uint8_t>(draw(rand_seed) >> 13);
    items.charge_count = static_cast<std::uint8_t>(charges);
  }
  // A zero `hide` is the value that hides the objects. This has to follow fill, which marks them
  // shown.
  if (hide == 0 && has_objects)
    for (std::size_t i = 0; i < objects; ++i)
      items.pickups[CHALLENGE_FIRST + i].state = PICKUP_HIDDEN;
}

// Rewrites the state of each laid out challenge object from the progress bits, bringing back those
// whose goal is still open. Boxes and charges are left alone, and with no objects laid out the
// loop does not run.
void pickups_reset(ItemState& items, std::uint8_t progress) {
  const std::int32_t g = items.token_count, l = items.special_count;
  const std::int32_t n = g + l + items.extra_count;
  for (std::int32_t k = 0; k < n; ++k) {
    bool shown = true;
    if ((progress & CHALLENGE_ALL_TOKENS) && k < g) shown = false;
    if ((progress & CHALLENGE_SPECIAL) && k >= g && k < g + l) shown = false;
    if ((progress & CHALLENGE_FINAL) && k == g + l) shown = false;
    pickup_slot_at(items, CHALLENGE_FIRST + static_cast<std::size_t>(k)).state =
        shown ? PICKUP_SHOWN : PICKUP_HIDDEN;
  }
}

void pickups_tick(std::span<KartState* const> karts, ItemState& items, ChallengeState& challenge,
                  RaceContext& race, const CourseWorld& world, const SpecialPaths& lists,
                  const PickupTick& in, std::uint32_t& rand_seed) {
  if (race.race_kind == 18) return;
  const auto t = static_cast<std::int32_t>(race.vblanks);
  // A hold stops only the collecting; pickups keep bouncing, regrowing and sparkling.
  const bool held = challenge.hold[0] != 0 && challenge.hold[1] == 1;
  if (!karts.empty() && !held) {
    Collector c{items, challenge, race, world, in, rand_seed};
    // Karts are served in order, so when two reach the same pickup in one tick the lower index
    // gets it.
    for (std::size_t i = 0; i < karts.size(); ++i) {
      KartState& kart = *karts[i];
      // Byte 1238 is the path special's state, so a kart pulled along the path collects nothing
      // until the special has ended.
      const bool takes_part = kart_u8(kart, 1238) == 0 &&
                              (kart_u8(kart, 1254) == 0xFF || kart_u8(kart, 1203) != 0) &&
                              kart_u8(kart, 1255) == 0xFF && kart_u8(kart, 1265) == 0xFF;
      if (!takes_part) continue;
      const bool seen = specials_near_view(kart, in.player_points);
      // World positions are brought down to the units of the point lists, and the windows are
      // measured in those units.
      const Point3 ref{asr(kart_i32(kart, 816), 5), asr(kart_i32(kart, 824), 5),
                       asr(kart_i32(kart, 832), 5)};
      const auto index = static_cast<std::uint8_t>(i);
      c.boxes(kart, index, ref, seen, lists);
      c.challenge_objects(kart, ref, seen, lists);
      c.charges(kart, index, ref, seen, lists);
    }
  }
  for (std::size_t i = 0; i < items.pickups.size(); ++i) {
    if (items.pickups[i].state == PICKUP_EMPTY) continue;
    life(items, i, race, world.exe, t);
  }
  // A separate pass keeps all the draws made by life ahead of the sparkle draws in the shared
  // stream, and lets particles start from the height and speed just updated.
  for (std::size_t i = 0; i < items.pickups.size(); ++i) sparkles(items, i, race, world.exe);
}

// Setting byte 1223 closes the challenge for this kart: boxes and charges stop counting, and
// tokens, the special and the final object are ignored. `code` replaces the last event code, while
// `bit` and `mark` are added to what is already set.
void pickups_challenge_done(KartState& kart, ChallengeState& challenge, RaceContext& race,
                            std::uint8_t code, std::uint8_t bit, std::uint8_t mark) {
  challenge.event_code = code;
  race_sound_request(race, 36, 5000, 128, 128);
  challenge.bits |= bit;
  kart_set_u8(kart, 1273, 128);
  kart_set_u8(kart, 1223, 1);
  set_or(kart, 1245, mark);
  set_or(kart, 1174, 1);
}

void race_sound_request(RaceContext& race, std::uint16_t id, std::uint16_t pitch,
                        std::uint16_t left, std::uint16_t right) {
  race_sound_push(race, SoundRequest{0, id, pitch, left, right, 0});
}

std::vector<Point3> pickups_read_points(std::span<const std::uint8_t> bytes,
                                        std::pair<std::size_t, std::size_t> range) {
  std::vector<Point3> out;
  // A tail shorter than 12 bytes is ignored, so a range of 30 bytes gives two points.
  for (std::size_t at = range.first; at + 12 <= range.second; at += 12) {
    // A range that reaches past the data faults at the last byte the point needs, before any of it
    // is read.
    if (at + 12 > bytes.size()) index_fault(static_cast<std::uint64_t>(at + 11), bytes.size());
    Point3 p{};
    for (std::size_t a = 0; a < 3; ++a) {
      std::uint32_t v = 0;
      // The lowest byte comes first, and building the word by shifts gives the same result on any
      // host. Bytes 10 FF FF FF in hex become -240.
      for (std::size_t b = 0; b < 4; ++b)
        v |= static_cast<std::uint32_t>(bytes[at + 4 * a + b]) << (8 * b);
      p[a] = static_cast<std::int32_t>(v);
    }
    out.push_back(p);
  }
  return out;
}

}  // namespace gw::sim::items
