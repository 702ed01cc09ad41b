// Replay checkpoints (saves/replay_checkpoint.h): none in this build.
#include "saves/replay_checkpoint.h"

extern "C" {

int tas_checkpoint_start(void) { return 0; }
void tas_checkpoint_on_frame(void) {}

}  // extern "C"
