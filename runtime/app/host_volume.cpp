// The host output volume. The in-game menus own it; until they exist the
// output is at full volume.
#include "app/audio.h"

extern "C" int host_volume_get(void) { return 100; }
