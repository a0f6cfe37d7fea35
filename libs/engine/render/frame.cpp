// libs/engine/render/frame.cpp: projection matrices (reverse-Z) and sRGB conversions.
#include "engine/render/frame.hpp"

#include <algorithm>
#include <cmath>

namespace gw::engine::render {

namespace {

// Builds column-major projection matrices with reversed depth and converts colours between sRGB
// bytes and linear floats. The projection variant picks the perspective or orthographic builder;
// the viewport size gives the aspect ratio or, with pixel scaling, the view volume.
glm::mat4 perspective(const Perspective& p, float aspect) {
  // Right-handed view space looking down -Z; clip z = near, clip w = -z, so depth = near / -z.
  const float f = 1.0f / std::tan(p.fov_y * 0.5f);
  glm::mat4 m(0.0f);
  m[0][0] = f / aspect;
  m[1][1] = f;
  m[2][3] = -1.0f;
  m[3][2] = p.near;
  return m;
}

glm::mat4 orthographic(const Orthographic& o, float width, float height) {
  float w, h;
  if (const auto* a = std::get_if<FixedArea>(&o.scaling)) {
    w = a->width;
    h = a->height;
  } else {
    // An 800 pixel wide viewport at 0.5 units per pixel spans 400 units.
    const float s = std::get<PixelScale>(o.scaling).units_per_pixel;
    w = width * s;
    h = height * s;
  }
  // With w = 20, origin.x 0.5 gives -10 to 10, and 0 gives 0 to 20.
  const float left = -o.origin.x * w, right = left + w;
  const float bottom = -o.origin.y * h, top = bottom + h;
  const float depth = o.far - o.near;
  glm::mat4 m(1.0f);
  m[0][0] = 2.0f / (right - left);
  m[1][1] = 2.0f / (top - bottom);
  m[3][0] = -(right + left) / (right - left);
  m[3][1] = -(top + bottom) / (top - bottom);
  // z = -near -> 1, z = -far -> 0.
  m[2][2] = 1.0f / depth;
  m[3][2] = o.far / depth;
  return m;
}

}  // namespace

glm::mat4 projection_matrix(const Projection& projection, float width, float height) {
  // A zero height falls back to aspect 1, avoiding a division by zero.
  if (const auto* p = std::get_if<Perspective>(&projection))
    return perspective(*p, height > 0 ? width / height : 1.0f);
  return orthographic(std::get<Orthographic>(projection), width, height);
}

float srgb_to_linear(std::uint8_t v) {
  const double c = v / 255.0;
  return static_cast<float>(c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
}

// Clamping first keeps the result within a byte: 1.5 gives 255 and -1 gives 0.
std::uint8_t linear_to_srgb(float v) {
  const double c = std::clamp(static_cast<double>(v), 0.0, 1.0);
  const double s = c <= 0.0031308 ? c * 12.92 : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055;
  return static_cast<std::uint8_t>(std::lround(s * 255.0));
}

glm::vec4 color_from_srgb8(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  return {srgb_to_linear(r), srgb_to_linear(g), srgb_to_linear(b), a / 255.0f};
}

}  // namespace gw::engine::render
