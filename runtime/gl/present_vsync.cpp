// Presenters' vsync record. The software present and the renderers' presents
// run on the emulation thread or the present thread; the values are single
// words read and written atomically.
#include "gl/present_vsync.h"

#include <atomic>

namespace {

std::atomic<int> s_slow_presents{0};
std::atomic<int> s_vsync_disabled{0};

}  // namespace

extern "C" {

int psx_present_note_slow(void) { return s_slow_presents.fetch_add(1) + 1; }
int psx_present_vsync_disabled(void) { return s_vsync_disabled.load(); }
void psx_present_disable_vsync(void) { s_vsync_disabled.store(1); }

}  // extern "C"
