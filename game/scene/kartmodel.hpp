// game/scene/kartmodel.hpp: a kart rig's description from its two models (where each part sits,
// and which rider vertex each corner of the neck polygons follows) and the built rig: the parts
// as page meshes and semi-transparent primitives, and the neck polygons kept for posing; what the
// rigs are made from and the components of a rig's entities.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>
#include <optional>
#include <set>
#include <utility>
#include <span>
#include <tuple>
#include <vector>

#include "assets/mdl.hpp"
#include "disc/lib.hpp"
#include "scene/psxmesh.hpp"
#include "sim/kart.hpp"

namespace gw::game {

/// The rider part whose pose moves one neck corner, and the vertex (in that part's own frame)
/// the corner is tied to. A `part` at or past the rider's part count names no part.
struct NeckBinding {
  std::uint64_t part = 0;
  std::int32_t x = 0, y = 0, z = 0;
  bool operator==(const NeckBinding&) const = default;
};

/// Part numbers count only the parts with a polygon list, from 0 in each model.
struct RigDesc {
  std::vector<PsxPos> vehicle_origins;  ///< empty without a vehicle
  std::vector<PsxPos> rider_origins;
  std::vector<std::uint64_t> neck_parts;  ///< rider parts with a non-zero neck-link word
  /// Per neck part: per polygon in order, per corner (triangle 0, 1, 2; quad 0, 1, 3, 2).
  std::vector<std::vector<std::vector<NeckBinding>>> neck_bindings;
  bool operator==(const RigDesc&) const = default;
};

/// A built pair of models, shared by every kart with the same character and vehicle.
struct KartRig {
  RigDesc desc;
  std::vector<ModelPart> parts;                  ///< the vehicle's parts, then the character's
  std::vector<std::vector<PsxPoly>> neck_lists;  ///< in `neck_parts` order
};

/// Byte offset in a part header of the neck-link word: two segment numbers, low byte and high
/// byte; 0 = no neck.
inline constexpr std::size_t MDL_NECK_LINK_OFFSET = 70;

/// The part's neck-link word.
std::uint16_t kartmodel_neck_link(const assets::MdlPart& part);

/// The offsets of a model's parts that carry a polygon list, in model order.
std::vector<PsxPos> kartmodel_origins(const assets::MdlFile& model);

/// The rig description of a character with an optional vehicle.
RigDesc kartmodel_rig_desc(const assets::MdlFile* vehicle, const assets::MdlFile& character);

/// Builds a rig: the vehicle's parts (kind 0) then the character's (kind 1) as page meshes and
/// semi-transparent primitives (view 0, layer 0), each part with the material entry of its tag;
/// the character's neck parts are kept as polygon lists instead.
KartRig kartmodel_build_rig(const assets::MdlFile* vehicle, const assets::MdlFile& character,
                            std::span<const MaterialEntry, 32> materials, VramTextures& textures,
                            PageAssets assets, const Settings& settings);

// ---- posing ------------------------------------------------------------------------------------

/// One part of one kart at one tick, in the game's fixed point: the rotation (row order, 4096 =
/// 1.0) and the position in model units (world units >> 5).
struct PartPose {
  std::uint64_t kind = 0;  ///< 0 vehicle, 1 rider
  std::uint64_t index = 0;
  std::array<std::int32_t, 9> matrix{};
  PsxPos translation{};
  bool visible = true;
  bool operator==(const PartPose&) const = default;
};

/// Every vehicle part in order, then every rider part, posed from one kart record.
std::vector<PartPose> kartmodel_part_poses(const RigDesc& desc, const sim::KartRecord& record);

/// A pose as the renderer places it: y and z turned over, the scale taken out of the columns
/// (exactly 1 when all three are within 0.002 of it) and the rest as a unit quaternion.
struct PoseTransform {
  glm::vec3 translation{0.0f};
  glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};
  glm::vec3 scale{1.0f};
};
PoseTransform kartmodel_pose_transform(const PartPose& pose);

/// A model-unit position in the renderer's units: (v << 5) / 4096 with y and z negated.
glm::vec3 kartmodel_render_position(const PsxPos& v);

/// The unit quaternion of a game rotation (row order, 4096 = 1.0) after y and z are turned over;
/// the columns are divided by their lengths first when `normalise_columns` (a column of length
/// 0.0001 or less is left as it is).
glm::quat kartmodel_rotation(const std::array<std::int32_t, 9>& matrix, bool normalise_columns);

/// Spherical interpolation along the shorter arc; nearly equal rotations blend linearly and are
/// normalised.
glm::quat kartmodel_slerp(glm::quat from, glm::quat to, float f);

/// Per neck, per polygon, the corner positions in model units: each corner follows its bound
/// rider part (`rider` is the rider poses in part order). A corner bound to no part has none.
using NeckPositions = std::vector<std::vector<std::vector<std::optional<PsxPos>>>>;
NeckPositions kartmodel_neck_positions(const RigDesc& desc, std::span<const PartPose> rider);

// ---- model source ------------------------------------------------------------------------------

/// What the kart rigs are made from, inserted by each course load: a disc image of its own, the
/// executable's bytes, the course's model material table, and the rigs built so far by
/// (character, vehicle).
struct KartModelSource {
  disc::DiscImage disc;
  std::vector<std::uint8_t> exe;
  std::array<MaterialEntry, 32> materials{};
  std::map<std::pair<std::uint8_t, std::uint8_t>, KartRig> rigs;
  /// The (slot, character, vehicle) whose missing model has been reported: the models are tried
  /// again every frame, the report is made once.
  std::set<std::tuple<std::uint8_t, std::uint8_t, std::uint8_t>> reported_missing;
};

// ---- rig components
// ------------------------------------------------------------------------------

/// The root of a rig: the kart it draws.
struct KartRigRoot {
  std::uint8_t slot = 0;
  std::uint8_t character = 0;
  std::uint8_t vehicle = 0;
  bool operator==(const KartRigRoot&) const = default;
};

/// The root of a mirror rig (the kart's reflection on a mirror course).
struct KartMirror {};

/// A part node: model kind (0 vehicle, 1 character), part number, slot.
struct RigPart {
  std::uint64_t kind = 0;
  std::uint64_t part = 0;
  std::uint8_t slot = 0;
};

/// A tinted mesh: its kart-tint material, model kind, slot.
struct RigTint {
  MaterialHandle material;
  std::uint64_t kind = 0;
  std::uint8_t slot = 0;
};

/// A part's semi-transparent primitives as built (untinted), model kind, the colour factors last
/// applied (1.0 at spawn), slot.
struct RigSemi {
  FxPrimList prims;
  std::uint64_t kind = 0;
  std::array<float, 3> factors{1.0f, 1.0f, 1.0f};
  std::uint8_t slot = 0;
};

/// One neck polygon's mesh: its handle, neck number (position in `neck_parts`), polygon number,
/// slot.
struct RigNeck {
  MeshHandle mesh;
  std::uint64_t neck = 0;
  std::uint64_t poly = 0;
  std::uint8_t slot = 0;
};

/// The player's kart entity of the course scene.
struct PlayerKart {};
/// The ghost racer: hidden until the ghost pose shows it.
struct GhostKart {};

}  // namespace gw::game
