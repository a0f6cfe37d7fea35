// game/scene/psxmesh.hpp: the game's polygons (MDL parts, waving DAT quads, DAT object faces) as
// self-contained PlayStation polygons with their drawing attributes resolved, and the page-mesh
// builders that turn a list of them into one unlit mesh per texture with a standard material; the
// semi-transparent polygons of a model as effect primitives, and the spawner of a kart rig's
// part, mesh, semi-transparent and neck entities.
#pragma once

#include <algorithm>
#include <array>
#include <compare>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "assets/dat_banner.hpp"
#include "assets/mdl.hpp"
#include "engine/ecs/commands.hpp"
#include "engine/render/assets.hpp"
#include "fx/psxfx.hpp"
#include "fx/vramtex.hpp"
#include "services/settings.hpp"

namespace gw::game {

/// Up to four corner values; a polygon's lists hold three or four (`uvs` and `colours` may hold
/// fewer, and each consumer then uses its own default).
template <class T>
struct PsxCorners {
  std::array<T, 4> items{};
  std::uint8_t count = 0;

  void push_back(const T& v) {
    if (count < 4) items[count++] = v;
  }
  std::size_t size() const { return count; }
  const T& operator[](std::size_t k) const { return items[k]; }
  const T* begin() const { return items.data(); }
  const T* end() const { return items.data() + count; }
  bool operator==(const PsxCorners& o) const {
    return count == o.count && std::equal(begin(), end(), o.begin());
  }
};

using PsxPos = std::array<std::int32_t, 3>;  // game world units, y down
using PsxUv = std::array<std::uint8_t, 2>;   // texel inside the page
using PsxRgb = std::array<std::uint8_t, 3>;  // 128 = unchanged when textured

/// A polygon's texture: the texture page word (bits 0-3 x / 64, bit 4 y / 256, 5-6 blend mode,
/// 7-8 depth) and the palette word (bits 0-5 x / 16, 6-14 line).
struct PsxTexture {
  std::uint16_t tpage = 0;
  std::uint16_t clut = 0;
  auto operator<=>(const PsxTexture&) const = default;
};

/// One PlayStation triangle or quad prepared for mesh building. A four-corner source is stored
/// in the corner order 0, 1, 3, 2, and a stored quad is drawn as the triangles (0, 1, 2) and
/// (1, 3, 2).
struct PsxPoly {
  PsxCorners<PsxPos> positions;
  PsxCorners<PsxUv> uvs;
  PsxCorners<PsxRgb> colours;
  std::optional<PsxTexture> texture;  ///< none: untextured
  bool semi = false;                  ///< semi-transparent: drawn by the effects pass
  bool cull = false;                  ///< one-sided as an effect primitive
  std::uint8_t abr = 0;               ///< semi-transparency mode 0-3
  bool operator==(const PsxPoly&) const = default;
};

/// Source corner of each stored corner of a quad.
inline constexpr std::array<std::uint8_t, 4> PSX_QUAD_ORDER = {0, 1, 3, 2};
inline constexpr PsxRgb PSX_NEUTRAL = {128, 128, 128};

/// One entry of a model's 32-entry material table: bit 0 of `flags` = textured.
struct MaterialEntry {
  std::uint16_t flags = 0;
  std::uint16_t page_base = 0;
  std::uint16_t clut_base = 0;
};

/// One entry of a course's 32-entry DAT texture table: bit 0 of `present`; a non-zero
/// `fixed_clut` uses the palette base unchanged.
struct DatTexEntry {
  std::uint16_t present = 0;
  std::uint16_t page_base = 0;
  std::uint16_t clut_base = 0;
  std::uint16_t fixed_clut = 0;
};

/// One face of a DAT object model as the scene loader reads it, in source corner order: the
/// primitive's flags word (bit 0 triangle, bit 1 two-sided, bits 3-4 and 5-6 drawing mode, bit 4
/// untextured, bits 8-12 texture entry), the corners already placed in the course, their texel
/// coordinates and their vertices' 15-bit colour words (red in bits 10-14).
struct DatFace {
  std::uint16_t flags = 0;
  std::array<PsxPos, 4> positions{};
  std::array<PsxUv, 4> uvs{};
  std::array<std::uint16_t, 4> colours{};
};

/// One MDL polygon with material entry `entry`, the part's tag byte and a position offset.
PsxPoly mdl_poly_to_psx(const assets::MdlPoly& poly, const MaterialEntry& entry, std::uint8_t tag,
                        const PsxPos& offset);
/// The polygons of one part, no offset.
std::vector<PsxPoly> mdl_part_psx_polys(std::span<const assets::MdlPoly> polys,
                                        const MaterialEntry& entry, std::uint8_t tag);
/// The part's position: the signed 32-bit x, y and z of header bytes 4 to 15.
PsxPos mdl_part_position(const assets::MdlPart& part);
/// Every polygon-list part of a model, in file order, offset by its part's position; the entry
/// of each part is the table's entry (tag AND 0x1F).
std::vector<PsxPoly> mdl_parts_to_polys(std::span<const assets::MdlPart> parts,
                                        std::span<const MaterialEntry, 32> table);
/// The quads of a waving DAT part with the caller's texture page and palette.
std::vector<PsxPoly> dat_quads_to_polys(std::span<const assets::BannerQuad> quads,
                                        std::uint16_t tpage, std::uint16_t clut);
/// One face of a DAT object model.
PsxPoly dat_face_to_psx(const DatFace& face, std::span<const DatTexEntry, 32> table);

// ---- page meshes -----------------------------------------------------------------------------

using MeshStore = engine::Assets<engine::render::Mesh>;
using MaterialStore = engine::Assets<engine::render::Material>;
using MeshHandle = engine::render::MeshHandle;
using MaterialHandle = engine::render::MaterialHandle;

/// The group of a polygon: its texture or none. Absent sorts first, then by page, then palette,
/// both unsigned.
using PageKey = std::optional<PsxTexture>;

/// Materials shared between builder calls, one per key, all with one depth bias.
struct PageMaterials {
  std::map<PageKey, MaterialHandle> materials;
  float depth_bias = 0;
};

/// One built group: its mesh and its standard material.
struct PageMesh {
  MeshHandle mesh;
  MaterialHandle material;
};

/// The stores the builders add to.
struct PageAssets {
  ImageStore& images;
  MeshStore& meshes;
  MaterialStore& materials;
};

/// A group's mesh before it enters the store.
struct PageGroupMesh {
  PageKey key;
  engine::render::Mesh mesh;
};

/// The renderer position of a game point: (x << 5) / 4096 with y and z negated, so one unit is
/// 128 game units and y points up.
std::array<float, 3> psx_position(const PsxPos& p);
/// The vertex colour channel of a PlayStation colour byte: textured, sRGB-decoded c / 256
/// against 0.5 (128 gives 1.0); untextured, sRGB-decoded c / 255.
float psx_colour_channel(std::uint8_t c, bool textured);

/// The opaque polygons grouped by key (list order within a group), one mesh per group in key
/// order; semi-transparent polygons are left out.
std::vector<PageGroupMesh> psxmesh_group_meshes(std::span<const PsxPoly> polys);

/// The standard material of a key: white, unlit, double-sided, fog on, the depth bias; a textured
/// key samples its VRAM page and is cut out (alpha to coverage when smooth, else a 0.5 mask).
engine::render::Material psxmesh_page_material(const PageKey& key, bool smooth, float depth_bias,
                                               VramTextures& textures, ImageStore& images);

/// The page meshes of a scenery object; materials come from, and new ones go into, `materials`.
std::vector<PageMesh> psxmesh_scene_page_meshes(std::span<const PsxPoly> polys,
                                                VramTextures& textures, PageAssets assets,
                                                PageMaterials& materials, const Settings& settings);
/// The page meshes of a model part, with materials of their own (depth bias 0).
std::vector<PageMesh> psxmesh_page_meshes(std::span<const PsxPoly> polys, VramTextures& textures,
                                          PageAssets assets, const Settings& settings);

// ---- model meshes and semi-transparent primitives ---------------------------------------------

/// A shared, never-changed list of effect primitives (what `FxSemi` holds).
using FxPrimList = std::shared_ptr<const std::vector<FxPrim>>;

/// One drawable part of a rig: its opaque page meshes, which of the rig's models it belongs to
/// (0 vehicle, 1 character), its number within that model, and its semi-transparent primitives
/// (null: none).
struct ModelPart {
  std::vector<PageMesh> page_meshes;
  std::uint64_t model = 0;
  std::uint64_t part = 0;
  FxPrimList semi;
};

/// The semi-transparent polygons with at least three corners as effect primitives in the
/// polygons' own coordinates, in list order; null when there is none (never an empty list).
FxPrimList psxmesh_semi_prims(std::span<const PsxPoly> polys, std::uint8_t view, std::int8_t layer);

/// Queues a rig's entities under `root` (their ids are reserved at once): per part a part entity
/// with its tinted page-mesh children and at most one `FxSemi` child; then one tinted mesh entity
/// per opaque polygon of each neck list, directly under the root. `rig` goes into every rig
/// component.
void psxmesh_spawn_model(engine::Commands& commands, engine::Entity root,
                         std::span<const ModelPart> parts, std::uint8_t rig,
                         std::span<const std::vector<PsxPoly>> necks, VramTextures& textures,
                         PageAssets assets, const Settings& settings);

}  // namespace gw::game
