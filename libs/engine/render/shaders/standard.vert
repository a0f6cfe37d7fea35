// The vertex stage every material shares: world position, normal, uv and colour for the fragment.
#version 450

#include "view.glsl"

layout(push_constant) uniform Draw { mat4 model; } draw;

layout(location = 0) in vec3 a_position;
layout(location = 1) in vec3 a_normal;
layout(location = 2) in vec2 a_uv;
layout(location = 3) in vec4 a_color;

layout(location = 0) out vec3 v_world_position;
layout(location = 1) out vec3 v_world_normal;
layout(location = 2) out vec2 v_uv;
layout(location = 3) out vec4 v_color;

void main() {
  vec4 world = draw.model * vec4(a_position, 1.0);
  v_world_position = world.xyz;
  v_world_normal = transpose(inverse(mat3(draw.model))) * a_normal;
  v_uv = a_uv;
  v_color = a_color;
  gl_Position = view.view_proj * world;
}
