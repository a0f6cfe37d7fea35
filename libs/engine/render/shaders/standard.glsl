// The standard material's fragment interface and steps; extension shaders include this file and
// replace `main` while keeping the order inputs -> alpha discard -> colour -> fog -> output.

#include "view.glsl"

// Alpha modes, in the order of AlphaModeKind on the C++ side.
const uint ALPHA_OPAQUE = 0u;
const uint ALPHA_MASK = 1u;
const uint ALPHA_TO_COVERAGE = 2u;
const uint ALPHA_BLEND = 3u;
const uint ALPHA_ADD = 4u;

// What the shader branches on is fixed per pipeline: a software driver that inlines uniforms
// would otherwise compile (and keep) a new variant each time such a uniform changes.
layout(constant_id = 0) const uint ALPHA_MODE = ALPHA_OPAQUE;
layout(constant_id = 1) const bool UNLIT = false;
layout(constant_id = 2) const bool FOG = false;  // the material has fog and the camera has fog
layout(constant_id = 3) const uint SAMPLES = 1u;  // of the camera

layout(set = 1, binding = 0) uniform Material {
  vec4 base_color;     // linear
  vec4 params;         // x = alpha cut-off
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
  if (ALPHA_MODE == ALPHA_MASK && c.a < material.params.x) discard;
  if (ALPHA_MODE == ALPHA_TO_COVERAGE && SAMPLES <= 1u && c.a < 0.5) discard;
}

// Colour: unlit keeps the input; lit applies ambient plus one directional light.
vec4 standard_color(vec4 c) {
  if (UNLIT) return c;
  vec3 n = normalize(v_world_normal);
  if (!gl_FrontFacing) n = -n;
  float lambert = max(dot(n, -normalize(view.light_direction.xyz)), 0.0);
  return vec4(c.rgb * (view.ambient.rgb + lambert * view.light_color.rgb), c.a);
}

// Distance fog, linear in the distance from the camera, mixed in linear space. A range without
// length is a step at its end; the choice is arithmetic so no branch depends on a uniform.
vec4 standard_fog(vec4 c) {
  if (!FOG) return c;
  float d = distance(view.camera_position.xyz, v_world_position);
  float ramp = clamp((d - view.fog_range.x) * view.fog_range.y, 0.0, 1.0);
  float f = mix(step(view.fog_range.z, d), ramp, view.fog_range.w);
  return vec4(mix(c.rgb, view.fog_color.rgb, f * view.fog_color.a), c.a);
}

// Output: opaque and masked surfaces write alpha 1; alpha-to-coverage keeps alpha for the
// coverage mask (its pipeline does not write alpha); blended modes keep it for blending.
void standard_output(vec4 c) {
  if (ALPHA_MODE == ALPHA_OPAQUE || ALPHA_MODE == ALPHA_MASK) c.a = 1.0;
  out_color = c;
}
