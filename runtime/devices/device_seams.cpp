// Weak stand-ins for services whose providers are not in the runtime yet
// (see devices/device_seams.h). Each answers "nothing there": no capture, no
// tracing.
#include "devices/device_seams.h"

#define TAV_WEAK __attribute__((weak))

extern "C" {
TAV_WEAK void overlay_capture_before_dma(uint32_t, uint32_t) {}
TAV_WEAK void overlay_capture_on_dma(uint32_t, uint32_t, const uint8_t*) {}
TAV_WEAK void gpu_timeline_note(int, uint32_t, uint32_t) {}
TAV_WEAK void card_data_writes_arm(uint8_t, uint32_t, uint32_t, uint32_t) {}
TAV_WEAK void card_read_summary_record(uint32_t, uint8_t, uint32_t, uint8_t, uint32_t, const uint8_t*) {}
TAV_WEAK void debug_server_log_sio_write(uint32_t, uint32_t, int) {}
}
