// Services that the DMA controller, SIO0 and the memory cards use from
// subsystems that do not provide them yet. Each has a weak do-nothing
// definition in runtime/devices/device_seams.cpp; the real provider's
// strong definition replaces it as soon as its object is linked.
#pragma once
#include <stdint.h>
#ifdef __cplusplus
extern "C" {
#endif
// Overlay capture of RAM written by a device transfer.
void overlay_capture_before_dma(uint32_t address, uint32_t length);
void overlay_capture_on_dma(uint32_t address, uint32_t length, const uint8_t* data);
// GPU timeline ring (diagnostics): kind 4 list start, 5 list end.
void gpu_timeline_note(int kind, uint32_t a, uint32_t b);
// Memory-card tracing hooks of the debug server.
void card_data_writes_arm(uint8_t byte, uint32_t card_state, uint32_t data_index, uint32_t slot);
void card_read_summary_record(uint32_t slot, uint8_t command, uint32_t frame, uint8_t checksum,
                              uint32_t data_index, const uint8_t* frame_buffer);
// SIO write hook of the debug server.
void debug_server_log_sio_write(uint32_t address, uint32_t value, int size);
#ifdef __cplusplus
}
#endif
