// The per-camera block both stages read (ViewUniform on the C++ side).
layout(set = 0, binding = 0) uniform View {
  mat4 view_proj;
  vec4 camera_position;  // xyz world position
  vec4 fog_color;        // linear rgb, a = strength
  vec4 fog_range;        // x start, y 1 / (end - start) or 0, z end, w 1 when end > start
  vec4 ambient;          // linear rgb
  vec4 light_direction;  // xyz: the direction the light travels, world space
  vec4 light_color;      // linear rgb
} view;
