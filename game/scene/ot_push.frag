// The near scenery's fragment stage: unlit, hazed by its real distance, depth-tested as if it lay
// `push` view units further from the eye, and dropped at or beyond the far cut in use.
// The 16 bytes at binding 100: x push, y far cut in use (0 = none), z split-screen cut, w
// single-view cut, all in view units.
#version 450
#include "standard.glsl"

void main() {
  vec4 c = standard_input();
  standard_alpha_discard(c);
  c = standard_fog(c);
  // Reverse-Z with an infinite far plane: depth = near / view depth, and the projection puts the
  // near distance in clip z, so it is the view-projection's column 3, row 2.
  float near = view.view_proj[3][2];
  float z = gl_FragCoord.z;
  vec4 p = extension.value;
  if (p.y > 0.0 && z > 0.0 && near / z >= p.y) discard;
  gl_FragDepth = z > 0.0 ? near / (near / z + p.x) : z;
  standard_output(c);
}
