// The GL capability cache: blending and the stencil test are switched on
// and off many times per frame; their state is recorded here so that code
// needing to know it (state saves around foreign GL code) does not stall
// on a driver query. PSX_GL_CAP_CACHE=0 turns the record off.
#include "config/env_switches.h"
#include "gl_funcs.h"

namespace tav_gl {

namespace {

int s_on = -1;  // -1 not read yet
uint8_t s_blend = 0xFF, s_stencil = 0xFF;  // 0xFF unknown, 0 off, 1 on

bool cache_on() {
  if (s_on < 0) s_on = psx_env_flag(PSX_ENV_GL_CAP_CACHE, 1);
  return s_on != 0;
}

void set(GLenum cap, uint8_t& rec, bool on) {
  if (on) p_glEnable(cap);
  else p_glDisable(cap);
  if (cache_on()) rec = on ? 1 : 0;
}

bool query(GLenum cap, uint8_t& rec) {
  if (cache_on() && rec != 0xFF) return rec != 0;
  const bool on = p_glIsEnabled(cap) == GL_TRUE;
  if (cache_on()) rec = on ? 1 : 0;
  return on;
}

}  // namespace

void cap_blend(bool on) { set(GL_BLEND, s_blend, on); }
void cap_stencil(bool on) { set(GL_STENCIL_TEST, s_stencil, on); }
bool cap_blend_enabled() { return query(GL_BLEND, s_blend); }
bool cap_stencil_enabled() { return query(GL_STENCIL_TEST, s_stencil); }
void cap_reset() {
  cache_on();
  s_blend = s_stencil = 0xFF;
}

}  // namespace tav_gl
