// Segment-miss recorder: dispatches that reached a native function through
// another segment than the one it was translated for.
#include "psx_core_seams.h"

namespace {
uint64_t s_count = 0;
uint32_t s_last_resolved = 0;
}  // namespace

extern "C" {

void psx_segment_miss_record_kind(uint32_t requested, uint32_t resolved, uint32_t ra,
                                  uint32_t sp, uint32_t frame, uint32_t kind) {
  (void)requested;
  (void)ra;
  (void)sp;
  (void)frame;
  (void)kind;
  s_count++;
  s_last_resolved = resolved;
}

uint64_t psx_segment_miss_count(void) { return s_count; }
uint32_t psx_segment_miss_last_resolved(void) { return s_last_resolved; }

}  // extern "C"
