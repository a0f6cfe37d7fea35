// libs/sim/init.cpp: racer choice, model paths and the fresh kart record, byte for byte as the
// game's race start writes it.
#include "sim/init.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "assets/ter.hpp"
#include "base/text.hpp"
#include "sim/record_bytes.hpp"
#include "sim/stunt.hpp"
#include "sim/tables.hpp"
#include "sim/vehicle.hpp"

namespace gw::sim {
namespace {

using Record = std::array<std::uint8_t, RECORD_SIZE>;

using record_bytes::get_u16, record_bytes::get_i16, record_bytes::get_i32;
using record_bytes::put_u8, record_bytes::put_u16, record_bytes::put_i32;
// Copies upwards one byte at a time, so a destination that overlaps the source from above would
// repeat bytes. The ranges used here do not overlap, and at() throws past the record's end.
void copy_within(Record& r, std::size_t from, std::size_t to, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) r.at(to + i) = r.at(from + i);
}

// Each call moves the caller's cursor on by one, so adding, dropping or reordering a call changes
// the bytes that later draws get.
std::uint8_t next_byte(const ExeText& exe, std::uint32_t& cursor) { return exe_u8(exe, cursor++); }

std::int32_t by_game_type(std::uint16_t game_type, std::int32_t other) {
  return game_type == 2 ? 6 : game_type == 3 ? 12 : other;
}

// Gives an index into the start pairs, which kart_init checks against the list. The tests run in
// order of priority: race kind 14 beats the mood bits, and those beat the time limit. The time
// limit branch is the only one that draws from rand.
std::int32_t grid_point(const KartInitRequest& q, PsRand& rand) {
  if (q.race_kind == 14) return q.slot;
  if (q.mood & 0x40) return by_game_type(q.game_type, 18);
  if (q.mood & 0x20) return by_game_type(q.game_type, 18) + 1;
  // With draws of 0 to 32767 the quotient is 0 to 5, so game type 2 starts on one of points 6 to
  // 11.
  if (q.time_limit_on != 0)
    return by_game_type(q.game_type, 0) + static_cast<std::int32_t>(rand.next() / 5462);
  std::int32_t g = q.slot;
  if (q.game_type == 3 && q.racers == 1) g = wrap_add(g, 2);
  // The first set flag wins. Slot 1 in game type 0 with flag 1 starts on point 13, even if flag 2
  // is set too.
  if (q.course_flags & 1)
    g = wrap_add(g, q.game_type == 3 ? 6 : 12);
  else if (q.course_flags & 2)
    g = wrap_add(g, 6);
  else if (q.course_flags & 4)
    g = wrap_add(g, 3);
  return g;
}

// Whether any id the draw can give passes `ok` (ids whose table bytes are unreadable do not).
bool any_id(const std::function<bool(std::uint8_t)>& ok) {
  for (std::uint32_t id = 0; id < RACER_DRAW_IDS; ++id)
    if (ok(static_cast<std::uint8_t>(id))) return true;
  return false;
}

// The address is tested before it is read, so an id past the readable tables counts as not
// drawable instead of failing.
bool vehicle_drawable(const ExeText& exe, std::uint8_t v) {
  const std::uint32_t addr = VEHICLE_FLAGS_ADDR + 4u * v;
  return exe_readable(exe, addr) && (exe_u8(exe, addr) & 1) != 0;
}

}  // namespace

// Entries are 20 bytes long, so character 3 is read at offsets 60 and 61. The flag decides whether
// a random pick may choose the character; the second byte is its own vehicle, 255 for none.
std::pair<bool, std::uint8_t> character_vehicle_flags(const ExeText& exe, std::uint8_t character) {
  const std::uint32_t at = CHARACTER_TABLE_ADDR + 20u * character;
  return {(exe_u8(exe, at) & 1) != 0, exe_u8(exe, at + 1)};
}

std::expected<std::uint8_t, InitError> pick_random_character(const ExeText& exe,
                                                             std::span<const std::uint8_t> taken,
                                                             const IdAccept& accept, PsRand& rand) {
  const auto is_taken = [&](std::uint8_t c) {
    return std::find(taken.begin(), taken.end(), c) != taken.end();
  };
  // Must ask for the same things as the loop below: if this accepted an id the loop refuses, the
  // loop might not end.
  const auto qualifies = [&](std::uint8_t c) {
    const std::uint32_t at = CHARACTER_TABLE_ADDR + 20u * c;
    return !is_taken(c) && exe_readable(exe, at) && exe_readable(exe, at + 1) &&
           (exe_u8(exe, at) & 1) != 0 && accept(c);
  };
  // The draw below only ends on a qualifying id; the game's tables always hold one, a damaged
  // or foreign executable may not.
  if (!any_id(qualifies)) return std::unexpected(InitError{"no character can be picked"});
  // Refused ids are drawn again, so the number of values used from rand depends on the taken list
  // and on the accept callback.
  for (;;) {
    const auto c = static_cast<std::uint8_t>(rand.next() / RACER_DRAW_DIVISOR);
    if (is_taken(c)) continue;
    if (character_vehicle_flags(exe, c).first && accept(c)) return c;
  }
}

std::expected<std::pair<std::uint8_t, std::uint8_t>, InitError> character_pick(
    const ExeText& exe, std::span<const std::uint8_t> taken, const IdAccept& accept_character,
    const IdAccept& accept_vehicle, PsRand& rand) {
  const auto c = pick_random_character(exe, taken, accept_character, rand);
  if (!c) return std::unexpected(c.error());
  std::uint8_t v = character_vehicle_flags(exe, *c).second;
  // The character's own vehicle is kept without a draw when there is one and the caller accepts
  // it. Otherwise ids are drawn until one is not 255, has its flag set and is accepted.
  if (v == 255 || !accept_vehicle(v)) {
    const auto qualifies = [&](std::uint8_t id) {
      return id != 255 && vehicle_drawable(exe, id) && accept_vehicle(id);
    };
    if (!any_id(qualifies))
      return std::unexpected(InitError{fmt::format("character {}: no vehicle can be drawn", *c)});
    do {
      v = static_cast<std::uint8_t>(rand.next() / RACER_DRAW_DIVISOR);
    } while (v == 255 || (exe_u8(exe, VEHICLE_FLAGS_ADDR + 4u * v) & 1) == 0 || !accept_vehicle(v));
  }
  return std::pair{*c, v};
}

std::optional<std::string> model_path(const ExeText& exe, std::uint32_t table, std::uint32_t id,
                                      std::string_view extension) {
  // The table holds 4-byte pointers to zero-terminated strings.
  const std::uint32_t ptr = exe_u32(exe, table + 4u * id);
  if (!exe_readable(exe, ptr)) return std::nullopt;
  std::vector<std::uint8_t> raw;
  for (std::uint32_t at = ptr;; ++at) {
    const std::uint8_t b = exe_u8(exe, at);
    if (b == 0) break;
    raw.push_back(b);
  }
  // An empty string has no backslash and is refused by the first test, so back() is never called
  // on an empty vector.
  if (std::find(raw.begin(), raw.end(), '\\') == raw.end() || raw.back() == '\\')
    return std::nullopt;
  // Turns the stored path into the form used for the disc: car\kart with extension MDL becomes
  // CAR/KART.MDL. Only a to z are raised; other bytes stay as they are.
  for (std::uint8_t& b : raw) {
    if (b == '\\') b = '/';
    if (b >= 'a' && b <= 'z') b = static_cast<std::uint8_t>(b - 'a' + 'A');
  }
  return base::latin1(raw) + "." + std::string(extension);
}

// Read and parse errors both get the path in front, so callers can pass the text on unchanged.
std::expected<assets::MdlFile, std::string> load_model(const disc::DiscImage& disc,
                                                       std::string_view path) {
  const auto bytes = disc::disc_read_file(disc, path);
  if (!bytes) return std::unexpected(fmt::format("{}: {}", path, disc::debug(bytes.error())));
  auto model = assets::mdl_parse(*bytes);
  if (!model) return std::unexpected(fmt::format("{}: {}", path, assets::debug(model.error())));
  return std::move(*model);
}

std::expected<std::int32_t, InitError> model_anchor_y(const assets::MdlFile& model,
                                                      std::string_view path) {
  if (model.parts.empty())
    return std::unexpected(InitError{fmt::format("{}: the model has no parts", path)});
  const auto& f4 = model.parts.front().header.f4;
  // Bytes 4 to 7 form a signed little-endian word: F0 FF FF FF gives -16, which kart_init stores
  // as 16.
  return static_cast<std::int32_t>(
      static_cast<std::uint32_t>(f4[4]) | (static_cast<std::uint32_t>(f4[5]) << 8) |
      (static_cast<std::uint32_t>(f4[6]) << 16) | (static_cast<std::uint32_t>(f4[7]) << 24));
}

std::array<std::uint8_t, 28> camera_wobble_from_exe(const ExeText& exe) {
  std::array<std::uint8_t, 28> out{};
  for (std::uint32_t i = 0; i < out.size(); ++i) out[i] = exe_u8(exe, CAMERA_WOBBLE_ADDR + i);
  return out;
}

// Fills the record in stages that read back earlier writes, so the order of blocks matters. The
// cursor and rand belong to the caller and are left advanced; the number of draws depends on race
// kind, game type, flags and wheels.
KartState kart_init(const KartInitRequest& q, std::uint32_t& cursor, PsRand& rand) {
  const CourseWorld& w = q.world;
  const ExeText& exe = w.exe;
  const std::span<const std::int16_t> sine(w.tables.sin);
  KartState out;
  Record& r = out.bytes;
  put_u8(r, 1239, q.index);

  // Grid point, position and heading.
  const std::int32_t g = grid_point(q, rand);
  Point3 pos{};
  std::int32_t heading = 0;
  // The sign is tested before the cast to an unsigned index. A point outside the list falls back
  // to the terrain's middle with heading 0.
  if (g >= 0 && static_cast<std::size_t>(g) < w.paths.kind1_pairs.size()) {
    const auto& [p, o] = w.paths.kind1_pairs[static_cast<std::size_t>(g)];
    pos = {wrap_mul(p[0], 32), wrap_mul(p[1], 32), wrap_mul(p[2], 32)};
    // The heading comes from the first point minus the second, so it points from the second
    // towards the first.
    heading = fixed_ratan2(w.tables, wrap_sub(p[0], o[0]), wrap_sub(p[2], o[2])) & ANGLE_MASK;
  } else {
    const auto& t = w.terrain;
    // Half the sum times 32 is the sum times 16: 100 and 300 give 6400, which is course unit 200.
    pos = {wrap_mul(wrap_add(t.origin.x, t.extent.x), 16),
           wrap_mul(wrap_add(t.origin.y, t.extent.y), 16),
           wrap_mul(wrap_add(t.origin.z, t.extent.z), 16)};
  }
  // Replaces the heading from either branch above, and only this race kind spends a byte here. The
  // two values lie 512 to either side of 2048.
  if (q.race_kind == 14) heading = (next_byte(exe, cursor) & 0x80) ? 1536 : 2560;
  for (std::size_t i = 0; i < 3; ++i) put_i32(r, 4 * i, pos[i]);
  put_u16(r, 14, static_cast<std::uint32_t>(heading));

  // Ground under the kart.
  const assets::GroundProbe probe = assets::ter_ground_probe(w.terrain, pos[0], pos[1], pos[2]);
  const std::int32_t h = probe.floor_height;
  put_i32(r, 796, h);
  put_i32(r, 800, h);
  put_u8(r, 1282, probe.covered ? 1 : 0);
  // With no nearest face the two tilt angles and the face address keep their initial values.
  if (probe.nearest) {
    const std::uint32_t face = probe.nearest->first;
    const assets::TerFace& f = table_at(w.terrain.faces, face);
    const std::int32_t f8 = f.attr0, f10 = f.attr1, f12 = static_cast<std::int16_t>(f.attr2);
    // The angle about x comes first, because the second angle needs the normal's length in the y-z
    // plane after that turn. A level floor with normal (0, -4096, 0) gives 0 for both.
    const std::int32_t a = wrap_neg(fixed_ratan2(w.tables, f12, wrap_neg(f10))) & ANGLE_MASK;
    const std::int32_t d = wrap_sub(wrap_mul(asr(table_at(sine, a + 1024), 2), wrap_neg(f10)),
                                    wrap_mul(asr(table_at(sine, a), 2), f12));
    put_u16(r, 12, static_cast<std::uint32_t>(a));
    put_u16(r, 16,
            static_cast<std::uint32_t>(fixed_ratan2(w.tables, f8, div_pow2(d, 12)) & ANGLE_MASK));
    // Stored as an address with 16 bytes per face: face 5 is the base plus 80.
    put_i32(r, 736, static_cast<std::int32_t>(w.model_base + 16u * face));
  }

  // Orientation: the lean angle and the slide yaw it implies (forward speed from the record).
  {
    // Reads both tilt angles and the heading back from the record, so it has to follow the blocks
    // that store them.
    const std::int32_t lean =
        kart_lean_angle_of(w.tables, get_u16(r, 12), get_u16(r, 14), get_u16(r, 16));
    put_u16(r, 1136, static_cast<std::uint32_t>(lean));
    put_u16(r, 1140,
            static_cast<std::uint32_t>(asr(wrap_neg(wrap_mul(get_i32(r, 912), lean)), 18)));
  }
  put_u8(r, 1262, 255);
  copy_within(r, 928, 1104, 2);
  copy_within(r, 952, 1106, 2);

  const std::uint8_t b1 = next_byte(exe, cursor);
  // The kart is put on the floor. The local pos[1] still holds the start point's height, so later
  // writes use h for y.
  put_i32(r, 4, h);
  // At this odd offset the 16-bit write sets two neighbouring bytes, 1251 and 1252, to 255.
  put_u16(r, 1251, 0xFFFF);
  put_u16(r, 1254, 0xFFFF);
  put_u8(r, 1256, 255);
  put_u16(r, 1236, 0xFFFF);
  put_i32(r, 744, pos[0]);
  put_i32(r, 748, h);
  put_i32(r, 752, pos[2]);
  put_u16(r, 1150, 96);
  put_u8(r, 1248, 1);
  put_u8(r, 1268, b1 & 3);
  for (std::size_t i = 0; i < 4; ++i) {
    put_u8(r, 1228 + i, 1);
    put_u8(r, 1232 + i, 255);
  }
  for (std::size_t i = 0; i < 18; ++i) put_u16(r, 1044 + 2 * i, 4096);
  put_u8(r, 1265, 255);
  // Karts beyond the player count keep the initial value.
  if (q.index < q.players) put_u8(r, 1266, q.index);

  const std::uint8_t b2 = next_byte(exe, cursor);
  put_u16(r, 722, 0xF000);
  put_u8(r, 1242, b2 >> 6);

  // The same 18 bytes go into nine of ten consecutive slots. The slot at k = 7, bytes 650 to 667,
  // is left alone.
  const std::vector<std::uint8_t> tmpl = exe_byte_run(exe, KART_INIT_TEMPLATE_ADDR, 1, 0, 18);
  for (std::size_t k = 0; k < 10; ++k)
    if (k != 7)
      std::copy(tmpl.begin(), tmpl.end(), r.begin() + static_cast<std::ptrdiff_t>(524 + 18 * k));

  put_u16(r, 1100, 1);
  put_u8(r, 1278, 255);
  put_u8(r, 1273, 128);
  put_i32(r, 1176, -1);
  put_u16(r, 1174, q.mood);
  // Race kind 1 takes course flag bit 1 and draws nothing; other kinds spend one byte and use its
  // top bit.
  put_u8(r, 1247,
         q.race_kind == 1 ? static_cast<std::uint8_t>((q.course_flags >> 1) & 1)
                          : static_cast<std::uint8_t>(next_byte(exe, cursor) >> 7));
  if (q.game_type == 2 || (q.course_flags & 1)) {
    // Adds to the mood word stored just above, so it must come after that write. With draws of 0
    // to 32767 the timer is 300 to 600 in steps of 60.
    put_u16(r, 1174, get_u16(r, 1174) | 8u);
    put_u16(r, 1186, (rand.next() / 5462) * 60 + 300);
  }

  // The callback sees a half-built record: vehicle, character and wheel data are not in yet, and
  // whatever it writes to offsets set below is overwritten.
  if (q.progress_start) q.progress_start(out);

  put_u8(r, 1204, 8);
  put_u16(r, 1090, 4096);
  // The template is split over the first 32-byte block at 396. The copies that follow repeat the
  // whole block at 428 and 460, so they must come after both parts are written.
  std::copy(tmpl.begin(), tmpl.begin() + 16, r.begin() + 396);
  std::copy(tmpl.begin() + 16, tmpl.end(), r.begin() + 412);
  copy_within(r, 396, 428, 16);
  copy_within(r, 412, 444, 16);
  copy_within(r, 396, 460, 16);
  copy_within(r, 412, 476, 16);
  put_u8(r, 1276, 255);
  put_u8(r, 1272, 255);
  // One bit per kart: index 3 gives 8.
  put_u16(r, 1042, 1u << (q.index & 31));
  put_u8(r, 1201, q.vehicle);
  put_u8(r, 1202, q.character);

  // The scaling, wheel count and height further down read vehicle values back from the record, so
  // they have to stay after this copy.
  std::copy(q.vehicle_record.begin(), q.vehicle_record.end(), r.begin() + 20);
  const std::uint32_t word_at = CHARACTER_WORDS_ADDR + 4u * q.character;
  put_u16(r, 392, static_cast<std::uint32_t>(wrap_abs(q.anchor_y)));
  put_u8(r, 394, exe_u8(exe, word_at + 2));
  put_u8(r, 395, exe_u8(exe, word_at + 3));

  put_u16(r, 376, 64);
  // Scales in place, so it may run only once per copied vehicle record. The product is formed in
  // 32 bits and the division truncates: 200 at offset 378 becomes 150, and at 384 it becomes 256.
  for (const auto& [at, pct] :
       {std::pair{378, 75}, std::pair{380, 96}, std::pair{382, 36}, std::pair{384, 128}})
    put_u16(r, static_cast<std::size_t>(at),
            static_cast<std::uint32_t>(get_i16(r, static_cast<std::size_t>(at)) * pct / 100));

  // The wheel count comes from the record and is checked against the limit before each 44-byte
  // entry is touched. Only entries whose byte is at most 63 draw from rand, so the vehicle affects
  // later draws.
  const std::uint32_t wheels = r.at(368);
  for (std::uint32_t i = 0; i < wheels; ++i) {
    if (i >= KART_WHEEL_RECORDS_MAX) index_fault(std::uint64_t{i}, KART_WHEEL_RECORDS_MAX);
    if (r.at(58 + 44 * i) <= 63) put_u16(r, 50 + 44 * i, rand.next() / 8);
  }

  put_u16(r, 728, 0xF000);
  put_u8(r, 373, 4);
  put_u8(r, 1214, static_cast<std::uint8_t>(q.slot + 1));
  put_u8(r, 1226, static_cast<std::uint8_t>(q.slot + 1));

  const std::int32_t s388 = get_i16(r, 388);
  // The sum is cut to 16 bits. With 20 at offset 388 and a sum of 50, the kart's top is stored as
  // -30 x 32 = -960.
  const auto u = static_cast<std::uint16_t>(get_u16(r, 392) + get_u16(r, 394));
  put_u16(r, 1080, static_cast<std::uint32_t>(wrap_mul(s388 - u, 32)));
  put_i32(r, 816, pos[0]);
  put_i32(r, 820, pos[0]);
  put_i32(r, 832, pos[2]);
  put_i32(r, 836, pos[2]);
  put_i32(r, 824, wrap_add(wrap_mul(s388, 32), h));
  put_i32(r, 828, wrap_add(wrap_mul(s388, 32), h));

  put_u8(r, 1217, 1);
  put_u8(r, 1240, 255);
  put_u8(r, 1216, (q.course_flags & 2) ? 7 : 6);
  put_u8(r, 1208, 255);
  put_u8(r, 1193, 64);

  // Only racing karts get a trail. All its points start on one spot, set back from the kart by
  // twice the table's sine and cosine, at the floor height found there.
  if (q.index < q.racers) {
    put_i32(r, 732, static_cast<std::int32_t>(TRAIL_POINTER_BASE + 192u * q.index));
    const std::int32_t x2 = wrap_sub(pos[0], wrap_mul(2, table_at(sine, heading)));
    const std::int32_t z2 = wrap_sub(pos[2], wrap_mul(2, table_at(sine, heading + 1024)));
    const std::int32_t h2 = assets::ter_ground_probe(w.terrain, x2, h, z2).floor_height;
    out.trail.fill(TrailPoint{x2, h2, z2, 2});
  }

  const Point3& sp = out.pos;
  // Stays -1 when the course has no such points.
  out.ring_index = -1;
  out.stunt_gate = 0;
  std::uint32_t best_d = 0;
  for (std::size_t i = 0; i < w.paths.kind5_points.size(); ++i) {
    const Point3& p = w.paths.kind5_points[i];
    std::int32_t d = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      // Both sides are brought to steps of 32 course units, as in the warp search.
      const std::int32_t e = wrap_sub(asr(p[k], 5), asr(sp[k], 10));
      d = wrap_add(d, wrap_mul(e, e));
    }
    // The first point always sets the starting distance. After that only a strictly smaller one
    // replaces it, so the earlier of two equal points is kept.
    if (i == 0 || static_cast<std::uint32_t>(d) < best_d) {
      best_d = static_cast<std::uint32_t>(d);
      out.ring_index = static_cast<std::int16_t>(i);
    }
  }

  // The two lists are used side by side, so they must be of equal length with at least two
  // entries.
  if (const auto& gates = w.paths.kind15_16_points;
      gates && gates->first.size() == gates->second.size() && gates->first.size() >= 2) {
    const auto n = static_cast<std::int32_t>(gates->first.size());
    // The last index is not tried: four entries test 0, 1 and 2. The first gate containing the
    // kart is kept, and 0 stands if none does.
    for (std::int32_t i = 0; i + 1 < n; ++i)
      if (stunt_point_in_gate(gates->first, gates->second, i, asr(sp[0], 9), asr(sp[2], 9))) {
        out.stunt_gate = static_cast<std::int16_t>(i);
        break;
      }
  }

  out.camera_pair[1] = 64;
  return out;
}

void karts_start_timing(std::span<KartState* const> states, std::uint16_t racers,
                        std::uint16_t game_type, std::uint16_t race_kind, const ExeText& exe,
                        std::uint32_t& cursor) {
  if (states.empty()) return;
  // Only the first kart has bits 2 and 4 cleared; the others keep what they had.
  kart_set_u16(*states[0], KART_MOOD,
               static_cast<std::uint16_t>(kart_u16(*states[0], KART_MOOD) & ~6u));
  const bool arena = game_type == 2 || game_type == 3;
  for (KartState* k : states) {
    kart_set_u16(*k, KART_MOOD_TIMER, 0);
    // Each kart uses one byte, and a second one if it gets no mood bit, so the order of the list
    // decides who gets which bytes.
    const std::uint8_t e = next_byte(exe, cursor);
    const unsigned top = e >> 6;
    const bool racing = racers > kart_u8(*k, KART_NUMBER_AT);
    std::uint16_t bits = 0;
    if (arena && race_kind == 7)
      bits = (top <= 1 && racing) ? 4 : 0;
    else if (arena)
      bits = e < 128 ? 4 : 0;
    else if (race_kind == 7 && !racing)
      bits = 0;
    else
      bits = top == 0 ? 2 : top == 1 ? 4 : 0;
    if (bits != 0) {
      kart_set_u16(*k, KART_MOOD, static_cast<std::uint16_t>(kart_u16(*k, KART_MOOD) | bits));
    } else {
      const std::uint8_t f = next_byte(exe, cursor);
      // Gives 1740 to 3600 in steps of 60: a byte of 255 makes 31 x 60 + 1740 = 3600.
      kart_set_u16(*k, KART_MOOD_TIMER, static_cast<std::uint16_t>((f >> 3) * 60 + 1740));
    }
  }
}

std::expected<std::vector<std::uint8_t>, std::string> session_make_racer(
    const SimSession& session, const disc::DiscImage& disc, std::uint8_t index,
    std::uint8_t character, std::uint8_t vehicle) {
  const CourseWorld& w = session.world;
  // Tables and model paths are resolved before the disc is read, so a bad id fails without loading
  // a model.
  const auto templates = ai_setup(w.exe, w.tables);
  if (!templates) return std::unexpected(templates.error());
  const auto vehicle_path = model_path(w.exe, VEHICLE_MODEL_PATHS_ADDR, vehicle, "MDL");
  if (!vehicle_path) return std::unexpected(fmt::format("vehicle {}: no model", vehicle));
  const auto character_path = model_path(w.exe, CHARACTER_MODEL_PATHS_ADDR, character, "MDL");
  if (!character_path) return std::unexpected(fmt::format("character {}: no model", character));
  auto record = vehicle_template(*templates, vehicle);
  if (!record) return std::unexpected(record.error());

  const auto vehicle_model = load_model(disc, *vehicle_path);
  if (!vehicle_model) return std::unexpected(vehicle_model.error());
  // Adjusts the vehicle record from its model's parts, so it must come before kart_init copies
  // that record.
  ai_place_racer(*record, vehicle_model->parts);
  const auto character_model = load_model(disc, *character_path);
  if (!character_model) return std::unexpected(character_model.error());
  const auto anchor_y = model_anchor_y(*character_model, *character_path);
  if (!anchor_y) return std::unexpected(anchor_y.error().text);

  KartInitRequest q{w, *record};
  q.race_kind = session.race.race_kind;
  q.game_type = session.race.game_type;
  q.course_flags = session.race.course_flags;
  q.time_limit_on = session.race.time_limit_on;
  // With both counts at 1, only index 0 is treated as a player and gets a trail.
  q.players = 1;
  q.racers = 1;
  q.slot = 0;
  q.anchor_y = *anchor_y;
  q.mood = 0;
  q.index = index;
  q.character = character;
  q.vehicle = vehicle;
  // Works on copies of the cursor and the seed. The session is not advanced, so the same arguments
  // on an unchanged session give the same bytes.
  std::uint32_t cursor = session.race.rand_cursor;
  PsRand rand{session.rand_seed};
  const KartState k = kart_init(q, cursor, rand);
  return std::vector<std::uint8_t>(k.bytes.begin(), k.bytes.end());
}

}  // namespace gw::sim
