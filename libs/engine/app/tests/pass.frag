// A test pass's fragments: the vertex colour times the frame's tint; QUARTER scales it by 1/4.
#version 450
layout(set = 0, binding = 0) uniform PassFrame { vec4 tint; } frame;
layout(location = 0) in vec4 v_color;
layout(location = 0) out vec4 out_color;
void main() {
  vec4 c = v_color * frame.tint;
#ifdef QUARTER
  c.rgb *= 0.25;
#endif
  out_color = c;
}
