// The vertex stage every material shares: world position, normal, uv and colour for the fragment.
#version 450

#include "view.glsl"

// Each drawn item's transform, one per instance: items that share a mesh and material are one
// instanced draw, and moving an item rewrites only this buffer.
layout(std430, set = 0, binding = 1) readonly buffer Transforms { mat4 models[]; } transforms;

layout(location = 0) in vec3 a_position;
layout(location = 1) in vec3 a_normal;
layout(location = 2) in vec2 a_uv;
layout(location = 3) in vec4 a_color;

layout(location = 0) out vec3 v_world_position;
layout(location = 1) out vec3 v_world_normal;
layout(location = 2) out vec2 v_uv;
layout(location = 3) out vec4 v_color;

void main() {
  mat4 model = transforms.models[gl_InstanceIndex];
  vec4 world = model * vec4(a_position, 1.0);
  v_world_position = world.xyz;
  v_world_normal = transpose(inverse(mat3(model))) * a_normal;
  v_uv = a_uv;
  v_color = a_color;
  gl_Position = view.view_proj * world;
}
