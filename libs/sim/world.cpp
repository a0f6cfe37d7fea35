// libs/sim/world.cpp: world loading and the per-course object tables.
#include "sim/world.hpp"

#include <fmt/format.h>

#include "assets/mdl.hpp"
#include "base/bytes.hpp"
#include "base/fault.hpp"
#include "sim/fixed.hpp"

namespace gw::sim {

namespace {

using Bytes = std::vector<std::uint8_t>;
using ByteSpan = std::span<const std::uint8_t>;

// The error is bare text without a file name; load_course puts the DAT name in front of it through
// dat_fault.
template <typename T>
using Loaded = std::expected<T, std::string>;

std::string negative_count(const assets::DatChunk& c) {
  return fmt::format("DAT kind {} count {} is negative", c.kind, c.n);
}

// Stops at the first point that fails to decode and drops those already read. Nothing is reserved
// from count, so a damaged large count costs no more memory than the points that could be read
// before the failure.
Loaded<std::vector<Point3>> points_of(const assets::DatChunk& c, ByteSpan bytes,
                                      std::uint64_t count) {
  std::vector<Point3> out;
  for (std::uint64_t i = 0; i < count; ++i) {
    auto p = dat_chunk_point(c, bytes, i);
    if (!p) return std::unexpected(p.error());
    out.push_back(*p);
  }
  return out;
}

// The n points of the first chunk of `kind` (n signed); none without such a chunk.
Loaded<std::optional<std::vector<Point3>>> optional_points(const assets::CourseDat& dat,
                                                           ByteSpan bytes, std::uint16_t kind) {
  const assets::DatChunk* c = dat_first_chunk(dat.chunks, kind);
  // A missing chunk and an empty one stay distinct: no chunk gives an empty optional, while a
  // chunk with n = 0 gives an optional that holds an empty list.
  if (c == nullptr) return std::optional<std::vector<Point3>>{};
  // The sign has to be tested before the cast below, which would turn -1 into a huge unsigned
  // count.
  if (c->n < 0) return std::unexpected(negative_count(*c));
  auto pts = points_of(*c, bytes, static_cast<std::uint64_t>(c->n));
  if (!pts) return std::unexpected(pts.error());
  return std::optional<std::vector<Point3>>{std::move(*pts)};
}

Loaded<std::vector<Point3>> points(const assets::CourseDat& dat, ByteSpan bytes,
                                   std::uint16_t kind) {
  auto p = optional_points(dat, bytes, kind);
  if (!p) return std::unexpected(p.error());
  // Here the distinction between a missing chunk and an empty one is dropped; both come back as an
  // empty list.
  return p->value_or(std::vector<Point3>{});
}

// Groups of N consecutive points: n / N groups of the first chunk of `kind`.
template <std::size_t N>
Loaded<std::vector<std::array<Point3, N>>> groups(const assets::CourseDat& dat, ByteSpan bytes,
                                                  std::uint16_t kind) {
  std::vector<std::array<Point3, N>> out;
  const assets::DatChunk* c = dat_first_chunk(dat.chunks, kind);
  if (c == nullptr) return out;
  if (c->n < 0) return std::unexpected(negative_count(*c));
  // The integer division drops an incomplete last group before anything is read: with n = 7 and N
  // = 3 it asks for 2 * 3 = 6 points and the seventh is never decoded. The point count is thus a
  // multiple of N, which keeps the index i / N below in range.
  auto pts = points_of(*c, bytes, static_cast<std::uint64_t>(c->n / static_cast<int>(N)) * N);
  if (!pts) return std::unexpected(pts.error());
  out.resize(pts->size() / N);
  // Point i goes to group i / N, place i % N: for N = 3, point 4 lands in group 1 at place 1.
  for (std::size_t i = 0; i < pts->size(); ++i) out[i / N][i % N] = (*pts)[i];
  return out;
}

using base::le_i32;

// Unwraps an expected into a new local, or returns its error from the enclosing function. It
// expands to several statements and declares both var and var_r in the current scope, so it cannot
// be the unbraced body of an if, and a name can be used once per scope.
#define GW_WORLD_TRY(var, expr)                          \
  auto var##_r = (expr);                                 \
  if (!var##_r) return std::unexpected(var##_r.error()); \
  auto var = std::move(*var##_r)

// The first list that fails ends the build, so the order of the steps decides which message is
// reported when a DAT has several damaged chunks.
Loaded<CoursePaths> build_paths(const assets::CourseDat& dat, ByteSpan bytes) {
  CoursePaths p;
  GW_WORLD_TRY(pairs, groups<2>(dat, bytes, 1));
  p.kind1_pairs = std::move(pairs);
  GW_WORLD_TRY(k7, points(dat, bytes, 7));
  p.kind7_points = std::move(k7);
  GW_WORLD_TRY(k5, points(dat, bytes, 5));
  p.kind5_points = std::move(k5);
  if (const assets::DatChunk* c = dat_first_chunk(dat.chunks, 3)) {
    const std::uint64_t at = c->offset;
    // The offset is compared first because the subtraction is unsigned and would wrap for an
    // offset past the end. The 52 bytes are 11 words of 4 plus a tail of 8.
    if (at > bytes.size() || bytes.size() - at < 52) {
      return std::unexpected(
          fmt::format("DAT kind 3 record at 0x{:x} runs past the end of the file (len 0x{:x})", at,
                      bytes.size()));
    }
    Kind3Record r;
    for (std::size_t i = 0; i < r.words.size(); ++i) r.words[i] = le_i32(bytes, at + 4 * i);
    // The tail starts right after the words, at 11 * 4 = 44, and its last byte is at 51, inside
    // the range checked above.
    for (std::size_t i = 0; i < r.tail.size(); ++i) r.tail[i] = bytes[at + 44 + i];
    p.kind3_record = r;
  }
  // A negative count cannot get here, since reading the kind 5 points above has already failed on
  // it. Without the chunk the count stays absent, whereas kind5_points is merely empty.
  if (const assets::DatChunk* c = dat_first_chunk(dat.chunks, 5)) p.kind5_count = c->n;
  GW_WORLD_TRY(triples, groups<3>(dat, bytes, 21));
  p.kind21_triples = std::move(triples);
  // Only the presence of a chunk counts, so one with no points still sets the flag.
  p.has_kind8_or_23 =
      dat_first_chunk(dat.chunks, 8) != nullptr || dat_first_chunk(dat.chunks, 23) != nullptr;
  GW_WORLD_TRY(objects, objects_build(dat.chunks, bytes));
  p.objects = std::move(objects);
  GW_WORLD_TRY(k10, points(dat, bytes, 10));
  p.kind10_points = std::move(k10);
  GW_WORLD_TRY(k11, points(dat, bytes, 11));
  p.kind11_points = std::move(k11);
  GW_WORLD_TRY(k22, points(dat, bytes, 22));
  p.kind22_points = std::move(k22);
  GW_WORLD_TRY(k4, optional_points(dat, bytes, 4));
  p.kind4_points = std::move(k4);
  // The two lists are kept only as a pair. If one kind is missing, the other is not read at all,
  // and damage in it goes unreported.
  if (dat_first_chunk(dat.chunks, 15) != nullptr && dat_first_chunk(dat.chunks, 16) != nullptr) {
    GW_WORLD_TRY(k15, points(dat, bytes, 15));
    GW_WORLD_TRY(k16, points(dat, bytes, 16));
    p.kind15_16_points = std::pair{std::move(k15), std::move(k16)};
  }
  GW_WORLD_TRY(k20, optional_points(dat, bytes, 20));
  p.kind20_points = std::move(k20);
  GW_WORLD_TRY(k8, optional_points(dat, bytes, 8));
  p.kind8_points = std::move(k8);
  GW_WORLD_TRY(k23, optional_points(dat, bytes, 23));
  p.kind23_points = std::move(k23);
  GW_WORLD_TRY(k13, optional_points(dat, bytes, 13));
  p.kind13_points = std::move(k13);
  GW_WORLD_TRY(k9, optional_points(dat, bytes, 9));
  p.kind9_points = std::move(k9);
  return p;
}

#undef GW_WORLD_TRY

// Steps 4 to 13 of the load, once the executable and the row are known.
std::expected<CourseWorld, WorldError> load_course(const disc::DiscImage& disc, ExeText exe,
                                                   const CourseRow& row) {
  const std::string ter_name = world_file_name(row, "TER");
  auto ter_bytes = disc::disc_read_file(disc, ter_name);
  if (!ter_bytes) {
    return std::unexpected(
        WorldError{fmt::format("read {}: {}", ter_name, disc::debug(ter_bytes.error()))});
  }
  auto terrain = assets::ter_parse(*ter_bytes);
  if (!terrain) {
    return std::unexpected(
        WorldError{fmt::format("parse {}: {}", ter_name, assets::debug(terrain.error()))});
  }

  const std::string dat_name = world_file_name(row, "DAT");
  auto dat_bytes = disc::disc_read_file(disc, dat_name);
  if (!dat_bytes) {
    return std::unexpected(
        WorldError{fmt::format("read {}: {}", dat_name, disc::debug(dat_bytes.error()))});
  }
  auto dat = assets::dat_parse(*dat_bytes);
  if (!dat) {
    return std::unexpected(
        WorldError{fmt::format("parse {}: {}", dat_name, assets::debug(dat.error()))});
  }

  auto mdl_bytes = disc::disc_read_file(disc, WORLD_LEAD_MODEL);
  if (!mdl_bytes) {
    return std::unexpected(
        WorldError{fmt::format("read ZEBLOT.MDL: {}", disc::debug(mdl_bytes.error()))});
  }
  auto model = assets::mdl_parse(*mdl_bytes);
  if (!model) {
    return std::unexpected(
        WorldError{fmt::format("parse ZEBLOT.MDL: {}", assets::debug(model.error()))});
  }
  // Must come before front() below, which is undefined on an empty vector.
  if (model->parts.empty()) {
    return std::unexpected(WorldError{"ZEBLOT.MDL: the model has no parts"});
  }
  const assets::MdlHeader& head = model->parts.front().header;
  std::array<std::uint8_t, 12> anchor{};
  std::copy(head.f4.begin(), head.f4.end(), anchor.begin());
  // Writes f12 low byte first into bytes 8 to 11, so the le_i32 read at offset 8 below gives the
  // same 32 bits back as a signed number.
  for (std::size_t i = 0; i < 4; ++i)
    anchor[8 + i] = static_cast<std::uint8_t>(head.f12 >> (8 * i));

  CourseWorld w;
  for (std::size_t i = 0; i < 3; ++i) w.model_header[i] = le_i32(anchor, 4 * i);
  // Has to run while exe still holds the text; it is moved into the world near the end. The lifts
  // below need these tables too.
  w.tables = world_tables(exe);

  const ByteSpan bytes(*dat_bytes);
  const auto dat_fault = [&](const std::string& msg) {
    return std::unexpected(WorldError{fmt::format("{}: {}", dat_name, msg)});
  };
  auto paths = build_paths(*dat, bytes);
  if (!paths) return dat_fault(paths.error());
  // Replaces the whole paths member, so the lifts, links and breakables can be added only after
  // this; anything put there earlier would be lost.
  w.paths = std::move(*paths);
  auto special = world_special_paths(*dat, bytes);
  if (!special) return dat_fault(special.error());
  w.special_paths = std::move(*special);

  if (const assets::DatChunk* c = dat_first_chunk(dat->chunks, LIFT_CHUNK_KIND)) {
    const std::uint32_t count = lift_count_of(c->n);
    for (std::uint32_t i = 0; i < count; ++i) {
      auto lift = lift_from_chunk(*c, bytes, w.tables, i);
      if (!lift) return dat_fault(lift.error());
      w.paths.objects.lifts.push_back(*lift);
    }
  }
  w.paths.objects.object_links = world_object_links(row.id);
  for (const BreakableSlot& s : course_breakable_slots(row.id)) {
    w.paths.objects.breakables.push_back(breakable_from_slot(s, *dat));
  }

  // The moves wait until here because the tables were read from exe above; neither exe nor terrain
  // may be used through its old name afterwards.
  w.exe = std::move(exe);
  w.terrain = std::move(*terrain);
  w.course = row;
  w.model_base = WORLD_MODEL_BASE;
  // Takes the world itself, so it comes last, once the terrain, paths and course are in place.
  // Lift states, breakable states and the shared scene are left empty by the load.
  w.stunt = stunt_lists_of(w);
  return w;
}

// --- object state records ------------------------------------------------------------------

struct StateRec {
  std::array<std::int16_t, 3> a{};
  std::array<std::int16_t, 3> b{};
  std::int16_t tag = 0;
  std::int16_t link = -1;
  std::uint8_t b22 = 0, b23 = 0, b25 = 0, b26 = 255;
};

// The part of a state record that follows the vectors and the tag. Initialisers are positional,
// and there is no b24 between b23 and b25, because encode writes that byte as 0.
struct Tail {
  std::int16_t link;
  std::uint8_t b22, b23, b25, b26;
};
constexpr Tail STANDARD_TAIL{-1, 1, 0, 0xFF, 255};
// Differs from STANDARD_TAIL only in b22, which is 2 instead of 1.
constexpr Tail TAIL_TWO{-1, 2, 0, 0xFF, 255};

StateRec rec(std::int16_t tag, Tail t, std::array<std::int16_t, 3> a = {},
             std::array<std::int16_t, 3> b = {}) {
  StateRec r;
  r.a = a;
  r.b = b;
  r.tag = tag;
  r.link = t.link;
  r.b22 = t.b22;
  r.b23 = t.b23;
  r.b25 = t.b25;
  r.b26 = t.b26;
  return r;
}

using base::put_le16;

// Little-endian layout: a at bytes 0 to 5, b at 6 to 11 and again at 12 to 17, the tag at 18, the
// link at 20, then single bytes. Byte 27 is not written and keeps the 0 of the initialiser.
// world_object_links picks bytes out by these offsets, so the two must change together.
ObjectStateRecord encode(const StateRec& r) {
  ObjectStateRecord out{};
  for (std::size_t i = 0; i < 3; ++i) {
    put_le16(out, 2 * i, r.a[i]);
    put_le16(out, 6 + 2 * i, r.b[i]);
    put_le16(out, 12 + 2 * i, r.b[i]);  // the copy made once the list is complete
  }
  put_le16(out, 18, r.tag);
  put_le16(out, 20, r.link);
  out[22] = r.b22;
  out[23] = r.b23;
  out[24] = 0;
  out[25] = r.b25;
  out[26] = r.b26;
  return out;
}

}  // namespace

std::string world_file_name(const CourseRow& row, std::string_view extension) {
  return fmt::format("{}.{}", row.path, extension);
}

std::expected<SpecialPaths, std::string> world_special_paths(const assets::CourseDat& dat,
                                                             std::span<const std::uint8_t> bytes) {
  SpecialPaths out;
  // The order fixes the meaning of the result's index: 0 is kind 19, 1 is kind 18 and 2 is kind
  // 12.
  const std::array<std::uint16_t, 3> kinds{19, 18, 12};
  for (std::size_t k = 0; k < kinds.size(); ++k) {
    const assets::DatChunk* c = dat_first_chunk(dat.chunks, kinds[k]);
    if (c == nullptr) continue;
    // Unlike the lists in build_paths, a negative count is not refused here: -1 becomes 65535, and
    // the read fails only when a point runs past the end of the bytes.
    auto pts = points_of(*c, bytes, static_cast<std::uint16_t>(c->n));
    if (!pts) return std::unexpected(pts.error());
    out[k] = std::move(*pts);
  }
  return out;
}

std::expected<CourseWorld, WorldError> world_load(const disc::DiscImage& disc, std::uint8_t id) {
  // Tables and texts read by address fault on a damaged executable; outside a tick that is a
  // failed load, not a crash.
  try {
    auto exe_bytes = disc::disc_read_file(disc, WORLD_EXE_FILE);
    if (!exe_bytes) {
      return std::unexpected(
          WorldError{fmt::format("read exe: {}", disc::debug(exe_bytes.error()))});
    }
    auto exe = exe_text_from_psx(*exe_bytes);
    if (!exe) return std::unexpected(WorldError{exe.error().text});
    const std::optional<CourseRow> row = course_row(*exe, id);
    if (!row) {
      return std::unexpected(WorldError{fmt::format("course {}: not in the course table", id)});
    }
    // Stays inside the try, so an address fault while load_course builds the tables also becomes a
    // WorldError. The row was looked up before exe is moved away.
    return load_course(disc, std::move(*exe), *row);
  } catch (const base::TickFault& f) {
    return std::unexpected(WorldError{f.text});
  }
}

std::vector<BreakableSlot> course_breakable_slots(std::uint8_t id) {
  std::vector<BreakableSlot> out;
  // Both ends are included, and the last field is the index less shift: run(4, 18, 1, 2) gives 15
  // slots numbered 2 to 16. The counter is 16 bits wide, so to must stay below 0xFFFF or the loop
  // would never end.
  const auto run = [&](std::uint16_t from, std::uint16_t to, std::uint8_t kind, int shift) {
    for (std::uint16_t i = from; i <= to; ++i) {
      out.push_back({i, kind, static_cast<std::uint8_t>(i - shift)});
    }
  };
  switch (id) {
    case 1:
      run(1, 13, 1, 1);
      break;
    case 2:
      run(1, 10, 1, 1);
      break;
    case 4:
      // These two slots take numbers 0 and 1; the shift of 2 in the run below makes its first
      // slot, index 4, number 2.
      out.push_back({1, 2, 0});
      out.push_back({0xFFFF, 1, 1});
      run(4, 18, 1, 2);
      break;
    case 6:
      out.push_back({5, 3, 2});
      run(8, 13, 1, 5);
      break;
    case 7:
    case 17:
      out = {{1, 1, 0}, {2, 1, 1}};
      break;
    case 9:
      out = {{1, 3, 1}, {4, 3, 2}, {7, 2, 3}, {9, 2, 4}};
      break;
    case 15:
      out = {{7, 1, 0}, {8, 1, 1}, {9, 1, 2}, {10, 1, 3}};
      break;
    default:
      break;
  }
  return out;
}

// The two sources may keep state, so the number and order of their calls are part of the result.
// Moving a draw, or adding one, shifts what the later records get. Draws and values reach only the
// vectors a and b, never the tag or the tail.
std::vector<ObjectStateRecord> course_object_states(std::uint8_t id,
                                                    std::span<const std::int16_t> values,
                                                    const std::function<std::int32_t()>& value,
                                                    const std::function<std::uint8_t()>& byte) {
  // Division truncates toward zero before the narrowing: a draw of 32767 gives 4095.
  const auto d = [&]() { return static_cast<std::int16_t>(value() / 8); };
  // An index past the end reads as 0, so a caller may pass fewer values than the course uses.
  const auto v = [&](std::size_t i) -> std::int16_t { return i < values.size() ? values[i] : 0; };
  const auto tail = [](int link, int b22, int b23, int b25, int b26) {
    return Tail{static_cast<std::int16_t>(link), static_cast<std::uint8_t>(b22),
                static_cast<std::uint8_t>(b23), static_cast<std::uint8_t>(b25),
                static_cast<std::uint8_t>(b26)};
  };
  const auto i16 = [](int x) { return static_cast<std::int16_t>(x); };
  // A rising vector: A = (0, d, 0) and B = (0, b, 0).
  const auto rising = [&](std::int16_t b, std::int16_t tag, Tail t) {
    // One draw of value per call, so each use of rising moves that source on by one.
    const std::int16_t dd = d();
    return rec(tag, t, {0, dd, 0}, {0, b, 0});
  };

  // Within a course the tags and b22 fit together: the b22 numbers starting at one record's tag do
  // not run into another record's. Course 8 has tag 1 with b22 3, then tag 4. The one exception is
  // the repeated tag 1 of course 22. Keep this when editing the tables.
  std::vector<StateRec> recs;
  switch (id) {
    case 3:
      recs.push_back(rec(1, tail(0, 1, 1, 0, 255)));
      break;
    case 6:
      recs.push_back(rec(1, tail(0, 4, 2, 0, 255)));
      break;
    case 9:
      recs.push_back(rec(31, tail(0, 1, 1, 0, 255)));
      break;
    case 8:
      recs.push_back(rec(1, tail(0, 3, 1, 0, 255)));
      recs.push_back(rec(4, tail(1, 3, 1, 1, 255)));
      break;
    case 12: {
      recs.push_back(rising(v(0), 5, TAIL_TWO));
      recs.push_back(rising(v(1), 3, TAIL_TWO));
      // Each row is a[1], b[2] and the tag: the second gives a = (0, 289, draw), b = (0, 0, -12)
      // and tag 8.
      const std::array<std::array<int, 3>, 3> pqt{{{414, 8, 7}, {289, -12, 8}, {169, 16, 9}}};
      for (const auto& [p, q, t] : pqt) {
        const std::int16_t dd = d();
        recs.push_back(rec(i16(t), STANDARD_TAIL, {0, i16(p), dd}, {0, 0, i16(q)}));
      }
      break;
    }
    case 15: {
      recs.push_back(rising(v(0), 1, TAIL_TWO));
      recs.push_back(rising(96, 3, tail(-1, 1, 0, 0xFF, 1)));
      const std::int16_t dd = d();
      recs.push_back(rec(4, tail(-1, 1, 0, 0xFF, 0), {dd, 0, 0}, {96, 0, 0}));
      break;
    }
    case 18: {
      const std::int16_t dd = d();
      // The high bit picks the sign: 0x80 and up gives 5, 0x7F and below gives -5. The byte is
      // drawn after the value above.
      const std::int16_t s = (byte() & 0x80u) != 0 ? 5 : -5;
      recs.push_back(rec(1, STANDARD_TAIL, {0, dd, 0}, {0, s, 0}));
      break;
    }
    case 22: {
      // Pairs of tag and index into values. The first two rows are equal, giving two records with
      // the same tag and b but separate draws for a.
      const std::array<std::array<int, 2>, 7> ti{
          {{1, 0}, {1, 0}, {2, 1}, {3, 2}, {4, 3}, {5, 4}, {24, 5}}};
      for (const auto& [t, i] : ti) recs.push_back(rising(v(i), i16(t), STANDARD_TAIL));
      // Pairs of tag and b22. Each tag plus its b22 is the next tag, 6 + 5 = 11 and so on to 23 +
      // 1 = 24, the tag of the last record pushed above.
      const std::array<std::array<int, 2>, 6> tk{
          {{6, 5}, {11, 5}, {16, 5}, {21, 1}, {22, 1}, {23, 1}}};
      // The link and b25 both hold j, which counts from 0 within this loop; it is not the record's
      // place in the list, where seven records come first.
      for (int j = 0; j < 6; ++j) recs.push_back(rec(i16(tk[j][0]), tail(j, tk[j][1], 1, j, 255)));
      break;
    }
    case 23: {
      const std::array<std::array<int, 2>, 9> tk{
          {{1, 5}, {6, 5}, {11, 6}, {17, 5}, {22, 5}, {80, 5}, {85, 5}, {90, 5}, {108, 5}}};
      for (int j = 0; j < 9; ++j) recs.push_back(rec(i16(tk[j][0]), tail(j, tk[j][1], 1, j, 255)));
      recs.push_back(rising(v(0), 113, STANDARD_TAIL));
      const std::int16_t dd = d();
      // The sign comes from a further draw of value here, not from byte as in course 18, so this
      // course draws value three times in all.
      const std::int16_t s = value() < 16384 ? 5 : -5;
      recs.push_back(rec(101, tail(-1, 7, 0, 0xFF, 255), {0, dd, 0}, {0, s, 0}));
      break;
    }
    case 25: {
      for (int i = 0; i < 8; ++i) recs.push_back(rising(v(i), i16(i + 1), STANDARD_TAIL));
      for (int k = 0; k < 19; ++k) {
        const std::int16_t dd = d();
        // b26 numbers these records 0 to 18, while their tags run on from the eight above, 9 to
        // 27.
        const Tail t = tail(-1, 1, 0, 0xFF, k);
        // k chooses the axis that both vectors use: x for 8, z for 2 to 7, 12 and 13, y for the
        // rest. For k = 12 the record has tag 21, a = (0, 0, draw) and b = (0, 0, 96).
        if (k == 8) {
          recs.push_back(rec(i16(k + 9), t, {dd, 0, 0}, {96, 0, 0}));
        } else if ((k >= 2 && k <= 7) || k == 12 || k == 13) {
          recs.push_back(rec(i16(k + 9), t, {0, 0, dd}, {0, 0, 96}));
        } else {
          recs.push_back(rec(i16(k + 9), t, {0, dd, 0}, {0, 96, 0}));
        }
      }
      break;
    }
    case 26:
    case 27:
      for (int i = 0; i < 6; ++i) recs.push_back(rising(v(i), i16(i + 1), STANDARD_TAIL));
      break;
    case 28:
      // No draws here: both vectors stay zero, and b25 numbers the records although the link is
      // -1.
      for (int i = 0; i < 3; ++i) recs.push_back(rec(i16(i + 1), tail(-1, 1, 0, i, 255)));
      break;
    case 29: {
      const std::int16_t d1 = d();
      recs.push_back(rec(1, TAIL_TWO, {d1, 0, 0}, {-28, 0, 0}));
      const std::int16_t d2 = d();
      recs.push_back(rec(3, TAIL_TWO, {d2, 0, 0}, {-24, 0, 0}));
      break;
    }
    case 31: {
      for (int i = 0; i < 12; ++i) {
        const std::int16_t dd = d();
        // The two bytes are drawn in separate statements to fix their order; as arguments of one
        // call their order would be unspecified.
        const std::uint8_t b1 = byte();
        const std::uint8_t b2 = byte();
        // b1 / 29 lies in 0 to 8, so the size is 8 to 16 for the first eight records and 24 to 32
        // for the last four. For b1 = 100 it is 8 + 3 = 11, or 27 from record 8 on.
        const int m = 8 + b1 / 29 + (i >= 8 ? 16 : 0);
        // Here a clear high bit gives the positive sign, the reverse of course 18.
        recs.push_back(rec(i16(i + 1), STANDARD_TAIL, {0, dd, 0}, {0, i16(b2 < 0x80 ? m : -m), 0}));
      }
      recs.push_back(rec(13, tail(0, 2, 1, 0, 255)));
      recs.push_back(rec(15, tail(1, 2, 1, 1, 255)));
      // Links and b25 go on from the 0 and 1 of the two records above, giving 2 to 6 with tags 17
      // to 21.
      for (int i = 0; i < 5; ++i) recs.push_back(rec(i16(17 + i), tail(i + 2, 1, 1, i + 2, 255)));
      recs.push_back(rising(v(0), 22, STANDARD_TAIL));
      break;
    }
    default:
      break;
  }
  std::vector<ObjectStateRecord> out;
  out.reserve(recs.size());
  for (const StateRec& r : recs) out.push_back(encode(r));
  return out;
}

std::vector<ObjectLink> world_object_links(std::uint8_t id) {
  const std::array<std::int16_t, 8> zeros{};
  // Constant sources are enough because the bytes copied below come from the tag and tail alone,
  // which do not depend on draws or values. The links therefore match the records of a real
  // session, in the same order.
  const auto states = course_object_states(
      id, zeros, [] { return std::int32_t{0}; }, [] { return std::uint8_t{0}; });
  std::vector<ObjectLink> out;
  out.reserve(states.size());
  for (const ObjectStateRecord& s : states) {
    // Order: link, tag, b25, b23, b22, then 0. The first record of course 12, with tag 5 and
    // TAIL_TWO, gives FF FF 05 00 FF 00 02 00.
    out.push_back({s[20], s[21], s[18], s[19], s[25], s[23], s[22], 0});
  }
  return out;
}

}  // namespace gw::sim
