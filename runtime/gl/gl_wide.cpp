// The OpenGL renderer's native-wide surfaces.
#include "gl/gl_wide.h"

namespace {
int s_wide_fast = 1;
}  // namespace

extern "C" {

int gl_renderer_set_wide_fast(int on) {
  s_wide_fast = on != 0;
  return s_wide_fast;
}
int gl_renderer_get_wide_fast(void) { return s_wide_fast; }

}  // extern "C"
