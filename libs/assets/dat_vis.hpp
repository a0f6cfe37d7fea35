// libs/assets/dat_vis.hpp: which course objects a camera may see: the visibility zone around a
// point, the nearest node of its path, the object mask for that node, and the per-object view
// and distance tests the game runs each frame.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "assets/dat.hpp"

namespace gw::assets {

inline constexpr std::size_t DAT_VIS_MASK_SIZE = 256;
using VisMask = std::array<std::uint8_t, DAT_VIS_MASK_SIZE>;

struct VisibleObject {
  std::uint64_t object = 0;  // index into CourseDat::objects
  std::uint32_t model = 0;   // model offset of the object's descriptor
  std::uint8_t layer = 0;
  std::uint8_t mid_exempt = 0;  // 1 when accepted without the mid-distance test
  bool operator==(const VisibleObject&) const = default;
};

/// The zone whose box (bounds included) holds the point with the smallest priority, the first on
/// equal priorities; `current` when no zone holds it.
std::uint64_t dat_vis_zone_at(const CourseDat& course, const DatPoint& point,
                              std::uint64_t current);

/// The path node of `zone` nearest to the point (distances in units of 16, the first of equal
/// ones); none for a zone index out of range or a zone chunk with fewer than 3 points.
std::optional<std::uint64_t> dat_vis_path_nearest(const CourseDat& course, std::uint64_t zone,
                                                  const DatPoint& point);

/// Byte offsets in the change list where a sub-record starts (whole 2-byte cells whose first
/// byte is 0). Sub-record k holds the mask changes from node k to node k + 1.
std::vector<std::uint64_t> dat_vis_record_starts(const VisZone& zone);

/// The zone's base mask with its first `n` sub-records applied (all of them when n is larger).
VisMask dat_vis_mask(const VisZone& zone, std::uint64_t n);

/// The objects the mask lets through that pass the view and distance tests for a camera at
/// `camera` with rotation `matrix` (rows: across, up, depth; 4096 = 1.0) and draw distances d0,
/// d1, d2. Layer 0 objects first, then layer 1, each in index order. Layer 0 object k uses mask
/// bit 7 - k % 8 of byte k / 8; layer 1 object j uses bit 7 - j % 8 of byte 255 - j / 8; an
/// object whose byte lies outside `mask` is not allowed.
std::vector<VisibleObject> dat_visible_objects(const CourseDat& course, const DatPoint& camera,
                                               const DatMatrix& matrix,
                                               std::span<const std::uint8_t> mask, std::int32_t d0,
                                               std::int32_t d1, std::int32_t d2);

}  // namespace gw::assets
