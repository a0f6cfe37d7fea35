// libs/engine/render/frame.hpp: what one frame draws, as plain data: cameras in order and draw
// items. The ECS extraction fills these from entities; tests and tools fill them by hand.
#pragma once

#include <cstdint>
#include <glm/glm.hpp>
#include <optional>
#include <variant>
#include <vector>

#include "engine/app/visibility.hpp"
#include "engine/render/assets.hpp"

namespace gw::engine::render {

/// A rectangle of the target in physical pixels, origin top-left.
struct Viewport {
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
};

/// Perspective with reverse-Z and an infinite far plane: depth 1 at `near`, 0 at infinity.
struct Perspective {
  float fov_y = 0.7853982f;  ///< vertical field of view, radians
  float near = 0.1f;         ///< world units
};

/// How an orthographic camera sizes its view volume.
struct FixedArea {
  float width = 1, height = 1;  ///< world units across the viewport
};
struct PixelScale {
  float units_per_pixel = 1;  ///< world units per physical pixel of the viewport
};

/// Orthographic projection. `origin` places the camera within the area: (0.5, 0.5) centres it,
/// (0, 0) puts it at the bottom-left corner (y up). Depth is reversed: 1 at `near`, 0 at `far`.
struct Orthographic {
  std::variant<FixedArea, PixelScale> scaling = PixelScale{};
  glm::vec2 origin{0.5f, 0.5f};
  float near = 0, far = 1000;
};

using Projection = std::variant<Perspective, Orthographic>;

/// Linear distance fog: out = mix(c, color.rgb, clamp((d - start) / (end - start), 0, 1) *
/// color.a), d the distance from the camera, in linear colour before the sRGB store.
struct DistanceFog {
  glm::vec4 color{1, 1, 1, 1};  ///< linear rgb, strength in alpha
  float start = 0, end = 100;   ///< world units
};

/// Ambient plus one directional light; lit (non-unlit) materials use it.
struct Lighting {
  glm::vec3 ambient{1, 1, 1};     ///< linear
  glm::vec3 direction{0, -1, 0};  ///< the direction the light travels, world space
  glm::vec3 color{0, 0, 0};       ///< linear; black = no directional light
};

/// A hook registered with Renderer::register_view_hook, run after the camera's main pass.
struct ViewHookId {
  std::uint32_t index = UINT32_MAX;
};

struct Camera {
  int order = 0;  ///< cameras draw in ascending order (stable) onto the same target
  bool active = true;
  std::optional<Viewport> viewport;                              ///< none: the whole target
  std::optional<glm::vec4> clear_color = glm::vec4{0, 0, 0, 1};  ///< linear; none: keep contents
  std::uint32_t msaa_samples = 1;  ///< 1, 2, 4 or 8; lowered to what the device supports
  glm::mat4 transform{1.0f};       ///< world from camera; the camera looks along its -Z, +Y up
  Projection projection = Perspective{};
  RenderLayers layers;
  std::optional<DistanceFog> fog;
  Lighting lighting;
  std::vector<ViewHookId> view_hooks;  ///< run in this order after the camera's resolve
};

struct DrawItem {
  MeshHandle mesh;
  MaterialHandle material;
  glm::mat4 transform{1.0f};  ///< world from mesh
  RenderLayers layers;
};

struct Frame {
  std::vector<Camera> cameras;
  std::vector<DrawItem> items;
};

/// The projection matrix for a viewport of `width` x `height` physical pixels (Vulkan clip space,
/// +y up; the renderer flips with a negative-height viewport).
glm::mat4 projection_matrix(const Projection& projection, float width, float height);

/// An 8-bit sRGB channel as linear colour, and back (rounded), for colours given as bytes.
float srgb_to_linear(std::uint8_t v);
std::uint8_t linear_to_srgb(float v);
/// A colour from sRGB bytes, alpha linear (a / 255).
glm::vec4 color_from_srgb8(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255);

}  // namespace gw::engine::render
