// The standard material's fragment interface and steps; extension shaders include this file and
// replace `main` while keeping the order inputs -> alpha discard -> colour -> fog -> output.

#include "view.glsl"

// Alpha modes, in the order of AlphaModeKind on the C++ side.
const uint ALPHA_OPAQUE = 0u;
const uint ALPHA_MASK = 1u;
const uint ALPHA_TO_COVERAGE = 2u;
const uint ALPHA_BLEND = 3u;
const uint ALPHA_ADD = 4u;

const uint FLAG_UNLIT = 1u;
const uint FLAG_FOG = 2u;

layout(set = 1, binding = 0) uniform Material {
  vec4 base_color;     // linear
  vec4 params;         // x = alpha cut-off
  uvec4 mode;          // x = alpha mode, y = flags
} material;
layout(set = 1, binding = 1) uniform sampler2D base_color_texture;
// The extension's 16 bytes; zero for the standard material.
layout(set = 1, binding = 100) uniform Extension { vec4 value; } extension;

layout(location = 0) in vec3 v_world_position;
layout(location = 1) in vec3 v_world_normal;
layout(location = 2) in vec2 v_uv;
layout(location = 3) in vec4 v_color;

layout(location = 0) out vec4 out_color;

// Inputs: base colour x vertex colour x texel (linear).
vec4 standard_input() {
  return material.base_color * v_color * texture(base_color_texture, v_uv);
}

// Mask (and alpha-to-coverage without multisampling, as a mask at 0.5) drops fragments below
// the cut-off.
void standard_alpha_discard(vec4 c) {
  uint m = material.mode.x;
  if (m == ALPHA_MASK && c.a < material.params.x) discard;
  if (m == ALPHA_TO_COVERAGE && view.samples.x <= 1u && c.a < 0.5) discard;
}

// Colour: unlit keeps the input; lit applies ambient plus one directional light.
vec4 standard_color(vec4 c) {
  if ((material.mode.y & FLAG_UNLIT) != 0u) return c;
  vec3 n = normalize(v_world_normal);
  if (!gl_FrontFacing) n = -n;
  float lambert = max(dot(n, -normalize(view.light_direction.xyz)), 0.0);
  return vec4(c.rgb * (view.ambient.rgb + lambert * view.light_color.rgb), c.a);
}

// Distance fog, linear in the distance from the camera, mixed in linear space.
vec4 standard_fog(vec4 c) {
  if ((material.mode.y & FLAG_FOG) == 0u || view.fog_range.z == 0.0) return c;
  float d = distance(view.camera_position.xyz, v_world_position);
  float span = view.fog_range.y - view.fog_range.x;
  float f = span > 0.0 ? clamp((d - view.fog_range.x) / span, 0.0, 1.0) : (d >= view.fog_range.y ? 1.0 : 0.0);
  return vec4(mix(c.rgb, view.fog_color.rgb, f * view.fog_color.a), c.a);
}

// Output: opaque and masked surfaces write alpha 1; alpha-to-coverage keeps alpha for the
// coverage mask (its pipeline does not write alpha); blended modes keep it for blending.
void standard_output(vec4 c) {
  uint m = material.mode.x;
  if (m == ALPHA_OPAQUE || m == ALPHA_MASK) c.a = 1.0;
  out_color = c;
}
