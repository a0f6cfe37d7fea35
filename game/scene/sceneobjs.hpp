// game/scene/sceneobjs.hpp: the course's scenery objects as entities: their polygons placed in
// the course (or in model space for movers), one mesh child per texture group with the scenery
// material's depth push and far cuts, the semi-transparent polygons as effect primitives, and the
// moving, shining and waving objects' components.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "assets/dat.hpp"
#include "engine/ecs/commands.hpp"
#include "fx/psxfx.hpp"
#include "scene/movers.hpp"
#include "scene/psxmesh.hpp"
#include "scene/scene.hpp"
#include "scene/scenepush.hpp"
#include "services/settings.hpp"
#include "sim/tables.hpp"

namespace gw::game {

/// The course object index of a course object entity (near objects first, then far ones).
struct TrackObject {
  std::uint64_t index = 0;
  bool operator==(const TrackObject&) const = default;
};

/// The object's polygons in course coordinates (none without a mesh model).
std::vector<PsxPoly> scene_dat_model_polys(const assets::CourseDat& dat,
                                           const assets::DatObject& object,
                                           std::span<const std::int16_t> sine,
                                           std::span<const DatTexEntry, 32> table);

/// The polygons that have a texture, in their order.
std::vector<PsxPoly> scene_textured_only(std::span<const PsxPoly> polys);

/// The slots of the DAT's special-slot list that follow the course's path: [32, 32 + c) with c the
/// count of the first kind-12 special object when it is 11 to 16; empty otherwise.
struct ScenePathRange {
  std::size_t first = 32;
  std::size_t end = 32;
  bool contains(std::size_t s) const { return s >= first && s < end; }
};
ScenePathRange scene_path_range(const assets::CourseDat& dat);

/// Where an object's polygons come from: placed in the course, or in model space with the mover
/// record that places them.
struct SceneObjectSource {
  std::optional<Mover> mover;
};
/// The source of object `index` from the special-slot list and the course's path points (the
/// first kind-12 point list; empty when the course has none).
SceneObjectSource scene_object_source(const assets::CourseDat& dat, std::uint64_t index,
                                      std::span<const sim::Point3> path);

/// The depth push of an object's descriptor depth byte (low four bits) on a course's depth base.
float scene_push(std::uint8_t depth, std::uint8_t depth_base);

/// The far cuts (one view, split screen) of an object in view units; 0 = no cut.
std::array<float, 2> scene_far_cuts(std::uint8_t kind, const SceneLimits& limits, bool faithful,
                                    std::uint8_t course_id);

/// The descriptor's depth byte.
std::uint8_t scene_depth_byte(const assets::CourseDat& dat, const assets::DatObject& object);

/// The semi-transparent polygons (three corners or more) of an object as effect primitives in the
/// object's coordinates.
std::vector<FxPrim> scene_semi_prims(std::span<const PsxPoly> polys, bool near,
                                     std::uint8_t kind_flags, std::optional<float> push);

/// The environment switch that turns the depth push off: set to any valid text, also empty.
bool scene_no_ot_push();

/// The materials the scenery objects of one load share: near objects, near objects of the far
/// group (depth bias -2000), far objects, and the pushed materials made from them.
struct SceneMaterialSet {
  PageMaterials near;
  PageMaterials near_far{{}, -2000.0f};
  PageMaterials far;
  OtPushCache otpush;
};

/// What the scenery objects are built from.
struct SceneObjectsInput {
  const assets::CourseDat& dat;
  std::span<const std::int16_t> sine;
  std::span<const DatTexEntry, 32> table;
  std::span<const sim::Point3> path;  ///< the first kind-12 point list, empty without one
  SceneLimits limits;
  std::uint8_t depth_base = 0;
  std::uint8_t course_id = 0;
  bool textured_only = false;
  bool no_ot_push = false;
};

/// Spawns the entities of every scenery object, in object order.
void scene_objects_spawn(engine::Commands& commands, const SceneObjectsInput& in,
                         SceneMaterialSet& materials, VramTextures& textures, PageAssets assets,
                         const Settings& settings);

}  // namespace gw::game
