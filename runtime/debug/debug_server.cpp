// The debug floor as this build has it: no debug server is attached, so
// the only services offered are the function-entry trace with the
// game-start transition (fntrace.cpp), the dispatch histories (the
// unknown-dispatch ring, dispatch_history.cpp), the guest's TTY
// (guest_tty.cpp), the host clock of the diagnostic records, and the frame
// record that advances the host frame counter. debug_install hands the table to the core.
#include "debug/debug_server.h"

#include "debug/dispatch_history.h"
#include "debug/fntrace.h"
#include "debug/guest_tty.h"
#include "platform/time.h"
#include "psx_debug.h"

namespace {

const PsxDebugHooks kDebugHooks = [] {
  PsxDebugHooks h{};
  h.fntrace_record = fntrace_record_dispatch;
  h.unknown_dispatch_record = dispatch_history_unknown_record;
  h.unknown_dispatch_count = dispatch_history_unknown_count;
  h.guest_tty_putchar = guest_tty_put;
  h.host_clock_ns = plat_mono_ns;
  return h;
}();

}  // namespace

extern "C" {

void debug_install(void) { psx_set_debug_hooks(&kDebugHooks); }

void debug_server_record_frame(void) { ++s_frame_count; }

}  // extern "C"
