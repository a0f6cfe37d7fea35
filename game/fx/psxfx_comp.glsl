// The effects pass's composite: writes the working copy back over the whole frame, snapping the
// pixels the pass wrote (alpha 0) to the console's 15-bit colour lattice.
// Defines: STAGE_VS (else the fragment stage), LINEAR_SRC.
#version 450
#ifdef STAGE_VS
#pragma shader_stage(vertex)
#else
#pragma shader_stage(fragment)
#endif

#ifdef STAGE_VS

void main() {
  int i = gl_VertexIndex;
  gl_Position = vec4(float(((i << 1) & 2) * 2 - 1), float((i & 2) * 2 - 1), 0.0, 1.0);
}

#else

layout(set = 0, binding = 0) uniform sampler2D fx_src;
layout(location = 0) out vec4 out_color;

float srgb_to_linear(float c) {
  return c <= 0.04045 ? c / 12.92 : pow((c + 0.055) / 1.055, 2.4);
}

void main() {
  vec4 t = texelFetch(fx_src, ivec2(gl_FragCoord.xy), 0);
#ifdef LINEAR_SRC
  out_color = vec4(t.rgb, 1.0);
#else
  vec3 c = t.rgb;
  if (t.a < 0.5) {
    vec3 x = roundEven(c * 255.0);
    vec3 c5 = floor((x + 1.0) * 31.0 / 255.0);
    c = floor(c5 * 255.0 / 31.0) / 255.0;
  }
  out_color = vec4(srgb_to_linear(c.r), srgb_to_linear(c.g), srgb_to_linear(c.b), 1.0);
#endif
}
#endif
