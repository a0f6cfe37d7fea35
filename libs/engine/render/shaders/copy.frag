// Reads the target's copy texel for texel, so a camera without a clear keeps what is there.
#version 450
layout(set = 0, binding = 0) uniform sampler2D source;
layout(location = 0) out vec4 out_color;
void main() {
  ivec2 size = textureSize(source, 0);
  ivec2 p = clamp(ivec2(gl_FragCoord.xy), ivec2(0), size - 1);
  out_color = texelFetch(source, p, 0);
}
