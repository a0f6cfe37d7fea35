// The standard material's fragment stage.
#version 450
#include "standard.glsl"

void main() {
  vec4 c = standard_input();
  standard_alpha_discard(c);
  c = standard_color(c);
  c = standard_fog(c);
  standard_output(c);
}
