// game/karts/kartmodel.cpp: kart rig descriptions and built rigs.
#include "karts/kartmodel.hpp"

#include <algorithm>
#include <optional>
#include <variant>

namespace gw::game {
namespace {

// Gives null when the payload is another kind, such as segments. Callers skip such parts without
// counting them, so part numbers in this code run over polygon-list parts alone.
const assets::MdlPolyList* poly_list(const assets::MdlPart& part) {
  return std::get_if<assets::MdlPolyList>(&part.payload);
}

// Stored corner k of a polygon with n vertices takes vertex order[k].
constexpr std::array<std::uint8_t, 3> TRIANGLE_ORDER = {0, 1, 2};

// Three or fewer vertices are taken in stored order, and the span is cut to n, so a two-vertex
// polygon gives two corners and no index runs past its vertices.
std::span<const std::uint8_t> corner_order(std::size_t n) {
  if (n >= 4) return PSX_QUAD_ORDER;
  return std::span(TRIANGLE_ORDER).first(std::min<std::size_t>(n, 3));
}

// One segment part that a neck corner may attach to. `segments` points into the character model,
// so a candidate must not outlive it.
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

// Ties every corner of each neck part to the nearest segment point among the parts its link names.
// `neck_parts` and `neck_bindings` grow together, so entry n of one belongs to entry n of the
// other.
RigDesc kartmodel_rig_desc(const assets::MdlFile* vehicle, const assets::MdlFile& character) {
  RigDesc desc;
  if (vehicle != nullptr) desc.vehicle_origins = kartmodel_origins(*vehicle);
  desc.rider_origins = kartmodel_origins(character);
  const std::uint64_t rider_count = desc.rider_origins.size();

  std::vector<const assets::MdlSegments*> segment_parts;
  for (const assets::MdlPart& part : character.parts)
    if (const auto* s = std::get_if<assets::MdlSegments>(&part.payload)) segment_parts.push_back(s);

  std::uint64_t index = 0;
  for (const assets::MdlPart& part : character.parts) {
    const assets::MdlPolyList* list = poly_list(part);
    if (list == nullptr) continue;
    const std::uint64_t i = index++;
    const std::uint16_t w = kartmodel_neck_link(part);
    if (w == 0) continue;
    desc.neck_parts.push_back(i);

    std::vector<Candidate> candidates;
    for (const assets::MdlSegments* s : segment_parts) {
      // The link holds one segment number per byte and a segment id holds number and owner: link
      // 0x0305 accepts numbers 5 and 3, and id 305 is number 5 on rider part 305 / 100 - 1 = 2. An
      // id below 100 wraps to a huge owner, which fails the range test and gets a zero offset.
      const std::uint32_t seg = s->id % 100;
      if (seg != (w & 0xFFu) && seg != (w >> 8)) continue;
      const std::uint64_t owner = std::uint64_t{s->id} / 100 - 1;
      const PsxPos offset = owner < rider_count ? desc.rider_origins[owner] : PsxPos{0, 0, 0};
      candidates.push_back({s, owner, offset});
    }

    const PsxPos neck_offset = desc.rider_origins[i];
    std::vector<NeckBinding>& bindings = desc.neck_bindings.emplace_back();
    for (const assets::MdlPoly& poly : list->polys) {
      for (const std::uint8_t k : corner_order(poly.vertices.size())) {
        if (candidates.empty()) {
          // rider_count is one past the last rider index, so it stands for "no owner". The entry
          // is still pushed because bindings match corners by position.
          bindings.push_back({rider_count, 0, 0, 0});
          continue;
        }
        const assets::MdlVertex& v = poly.vertices[k];
        // Vertices and segment points are relative to their own part, so both get their part's
        // origin added before distances are compared.
        const std::array<std::int64_t, 3> point = {std::int64_t{v.x} + neck_offset[0],
                                                   std::int64_t{v.y} + neck_offset[1],
                                                   std::int64_t{v.z} + neck_offset[2]};
        std::optional<std::uint64_t> best;
        NeckBinding found{rider_count, 0, 0, 0};
        for (const Candidate& c : candidates) {
          for (const auto& rec : c.segments->records) {
            // Three signed 16-bit coordinates, low byte first: bytes 0xFE 0xFF give -2.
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
            // With the strict comparison, the earlier candidate wins a tie. The stored point stays
            // relative to its owner, so it can follow that part's pose.
            if (!best || dist < *best) {
              best = dist;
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

// The description must come first, because its `neck_parts` decides which rider polygons go to
// `neck_lists` instead of `parts`.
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
      const std::uint8_t tag = assets::mdl_part_tag(part).value_or(0);
      // Masking keeps the index within the 32 materials: tag 33 uses entry 1, and a part without a
      // tag uses entry 0.
      std::vector<PsxPoly> polys = mdl_part_psx_polys(list->polys, materials[tag & 31], tag);
      if (kind == 1) {
        const auto& necks = rig.desc.neck_parts;
        if (const auto it = std::find(necks.begin(), necks.end(), i); it != necks.end()) {
          rig.neck_lists[static_cast<std::size_t>(it - necks.begin())] = std::move(polys);
          // A neck still uses up its number; otherwise later parts would take the wrong origins
          // and poses.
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

}  // namespace gw::game
