// The debug floor as this build has it: no debug server is attached, so
// the only services offered are the unknown-dispatch ring, which keeps the
// last 65536 misses, the host clock of the diagnostic records, and the frame
// record that advances the host frame counter. debug_install hands the table to the core.
#include "debug/debug_server.h"

#include "platform/time.h"
#include "psx_debug.h"

namespace {

struct UnknownDispatch {
  uint32_t target, key, ra, a0, a1;
};
constexpr uint32_t kUnknownRing = 65536;
UnknownDispatch s_unknown[kUnknownRing];
uint64_t s_unknown_count = 0;

void unknown_dispatch_record(uint32_t target, uint32_t key, uint32_t ra, uint32_t a0, uint32_t a1) {
  s_unknown[s_unknown_count % kUnknownRing] = {target, key, ra, a0, a1};
  s_unknown_count++;
}

uint64_t unknown_dispatch_count() { return s_unknown_count; }

const PsxDebugHooks kDebugHooks = [] {
  PsxDebugHooks h{};
  h.unknown_dispatch_record = unknown_dispatch_record;
  h.unknown_dispatch_count = unknown_dispatch_count;
  h.host_clock_ns = plat_mono_ns;
  return h;
}();

}  // namespace

extern "C" {

void debug_install(void) { psx_set_debug_hooks(&kDebugHooks); }

void debug_server_record_frame(void) { ++s_frame_count; }

}  // extern "C"
