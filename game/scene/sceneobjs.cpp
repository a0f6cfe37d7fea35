// game/scene/sceneobjs.cpp: building the scenery object entities of a course.
#include "scene/sceneobjs.hpp"

#include <cstdlib>
#include <memory>

#include "base/text.hpp"
#include "engine/app/transform.hpp"
#include "engine/app/visibility.hpp"
#include "scene/envmap.hpp"
#include "scene/parts.hpp"

namespace gw::game {

namespace {

// Turns a course's object list into scene entities. For each object the spawner first asks whether
// a special slot makes it a mover, which decides if its polygons are built in model space or
// already placed in the course. The polygons then feed both the grouped meshes and the
// semi-transparent primitives, which become children of one parent entity. An object left without
// polygons is offered to the parts builder instead. Whether the object is near or far, together
// with its kind flags, steers the choice of materials and depth push.
constexpr std::uint8_t FAR_GROUP = 64;
constexpr float FAR_GROUP_PUSH = 0.02f;
constexpr std::uint8_t TITLE_COURSE = 30;
constexpr float SHORT_CUT = 93.75f;
// In raw limit units, 32 to one view unit: kinds below 64 are cut 384 / 32 = 12 view units sooner.
constexpr std::int32_t LIMIT_LOWERING = 384;
constexpr std::uint16_t PATH_KIND = 12;

}  // namespace

std::vector<PsxPoly> scene_dat_model_polys(const assets::CourseDat& dat,
                                           const assets::DatObject& object,
                                           std::span<const std::int16_t> sine,
                                           std::span<const DatTexEntry, 32> table) {
  // Without a mesh no placement is computed; the empty result sends the object to the parts branch
  // of the spawner.
  if (assets::dat_object_mesh(dat, object) == nullptr) return {};
  const assets::ObjectPlacement placement = assets::dat_object_placement(dat, object, sine);
  return dat_object_polys(dat, object, table, &placement);
}

std::vector<PsxPoly> scene_textured_only(std::span<const PsxPoly> polys) {
  std::vector<PsxPoly> out;
  for (const PsxPoly& p : polys)
    if (p.texture) out.push_back(p);
  return out;
}

ScenePathRange scene_path_range(const assets::CourseDat& dat) {
  for (const assets::DatChunk& chunk : dat.chunks) {
    if (chunk.kind != PATH_KIND) continue;
    const auto c = static_cast<std::uint32_t>(static_cast<std::int32_t>(chunk.n));
    // One unsigned compare tests 11 to 16: a count of 10 wraps to 65535 and fails, while 16 gives
    // 5 and passes with slots 32 to 47. The first kind-12 chunk decides alone, so a count outside
    // the range ends the search with an empty result.
    if (static_cast<std::uint16_t>(c - 11u) < 6) return {32, 32 + c};
    return {};
  }
  return {};
}

SceneObjectSource scene_object_source(const assets::CourseDat& dat, std::uint64_t index,
                                      std::span<const sim::Point3> path) {
  std::optional<std::size_t> slot;
  // The lowest slot wins when an object is listed more than once; an unlisted object gets no
  // mover.
  for (std::size_t i = 0; i < dat.special_slots.size(); ++i) {
    if (dat.special_slots[i] == index) {
      slot = i;
      break;
    }
  }
  if (!slot) return {};
  const std::size_t s = *slot;
  const assets::DatObject& object = dat.objects.at(index);
  Mover m;
  m.layer = 3 * std::int32_t{object.layer} + 1;
  m.slot = static_cast<std::int16_t>(s);
  if (scene_path_range(dat).contains(s)) {
    // Slots 32 to 41 take points 0 to 9; from 42 on, slot s takes point s - 31, so 42 takes point
    // 11 and point 10 is passed over. A path too short for the slot gives no mover. Angles and
    // scale keep the Mover defaults.
    const std::size_t p = s - 31 - (s < 42 ? 1 : 0);
    if (p >= path.size()) return {};
    m.pos = path[p];
    return {m};
  }
  const assets::DatDescriptor& d = assets::dat_object_descriptor(dat, object);
  m.pos = {d.x, d.y, d.z};
  m.angles = {d.angle_x, d.angle_y, d.angle_z};
  if (d.scaled) {
    m.scale = {static_cast<std::int16_t>(d.scale_x), static_cast<std::int16_t>(d.scale_y),
               static_cast<std::int16_t>(d.scale_z)};
  }
  return {m};
}

float scene_push(std::uint8_t depth, std::uint8_t depth_base) {
  // Each step of the low four bits adds 16 * 128 / 4096 = 0.5. Depth byte 0x23 on base 8 gives (3
  // * 16 + 8) / 32 = 1.75; the high four bits are dropped.
  return static_cast<float>((depth & 0x0Fu) * 16u + depth_base) * 128.0f / 4096.0f;
}

std::array<float, 2> scene_far_cuts(std::uint8_t kind, const SceneLimits& limits, bool faithful,
                                    std::uint8_t course_id) {
  if (!faithful || course_id == TITLE_COURSE) return {0.0f, 0.0f};
  // The top bit is tested on the raw kind before the group, so such an object gets the short cut
  // in both views whatever the limits say.
  if ((kind & 0x80u) != 0) return {SHORT_CUT, SHORT_CUT};
  const auto cut = [](std::int32_t limit) { return static_cast<float>(limit) / 32.0f; };
  // With a one-view limit of 3200, a kind below 64 is cut at (3200 - 384) / 32 = 88 and the others
  // at 100.
  if (scene_kind_flags(kind) < FAR_GROUP)
    return {cut(limits.one_view - LIMIT_LOWERING), cut(limits.split - LIMIT_LOWERING)};
  return {cut(limits.one_view), cut(limits.split)};
}

std::uint8_t scene_depth_byte(const assets::CourseDat& dat, const assets::DatObject& object) {
  return assets::dat_object_descriptor(dat, object).bytes[1];
}

std::vector<FxPrim> scene_semi_prims(std::span<const PsxPoly> polys, bool near,
                                     std::uint8_t kind_flags, std::optional<float> push) {
  std::vector<FxPrim> out;
  for (const PsxPoly& poly : polys) {
    if (!poly.semi || poly.positions.size() < 3) continue;
    const bool textured = poly.texture.has_value();
    // For textured corners 128 maps to 1.0, so 255 brightens the texel to about 1.99; flat colours
    // reach 1.0 at 255.
    const float scale = textured ? 128.0f : 255.0f;
    FxPrim p;
    const std::size_t n = std::min<std::size_t>(poly.positions.size(), 4);
    glm::vec3 centre(0.0f);
    for (std::size_t k = 0; k < n; ++k) {
      FxCorner& c = p.corners[k];
      const PsxUv uv = k < poly.uvs.size() ? poly.uvs[k] : PsxUv{0, 0};
      c.u = static_cast<float>(uv[0]) + 0.5f;
      c.v = static_cast<float>(uv[1]) + 0.5f;
      const auto pos = psx_position(poly.positions[k]);
      c.x = pos[0];
      c.y = pos[1];
      c.z = pos[2];
      const PsxRgb rgb = k < poly.colours.size() ? poly.colours[k] : PSX_NEUTRAL;
      c.r = static_cast<float>(rgb[0]) / scale;
      c.g = static_cast<float>(rgb[1]) / scale;
      c.b = static_cast<float>(rgb[2]) / scale;
      centre += glm::vec3(c.x, c.y, c.z);
    }
    p.centre = centre / static_cast<float>(n);
    p.ground_eps = -1.0f;
    p.ground_radius = 0.0f;
    // Carries the object's push with the opposite sign: a push of 1.75 gives 0.01 - 1.75 = -1.74.
    // Without a push the small pull remains.
    p.depth_pull = push ? 0.01f - *push : 0.01f;
    p.texture = textured ? 1 : 0;
    if (textured) {
      // Bits 5 and 6 are the blend mode, which travels in abr instead, so they are cleared from
      // the page word.
      p.tpage = poly.texture->tpage & 0xFF9Fu;
      p.clut = poly.texture->clut;
    }
    p.semi = 1;
    p.abr = poly.abr & 3u;
    p.depth_test = 1;
    p.smooth = 1;
    p.triangle = poly.positions.size() == 3 ? 1 : 0;
    p.exclusive = 0;
    p.cull = poly.cull ? 1 : 0;
    p.view = near ? FX_VIEW_CHASE : FX_VIEW_FAR;
    p.layer = near && kind_flags >= FAR_GROUP ? -1 : 0;
    out.push_back(p);
  }
  return out;
}

bool scene_no_ot_push() {
  const char* v = std::getenv("GWR_NO_OT_PUSH");
  // An unset variable and text that is not valid UTF-8 both leave the push on.
  return v != nullptr && base::utf8_valid(v);
}

void scene_objects_spawn(engine::Commands& commands, const SceneObjectsInput& in,
                         SceneMaterialSet& materials, VramTextures& textures, PageAssets assets,
                         const Settings& settings) {
  const assets::CourseDat& dat = in.dat;
  const bool faithful = settings_faithful_draw_distance(settings);
  for (std::uint64_t index = 0; index < dat.objects.size(); ++index) {
    const assets::DatObject& object = dat.objects[index];
    const bool near = index < dat.layer0_count;
    const std::uint8_t flags = scene_kind_flags(object.flags);
    const float base_push = scene_push(scene_depth_byte(dat, object), in.depth_base);

    const SceneObjectSource source = scene_object_source(dat, index, in.path);
    // Mover polygons stay in model space because the entity's transform places them; the others
    // already hold course coordinates under an identity transform.
    std::vector<PsxPoly> polys = source.mover
                                     ? movers_setup(dat, object, in.sine, in.table)
                                     : scene_dat_model_polys(dat, object, in.sine, in.table);
    if (in.textured_only) polys = scene_textured_only(polys);

    if (polys.empty()) {
      // Parts get a plain 0 where meshes would get no push, and the far group's extra push is not
      // added. An object that yields no parts either spawns nothing.
      const float push = near && !in.no_ot_push ? base_push : 0.0f;
      auto parts = parts_setup(dat, object, in.sine, in.table, push);
      if (parts) {
        commands.spawn(engine::Transform{}, engine::Visibility::Inherited, TrackObject{index},
                       EyeMask{3}, std::move(*parts));
      }
      continue;
    }

    // Far is tested first, so a far object uses the far set even when its flags are 64 or more.
    PageMaterials& page = !near                ? materials.far
                          : flags >= FAR_GROUP ? materials.near_far
                                               : materials.near;
    const std::vector<PageMesh> meshes =
        psxmesh_scene_page_meshes(polys, textures, assets, page, settings);
    // Empty means the shared page material is used as it is; a push of 0 still counts as a push
    // and makes an extended material.
    std::optional<float> push;
    if (near && !in.no_ot_push) push = base_push + (flags >= FAR_GROUP ? FAR_GROUP_PUSH : 0.0f);
    const auto cuts = scene_far_cuts(object.flags, in.limits, faithful, in.course_id);
    std::vector<FxPrim> semi = scene_semi_prims(polys, near, flags, push);

    engine::EntityCommands entity = commands.spawn(
        engine::Transform{}, engine::Visibility::Inherited, TrackObject{index}, EyeMask{3});
    if (auto env = envmap_build(dat, object, in.sine, in.table, source.mover.has_value()))
      entity.insert(std::move(*env));
    if (source.mover) {
      // The mover's transform, when there is one, replaces the identity set at spawn; the Mover
      // itself is inserted in either case.
      if (auto t = mover_transform(*source.mover, nullptr)) entity.insert(*t);
      entity.insert(*source.mover);
    }
    entity.with_children([&](engine::ChildSpawner& children) {
      for (const PageMesh& m : meshes) {
        // The far cuts reach a mesh only through the pushed material, so far objects, and near
        // ones with the push turned off, get no cut here.
        MaterialHandle material =
            push ? matcache_otpush_material(materials.otpush, assets.materials, m.material, *push,
                                            cuts[0], cuts[1])
                 : m.material;
        engine::EntityCommands child = children.spawn(
            engine::Transform{}, engine::Visibility::Inherited, m.mesh, std::move(material));
        if (!near) child.insert(engine::RenderLayers::layer(1));
      }
      if (!semi.empty()) {
        children.spawn(engine::Transform{}, engine::Visibility::Inherited,
                       FxSemi{std::make_shared<const std::vector<FxPrim>>(std::move(semi))});
      }
    });
  }
}

}  // namespace gw::game
