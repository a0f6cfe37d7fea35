// The effects pass: one primitive's fragments onto the working copy of a view, tested against
// the scene's depth (with the ground exemption), textured by the console's rules for
// transparency and the STP bit, blended by the pipeline's fixed-function state.
// Defines: STAGE_VS (else the fragment stage), MSAA_DEPTH, LINEAR_OUT.
#version 450
#ifdef STAGE_VS
#pragma shader_stage(vertex)
#else
#pragma shader_stage(fragment)
#endif

const uint TEXTURED = 1u;
const uint SEMI_TEXELS = 2u;
const uint OPAQUE_TEXELS = 4u;
const uint DEPTH = 8u;
const uint SMOOTH = 16u;
const uint PLANE = 32u;

layout(set = 0, binding = 0, std140) uniform FxView {
  mat4 clip_from_world;
  mat4 world_from_clip;
  vec4 viewport;  // x, y, width, height in physical pixels
  vec4 params;    // ground threshold, unused, near term, orthographic flag
} view;

#ifdef STAGE_VS

layout(location = 0) in vec4 pos;
layout(location = 1) in vec4 uvf;
layout(location = 2) in vec4 col;
layout(location = 3) in vec4 ctr;
layout(location = 4) in vec4 extra;

layout(location = 0) out vec2 o_uv;
layout(location = 1) out vec4 o_col;
layout(location = 2) flat out uint o_flags;
layout(location = 3) flat out float o_scale;
layout(location = 4) flat out vec4 o_ctr;
layout(location = 5) out float o_vdepth;
layout(location = 6) flat out float o_radius;
layout(location = 7) flat out vec2 o_gn;

void main() {
  vec4 clip = view.clip_from_world * vec4(pos.xyz, 1.0);
  gl_Position = clip;
  o_uv = uvf.xy;
  o_col = col;
  o_flags = uint(uvf.z);
  o_scale = uvf.w;
  o_ctr = ctr;
  o_vdepth = clip.w - extra.x;
  o_radius = extra.y;
  o_gn = extra.zw;
}

#else

#ifdef MSAA_DEPTH
layout(set = 0, binding = 1) uniform sampler2DMS depth_tex;
#else
layout(set = 0, binding = 1) uniform sampler2D depth_tex;
#endif
layout(set = 1, binding = 0) uniform sampler2D page;    // fetched, never filtered
layout(set = 1, binding = 1) uniform sampler2D page_f;  // the scenery's filtered page

layout(location = 0) in vec2 uv;
layout(location = 1) in vec4 col;
layout(location = 2) flat in uint flags;
layout(location = 3) flat in float scale;
layout(location = 4) flat in vec4 ctr;
layout(location = 5) in float vdepth;
layout(location = 6) flat in float radius;
layout(location = 7) flat in vec2 gn;

layout(location = 0) out vec4 out_color;

float scene_depth(ivec2 p) {
  // Neighbours of the edge pixels fall outside the texture: clamp them in.
#ifdef MSAA_DEPTH
  ivec2 size = textureSize(depth_tex);
  return texelFetch(depth_tex, clamp(p, ivec2(0), size - 1), 0).r;
#else
  ivec2 size = textureSize(depth_tex, 0);
  return texelFetch(depth_tex, clamp(p, ivec2(0), size - 1), 0).r;
#endif
}

vec3 world_at(ivec2 p, float d) {
  float x = (float(p.x) + 0.5 - view.viewport.x) / view.viewport.z * 2.0 - 1.0;
  // Vulkan's clip space has +y up in this renderer, window y grows downward.
  float y = 1.0 - (float(p.y) + 0.5 - view.viewport.y) / view.viewport.w * 2.0;
  vec4 w = view.world_from_clip * vec4(x, y, d, 1.0);
  return w.xyz / w.w;
}

float srgb(float c) {
  return c <= 0.0031308 ? 12.92 * c : 1.055 * pow(c, 1.0 / 2.4) - 0.055;
}

float lin(float c) {
  return c <= 0.04045 ? c / 12.92 : pow((c + 0.055) / 1.055, 2.4);
}

bool hidden(ivec2 p) {
  float d = scene_depth(p);
  if (view.params.w > 0.5) return d > gl_FragCoord.z + 0.000001;
  return d > 0.0 && view.params.z / d < vdepth;
}

bool ground_exempt(ivec2 p) {
  if (ctr.w < 0.0) return false;
  vec3 s = world_at(p, scene_depth(p));
  float h = s.y - ctr.y;
  if ((flags & PLANE) != 0u) {
    vec3 n = vec3(gn.x, sqrt(max(1.0 - gn.x * gn.x - gn.y * gn.y, 0.0)), gn.y);
    h = dot(s - ctr.xyz, n);
  }
  if (!(h <= ctr.w && distance(s, ctr.xyz) <= radius)) return false;
  ivec2 pr = p + ivec2(1, 0);
  ivec2 pb = p + ivec2(0, 1);
  vec3 right = world_at(pr, scene_depth(pr));
  vec3 below = world_at(pb, scene_depth(pb));
  vec3 n = cross(right - s, below - s);
  float len = length(n);
  return len > 0.0 && abs(n.y) / len > view.params.x;
}

void main() {
  // Derivatives before any branch, in uniform control flow.
  vec2 uvn = uv / 256.0;
  vec2 dx = dFdx(uvn);
  vec2 dy = dFdy(uvn);
  ivec2 p = ivec2(gl_FragCoord.xy);

  if ((flags & DEPTH) != 0u && hidden(p) && !ground_exempt(p)) discard;

  vec3 c = col.rgb;
  if ((flags & TEXTURED) != 0u) {
    vec4 t = texelFetch(page, clamp(ivec2(uv), ivec2(0), ivec2(255)), 0);
    vec3 rgb = t.rgb;
    if ((flags & SMOOTH) != 0u) {
      vec4 f = textureGrad(page_f, uvn, dx, dy);
      if (f.a < 0.5) discard;
      rgb = vec3(srgb(f.r), srgb(f.g), srgb(f.b));
    } else if (t.a == 0.0) {
      discard;
    }
    bool stp = t.a < 0.75;
    if ((flags & SEMI_TEXELS) != 0u && !stp) discard;
    if ((flags & OPAQUE_TEXELS) != 0u && stp) discard;
    c = min(rgb * c, vec3(1.0));
  }
  c = min(c, vec3(1.0));
#ifdef LINEAR_OUT
  c = vec3(lin(c.r), lin(c.g), lin(c.b));
#endif
  out_color = vec4(c * scale, col.a);
}
#endif
