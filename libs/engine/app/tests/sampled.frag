// A textured test pass's fragments: the bound image as it is.
#version 450
layout(set = 0, binding = 0) uniform sampler2D page;
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 out_color;
void main() { out_color = texture(page, v_uv); }
