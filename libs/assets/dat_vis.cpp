// libs/assets/dat_vis.cpp: visibility zones, their paths and masks, and object selection.
#include "assets/dat_vis.hpp"

#include <algorithm>
#include <limits>
#include <variant>

#include "base/wrap.hpp"

namespace gw::assets {
namespace {

constexpr std::int64_t abs64(std::int64_t v) { return v < 0 ? -v : v; }

// A 32-bit coordinate difference cut to the 16 bits the game's view transform works on.
struct ViewPoint {
  // Kept at full width because test_layer0 measures distance from dx and dz; the 16-bit values
  // would make some distant objects seem close.
  std::int32_t dx = 0, dy = 0, dz = 0;  // full 32-bit differences
  std::int64_t x = 0, y = 0, z = 0;     // view-space position from the 16-bit differences
};

// Serves both layers. The object and the camera must be in the same units, so the caller passes a
// quarter-scale camera for layer 1.
ViewPoint to_view(const DatObject& o, std::int32_t cx, std::int32_t cy, std::int32_t cz,
                  const DatMatrix& m) {
  ViewPoint v;
  v.dx = base::wrap_sub(o.x, cx);
  v.dy = base::wrap_sub(o.y, cy);
  v.dz = base::wrap_sub(o.z, cz);
  // The cut can fold a large difference: 70000 becomes 4464. The view position is then that of a
  // nearer point, while v.dx still holds 70000.
  const std::int64_t sx = static_cast<std::int16_t>(v.dx);
  const std::int64_t sy = static_cast<std::int16_t>(v.dy);
  const std::int64_t sz = static_cast<std::int16_t>(v.dz);
  // Each row sum stays within 3 * 2^30, so the shifted result always fits 32 bits.
  v.x = static_cast<std::int32_t>((m[0] * sx + m[1] * sy + m[2] * sz) >> 12);
  v.y = static_cast<std::int32_t>((m[3] * sx + m[4] * sy + m[5] * sz) >> 12);
  v.z = static_cast<std::int32_t>((m[6] * sx + m[7] * sy + m[8] * sz) >> 12);
  return v;
}

// Bits count from the top of the byte, so bit 10 is 10 % 8 = 2 and needs a shift of 5. The size
// test runs first, so a short mask hides an object and is not read past its end.
bool mask_allows(std::span<const std::uint8_t> mask, std::uint64_t byte, std::uint64_t bit) {
  return byte < mask.size() && ((mask[byte] >> (7 - bit % 8)) & 1) != 0;
}

// Goes from view tests to distance tests and returns an entry with only mid_exempt set; accept in
// dat_visible_objects fills in the rest.
std::optional<VisibleObject> test_layer0(const DatObject& o, std::int32_t cx, std::int32_t cy,
                                         std::int32_t cz, const DatMatrix& m, std::int64_t d0,
                                         std::int64_t near2, std::int64_t mid2) {
  const bool far_object = (o.flags & 0x80) != 0;
  // For objects with flag 0x80, bit 15 of the radius is not part of the size and is masked off.
  const std::int64_t r = far_object ? (o.radius & 0x7FFF) : o.radius;
  const ViewPoint v = to_view(o, cx, cy, cz, m);
  // The object must reach in front of the camera and into a field where |x| may be as large as the
  // depth, with r as the margin. The <= also drops z + r = 0 with x = 0, which the second test
  // would let through.
  if (v.z + r <= 0 || v.z + r < abs64(v.x)) return std::nullopt;
  // The horizontal distance squared less the radius squared, in units of 16.
  const std::int64_t hx = v.dx >> 4, hz = v.dz >> 4, hr = r >> 4;
  // The product equals hx * hx - hr * hr, so a wide object counts as closer. With dx = 1600, dz =
  // 0 and r = 160 this is 90 * 110 = 9900. It is negative when the camera is well inside the
  // radius.
  const std::int64_t dist = (hx - hr) * (hx + hr) + hz * hz;
  // The vertical field is three quarters of the depth, narrower than the horizontal one, again
  // widened by r.
  const std::int64_t height = ((3 * v.z) >> 2) + r;
  if (far_object) {
    // Flagged objects ignore d0 and d1 and have this fixed limit instead, roughly 40000 units for
    // a small radius.
    if (dist > 0x5FFFFF || height < abs64(v.y)) return std::nullopt;
    return VisibleObject{0, 0, 0, 1};
  }
  // The last term drops an object whose nearest depth is four times d0 or more. The value 5 is
  // compared with the whole flags field, so other flags that merely contain those bits are
  // unaffected.
  if (dist >= near2 || height < abs64(v.y) || o.flags == 5 || v.z - r >= 4 * d0) {
    return std::nullopt;
  }
  // This comes after the near2 test, so flags 0x60 waive only the mid2 limit, not the outer one.
  if ((o.flags & 0x60) != 0) return VisibleObject{0, 0, 0, 1};
  if (dist >= mid2) return std::nullopt;
  return VisibleObject{0, 0, 0, 0};
}

bool test_layer1(const DatObject& o, std::int32_t cx, std::int32_t cy, std::int32_t cz,
                 const DatMatrix& m, std::int64_t d0, std::int64_t d2) {
  const std::int64_t r = o.radius;
  const ViewPoint v = to_view(o, cx, cy, cz, m);
  // Flagged objects are kept from just behind the camera to depth 16000. Others must lie beyond a
  // quarter of d0 less the radius: with d0 = 8000 and r = 100, a depth below 1900 is rejected. In
  // this layer's quarter-scale units that is d0 itself.
  if ((o.flags & 0x80) != 0) {
    if (v.z > 16000 || v.z + r < 0) return false;
  } else if (v.z < (d0 >> 2) - r) {
    return false;
  }
  return !(v.z + r < abs64(v.x) || ((3 * v.z) >> 2) + r < abs64(v.y) || o.flags == 5 ||
           v.z - r >= 4 * d2);
}

// Gives a limit comparable with dist, which is squared and in units of 16. For d = 1600 the root
// is 500, that is 8000 units or five times d, and the result is 250000.
std::int64_t square_of_scaled(std::int64_t d) {
  const std::int64_t s = (5 * d) >> 4;
  return s * s;
}

}  // namespace

std::uint64_t dat_vis_zone_at(const CourseDat& course, const DatPoint& point,
                              std::uint64_t current) {
  std::int32_t best = std::numeric_limits<std::int32_t>::max();
  std::uint64_t found = current;
  for (std::uint64_t i = 0; i < course.zones.size(); ++i) {
    const VisZone& z = course.zones[i];
    const bool inside = z.box_min.x <= point.x && point.x <= z.box_max.x &&
                        z.box_min.y <= point.y && point.y <= z.box_max.y &&
                        z.box_min.z <= point.z && point.z <= z.box_max.z;
    // The strict comparison keeps the earlier zone on a tie. The scan cannot stop at the first
    // hit, since a later zone may have a smaller priority.
    if (inside && z.priority < best) {
      best = z.priority;
      found = i;
    }
  }
  return found;
}

std::optional<std::uint64_t> dat_vis_path_nearest(const CourseDat& course, std::uint64_t zone,
                                                  const DatPoint& point) {
  if (zone >= course.zones.size()) return std::nullopt;
  const std::uint64_t chunk = course.zones[zone].chunk;
  if (chunk >= course.chunks.size()) return std::nullopt;
  const auto* points = std::get_if<std::vector<DatPoint>>(&course.chunks[chunk].payload);
  if (points == nullptr || points->size() < 3) return std::nullopt;
  std::uint64_t best_node = 0;
  std::int64_t best = std::numeric_limits<std::int64_t>::max();
  // Points 0 and 1 are not path nodes, so node numbers start at point 2. The result can be passed
  // to dat_vis_mask as n, because sub-record k leads from node k to k + 1.
  for (std::uint64_t k = 2; k < points->size(); ++k) {
    const DatPoint& p = (*points)[k];
    // Each difference is at most 2^27 after the shift, so the sum of squares fits 63 bits.
    const std::int64_t dx = base::wrap_sub(p.x, point.x) >> 4;
    const std::int64_t dy = base::wrap_sub(p.y, point.y) >> 4;
    const std::int64_t dz = base::wrap_sub(p.z, point.z) >> 4;
    const std::int64_t d = dx * dx + dy * dy + dz * dz;
    if (d < best) {
      best = d;
      best_node = k - 2;
    }
  }
  return best_node;
}

std::vector<std::uint64_t> dat_vis_record_starts(const VisZone& zone) {
  std::vector<std::uint64_t> starts;
  // Stepping by whole cells keeps a zero in a second byte, a valid mask index, from being taken
  // for a head. The bytes 0, 7, 128, 3, 0, 1 give starts 0 and 4. An odd last byte is ignored.
  for (std::uint64_t at = 0; at + 1 < zone.changes.size(); at += 2) {
    if (zone.changes[at] == 0) starts.push_back(at);
  }
  return starts;
}

VisMask dat_vis_mask(const VisZone& zone, std::uint64_t n) {
  // Works on a copy and replays from the base on each call. The changes are toggles, so applying a
  // sub-record twice would undo it.
  VisMask mask = zone.base_mask;
  const std::vector<std::uint64_t> starts = dat_vis_record_starts(zone);
  const std::uint64_t apply = std::min<std::uint64_t>(n, starts.size());
  const std::vector<std::uint8_t>& c = zone.changes;
  for (std::uint64_t s = 0; s < apply; ++s) {
    for (std::uint64_t at = starts[s] + 2; at + 1 < c.size(); at += 2) {
      if (c[at] == 0) break;  // the next sub-record's head
      // The index is a byte and the mask has 256 entries, so it cannot run past the end. A cell of
      // 0x80 and 3 flips the top bit of byte 3, which is layer 0 object 24.
      mask[c[at + 1]] ^= c[at];
    }
  }
  return mask;
}

std::vector<VisibleObject> dat_visible_objects(const CourseDat& course, const DatPoint& camera,
                                               const DatMatrix& matrix,
                                               std::span<const std::uint8_t> mask, std::int32_t d0,
                                               std::int32_t d1, std::int32_t d2) {
  std::vector<VisibleObject> out;
  const std::uint64_t count = course.objects.size();
  // Clamped so that a layer 0 count above the number of objects cannot drive the first loop past
  // the end.
  const std::uint64_t layer0 = std::min<std::uint64_t>(course.layer0_count, count);
  const std::int64_t near2 = square_of_scaled(d0);
  const std::int64_t mid2 = square_of_scaled(d1);
  const auto accept = [&](std::uint64_t index, std::uint8_t layer, VisibleObject v) {
    v.object = index;
    v.model = dat_object_descriptor(course, course.objects[index]).model;
    v.layer = layer;
    out.push_back(v);
  };
  for (std::uint64_t k = 0; k < layer0; ++k) {
    // The mask is tested before the view, so hidden objects cost no matrix work.
    if (!mask_allows(mask, k / 8, k)) continue;
    const auto v =
        test_layer0(course.objects[k], camera.x, camera.y, camera.z, matrix, d0, near2, mid2);
    if (v) accept(k, 0, *v);
  }
  // The quarter-scale layer is tested against the camera in its own units.
  const std::int32_t qx = camera.x / 4, qy = camera.y / 4, qz = camera.z / 4;
  for (std::uint64_t k = layer0; k < count; ++k) {
    // Numbering restarts for this layer: j = 0 uses the top bit of byte 255 and j = 9 the second
    // bit of byte 254. A mask shorter than 256 bytes therefore loses the first objects of this
    // layer.
    const std::uint64_t j = k - layer0;
    // Layer 1 fills the mask from its end; past byte 0 there is no byte for it.
    if (j / 8 >= DAT_VIS_MASK_SIZE || !mask_allows(mask, DAT_VIS_MASK_SIZE - 1 - j / 8, j)) {
      continue;
    }
    // Here d0 sets the near side and d2 the far side; d1 plays no part. The empty entry leaves
    // mid_exempt at 0.
    if (test_layer1(course.objects[k], qx, qy, qz, matrix, d0, d2)) accept(k, 1, {});
  }
  return out;
}

}  // namespace gw::assets
