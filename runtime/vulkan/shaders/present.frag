#version 450
// The presented area of the source image (u0, v0)-(u1, v1), opaque. The
// VRAM image holds each 5-bit channel c as c x 8; the window shows it
// widened to (c << 3) | (c >> 2), as every renderer's picture does (31 is
// 255, not 248).
layout(location = 0) in vec2 v_uv;
layout(set = 0, binding = 0) uniform sampler2D u_src;
layout(push_constant) uniform Push { vec4 area; } pc;
layout(location = 0) out vec4 o_col;
void main() {
  vec3 k8 = floor(texture(u_src, mix(pc.area.xy, pc.area.zw, v_uv)).rgb * 255.0 + 0.5);
  o_col = vec4((k8 + floor(k8 / 32.0)) / 255.0, 1.0);
}
