// A test material extension: the standard colour multiplied by the tint at binding 100.
#version 450
#include "standard.glsl"

void main() {
  vec4 c = standard_input();
  standard_alpha_discard(c);
  c = standard_color(c);
  c.rgb *= extension.value.rgb;
  c = standard_fog(c);
  standard_output(c);
}
