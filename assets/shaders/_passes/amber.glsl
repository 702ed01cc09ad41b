// The source's luma times the tint.
void main() {
  vec3 c = textureLod(u_tex, v_uv, 0.0).rgb;
  o = vec4(dot(c, vec3(0.299, 0.587, 0.114)) * u_tint, 1.0);
}
