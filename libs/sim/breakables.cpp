// libs/sim/breakables.cpp: breakable records, their states, the hit and the terrain follow.
#include "sim/breakables.hpp"

#include "sim/fixed.hpp"
#include "sim/particles.hpp"
#include "sim/race.hpp"
#include "sim/session.hpp"
#include "sim/world.hpp"

namespace gw::sim {

// Turns a course's breakable slots into records, keeps one state byte per terrain group and
// applies weapon hits to those bytes. The start list marks groups that have a record as solid, and
// a hit later writes into the race's copy of that list. A hit does not switch the terrain itself:
// that happens when the last function compares the states with its follower list and switches the
// groups that differ. The two lists must therefore stay separate, since the follower is the only
// note here of what the terrain currently shows.
BreakableRecord breakables_point_of(std::uint32_t packed, const assets::CourseDat& dat) {
  BreakableRecord r;
  const auto ref = static_cast<std::uint16_t>(packed);
  r.object = static_cast<std::int16_t>(ref);
  r.kind = static_cast<std::uint8_t>(packed >> 16);
  r.group = static_cast<std::uint8_t>(packed >> 24);
  // Object, kind and group are already filled in, so an early return from here on loses only the
  // point. The hit then places its second debris at the hit position instead.
  if ((ref & 0x8000u) != 0 || ref >= dat.special_slots.size()) return r;
  const std::optional<std::uint64_t>& slot = dat.special_slots[ref];
  if (!slot) return r;
  if (*slot >= dat.objects.size()) return r;
  const assets::DatObject& o = dat.objects[*slot];
  // Bits 0, 1, 2 and 5 are tested together and the rest are ignored: 0x01 and 0x09 pass, 0x03 and
  // 0x21 do not.
  if ((o.flags & 0x27u) != 1) return r;
  const auto d = dat.descriptors.find(o.descriptor);
  if (d == dat.descriptors.end()) return r;
  r.has_point = 1;
  r.point = {wrap_mul(d->second.x, 32), wrap_mul(d->second.y, 32), wrap_mul(d->second.z, 32)};
  return r;
}

BreakableRecord breakable_from_slot(const BreakableSlot& slot, const assets::CourseDat& dat) {
  return breakables_point_of(
      std::uint32_t{slot.slot} | std::uint32_t{slot.kind} << 16 | std::uint32_t{slot.order} << 24,
      dat);
}

std::vector<std::uint8_t> breakables_new(std::uint8_t rule, std::uint32_t n,
                                         std::span<const BreakableRecord> records) {
  std::vector<std::uint8_t> states(n, BREAKABLE_UNTOUCHED);
  for (const BreakableRecord& r : records) {
    // Groups at or past n are dropped instead of growing the list, and a repeated group just
    // writes the same value again.
    if (r.group < n) states[r.group] = BREAKABLE_SOLID;
  }
  // This must follow the loop, because it overrides the solid state that a record of group 2 has
  // just set.
  if (rule == 7 && n > 2) states[2] = BREAKABLE_BROKEN;
  return states;
}

namespace {

constexpr std::uint8_t DEBRIS_KIND = 17;
constexpr std::uint16_t BREAK_SOUND = 20;
constexpr std::uint16_t BREAK_PITCH = 5632;
constexpr std::uint16_t BREAK_VOLUME = 128;

void set_state(std::vector<std::uint8_t>& states, std::uint32_t group, std::uint8_t v) {
  // A group past the end grows the list, with the gap left untouched: size 3 and group 5 give six
  // entries, of which 3 and 4 stay at 2.
  if (states.size() <= group) states.resize(std::size_t{group} + 1, BREAKABLE_UNTOUCHED);
  states[group] = v;
}

ParticleSpawn debris(const Point3& at, std::int32_t angle, std::int32_t spin, std::int32_t size) {
  ParticleSpawn p;
  p.pos = at;
  p.angle = angle;
  p.spin = spin;
  p.kind = DEBRIS_KIND;
  p.colour = {128, 128, 128};
  p.width = size;
  p.height = size;
  p.life = 32;
  return p;
}

}  // namespace

bool breakables_hit(RaceContext& race, const CourseWorld& world, std::uint32_t group,
                    const Point3& point, std::int32_t angle) {
  const CourseObjects& objects = world.paths.objects;
  const std::uint8_t rule = objects.breakable_rule;
  const BreakableRecord* found = nullptr;
  for (const BreakableRecord& r : objects.breakables) {
    // Under rule 4 a direct hit on group 1 finds nothing and returns false; that group breaks
    // through the group 0 case further down.
    if (rule == 4 && r.group == 1) continue;
    if (r.group == group) {
      found = &r;
      break;
    }
  }
  if (found == nullptr) return false;
  std::vector<std::uint8_t>& states = race.objects.breakables;
  set_state(states, group, BREAKABLE_BROKEN);
  EffectsBlock* fx = race.fx_state ? &*race.fx_state : nullptr;
  // The byte is drawn even when there is no effects block. Times 16 it spans 0 to 4080, a 12-bit
  // angle in steps of 16.
  const std::uint8_t t = race_table_next_byte(race, world.exe);
  particles_spawn(fx, debris(point, t * 16, angle, 256));
  race_positional_sound(race, world.tables, BREAK_SOUND, BREAK_PITCH, BREAK_VOLUME, point, -1);
  if (found->object != -1) {
    const Point3 at = (found->has_point & 1u) != 0 ? found->point : point;
    const std::uint8_t t2 = race_table_next_byte(race, world.exe);
    // The second debris is three times as large and spins the other way: an angle of 256 becomes
    // 3840 after the mask.
    particles_spawn(fx, debris(at, t2 * 16, wrap_neg(angle) & 0xFFF, 768));
    race.objects.spawn_requests.push_back({found->object, found->kind});
  }
  if (rule == 4 && group == 0) set_state(states, 1, BREAKABLE_BROKEN);
  // Counterpart of the start list, where rule 7 leaves group 2 broken until group 1 goes.
  if (rule == 7 && group == 1) set_state(states, 2, BREAKABLE_SOLID);
  return true;
}

void breakables_resize(assets::Terrain& terrain, std::vector<std::uint8_t>& follower,
                       std::span<const std::uint8_t> states) {
  // The follower only grows before the loop, so groups that the states no longer cover are still
  // visited and restored. Trimming it here would leave their terrain switched off.
  if (follower.size() < states.size()) follower.resize(states.size(), BREAKABLE_UNTOUCHED);
  for (std::size_t g = 0; g < follower.size(); ++g) {
    const std::uint8_t want = g < states.size() ? states[g] : BREAKABLE_UNTOUCHED;
    if (follower[g] == want) continue;
    if (want == BREAKABLE_UNTOUCHED) {
      // Only a restore gets here: the switch belonged to a discarded step.
      assets::ter_group_set_solid(terrain, static_cast<std::uint32_t>(g), true);
    } else {
      assets::ter_group_set_solid(terrain, static_cast<std::uint32_t>(g), want == BREAKABLE_SOLID);
    }
    follower[g] = want;
  }
  follower.resize(states.size());
}

}  // namespace gw::sim
