// libs/sim/objects.cpp: reading the course objects out of the DAT bytes, and the pulse objects,
// turntables and key paths at work in a race.
#include "sim/objects.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/bytes.hpp"
#include "sim/fixed.hpp"
#include "sim/kart_access.hpp"
#include "sim/particles.hpp"
#include "sim/race.hpp"
#include "sim/session.hpp"
#include "sim/world.hpp"

namespace gw::sim {

namespace {

using base::le_i32;

// `count` points starting with point `first` of the chunk into `out`.
template <std::size_t N>
std::expected<void, std::string> read_points(const assets::DatChunk& chunk,
                                             std::span<const std::uint8_t> bytes,
                                             std::uint64_t first, std::array<Point3, N>& out) {
  for (std::size_t k = 0; k < N; ++k) {
    // The first point that cannot be read ends the loop, leaving the earlier entries of out
    // filled; read_records then drops the whole list.
    auto p = dat_chunk_point(chunk, bytes, first + k);
    if (!p) return std::unexpected(p.error());
    out[k] = *p;
  }
  return {};
}

// Records of `per` points each: `count` records from the first chunk of `kind`.
template <std::size_t N>
std::expected<std::vector<std::array<Point3, N>>, std::string> read_records(
    const assets::DatChunk& chunk, std::span<const std::uint8_t> bytes, std::uint32_t count) {
  std::vector<std::array<Point3, N>> out(count);
  for (std::uint32_t r = 0; r < count; ++r) {
    // Records are packed without gaps, so with five points each, record 2 starts at point 10. The
    // index is widened before the multiplication to keep it from wrapping at 32 bits.
    auto ok = read_points(chunk, bytes, std::uint64_t{r} * N, out[r]);
    if (!ok) return std::unexpected(ok.error());
  }
  return out;
}

}  // namespace

const assets::DatChunk* dat_first_chunk(std::span<const assets::DatChunk> chunks,
                                        std::uint16_t kind) {
  for (const assets::DatChunk& c : chunks) {
    // The returned pointer refers to the caller's list and lives no longer than it. Later chunks
    // of the same kind are ignored.
    if (c.kind == kind) return &c;
  }
  return nullptr;
}

std::expected<Point3, std::string> dat_chunk_point(const assets::DatChunk& chunk,
                                                   std::span<const std::uint8_t> bytes,
                                                   std::uint64_t i) {
  // Points follow a 4-byte head and take 12 bytes each: with the chunk at offset 100, point 2 is
  // at 128.
  const std::uint64_t at = chunk.offset + 4 + 12 * i;
  // The first test catches a position that wrapped round, and the second keeps the subtraction in
  // the third from going below zero.
  if (at < chunk.offset || at > bytes.size() || bytes.size() - at < 12) {
    return std::unexpected(
        fmt::format("DAT kind {} point {} at 0x{:x} runs past the end of the "
                    "file (len 0x{:x})",
                    chunk.kind, i, at, bytes.size()));
  }
  return Point3{le_i32(bytes, at), le_i32(bytes, at + 4), le_i32(bytes, at + 8)};
}

std::expected<CourseObjects, std::string> objects_build(std::span<const assets::DatChunk> chunks,
                                                        std::span<const std::uint8_t> bytes) {
  CourseObjects out;
  if (const assets::DatChunk* c = dat_first_chunk(chunks, 14)) {
    // A chunk whose point count does not divide evenly leaves the list empty without an error;
    // only points missing from the file bytes are reported.
    if (c->n >= 5 && c->n % 5 == 0) {
      // Objects past the maximum are cut off before reading, so their points are not checked
      // either. A count of 10 gives two objects.
      const auto count =
          std::min<std::uint32_t>(static_cast<std::uint32_t>(c->n / 5), PULSE_OBJECTS_MAX);
      auto r = read_records<5>(*c, bytes, count);
      if (!r) return std::unexpected(r.error());
      out.pulse_objects = std::move(*r);
    }
  }
  if (const assets::DatChunk* c = dat_first_chunk(chunks, 17)) {
    // A negative size is not a multiple of 3 that yields records.
    if (c->n > 0 && c->n % 3 == 0) {
      // A count of 27 would make nine turntables, and the limit keeps the first eight.
      const auto count =
          std::min<std::uint32_t>(static_cast<std::uint32_t>(c->n / 3), TURNTABLES_MAX);
      auto r = read_records<3>(*c, bytes, count);
      if (!r) return std::unexpected(r.error());
      out.turntables = std::move(*r);
    }
  }
  if (const assets::DatChunk* c = dat_first_chunk(chunks, 2)) {
    // The divisor has to equal KEY_PATH_POINTS, which sets how many points each record reads.
    if (c->n > 0 && c->n % 32 == 0) {
      const auto count =
          std::min<std::uint32_t>(static_cast<std::uint32_t>(c->n / 32), KEY_PATHS_MAX);
      auto r = read_records<KEY_PATH_POINTS>(*c, bytes, count);
      if (!r) return std::unexpected(r.error());
      out.key_paths = std::move(*r);
    }
  }
  return out;
}

namespace {

// Record offsets of the kart fields the objects work on.
using kart_access::START_Y, kart_access::PUSH_X, kart_access::PUSH_Z;
// Each coordinate of the current contact point is followed four bytes later by its previous value,
// so the two sets interleave.
constexpr std::uint32_t HIT_X = 816, HIT_Y = 824, HIT_Z = 832;
constexpr std::uint32_t LAST_X = 820, LAST_Y = 828, LAST_Z = 836;
constexpr std::uint32_t PUSH_Y = 1120;
constexpr std::uint32_t GROUND_CONTACT = 1248, PULSE_UNDER = 1251, TURNTABLE_UNDER = 1252;

constexpr std::uint16_t PULSE_SOUND = 17;
constexpr std::uint16_t PULSE_PITCH = 5632;
constexpr std::uint16_t PULSE_VOLUME = 64;
constexpr std::uint8_t PULSE_PARTICLE_KIND = 20;
constexpr std::int32_t NEAR_VIEW = 10000;

// Sums of products of up to 16-bit factors, divided by 4096 toward zero.
std::int32_t d12(std::int32_t v) { return div_pow2(v, 12); }

using kart_access::set16;

// Maps 0..127 to itself and 128..255 to -128..-1, so table bytes can push a value either way.
std::int32_t signed_byte(std::uint8_t b) { return static_cast<std::int8_t>(b); }

// Three quarters of a product, the quarter taken after the product, toward zero.
std::int32_t three_quarters(std::int32_t v) { return fixed_div(wrap_mul(v, 3), 4); }

}  // namespace

void lift_links_into(std::vector<LiftLink>& out, std::span<const ObjectLink> links) {
  // Clearing keeps the capacity, so a vector reused for each refill need not allocate again.
  // Output index i corresponds to link i.
  out.clear();
  out.reserve(links.size());
  for (const ObjectLink& l : links)
    out.push_back(lift_link_of(std::span<const std::uint8_t, 8>(l)));
}

std::vector<LiftLink> lift_links(std::span<const ObjectLink> links) {
  std::vector<LiftLink> out;
  lift_links_into(out, links);
  return out;
}

void objects_tick(RaceContext& race, const CourseWorld& world) {
  const auto& objects = world.paths.objects.pulse_objects;
  const auto clock = static_cast<std::int32_t>(race.vblank_total);
  for (std::size_t i = 0; i < race.objects.span_list.size(); ++i) {
    SpanRecord& state = race.objects.span_list[i];
    const PulseObject& obj = table_at(objects, i);
    bool on = true;
    // With either duration at zero there is no cycle and the object stays on.
    if (state.g != 0 && state.f != 0) {
      const std::int32_t period = std::int32_t{state.g} + state.f;
      // The remainder of the clock by the period. With g = 60 and f = 40, clock 250 gives phase 50
      // and on, while clock 270 gives phase 70 and off.
      const std::int32_t phase = wrap_sub(clock, wrap_mul(fixed_div(clock, period), period));
      on = phase < state.g;
    }
    // state.on still holds the previous tick's result here, so the sound starts only on the change
    // from off to on. It must be overwritten after this test.
    if (on && state.on == 0) {
      race_positional_sound(race, world.tables, PULSE_SOUND, PULSE_PITCH, PULSE_VOLUME,
                            times32(obj[0]), -1);
    }
    state.on = on ? 1 : 0;
  }
}

void objects_effects_tick(RaceContext& race, const CourseWorld& world,
                          std::span<const Point3> views, std::uint32_t& seed) {
  const auto& objects = world.paths.objects.pulse_objects;
  const TrigTables& t = world.tables;
  for (std::size_t i = 0; i < race.objects.span_list.size(); ++i) {
    const SpanRecord state = race.objects.span_list[i];
    if (state.on == 0) continue;
    // The table byte is drawn before the views are looked at, so each object that is on advances
    // the table even with no view. Swapping the two tests would shift later draws. Values 0..63
    // pass, a quarter of the byte range.
    if (race_table_next_byte(race, world.exe) > 63 || views.empty()) continue;
    const PulseObject& obj = table_at(objects, i);
    const Point3& p0 = obj[0];
    const auto near = [&](const Point3& v) {
      for (std::size_t k = 0; k < 3; ++k) {
        // The difference is taken in 64 bits so that distant coordinates cannot overflow. The test
        // is a box, not a sphere, and exactly 10000 still counts as near.
        const std::int64_t d = std::int64_t{p0[k]} - v[k];
        if (d > NEAR_VIEW || d < -NEAR_VIEW) return false;
      }
      return true;
    };
    if (!near(views[0]) && !(views.size() >= 2 && near(views[1]))) continue;
    const std::int32_t a = state.d;
    // Turns the radius into a divisor for the offsets below: a = 64 gives 0x8000 / 32 = 1024. It
    // comes after the view test, so a radius too small to halve only matters near a view.
    const std::int32_t q = fixed_div(0x8000, a / 2);
    // The order of these four draws is part of the result: two from the session seed, then two
    // from the table. Rearranging them changes the particles and what later users of both
    // sequences get.
    const std::int32_t psi = static_cast<std::int32_t>(ps_rand_draw(seed, false) / 8);
    const std::int32_t phi = static_cast<std::int32_t>(ps_rand_draw(seed, false) / 8);
    const std::int32_t t1 = signed_byte(race_table_next_byte(race, world.exe));
    const std::int32_t t2 = signed_byte(race_table_next_byte(race, world.exe));
    const std::int32_t sp = trig_sin(t, phi), cp = trig_cos(t, phi);
    const std::int32_t ss = trig_sin(t, psi), cs = trig_cos(t, psi);
    const Point3 base = times32(p0);
    ParticleSpawn p;
    // The two angles place the particle on a sphere round the base point. Clearing the low eight
    // bits before dividing makes the offset coarser, and all three axes do so.
    p.pos[0] = wrap_add(base[0], fixed_div((-64 * sp) & ~0xFF, q));
    p.pos[1] = wrap_add(base[1], fixed_div(asr(-(cp * cs), 8) & ~0xFF, q));
    // Shifting by 16 and multiplying by 256 equals shifting by 8 and clearing the low eight bits,
    // as done for y.
    p.pos[2] = wrap_add(base[2], fixed_div(asr(cp * ss, 16) * 256, q));
    // The velocity is half the vector from the base to the end of the axis, so a longer axis
    // throws particles faster.
    for (std::size_t k = 0; k < 3; ++k) p.vel[k] = fixed_div(wrap_sub(obj[1][k], p0[k]), 2);
    p.spin = t2 / 4;
    p.kind = PULSE_PARTICLE_KIND;
    p.colour = {128, 128, 128};
    // The table byte varies the size by -32..31 round a third of the radius: a = 60 and t1 = -40
    // give 20 - 10 = 10.
    p.width = p.height = static_cast<std::int16_t>(a / 3 + t1 / 4);
    p.life = 64;
    particles_spawn(race.fx_state ? &*race.fx_state : nullptr, p);
  }
}

void objects_kart_contact(KartState& kart, RaceContext& race, const CourseWorld& world) {
  // Cleared before any return, so a kart that has left an object does not keep its old number.
  kart_set_u8(kart, PULSE_UNDER, 0xFF);
  const auto& objects = world.paths.objects.pulse_objects;
  if (objects.empty()) return;
  const Point3 hit{kart_i32(kart, HIT_X), kart_i32(kart, HIT_Y), kart_i32(kart, HIT_Z)};
  const Point3 last{kart_i32(kart, LAST_X), kart_i32(kart, LAST_Y), kart_i32(kart, LAST_Z)};
  std::size_t best = 0;
  std::uint32_t best_d = 0;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    std::uint32_t d = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      // Points are in units 32 times coarser than kart positions, so shifts of 5 and 10 bring both
      // to one scale: point 3200 and hit 102400 both become 100. The coarse scale also keeps the
      // squares small.
      d += static_cast<std::uint32_t>(square(wrap_sub(asr(objects[i][0][k], 5), asr(hit[k], 10))));
    }
    // The strict comparison keeps the lower index when two objects are equally near.
    if (i == 0 || d < best_d) {
      best = i;
      best_d = d;
    }
  }
  const SpanRecord& state = table_at(race.objects.span_list, best);
  const std::int32_t reach = std::max<std::int32_t>(state.d, state.c) / 16;
  // Only the nearest object is considered; if it is off, a farther one that is on does not push.
  // With a larger field of 640, reach is 40 and the squared limit 1600.
  if (state.on == 0 || best_d > static_cast<std::uint32_t>(reach * reach)) return;

  const TrigTables& t = world.tables;
  const PulseObject& obj = objects[best];
  const Point3& p0 = obj[0];
  const Point3& p1 = obj[1];
  const Point3& p2 = obj[2];
  const Point3 c{asr(hit[0], 5), asr(hit[1], 5), asr(hit[2], 5)};
  const Point3 cl{asr(last[0], 5), asr(last[1], 5), asr(last[2], 5)};
  const std::int32_t ax = wrap_sub(p1[0], p0[0]);
  // The angle of the axis in the y-z plane. Turning by -w removes the axis's part across that
  // plane, so g below is zero for a point on the axis.
  const std::int32_t w = fixed_ratan2(t, wrap_sub(p1[2], p0[2]), wrap_sub(p0[1], p1[1]));
  const std::int32_t e = sin4(t, -w), f = cos4(t, -w);
  const std::int32_t g = d12(wrap_add(wrap_mul(wrap_sub(p0[1], c[1]), e),
                                      wrap_mul(wrap_sub(c[2], p0[2]), f)));
  const std::int32_t len = d12(wrap_sub(wrap_mul(wrap_sub(p0[1], p1[1]), f),
                                        wrap_mul(wrap_sub(p1[2], p0[2]), e)));
  // The second angle, between x and the y-z part. For an axis of (300, 0, 400), len is about 400,
  // n and o stand for 0.6 and 0.8, and axis comes to about 500.
  const std::int32_t k = fixed_ratan2(t, ax, len);
  const std::int32_t n = sin4(t, k), o = cos4(t, k);
  const std::int32_t qv = d12(wrap_sub(wrap_mul(wrap_sub(p0[1], c[1]), f),
                                       wrap_mul(wrap_sub(c[2], p0[2]), e)));
  const std::int32_t r = wrap_sub(c[0], p0[0]);
  // Splits the kart's offset from the base into a distance along the axis and one across it; g is
  // the other distance across.
  const std::int32_t along = d12(wrap_add(wrap_mul(n, r), wrap_mul(o, qv)));
  const std::int32_t radial = d12(wrap_sub(wrap_mul(o, r), wrap_mul(n, qv)));
  const std::int32_t axis = d12(wrap_add(wrap_mul(n, ax), wrap_mul(o, len)));
  // The previous contact point goes through the same turn, so last_along can be compared directly
  // with along.
  const std::int32_t last_across = d12(wrap_add(wrap_mul(wrap_sub(p0[2], cl[2]), e),
                                                wrap_mul(wrap_sub(p0[1], cl[1]), f)));
  const std::int32_t last_along =
      d12(wrap_add(wrap_mul(wrap_sub(cl[0], p0[0]), n), wrap_mul(o, last_across)));

  // A margin of 64 behind the base is still pushed. Leaving before the table byte is read means
  // karts farther back draw nothing.
  if (along < -64) return;
  // In the second half step the byte at the cursor is read without drawing a new one, so that half
  // does not advance the table.
  const std::uint8_t tb = second_half_step(race) ? exe_u8(world.exe, race.rand_cursor)
                                                 : race_table_next_byte(race, world.exe);
  // Makes the reach flicker by up to a quarter of the axis length either way: axis 1000 with byte
  // 64 gives 125.
  const std::int32_t j = fixed_div(wrap_mul(axis, signed_byte(tb)), 512);
  if (wrap_add(wrap_add(axis, j), 64) < along) return;
  std::uint32_t rim = 0;
  for (std::size_t i = 0; i < 3; ++i)
    rim += static_cast<std::uint32_t>(square(wrap_sub(p2[i], p0[i])));
  const auto inside =
      static_cast<std::uint32_t>(square(radial)) + static_cast<std::uint32_t>(square(g));
  // Compares squared distances, so no root is needed. With a rim point 300 away the limit is
  // 90000; offsets of 200 and 200 give 80000 and are inside, and a kart exactly on the rim is too.
  if (static_cast<std::int32_t>(rim) < static_cast<std::int32_t>(inside)) return;

  // The push fades along the axis: axis 1000, j 0 and along 200 give 800 / 8 + 96 = 196. Behind
  // the base it stays at the base's value, and at the far margin it is still 88.
  std::int32_t force = wrap_add(fixed_div(wrap_sub(wrap_add(axis, j), std::max(along, 0)), 8), 96);
  // A kart moving back toward the base is pushed twice as hard.
  if (along < last_along) force = wrap_mul(force, 2);
  const std::int32_t sk = trig_sin(t, -k), ck = trig_cos(t, -k);
  const std::int32_t sw = trig_sin(t, w), cw = trig_cos(t, w);
  const std::int32_t radial_force = asr(wrap_mul(force, ck), 14);
  // Undoes the two turns to point the force along the axis in world directions. Each part is added
  // to the push already stored, so earlier pushes on the kart are kept. The y part is subtracted
  // because the angle was taken from p0 minus p1.
  set16(kart, PUSH_X,
        wrap_add(kart_i16(kart, PUSH_X), three_quarters(asr(wrap_neg(wrap_mul(force, sk)), 14))));
  set16(kart, PUSH_Y,
        wrap_sub(kart_i16(kart, PUSH_Y), three_quarters(asr(wrap_mul(radial_force, cw), 14))));
  set16(kart, PUSH_Z,
        wrap_add(kart_i16(kart, PUSH_Z), three_quarters(asr(wrap_mul(radial_force, sw), 14))));
  // Three neighbouring objects share a number: indexes 0..2 store 0 and 3..5 store 1. With at most
  // 32 objects the result stays clear of 0xFF.
  kart_set_u8(kart, PULSE_UNDER, static_cast<std::uint8_t>(best / 3));
}

void objects_kart_reset(KartState& kart, RaceContext& race, const CourseWorld& world) {
  // The marker is reset even for a kart in the air, which then leaves without being turned.
  kart_set_u8(kart, TURNTABLE_UNDER, 0xFF);
  if (kart_u8(kart, GROUND_CONTACT) == 0) return;
  const auto& tables = world.paths.objects.turntables;
  const std::int32_t start_y = asr(kart_i32(kart, START_Y), 5);
  const std::int32_t kx = asr(kart.pos[0], 10), kz = asr(kart.pos[2], 10);
  for (std::size_t i = 0; i < tables.size(); ++i) {
    const Point3& cen = tables[i][0];
    const Point3& in = tables[i][1];
    const Point3& out = tables[i][2];
    const std::int64_t dy = std::int64_t{start_y} - cen[1];
    // The height window is 256 point units either way, limits included, so a kart passing well
    // above or below the ring is not carried.
    if (dy > 256 || dy < -256) continue;
    const auto d = static_cast<std::uint32_t>(square(wrap_sub(kx, asr(cen[0], 5)))) +
                   static_cast<std::uint32_t>(square(wrap_sub(kz, asr(cen[2], 5))));
    const auto r_in = static_cast<std::uint32_t>(square(asr(wrap_sub(in[0], cen[0]), 5))) +
                      static_cast<std::uint32_t>(square(asr(wrap_sub(in[2], cen[2]), 5)));
    const auto r_out = static_cast<std::uint32_t>(square(asr(wrap_sub(out[0], cen[0]), 5))) +
                       static_cast<std::uint32_t>(square(asr(wrap_sub(out[2], cen[2]), 5)));
    // The ring includes its inner edge and excludes its outer one. Both radii are squared, like d,
    // and use x and z only.
    if (d < r_in || d >= r_out) continue;
    kart_set_u8(kart, TURNTABLE_UNDER, static_cast<std::uint8_t>(i));
    // Scales the turn by the VBlanks passed, so the speed does not depend on the step length:
    // speed 4 over 2 VBlanks turns 8 of 4096.
    const std::int32_t h =
        wrap_mul(table_at(race.objects.spinner_speeds, i), static_cast<std::int32_t>(race.vblanks));
    const std::int32_t ch = cos4(world.tables, h), sh = sin4(world.tables, h);
    const std::int32_t cx = wrap_mul(cen[0], 32), cz = wrap_mul(cen[2], 32);
    // Both offsets are saved before the position is written, since the new z also needs the old x.
    const std::int32_t rx = wrap_sub(kart.pos[0], cx), rz = wrap_sub(kart.pos[2], cz);
    // At a quarter turn, h = 1024, an offset of (100, 0) becomes (0, -100). The shift by 12
    // removes the scale of the sine and cosine.
    kart.pos[0] = wrap_add(cx, asr(wrap_add(wrap_mul(ch, rx), wrap_mul(sh, rz)), 12));
    kart.pos[2] = wrap_add(cz, asr(wrap_sub(wrap_mul(ch, rz), wrap_mul(sh, rx)), 12));
    // The kart turns with the table, and the mask keeps the heading in 0..4095: 4090 + 8 becomes
    // 2.
    kart.heading = static_cast<std::int16_t>((kart.heading + h) & 0xFFF);
    // Only the first matching turntable acts, so overlapping rings do not add up.
    return;
  }
}

Point3 objects_path_position(std::span<const Point3> points, std::int32_t count,
                             std::int32_t start, std::int32_t end, std::uint16_t phase,
                             std::uint8_t extra) {
  const std::int32_t n = count;
  if (n <= 0) return {0, 0, 0};
  const std::int32_t lo = std::max(start, 0);
  const std::int32_t hi = std::min(end, n - 1);
  std::int32_t first = 0, last = n - 1, steps = n;
  // The ends are compared after clamping, so a range that shrinks to one point also means the
  // whole loop. Reversed ends are put in order.
  if (lo != hi) {
    first = std::min(lo, hi);
    last = std::max(lo, hi);
    steps = last - first + extra;
  }
  // Position in steps with six fraction bits. For 32 steps, phase 16640 gives 1040: point 16 and
  // 16/64 of the way on. The product is formed in 64 bits, and the top bit of phase is ignored.
  const std::int32_t t =
      static_cast<std::int32_t>((std::int64_t{phase & 0x7FFF} * 64 * steps) / 32768);
  const std::int32_t m = t / 64, f = t % 64;
  const std::int32_t a = std::min(n - 1, first + m);
  // From the last point the path leads back to the first, closing the loop. In a range this needs
  // extra of at least 1: for 3..7 with extra 1, the fifth step runs from 7 to 3. Steps beyond that
  // use the following points, held at n - 1.
  const std::int32_t b = first + m == last ? first : std::min(n - 1, first + m + 1);
  const Point3& pa = table_at(points, a);
  const Point3& pb = table_at(points, b);
  Point3 out{};
  for (std::size_t k = 0; k < 3; ++k) {
    // Scaling by 32 and dividing by 64 leaves a single halving: a difference of 100 with f = 16
    // adds 800, a quarter of 3200.
    out[k] = wrap_add(wrap_mul(pa[k], 32), asr(wrap_mul(wrap_sub(pb[k], pa[k]), f), 1));
  }
  return out;
}

}  // namespace gw::sim
