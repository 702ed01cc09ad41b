// The overlay floor's hook table: code loaded by DMA goes to the capture
// store, a BIOS activation switches the BIOS high-level hook off, targets
// that no compiled code runs are offered to the overlay loader, and stores
// into watched code pages reach its self-modification check; the register
// fingerprint log takes dirty-RAM dispatch's records; escapes and the guest
// scheduler's thread switches reach the shadow comparison.
#include "overlay/overlay_install.h"

#include "core/overlay_hooks.h"
#include "overlay/bios_hle.h"
#include "overlay/overlay_capture.h"
#include "overlay/overlay_fp_log.h"
#include "overlay/overlay_loader.h"

namespace {

void bios_activated() { psx_bios_hle_configure(0, 0); }

void fp_log(uint32_t target, const uint32_t* in_regs, const CPUState* cpu, int native) {
  overlay_fp_log(target, in_regs, cpu, native);
}

void watched_code_write(uint32_t off, uint32_t width) {
  overlay_loader_active_write_check(off, width);
  overlay_loader_note_code_write();
}

const PsxOverlayHooks kOverlayHooks = {overlay_capture_store_before_dma, overlay_capture_store_on_dma, bios_activated,
                                       overlay_loader_dispatch,          overlay_loader_is_candidate,
                                       watched_code_write,
                                       overlay_loader_shadow_escape_fixup,
                                       overlay_loader_native_inprogress,
                                       psx_overlay_resident_crc_at,
                                       overlay_loader_call_native,
                                       overlay_fp_enabled,
                                       fp_log,
                                       overlay_loader_shadow_native_thread_switch_bail,
                                       overlay_loader_shadow_scheduler_escape_fixup,
                                       overlay_loader_call_known};

}  // namespace

extern "C" void overlay_install(void) { psx_set_overlay_hooks(&kOverlayHooks); }
