// game/shell/view.cpp: the race view's cameras, their following of the simulation, the sky, the
// player kart's pose, the viewports and the border bars.
#include "shell/view.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <variant>
#include <vector>

#include "engine/app/runner.hpp"
#include "engine/app/time.hpp"
#include "engine/app/transform.hpp"
#include "engine/app/visibility.hpp"
#include "engine/ecs/asset.hpp"
#include "engine/ecs/query.hpp"
#include "engine/render/plugin.hpp"
#include "fx/psxfx.hpp"
#include "karts/karts.hpp"
#include "scene/parts.hpp"
#include "scene/scene.hpp"
#include "shell/pacing.hpp"
#include "shell/startup.hpp"

namespace gw::game {
namespace {

using engine::Entity;
using engine::RenderLayers;
using engine::Transform;
namespace render = engine::render;

// Fixed-point scale of the simulation's positions and matrix entries: 4096 stands for 1.0, so 8192
// becomes 2.0. Kart headings use the same number for one full turn.
constexpr float UNIT = 4096.0f;

// Starts from the empty set, so the result holds exactly the listed layers and no default one.
RenderLayers layers_of(std::initializer_list<unsigned> list) {
  RenderLayers out = RenderLayers::none();
  for (const unsigned n : list) out = out.with(n);
  return out;
}

// Sets only the projection and the sample count. Order, clear colour, viewport and the active flag
// stay at their defaults, so each caller sets the ones it needs.
render::Camera perspective_camera(float fov, const Settings& settings) {
  render::Camera cam;
  cam.projection = render::Perspective{fov, VIEW_NEAR};
  cam.msaa_samples = settings_msaa_samples(settings);
  return cam;
}

// Writes translation and rotation only when either differs, so readers see real changes only.
void place(engine::World& world, Entity e, glm::vec3 translation, glm::quat rotation) {
  // The comparison goes through the read-only access; get_mut is reached only when a write is
  // certain. An entity without a Transform is skipped.
  const Transform* now = world.get<Transform>(e);
  if (now == nullptr) return;
  if (now->translation == translation && now->rotation == rotation) return;
  Transform* t = world.get_mut<Transform>(e);
  t->translation = translation;
  t->rotation = rotation;
}

// Places every entity that carries Marker and a Transform; with none, nothing happens.
template <class Marker>
void place_all(engine::World& world, glm::vec3 translation, glm::quat rotation) {
  for (const Entity e : world.query<const Transform>().template with<Marker>().entities())
    place(world, e, translation, rotation);
}

// The blended eye of one view's camera between the older and newer pose.
struct Eye {
  glm::vec3 position;
  glm::quat rotation;
};
// The matrices become quaternions before blending, because mixing matrix entries directly would
// not give a rotation in between. An f of 0 gives the older pose and 1 the newer.
Eye blend_camera(const CamPose& older, const CamPose& newer, float f) {
  return {pose_position_blend(older.eye, newer.eye, f),
          pose_slerp(pose_matrix_to_quat(older.matrix), pose_matrix_to_quat(newer.matrix), f)};
}

// Two absent viewports count as equal; an absent one never equals a present one, even if that one
// covers the whole window.
bool same_viewport(const std::optional<render::Viewport>& a,
                   const std::optional<render::Viewport>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  return a->x == b->x && a->y == b->y && a->width == b->width && a->height == b->height;
}

std::optional<render::Viewport> as_viewport(const Viewport& v) {
  return render::Viewport{v.x, v.y, v.width, v.height};
}

// Both the cameras' viewports and the border bars take their rectangle from here, so the bars fit
// the picture's edges. Without a Settings resource 4:3 is not forced.
Viewport game_rect(const engine::World& world, std::uint32_t w, std::uint32_t h) {
  const Settings* settings = world.get_resource<Settings>();
  const bool force = settings != nullptr && settings_aspect_4_3(*settings);
  return screen_game_viewport(w, h, force);
}

}  // namespace

// ---- fixed-point poses -------------------------------------------------------------------------

glm::vec3 pose_position(const std::array<std::int32_t, 3>& p) {
  // Negating y and z together is a half turn about x, so handedness is kept. {4096, -8192, 0}
  // becomes (1, 2, 0).
  return {static_cast<float>(p[0]) / UNIT, -static_cast<float>(p[1]) / UNIT,
          -static_cast<float>(p[2]) / UNIT};
}

// Each end is converted to float and scaled before mixing, so no integer difference is formed that
// could overflow. With older 0, newer 8192 and f 0.25, x comes out as 0.5. The signs match
// pose_position.
glm::vec3 pose_position_blend(const std::array<std::int32_t, 3>& older,
                              const std::array<std::int32_t, 3>& newer, float f) {
  const auto mix = [f](std::int32_t o, std::int32_t n) {
    return f * static_cast<float>(n) / UNIT + (1.0f - f) * static_cast<float>(o) / UNIT;
  };
  return {mix(older[0], newer[0]), -mix(older[1], newer[1]), -mix(older[2], newer[2])};
}

// Turns a fixed-point rotation matrix into a quaternion in the engine's axes. It must flip the
// same axes as pose_position, or rotations and positions would disagree.
glm::quat pose_matrix_to_quat(const std::array<std::int32_t, 9>& m) {
  const auto w = [&](std::size_t i) { return static_cast<float>(m[i]) / UNIT; };
  // a, b and c are the images of the x, y and z axes. The y and z flip is applied on both sides of
  // the matrix, so only entries that pair x with y or z change sign.
  const glm::vec3 a{w(0), -w(1), -w(2)};
  const glm::vec3 b{-w(3), w(4), w(5)};
  const glm::vec3 c{-w(6), w(7), w(8)};
  float x = 0, y = 0, z = 0, q = 0, t = 0;
  // The diagonal picks the branch in which t, four times the square of one quaternion component,
  // is at least 1 for a rotation matrix. That keeps the square root and the division below away
  // from zero. The identity reaches the last branch with t = 4.
  if (c.z <= 0) {
    if (b.y - a.x <= 0) {
      t = 1 - c.z - b.y + a.x;
      x = t, y = a.y + b.x, z = a.z + c.x, q = b.z - c.y;
    } else {
      t = 1 - c.z + b.y - a.x;
      x = a.y + b.x, y = t, z = b.z + c.y, q = c.x - a.z;
    }
  } else if (b.y + a.x <= 0) {
    t = 1 + c.z - b.y - a.x;
    x = a.z + c.x, y = b.z + c.y, z = t, q = a.y - b.x;
  } else {
    t = 1 + c.z + b.y + a.x;
    x = b.z - c.y, y = c.x - a.z, z = a.y - b.x, q = t;
  }
  // For the chosen component, t * 0.5 / sqrt(t) is its true size; for the identity q = 4 and s =
  // 0.25 give w = 1. Normalizing then removes the rounding error of the fixed-point entries. glm's
  // constructor takes w first.
  const float s = 0.5f / std::sqrt(t);
  return glm::normalize(glm::quat(q * s, x * s, y * s, z * s));
}

// Blends two unit quaternions at constant angular speed; f runs from 0 (older) to 1 (newer).
glm::quat pose_slerp(glm::quat older, glm::quat newer, float f) {
  constexpr float LINEAR_ABOVE = 1.0f - 1.0f / 8388608.0f;  // 1 - 2^-23
  float dot = glm::dot(older, newer);
  // q and -q are the same rotation, so flipping one end makes the blend take the shorter way
  // round.
  if (dot < 0) {
    newer = -newer;
    dot = -dot;
  }
  // For nearly equal rotations sin(theta) approaches 0, and rounding can lift dot above 1, where
  // acos gives NaN. A normalized linear mix avoids both.
  if (dot > LINEAR_ABOVE) return glm::normalize(older * (1.0f - f) + newer * f);
  const float theta = std::acos(dot);
  return (older * std::sin((1.0f - f) * theta) + newer * std::sin(f * theta)) / std::sin(theta);
}

// A matrix of zeros is no rotation, so the heading is used instead, as a turn about the vertical
// axis.
glm::quat kart_matrix_to_quat(const RenderPose& pose) {
  bool all_zero = true;
  for (const std::int32_t v : pose.kart_matrix) all_zero = all_zero && v == 0;
  if (!all_zero) return pose_matrix_to_quat(pose.kart_matrix);
  // A heading of 1024 is a quarter turn and gives a = -pi/2; the quaternion takes half that angle.
  const float a = -static_cast<float>(pose.kart_heading) * 2.0f * glm::pi<float>() / UNIT;
  return glm::quat(std::cos(a / 2), 0, std::sin(a / 2), 0);
}

// ---- cameras -----------------------------------------------------------------------------------

glm::vec4 view_clear_colour(const engine::World& world) {
  const ClearColour* c = world.get_resource<ClearColour>();
  if (c == nullptr) return {0, 0, 0, 1};
  // Decodes an sRGB channel to linear light: 0.5 becomes about 0.214. Alpha is not encoded this
  // way and passes through unchanged.
  const auto linear = [](float v) {
    return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
  };
  return {linear(c->r), linear(c->g), linear(c->b), c->a};
}

// As a child with an identity Transform, this camera shares the second chase camera's eye without
// being moved itself. It starts inactive, and its View2 marker lets view_viewports_apply switch it
// together with its parent.
void far_camera2_spawn(engine::EntityCommands& chase2, const Settings& settings) {
  render::Camera far = perspective_camera(FOV_SPLIT, settings);
  far.order = ORDER_FAR_2;
  far.clear_color = std::nullopt;
  far.active = false;
  chase2.with_children([&](engine::ChildSpawner& c) {
    c.spawn(far, Transform{},
            layers_of({RenderLayerMap::FAR, RenderLayerMap::SKY_2, RenderLayerMap::FAR_EYE_2}),
            FarCamera2{}, View2{});
  });
}

// The far camera takes over the chase camera's projection, viewport and clear colour, so both draw
// the same picture area from the same eye, the far one as a child with an identity Transform.
void far_camera_spawn(engine::Commands& commands, Entity chase, const render::Camera& camera) {
  render::Camera far;
  far.order = ORDER_FAR_1;
  far.projection = camera.projection;
  far.msaa_samples = camera.msaa_samples;
  far.clear_color = camera.clear_color;
  far.viewport = camera.viewport;
  commands.entity(chase).with_children([&](engine::ChildSpawner& c) {
    c.spawn(far, Transform{},
            layers_of({RenderLayerMap::FAR, RenderLayerMap::SKY_1, RenderLayerMap::FAR_EYE_1}),
            FarCamera{});
  });
  // With the far camera in place the chase camera must no longer clear, or it would wipe the far
  // picture. The change is queued with the spawn and does nothing if the chase entity has no
  // camera by then.
  commands.queue([chase](engine::World& w) {
    if (render::Camera* cam = w.get_mut<render::Camera>(chase)) {
      cam->order = ORDER_CHASE_1;
      cam->clear_color = std::nullopt;
    }
  });
}

// Spawns both views' cameras, the bar camera and the bars. Only the second view starts inactive,
// until a split turns it on. Without a Settings resource the default settings are used.
void view_cameras_spawn(engine::World& world) {
  engine::Commands commands = world.commands();
  const Settings settings =
      world.has_resource<Settings>() ? world.resource<Settings>() : settings_default_map();

  render::Camera chase1 = perspective_camera(FOV_ONE_VIEW, settings);
  chase1.order = 0;
  chase1.clear_color = view_clear_colour(world);
  // The starting position only matters until chase_cameras_follow first places the camera.
  commands.spawn(chase1, Transform::from_xyz(0, 3, 8),
                 layers_of({RenderLayerMap::NEAR, RenderLayerMap::NEAR_EYE_1}), ChaseCamera{});

  render::Camera chase2 = perspective_camera(FOV_SPLIT, settings);
  chase2.order = ORDER_CHASE_2;
  chase2.clear_color = std::nullopt;
  chase2.active = false;
  engine::EntityCommands second = commands.spawn(
      chase2, Transform::from_xyz(0, 3, 8),
      layers_of({RenderLayerMap::NEAR, RenderLayerMap::NEAR_EYE_2}), ChaseCamera2{}, View2{});
  far_camera2_spawn(second, settings);

  render::Camera bars;
  bars.order = ORDER_BARS;
  bars.clear_color = std::nullopt;
  bars.msaa_samples = settings_msaa_samples(settings);
  // The 1 by 1 area is a placeholder: border_bars_apply sets it to the window's size, making one
  // unit one pixel with the origin in the middle.
  bars.projection = render::Orthographic{render::FixedArea{1, 1}, {0.5f, 0.5f}, -10, 10};
  commands.spawn(bars, Transform{}, RenderLayers::layer(RenderLayerMap::BARS), BarCamera{});

  // One unit square facing +z and one black material, shared by the four bars.
  render::Mesh square;
  square.positions = {{-0.5f, -0.5f, 0}, {0.5f, -0.5f, 0}, {0.5f, 0.5f, 0}, {-0.5f, 0.5f, 0}};
  square.normals.assign(4, glm::vec3(0, 0, 1));
  square.indices = {0, 1, 2, 0, 2, 3};
  const render::MeshHandle mesh = world.init_resource<MeshStore>().add(std::move(square));
  render::Material black;
  black.base_color = {0, 0, 0, 1};
  black.unlit = true;
  black.fog_enabled = false;
  const render::MaterialHandle material = world.init_resource<MaterialStore>().add(black);
  // One bar for each rectangle of view_bar_rects. They stay hidden until border_bars_apply finds
  // an area for them to cover.
  for (int i = 0; i < 4; ++i)
    commands.spawn(mesh, material, Transform{}, engine::Visibility::Hidden,
                   RenderLayers::layer(RenderLayerMap::BARS), Bar{});
}

void chase_cameras_follow(engine::World& world) {
  const RaceRes* race = world.get_resource<RaceRes>();
  if (race == nullptr) return;
  // The part of a tick that has passed since the last fixed step; it blends pose_prev towards pose
  // so motion stays smooth between ticks.
  const float f = world.resource<engine::FixedTime>().overstep_fraction();
  const RenderPose& pose = race->pose;
  const RenderPose& prev = race->pose_prev;

  if (pose.cam2_present == 1) {
    // If the previous pose had no second camera, the new one serves as both ends. The view then
    // cuts to it instead of sliding in from a pose that holds no camera.
    const CamPose& older = prev.cam2_present == 1 ? prev.cam2 : pose.cam2;
    const Eye eye = blend_camera(older, pose.cam2, f);
    place_all<ChaseCamera2>(world, eye.position, eye.rotation);
  }
  if (pose.cam_present == 1) {
    const CamPose& older = prev.cam_present == 1 ? prev.cam : pose.cam;
    const Eye eye = blend_camera(older, pose.cam, f);
    place_all<ChaseCamera>(world, eye.position, eye.rotation);
    return;
  }
  // No simulation camera in this pose: sit behind the kart.
  const auto kart = world.query<const Transform>().with<PlayerKart>().single();
  if (!kart) return;
  const Transform* k = world.get<Transform>(*kart);
  const glm::vec3 p = k->translation;
  // The eye goes 6 units along the kart's local -z and 2.5 up, looking at a point 0.8 above the
  // kart. An unturned kart at the origin gives an eye at (0, 2.5, -6). The kart's Transform is
  // used as player_kart_pose last left it.
  const glm::vec3 d = k->rotation * glm::vec3(0, 0, -1);
  const glm::vec3 eye = p + 6.0f * d + glm::vec3(0, 2.5f, 0);
  place_all<ChaseCamera>(world, eye, looking_at(eye, p + glm::vec3(0, 0.8f, 0)));
}

// Keeps each sky centred on its eye, so driving never brings it nearer; its rotation is left
// alone. It has to run after chase_cameras_follow, or the sky trails the camera by a frame.
void sky_follow_cameras(engine::World& world) {
  const auto cam1 = world.query<const Transform>().with<ChaseCamera>().single();
  if (!cam1) return;
  const glm::vec3 eye1 = world.get<Transform>(*cam1)->translation;
  std::optional<glm::vec3> eye2;
  if (const auto cam2 =
          world.query<const Transform>().with<ChaseCamera2>().without<ChaseCamera>().single())
    eye2 = world.get<Transform>(*cam2)->translation;
  for (const Entity e :
       world.query<const Transform>().with<Sky>().without<ChaseCamera>().entities()) {
    // The second view's sky falls back to the first eye while there is no second chase camera.
    const glm::vec3 to = world.has<Sky2>(e) && eye2 ? *eye2 : eye1;
    if (world.get<Transform>(e)->translation != to) world.get_mut<Transform>(e)->translation = to;
  }
}

// Uses the same blend fraction as chase_cameras_follow, so kart and camera show the same moment
// and the kart does not jitter in the view.
void player_kart_pose(engine::World& world) {
  const RaceRes* race = world.get_resource<RaceRes>();
  if (race == nullptr) return;
  const float f = world.resource<engine::FixedTime>().overstep_fraction();
  const glm::vec3 position =
      pose_position_blend(race->pose_prev.kart_position, race->pose.kart_position, f);
  const glm::quat rotation =
      pose_slerp(kart_matrix_to_quat(race->pose_prev), kart_matrix_to_quat(race->pose), f);
  for (const Entity e : world.query<const Transform>().with<PlayerKart>().entities())
    place(world, e, position, rotation);
}

// ---- viewports and bars ----------------------------------------------------------------------

std::array<Viewport, 2> view_split_halves(const Viewport& g) {
  // With an odd height the lower half gets the extra row: 241 splits into 120 and 121, with no gap
  // or overlap.
  const std::uint32_t half = g.height / 2;
  return {Viewport{g.x, g.y, g.width, half}, Viewport{g.x, g.y + half, g.width, g.height - half}};
}

// Edges in window pixels, in the order left, top, right, bottom. A 1440x1080 picture at x = 240 in
// a 1920x1080 window gives side bars 0..240 and 1680..1920, and top and bottom bars of zero
// height.
std::array<BarRect, 4> view_bar_rects(std::uint32_t window_w, std::uint32_t window_h,
                                      const Viewport& g) {
  // Widened to signed 64 bits so the sums cannot overflow and later differences cannot wrap.
  const std::int64_t W = window_w, H = window_h, x = g.x, y = g.y, w = g.width, h = g.height;
  return {BarRect{0, 0, x, H}, BarRect{x + w, 0, W, H}, BarRect{x, 0, x + w, y},
          BarRect{x, y + h, x + w, H}};
}

// Gives each race camera its rectangle, active flag and field of view for one or two views. It can
// run repeatedly, since a camera that already matches is not written.
void view_viewports_apply(engine::World& world, std::uint32_t window_w, std::uint32_t window_h,
                          const Viewport& game, bool split) {
  const bool whole =
      game.x == 0 && game.y == 0 && game.width == window_w && game.height == window_h;
  const std::optional<render::Viewport> full = whole ? std::nullopt : as_viewport(game);
  const auto halves = view_split_halves(game);
  const float fov = split ? FOV_SPLIT : FOV_ONE_VIEW;

  for (const Entity e : world.query<const render::Camera>().entities()) {
    const bool hud = world.has<HudCamera>(e);
    const bool view2 = world.has<View2>(e);
    // Cameras without one of these markers, such as the bar camera, keep their own settings. The
    // second far camera is covered by View2.
    if (!hud && !view2 && !world.has<ChaseCamera>(e) && !world.has<FarCamera>(e)) continue;
    const render::Camera& now = *world.get<render::Camera>(e);
    std::optional<render::Viewport> viewport = full;
    bool active = now.active;
    // A HUD camera keeps the whole game rectangle even in a split. Second-view cameras are active
    // only while the screen is split.
    if (hud || !split) {
      if (view2) active = split;
    } else if (view2) {
      active = true;
      viewport = as_viewport(halves[1]);
    } else {
      viewport = as_viewport(halves[0]);
    }
    const auto* persp = std::get_if<render::Perspective>(&now.projection);
    // The tolerance keeps a tiny float difference from counting as a change; HUD cameras and
    // non-perspective projections keep what they have.
    const bool fov_changes = !hud && persp != nullptr && std::fabs(persp->fov_y - fov) > 0.000001f;
    if (same_viewport(now.viewport, viewport) && active == now.active && !fov_changes) continue;
    render::Camera* cam = world.get_mut<render::Camera>(e);
    cam->viewport = viewport;
    cam->active = active;
    if (fov_changes) std::get<render::Perspective>(cam->projection).fov_y = fov;
  }
}

void view_viewports_update(engine::World& world) {
  const auto size = window_pixels(world);
  if (!size) return;
  const auto [w, h] = *size;
  const SplitScreen* split = world.get_resource<SplitScreen>();
  view_viewports_apply(world, w, h, game_rect(world, w, h), split != nullptr && split->value == 1);
}

// Lays the bars over the window area outside the game picture, after matching the bar camera's
// area to the window so that the bars can be sized in pixels.
void border_bars_apply(engine::World& world, std::uint32_t window_w, std::uint32_t window_h,
                       const Viewport& game) {
  if (const auto bar_cam = world.query<const render::Camera>().with<BarCamera>().single()) {
    const render::Camera& now = *world.get<render::Camera>(*bar_cam);
    if (const auto* ortho = std::get_if<render::Orthographic>(&now.projection)) {
      const render::FixedArea want{static_cast<float>(window_w), static_cast<float>(window_h)};
      const auto* area = std::get_if<render::FixedArea>(&ortho->scaling);
      if (area == nullptr || area->width != want.width || area->height != want.height)
        std::get<render::Orthographic>(world.get_mut<render::Camera>(*bar_cam)->projection)
            .scaling = want;
    }
  }
  const auto rects = view_bar_rects(window_w, window_h, game);
  const float W = static_cast<float>(window_w), H = static_cast<float>(window_h);
  // Rectangles are handed out in query order. Which bar gets which does not matter, as all share
  // one mesh and material.
  std::size_t i = 0;
  for (const Entity e : world.query<const Transform>().with<Bar>().entities()) {
    if (i == rects.size()) break;
    const BarRect& r = rects[i++];
    // A bar without area is hidden and keeps its old Transform.
    const bool shown = r.right - r.left > 0 && r.bottom - r.top > 0;
    world.set_if_neq(e, shown ? engine::Visibility::Visible : engine::Visibility::Hidden);
    if (!shown) continue;
    Transform want;
    // Moves from window pixels, with the origin at the top left and y down, to the camera's
    // centred space with y up. In a 1920x1080 window the bar 0..240 lands at x = 120 - 960 = -840,
    // y = 0, scaled to 240x1080.
    want.translation = {static_cast<float>(r.left + r.right) / 2 - W / 2,
                        H / 2 - static_cast<float>(r.top + r.bottom) / 2, 0};
    want.scale = {static_cast<float>(r.right - r.left), static_cast<float>(r.bottom - r.top), 1};
    world.set_if_neq(e, want);
  }
}

// While the window has no known size, the bars stay as they were.
void border_bars_update(engine::World& world) {
  const auto size = window_pixels(world);
  if (!size) return;
  const auto [w, h] = *size;
  border_bars_apply(world, w, h, game_rect(world, w, h));
}

}  // namespace gw::game
