// game/scene/kartmodel.cpp: kart rig descriptions and built rigs.
#include "scene/kartmodel.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <variant>

#include "sim/fixed.hpp"

namespace gw::game {
namespace {

// Turns a vehicle and a character model into a drawable rig, and one kart record into the poses
// that place that rig's parts. Building measures part offsets, ties each neck corner to a rider
// vertex and makes page meshes, keeping neck polygons aside as lists. Posing reads fixed byte
// offsets of the record and stays in integers, with 4096 as 1.0, until the last step turns poses
// into floats with y and z negated. Both halves share one numbering that counts only parts with a
// polygon list, so descriptions, poses and bindings must be walked in the same order.
const assets::MdlPolyList* poly_list(const assets::MdlPart& part) {
  return std::get_if<assets::MdlPolyList>(&part.payload);
}

// Stored corner k of a polygon with n vertices takes vertex order[k].
constexpr std::array<std::uint8_t, 3> TRIANGLE_ORDER = {0, 1, 2};

// A polygon with fewer than three vertices gets a shortened order, so no index runs past its
// vertices; one with more than four is cut to a quad.
std::span<const std::uint8_t> corner_order(std::size_t n) {
  if (n >= 4) return PSX_QUAD_ORDER;
  return std::span(TRIANGLE_ORDER).first(std::min<std::size_t>(n, 3));
}

// The segment pointer borrows from the character model and lives only while the description is
// built. The owner may lie outside the rider's parts, and its offset is then zero.
struct Candidate {
  const assets::MdlSegments* segments;
  std::uint64_t owner;
  PsxPos owner_offset;
};

}  // namespace

std::uint16_t kartmodel_neck_link(const assets::MdlPart& part) { return part.header.f70; }

std::vector<PsxPos> kartmodel_origins(const assets::MdlFile& model) {
  std::vector<PsxPos> out;
  for (const assets::MdlPart& part : model.parts)
    if (poly_list(part) != nullptr) out.push_back(mdl_part_position(part));
  return out;
}

// Each neck corner is bound to the nearest vertex of the segments its part's link word selects,
// measured with all parts at their model offsets.
RigDesc kartmodel_rig_desc(const assets::MdlFile* vehicle, const assets::MdlFile& character) {
  RigDesc desc;
  if (vehicle != nullptr) desc.vehicle_origins = kartmodel_origins(*vehicle);
  desc.rider_origins = kartmodel_origins(character);
  const std::uint64_t rider_count = desc.rider_origins.size();

  // Segments are gathered before the main loop because a neck part may come earlier in the model
  // than the segments it links to.
  std::vector<const assets::MdlSegments*> segment_parts;
  for (const assets::MdlPart& part : character.parts)
    if (const auto* s = std::get_if<assets::MdlSegments>(&part.payload)) segment_parts.push_back(s);

  std::uint64_t index = 0;
  for (const assets::MdlPart& part : character.parts) {
    const assets::MdlPolyList* list = poly_list(part);
    if (list == nullptr) continue;
    // The number advances for parts without a neck too, which keeps it equal to the part's index
    // in the rider origins.
    const std::uint64_t i = index++;
    const std::uint16_t w = kartmodel_neck_link(part);
    if (w == 0) continue;
    desc.neck_parts.push_back(i);

    std::vector<Candidate> candidates;
    for (const assets::MdlSegments* s : segment_parts) {
      const std::uint32_t seg = s->id % 100;
      // Either byte of the link word may match: 0x0201 selects segments 1 and 2 of whichever part
      // owns them.
      if (seg != (w & 0xFFu) && seg != (w >> 8)) continue;
      // The id's hundreds less one give the owner: id 203 is segment 3 of part 1. An id below 100
      // wraps to a huge number, so it takes the zero offset here and its corners get no position
      // when posed.
      const std::uint64_t owner = std::uint64_t{s->id} / 100 - 1;
      const PsxPos offset = owner < rider_count ? desc.rider_origins[owner] : PsxPos{0, 0, 0};
      candidates.push_back({s, owner, offset});
    }

    const PsxPos neck_offset = desc.rider_origins[i];
    // Grows in step with the neck part numbers, so one index serves both lists.
    std::vector<std::vector<NeckBinding>>& neck = desc.neck_bindings.emplace_back();
    for (const assets::MdlPoly& poly : list->polys) {
      std::vector<NeckBinding>& bindings = neck.emplace_back();
      for (const std::uint8_t k : corner_order(poly.vertices.size())) {
        if (candidates.empty()) {
          // With no segment to follow, the corner is still recorded, under a part number that
          // names no part, so corner counts keep matching the polygon.
          bindings.push_back({rider_count, 0, 0, 0});
          continue;
        }
        const assets::MdlVertex& v = poly.vertices[k];
        const std::array<std::int64_t, 3> point = {std::int64_t{v.x} + neck_offset[0],
                                                   std::int64_t{v.y} + neck_offset[1],
                                                   std::int64_t{v.z} + neck_offset[2]};
        std::optional<std::uint64_t> best;
        NeckBinding found{rider_count, 0, 0, 0};
        for (const Candidate& c : candidates) {
          for (const auto& rec : c.segments->records) {
            // Coordinates are signed 16-bit values, low byte first: bytes 0x10 and 0xFF make
            // 0xFF10, which is -240.
            const std::array<std::int16_t, 3> xyz = {
                static_cast<std::int16_t>(rec[0] | (rec[1] << 8)),
                static_cast<std::int16_t>(rec[2] | (rec[3] << 8)),
                static_cast<std::int16_t>(rec[4] | (rec[5] << 8))};
            // Each term fits 34 bits, so the sum of squares fits an unsigned 64-bit value.
            std::uint64_t dist = 0;
            for (std::size_t a = 0; a < 3; ++a) {
              const std::int64_t d = std::int64_t{c.owner_offset[a]} + xyz[a] - point[a];
              dist += static_cast<std::uint64_t>(d * d);
            }
            // The strict comparison keeps the first of equally near vertices, in model order and
            // then record order.
            if (!best || dist < *best) {
              best = dist;
              // The vertex is stored without its owner's offset, because posing adds the part's
              // translation itself.
              found = {c.owner, xyz[0], xyz[1], xyz[2]};
            }
          }
        }
        bindings.push_back(found);
      }
    }
  }
  return desc;
}

KartRig kartmodel_build_rig(const assets::MdlFile* vehicle, const assets::MdlFile& character,
                            std::span<const MaterialEntry, 32> materials, VramTextures& textures,
                            PageAssets assets, const Settings& settings) {
  KartRig rig;
  rig.desc = kartmodel_rig_desc(vehicle, character);
  rig.neck_lists.resize(rig.desc.neck_parts.size());
  const auto add_model = [&](const assets::MdlFile& model, std::uint64_t kind) {
    std::uint64_t i = 0;
    for (const assets::MdlPart& part : model.parts) {
      const assets::MdlPolyList* list = poly_list(part);
      if (list == nullptr) continue;
      // An untagged part counts as tag 0. The mask keeps the index within the 32 entries, so tag
      // 33 takes entry 1, while the full tag is still passed on.
      const std::uint8_t tag = assets::mdl_part_tag(part).value_or(0);
      std::vector<PsxPoly> polys = mdl_part_psx_polys(list->polys, materials[tag & 31], tag);
      // Neck part numbers belong to the character, so a vehicle part with the same number must
      // still become a mesh.
      if (kind == 1) {
        const auto& necks = rig.desc.neck_parts;
        if (const auto it = std::find(necks.begin(), necks.end(), i); it != necks.end()) {
          rig.neck_lists[static_cast<std::size_t>(it - necks.begin())] = std::move(polys);
          // A neck part uses up its number as well; otherwise the parts after it would be matched
          // with the wrong poses.
          ++i;
          continue;
        }
      }
      rig.parts.push_back({psxmesh_page_meshes(polys, textures, assets, settings), kind, i,
                           psxmesh_semi_prims(polys, 0, 0)});
      ++i;
    }
  };
  if (vehicle != nullptr) add_model(*vehicle, 0);
  add_model(character, 1);
  return rig;
}

// ---- posing ------------------------------------------------------------------------------------

namespace {

using Matrix = std::array<std::int32_t, 9>;
constexpr Matrix IDENTITY = {4096, 0, 0, 0, 4096, 0, 0, 0, 4096};

// Record offsets the posing reads.
constexpr std::size_t AT_BASE_OFFSET = 1130;  // three i16 added to the position
constexpr std::size_t AT_WHEEL_HEIGHT = 46;   // i16 per vehicle part, 44 bytes apart
constexpr std::size_t AT_DEPTH_STAT = 384;
constexpr std::size_t AT_BOUNCE = 840;
constexpr std::size_t AT_PART_COUNT = 368;
constexpr std::size_t AT_BODY_PARTS = 369;
constexpr std::size_t AT_BODY_MATRIX = 396;
constexpr std::size_t AT_CHASSIS_MATRIX = 428;
constexpr std::size_t AT_RIDER_MATRIX = 460;
constexpr std::size_t AT_VEHICLE_PART_MATRIX = 524;  // nine i16 per part, 18 bytes apart
// Starts 144 bytes after the vehicle matrices, which leaves room for eight of those at 18 bytes
// each.
constexpr std::size_t AT_RIDER_PART_MATRIX = 668;
constexpr std::size_t AT_VEHICLE_SHOWN = 768;
constexpr std::size_t AT_RIDER_SHOWN = 772;
constexpr std::size_t AT_SEAT = 816;  // i32 x at 816, y at 824, z at 832
constexpr std::size_t AT_ITEM_EFFECT = 1265;
constexpr std::uint8_t PARTIAL_DISPLAY = 8;

// Copying the bytes avoids alignment and aliasing trouble. The offset plus the size of T must stay
// inside the record.
template <class T>
T read(const sim::KartRecord& r, std::size_t at) {
  T v;
  std::memcpy(&v, r.bytes.data() + at, sizeof v);
  return v;
}

Matrix matrix_at(const sim::KartRecord& r, std::size_t at) {
  Matrix m{};
  for (std::size_t k = 0; k < 9; ++k) m[k] = read<std::int16_t>(r, at + 2 * k);
  return m;
}

// (a x b) >> 12 entry by entry: 64-bit sums, arithmetic shift, the low 32 bits kept.
Matrix mul_matrix(const Matrix& a, const Matrix& b) {
  Matrix out{};
  for (std::size_t i = 0; i < 3; ++i)
    for (std::size_t j = 0; j < 3; ++j) {
      std::int64_t sum = 0;
      for (std::size_t k = 0; k < 3; ++k)
        sum += std::int64_t{a[3 * i + k]} * std::int64_t{b[3 * k + j]};
      // The shift returns a product of two 4096-scaled numbers to that scale: 4096 x 2048 is
      // 8388608, which becomes 2048.
      out[3 * i + j] = static_cast<std::int32_t>(sum >> 12);
    }
  return out;
}

// base + (m x v) >> 12, the additions wrapping in 32 bits.
PsxPos place(const PsxPos& base, const Matrix& m, const PsxPos& v) {
  PsxPos out{};
  for (std::size_t i = 0; i < 3; ++i) {
    std::int64_t sum = 0;
    for (std::size_t k = 0; k < 3; ++k) sum += std::int64_t{m[3 * i + k]} * std::int64_t{v[k]};
    out[i] = sim::wrap_add(base[i], static_cast<std::int32_t>(sum >> 12));
  }
  return out;
}

}  // namespace

std::vector<PartPose> kartmodel_part_poses(const RigDesc& desc, const sim::KartRecord& r) {
  std::vector<PartPose> poses;
  poses.reserve(desc.vehicle_origins.size() + desc.rider_origins.size());
  PsxPos base{};
  // The offset is added before the shift so the low five bits can carry: 31 + 1 gives 1, whereas
  // shifting each first would give 0.
  for (std::size_t a = 0; a < 3; ++a)
    base[a] = sim::asr(
        sim::wrap_add(read<std::int32_t>(r, 4 * a), read<std::int16_t>(r, AT_BASE_OFFSET + 2 * a)),
        5);
  Matrix body = matrix_at(r, AT_BODY_MATRIX);
  const std::uint8_t body_parts = r.bytes[AT_BODY_PARTS];
  const std::uint8_t count = r.bytes[AT_PART_COUNT];
  const bool partial = r.bytes[AT_ITEM_EFFECT] == PARTIAL_DISPLAY;
  const std::int64_t depth = 128 - std::int64_t{read<std::int16_t>(r, AT_DEPTH_STAT)};
  // The amount taken off the wheel heights shrinks as the stat grows: with a bounce of 32768, a
  // stat of 0 gives 128, 64 gives 64 and 128 gives 0.
  const auto sink = static_cast<std::int32_t>((depth * read<std::int32_t>(r, AT_BOUNCE)) >> 15);
  const std::int32_t vehicle_shown = read<std::int32_t>(r, AT_VEHICLE_SHOWN);
  for (std::size_t i = 0; i < desc.vehicle_origins.size(); ++i) {
    const PsxPos& o = desc.vehicle_origins[i];
    // The switch holds for all later parts, so the loop must run in part order.
    if (i == body_parts) body = matrix_at(r, AT_CHASSIS_MATRIX);
    // Parts before the switch take their height from the record instead of from the model.
    const std::int32_t h =
        i < body_parts ? sim::wrap_sub(read<std::int16_t>(r, AT_WHEEL_HEIGHT + 44 * i), sink)
                       : o[1];
    const Matrix part = i < count ? matrix_at(r, AT_VEHICLE_PART_MATRIX + 18 * i) : IDENTITY;
    // The part's own matrix turns it about its origin, while its offset is turned by the body
    // alone. In partial display a shown count of 3 leaves parts 0 to 2 visible; the signed
    // comparison makes a negative count hide them all.
    poses.push_back({0, i, mul_matrix(body, part), place(base, body, {o[0], h, o[2]}),
                     !partial || std::int64_t{vehicle_shown} > std::int64_t(i)});
  }
  const PsxPos seat = {sim::asr(read<std::int32_t>(r, AT_SEAT), 5),
                       sim::asr(read<std::int32_t>(r, AT_SEAT + 8), 5),
                       sim::asr(read<std::int32_t>(r, AT_SEAT + 16), 5)};
  const Matrix head = matrix_at(r, AT_RIDER_MATRIX);
  const std::int32_t rider_shown = read<std::int32_t>(r, AT_RIDER_SHOWN);
  for (std::size_t j = 0; j < desc.rider_origins.size(); ++j) {
    // The record is read for the first two rider parts only; later ones simply follow the rider
    // matrix.
    const Matrix part = j < 2 ? matrix_at(r, AT_RIDER_PART_MATRIX + 18 * j) : IDENTITY;
    poses.push_back({1, j, mul_matrix(head, part), place(seat, head, desc.rider_origins[j]),
                     !partial || std::int64_t{rider_shown} > std::int64_t(j)});
  }
  return poses;
}

// 128 model units make one renderer unit: 128 << 5 is 4096, so a y of 128 becomes -1.0.
glm::vec3 kartmodel_render_position(const PsxPos& v) {
  return {static_cast<float>(sim::shl(v[0], 5)) / 4096.0f,
          -static_cast<float>(sim::shl(v[1], 5)) / 4096.0f,
          -static_cast<float>(sim::shl(v[2], 5)) / 4096.0f};
}

namespace {

// S x (m / 4096) x S with S = diag(1, -1, -1), as columns.
glm::mat3 turned_over(const std::array<std::int32_t, 9>& m) {
  glm::mat3 g(1.0f);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      // Negating y and z on both sides flips just the entries that link x with y or z; the others
      // are negated twice or not at all.
      const float sign = (i == 0) == (j == 0) ? 1.0f : -1.0f;
      g[j][i] = sign * static_cast<float>(m[static_cast<std::size_t>(3 * i + j)]) / 4096.0f;
    }
  return g;
}

// Keeps the column division away from zero and stops a scale from collapsing to zero.
constexpr float MIN_COLUMN = 0.0001f;

}  // namespace

glm::quat kartmodel_rotation(const std::array<std::int32_t, 9>& matrix, bool normalise_columns) {
  glm::mat3 g = turned_over(matrix);
  if (normalise_columns)
    for (int c = 0; c < 3; ++c) {
      const float len = glm::length(g[c]);
      if (len > MIN_COLUMN) g[c] /= len;
    }
  return glm::normalize(glm::quat_cast(g));
}

PoseTransform kartmodel_pose_transform(const PartPose& pose) {
  const glm::mat3 g = turned_over(pose.matrix);
  glm::vec3 scale(1.0f);
  for (int c = 0; c < 3; ++c) scale[c] = std::max(glm::length(g[c]), MIN_COLUMN);
  // Absorbs fixed-point rounding: a length of 4090 / 4096 is about 0.9985 and snaps to 1. If one
  // axis is outside the tolerance, all three keep their measured lengths.
  if (std::abs(scale.x - 1.0f) <= 0.002f && std::abs(scale.y - 1.0f) <= 0.002f &&
      std::abs(scale.z - 1.0f) <= 0.002f)
    scale = glm::vec3(1.0f);
  return {kartmodel_render_position(pose.translation), kartmodel_rotation(pose.matrix, true),
          scale};
}

glm::quat kartmodel_slerp(glm::quat from, glm::quat to, float f) {
  float dot = glm::dot(from, to);
  // A quaternion and its negative are the same rotation, so flipping one picks the shorter way
  // round.
  if (dot < 0.0f) {
    to = -to;
    dot = -dot;
  }
  float a = 1.0f - f;
  float b = f;
  // Closer than this the sine nears zero and rounding could push the dot product past 1, where
  // acos gives no number, so the linear weights stay. Otherwise, at 60 degrees and f = 0.5, both
  // weights are about 0.577.
  if (dot <= 1.0f - std::ldexp(1.0f, -23)) {
    const float theta = std::acos(dot);
    const float s = std::sin(theta);
    a = std::sin((1.0f - f) * theta) / s;
    b = std::sin(f * theta) / s;
  }
  return glm::normalize(glm::quat(a * from.w + b * to.w, a * from.x + b * to.x,
                                  a * from.y + b * to.y, a * from.z + b * to.z));
}

// Bindings index the poses directly and the pose's kind is not checked, so the span must begin at
// rider part 0, past any vehicle poses.
NeckPositions kartmodel_neck_positions(const RigDesc& desc, std::span<const PartPose> rider) {
  NeckPositions out;
  out.reserve(desc.neck_bindings.size());
  for (const auto& neck : desc.neck_bindings) {
    auto& polys = out.emplace_back();
    polys.reserve(neck.size());
    for (const auto& poly : neck) {
      auto& corners = polys.emplace_back();
      corners.reserve(poly.size());
      for (const NeckBinding& b : poly) {
        if (b.part >= rider.size()) {
          // An empty entry holds the corner's place, so later corners keep their positions in the
          // polygon.
          corners.emplace_back();
          continue;
        }
        const PartPose& p = rider[b.part];
        corners.emplace_back(place(p.translation, p.matrix, {b.x, b.y, b.z}));
      }
    }
  }
  return out;
}

}  // namespace gw::game
