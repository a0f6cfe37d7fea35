// game/shell/objvis.cpp: the course objects' visibility and eye masks, and far camera 1.
#include "shell/objvis.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <memory>
#include <variant>

#include "assets/dat_vis.hpp"
#include "base/text.hpp"
#include "engine/app/visibility.hpp"
#include "engine/ecs/query.hpp"
#include "engine/render/frame.hpp"
#include "fx/psxfx.hpp"
#include "scene/parts.hpp"
#include "scene/scene.hpp"
#include "scene/sceneobjs.hpp"
#include "services/boot.hpp"
#include "services/courses.hpp"
#include "services/settings.hpp"
#include "shell/startup.hpp"
#include "shell/view.hpp"

namespace gw::game {
namespace {

using engine::Entity;

// What lasts between the system's runs, for one start or relaunch.
struct ObjVisLocals {
  // Stays false until a chase camera has been found, so the attachment is tried again on each run.
  bool far_attached = false;
  bool static_done = false;
  // The start that the two flags belong to; a different number in the context clears them.
  std::uint32_t generation = 0;
};

// The eye is brought to the scale the course data lookups use, 32 times coarser: 6400 becomes 200.
// The matrix keeps its scale and is only narrowed to 16 bits.
VisCamera vis_camera(const CamPose& cam) {
  VisCamera out;
  out.eye = {cam.eye[0] / 32, cam.eye[1] / 32, cam.eye[2] / 32};
  for (std::size_t i = 0; i < 9; ++i) out.matrix[i] = static_cast<std::int16_t>(cam.matrix[i]);
  return out;
}

// Two views share the screen's height: the up row is stretched by half again.
void widen_for_split(VisCamera& cam) {
  // Elements 3 to 5 are the second row. 4096 becomes 6144, and the division drops a half toward
  // zero. The product is formed in 32 bits, but the result fits back into 16 only for magnitudes
  // up to 21845.
  for (std::size_t i = 3; i < 6; ++i)
    cam.matrix[i] = static_cast<std::int16_t>(3 * std::int32_t{cam.matrix[i]} / 2);
}

void show(engine::World& world, Entity e, bool visible, std::uint8_t mask) {
  // Both values are written only when they differ, so entities that stay the same are not touched
  // each tick. Inherited, unlike a forced visible state, still lets a hidden parent hide the
  // object.
  world.set_if_neq(e, visible ? engine::Visibility::Inherited : engine::Visibility::Hidden);
  const EyeMask* now = world.get<EyeMask>(e);
  if (now == nullptr || now->value != mask) world.insert(e, EyeMask{mask});
}

void attach_far_camera(engine::World& world) {
  const auto chase = world.query<const engine::render::Camera>().with<ChaseCamera>().single();
  if (!chase) return;
  engine::Commands commands = world.commands();
  far_camera_spawn(commands, *chase, *world.get<engine::render::Camera>(*chase));
  // Set only after the spawn has been requested: the early return above leaves it false for
  // another try, and a successful run does not request a second far camera for the same start.
  world.local<ObjVisLocals>().far_attached = true;
}

void static_selection(engine::World& world) {
  const SceneObjects* objects = world.get_resource<SceneObjects>();
  if (objects == nullptr) return;
  const std::size_t count = objects->dat.objects.size();
  for (const Entity e : world.query<const TrackObject>().entities()) {
    const std::uint64_t index = world.get<TrackObject>(e)->index;
    // The range test must stay first: it keeps an index outside the course's objects from reaching
    // scene_object_shown, and such an entity is hidden. Mask 3 covers both views.
    show(world, e, index < count && scene_object_shown(*objects, index), 3);
  }
  // Not reached while SceneObjects is absent, so the selection waits for the scene and then runs
  // once per start.
  world.local<ObjVisLocals>().static_done = true;
}

// The keys the course grid's shown quads place through the slot table.
void add_grid_keys(const RaceRes& race, const assets::CourseDat& dat, ObjectSet& set1,
                   std::optional<ObjectSet>& set2) {
  const auto* live = std::get_if<std::unique_ptr<LiveRace>>(&race.source);
  if (live == nullptr || *live == nullptr) return;
  for (const sim::GridQuad& quad : (*live)->session.grid_quads) {
    // Level 0 places nothing, and an id past the slot table or an empty slot has no key. Keys that
    // remain go into both views' sets, whatever the visibility lookup chose.
    if (quad.level == 0 || quad.id >= dat.special_slots.size()) continue;
    const std::optional<std::uint64_t>& key = dat.special_slots[quad.id];
    if (!key) continue;
    set1.add(*key);
    if (set2) set2->add(*key);
  }
}

void per_tick_selection(engine::World& world, const ObjVisContext& context) {
  const RaceRes* race = world.get_resource<RaceRes>();
  // Without a camera or a change of RaceRes the objects keep the visibility of the last selection,
  // so display frames between ticks cost no new search.
  if (race == nullptr || race->pose.cam_present != 1 || !world.resource_changed<RaceRes>()) return;
  SceneObjects* objects = world.get_resource_mut<SceneObjects>();
  if (objects == nullptr) return;

  VisCamera cam1 = vis_camera(race->pose.cam);
  std::optional<VisCamera> cam2;
  if (race->pose.cam2_present == 1 && !context.title_or_ending) {
    cam2 = vis_camera(race->pose.cam2);
    // Player 1's camera is stretched only once a second view is certain, and before either set is
    // built, so both sets use the split shape.
    widen_for_split(cam1);
    widen_for_split(*cam2);
  }
  const bool split = cam2.has_value();
  ObjectSet set1 = view_visible_objects(context.title_or_ending, split, *objects, cam1, 0);
  std::optional<ObjectSet> set2;
  if (cam2) set2 = view_visible_objects(context.title_or_ending, split, *objects, *cam2, 1);
  // Comes after both lookups and before the debug line and the loop, so the grid's keys count as
  // drawn and are shown.
  add_grid_keys(*race, objects->dat, set1, set2);

  const std::vector<Entity> entities = world.query<const TrackObject>().entities();
  if (context.debug_vis && race->app_tick % 100 == 0) {
    // The lookup for view 0 has just stored its zone here, so the line reports this tick's zone.
    // The node is not kept by that lookup and is searched again.
    const std::uint64_t zone = objects->zone_cursors[0];
    const auto node = assets::dat_vis_path_nearest(objects->dat, zone, cam1.eye);
    fmt::print("{}\n", objvis_debug_line(race->app_tick, cam1.eye, zone, node, set1.size(),
                                         entities.size()));
    std::fflush(stdout);
  }

  for (const Entity e : entities) {
    const std::uint64_t k = world.get<TrackObject>(e)->index;
    const bool in1 = set1.contains(k);
    if (!set2) {
      show(world, e, in1, 3);
      continue;
    }
    const bool in2 = set2->contains(k);
    // Bit 1 stands for the first view and bit 2 for the second: seen only by the first gives 1,
    // only by the second 2, by both 3. An object in neither set also gets 3, but is hidden.
    show(world, e, in1 || in2, in1 && !in2 ? 1 : (in2 && !in1 ? 2 : 3));
  }
}

}  // namespace

// The set grows to fit any key and counts distinct keys only: adding 7 twice raises the count by
// one.
void ObjectSet::add(std::uint64_t key) {
  if (key >= has_.size()) has_.resize(key + 1, 0);
  if (has_[key] == 0) ++count_;
  has_[key] = 1;
}

ObjectSet view_visible_objects(bool title_or_ending, bool split, SceneObjects& objects,
                               const VisCamera& camera, std::size_t view) {
  const assets::CourseDat& dat = objects.dat;
  // The view's previous zone goes into the search and the result replaces it, so each view needs
  // its own cursor; sharing one would mix the two cameras' positions.
  const std::uint64_t zone = assets::dat_vis_zone_at(dat, camera.eye, objects.zone_cursors[view]);
  objects.zone_cursors[view] = zone;
  const auto node = assets::dat_vis_path_nearest(dat, zone, camera.eye);
  assets::VisMask mask;
  if (node)
    mask = assets::dat_vis_mask(dat.zones[zone], *node);
  else
    mask.fill(0xFF);
  // Title and ending take precedence over a split, so their fixed limits hold whatever `split`
  // says.
  const std::array<std::int32_t, 3>& limits = title_or_ending ? TITLE_ENDING_LIMITS
                                              : split         ? objects.limits_split
                                                              : objects.limits_one_view;
  ObjectSet out(dat.objects.size());
  for (const assets::VisibleObject& o : assets::dat_visible_objects(
           dat, camera.eye, camera.matrix, mask, limits[0], limits[1], limits[2]))
    out.add(o.object);
  return out;
}

std::string objvis_debug_line(std::uint64_t tick, const assets::DatPoint& eye, std::uint64_t zone,
                              std::optional<std::uint64_t> node, std::size_t drawn,
                              std::size_t entities) {
  const std::optional<std::string> node_text =
      node ? std::optional<std::string>(fmt::format("{}", *node)) : std::nullopt;
  return fmt::format("tick {} eye [{}, {}, {}] zone {} node {} drawn {} of {} entities", tick,
                     eye.x, eye.y, eye.z, zone, base::debug_option(node_text), drawn, entities);
}

void track_objects_visibility_with(engine::World& world, const ObjVisContext& context) {
  ObjVisLocals& locals = world.local<ObjVisLocals>();
  if (locals.generation != context.generation) {
    // The flags are cleared before either is read below, so a relaunch attaches a far camera and
    // makes its static selection anew.
    locals = ObjVisLocals{false, false, context.generation};
  }
  if (!locals.far_attached) attach_far_camera(world);

  const Settings* settings = world.get_resource<Settings>();
  const bool faithful = settings != nullptr && settings_faithful_draw_distance(*settings);
  // A race without the faithful draw distance needs one selection per start; title and ending go
  // on to the per-tick one whatever the setting. A missing Settings resource counts as not
  // faithful.
  if (!context.title_or_ending && !faithful) {
    if (!world.local<ObjVisLocals>().static_done) static_selection(world);
    return;
  }
  per_tick_selection(world, context);
}

void track_objects_visibility(engine::World& world) {
  const std::uint8_t course = courses_current_row().id;
  track_objects_visibility_with(
      world, ObjVisContext{boot_count(), course == COURSE_TITLE || course == COURSE_ENDING,
                           args_contains(args_current(), "--debug-vis")});
}

}  // namespace gw::game
