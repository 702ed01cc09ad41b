#version 450
// The presented area of the source image (u0, v0)-(u1, v1), opaque.
layout(location = 0) in vec2 v_uv;
layout(set = 0, binding = 0) uniform sampler2D u_src;
layout(push_constant) uniform Push { vec4 area; } pc;
layout(location = 0) out vec4 o_col;
void main() { o_col = vec4(texture(u_src, mix(pc.area.xy, pc.area.zw, v_uv)).rgb, 1.0); }
