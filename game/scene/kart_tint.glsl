// The kart meshes' fragment stage: the standard unlit colour, multiplied in the console's
// gamma-encoded space by the kart's colour factors and saturated there, as the console's
// geometry engine does. The 16 bytes at binding 100: r, g, b factors (1 = unchanged), w unused.
#version 450
#pragma shader_stage(fragment)
#include "standard.glsl"

vec3 to_srgb(vec3 c) {
  c = max(c, vec3(0.0));
  vec3 lo = 12.92 * c;
  vec3 hi = 1.055 * pow(c, vec3(1.0 / 2.4)) - 0.055;
  return mix(hi, lo, lessThanEqual(c, vec3(0.0031308)));
}

vec3 to_lin(vec3 c) {
  vec3 lo = c / 12.92;
  vec3 hi = pow((c + 0.055) / 1.055, vec3(2.4));
  return mix(hi, lo, lessThanEqual(c, vec3(0.04045)));
}

void main() {
  vec4 c = standard_input();
  standard_alpha_discard(c);
  vec3 g = min(to_srgb(c.rgb) * extension.value.rgb, vec3(1.0));
  c = standard_fog(vec4(to_lin(g), c.a));
  standard_output(c);
}
