// game/shell/view.hpp: the race view: the cameras of both players' views and the bar camera, the
// render layers they draw, the fixed-point poses turned into display transforms, the chase
// cameras and the player kart following the simulation between two ticks, the sky kept on the
// eye, and the viewports, split screen and border bars that fit the game's picture into the
// window.
#pragma once

#include <array>
#include <cstdint>
#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "engine/app/app.hpp"
#include "engine/ecs/commands.hpp"
#include "engine/render/frame.hpp"
#include "hud/hud.hpp"
#include "services/pose.hpp"
#include "services/renderlayers.hpp"
#include "services/screen.hpp"
#include "services/settings.hpp"

namespace gw::game {

struct RenderPose;

static_assert(RenderLayerMap::HUD == HUD_RENDER_LAYER);

/// Every camera of player 2's view; the bar camera; one of the four border bars.
struct View2 {};
struct BarCamera {};
struct Bar {};

/// Vertical fields of view: 2 atan(0.75) with one view, 2 atan(0.375) in split screen.
inline constexpr float FOV_ONE_VIEW = 1.2870022f;
inline constexpr float FOV_SPLIT = 0.7175413f;
inline constexpr float VIEW_NEAR = 0.05f;

/// Render orders: far camera 1, chase camera 1, far camera 2, chase camera 2, the bars last.
inline constexpr int ORDER_FAR_1 = 0;
inline constexpr int ORDER_CHASE_1 = 1;
inline constexpr int ORDER_FAR_2 = 2;
inline constexpr int ORDER_CHASE_2 = 3;
inline constexpr int ORDER_BARS = 20;

// ---- fixed-point poses ---------------------------------------------------------------------

/// A pose position (x, y, z words, 4096 = one unit) as (x, -y, -z) / 4096.
glm::vec3 pose_position(const std::array<std::int32_t, 3>& p);
/// The blend of two positions with the newer weighted f: f * newer / 4096 + (1 - f) * older /
/// 4096 per component, signs as in pose_position.
glm::vec3 pose_position_blend(const std::array<std::int32_t, 3>& older,
                              const std::array<std::int32_t, 3>& newer, float f);
/// A matrix of nine words in stored order (4096 = 1.0) as a normalised rotation whose columns
/// are (m0, -m1, -m2), (-m3, m4, m5), (-m6, m7, m8) / 4096.
glm::quat pose_matrix_to_quat(const std::array<std::int32_t, 9>& m);
/// Spherical blend from `older` to `newer` by f along the short arc; a normalised linear blend
/// when the two are closer than 1 - 2^-23 in their dot product.
glm::quat pose_slerp(glm::quat older, glm::quat newer, float f);
/// The player kart's rotation of a pose: its matrix (words 30-38), or, when all nine are 0, a
/// turn about +y by -heading x 2 pi / 4096.
glm::quat kart_matrix_to_quat(const RenderPose& pose);

// ---- cameras ---------------------------------------------------------------------------------

/// The colour the first camera clears to: the `ClearColour` resource (sRGB) as linear colour,
/// black without one.
glm::vec4 view_clear_colour(const engine::World& world);

/// Boot: chase camera 1, chase camera 2 with far camera 2 as its child, the bar camera and the
/// four hidden border bars (one 1 x 1 square, one black unlit material).
void view_cameras_spawn(engine::World& world);

/// Far camera 2 under chase camera 2: layers 1, 12 and 16, order 2, no clearing, inactive.
void far_camera2_spawn(engine::EntityCommands& chase2, const Settings& settings);

/// Far camera 1 under chase camera 1, with a copy of its projection, sample count and clear
/// colour; chase camera 1 then draws second (order 1) over it without clearing.
void far_camera_spawn(engine::Commands& commands, engine::Entity chase,
                      const engine::render::Camera& camera);

/// Update: the chase cameras between the last two ticks' cameras (overstep fraction of the fixed
/// clock); view 1 behind the player kart when the newer pose has no camera.
void chase_cameras_follow(engine::World& world);

/// Update: every sky entity on the eye that draws it (view 2's sky on chase camera 2).
void sky_follow_cameras(engine::World& world);

/// Update: the player kart between the last two ticks' kart poses.
void player_kart_pose(engine::World& world);

// ---- viewports and bars ----------------------------------------------------------------------

/// The upper and lower halves of the game rectangle (the lower one takes the odd line).
std::array<Viewport, 2> view_split_halves(const Viewport& game);

/// A bar rectangle in window pixels, y down: left, top, right, bottom.
struct BarRect {
  std::int64_t left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const BarRect&) const = default;
};
/// Left of, right of, above and below the game rectangle in a W x H window.
std::array<BarRect, 4> view_bar_rects(std::uint32_t window_w, std::uint32_t window_h,
                                      const Viewport& game);

/// The viewports, active flags and fields of view of the view's cameras and the HUD camera for
/// a W x H window (both non-zero) with game rectangle G; written only where they differ.
void view_viewports_apply(engine::World& world, std::uint32_t window_w, std::uint32_t window_h,
                          const Viewport& game, bool split);
/// Post-update: view_viewports_apply for the primary window (nothing without one, or while it is
/// minimised).
void view_viewports_update(engine::World& world);

/// The bar camera's area (W x H units, one a pixel) and the four bars over what lies outside G;
/// written only where they differ.
void border_bars_apply(engine::World& world, std::uint32_t window_w, std::uint32_t window_h,
                       const Viewport& game);
/// Post-update: border_bars_apply for the primary window (nothing without one, or while it is
/// minimised).
void border_bars_update(engine::World& world);

}  // namespace gw::game
