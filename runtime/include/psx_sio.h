// Serial port 0 (controllers and memory cards) at 0x1F801040-0x1F80104F, SIO1
// registers (stored only) at 0x1F801058-0x1F80105F; interrupt line 7.
#pragma once
#include <stdint.h>
#ifdef __cplusplus
extern "C" {
#endif
// Port, pacing, controller exchange and card protocol to their first state
// (JOY_STAT 5, answer 0xFF); the controller is left unplugged.
void sio_init(void);
void sio_reset(void);  // same as sio_init
uint32_t sio_read(uint32_t address);
void sio_write(uint32_t address, uint32_t value);
// Walks the pacing when cycles > 0, then counts down a delayed interrupt.
void sio_tick(int cycles);
void sio_tick_quantum(void);
void sio_card_handoff_on_imask(uint32_t old_mask, uint32_t new_mask);
uint32_t sio_get_seq(void);  // bytes routed so far
int sio_card_protocol_active(void);
// 1 while the frame present should wait for a card command that makes
// progress (released after a sixth of a second without a byte).
int sio_hold_present_for_card(void);
uint32_t sio_cycles_to_irq(uint32_t mask);
void sio_advance(uint32_t n);
uint16_t sio_peek_stat(void);
uint16_t sio_peek_ctrl(void);
uint8_t sio_peek_rx_data(void);
int32_t sio_peek_ack_visible_reads(void);

// ---- The controller (port 0 only; other ports are ignored) ----
// Types: 0 digital, 1 analog (DualShock), 2 JogCon, 3 NeGcon.
// Device kinds: 0 controller, 1 mouse, 3 GunCon.
typedef struct SioPadInputHistory {
  uint32_t pressed_mask;  // active high, last sample
  uint32_t generation;    // never 0 after the first reset
  uint32_t presses[16];   // per button bit
} SioPadInputHistory;

void sio_connect_pad(int port);
void sio_set_pad_connected(int port, int connected);
void sio_set_pad_config_capable(int port, int capable);
void sio_set_pad_type(int port, int type, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry);
void sio_set_pad_analog(int port, int analog, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry);
void sio_request_pad_type(int port, int type);
int sio_toggle_pad_mode(int port);
void sio_reset_dualshock(int port);
uint16_t sio_set_pad_state(uint16_t buttons);  // returns the newly pressed mask
void sio_set_pad_state_slot(int port, uint16_t buttons);
void sio_set_pad_sticks(int port, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry);
void sio_set_pad_negcon(int port, uint8_t a, uint8_t b, uint8_t c);
void sio_set_port_device(int port, int kind);
void sio_mouse_add_motion(int port, int dx, int dy);
void sio_set_mouse_buttons(int port, int left, int right);
void sio_mouse_clear_motion(int port);
void sio_set_guncon_state(int port, uint16_t buttons, uint16_t x, uint16_t y);
void sio_set_pads_swapped(int swapped);
void sio_set_legacy_cfg(int on);
void sio_netplay_canonicalize_session_pads(void);

uint16_t sio_get_pad_buttons(void);
uint16_t sio_get_pad_buttons_slot(int port);
int sio_get_pad_connected(int port);
int sio_get_pad_analog(int port);
void sio_get_pad_sticks(int port, uint8_t out[4]);
void sio_get_pad_negcon(int port, uint8_t out[3]);
int sio_get_pad_mode_locked(int port);
int sio_get_pad_config_mode(int port);
uint8_t sio_get_pad_rumble(int port, uint8_t* small_motor, uint8_t* large_motor);
uint8_t sio_get_pad_jogcon_motor(int port, uint8_t* command, uint8_t* strength);
int sio_get_resolved_digital_pad(int port, SioPadInputHistory* out);
int sio_get_port_device(int port);
int sio_get_pads_swapped(void);
int sio_get_legacy_cfg(void);

// Multitap: not emulated.
void sio_set_multitap(int on);
void sio_set_multitap_port(int port, int on);
int sio_get_multitap(void);
int sio_get_multitap_port(int port);
int sio_pad_on_multitap(int port);
void sio_set_multitap_analog(int on);
int sio_get_multitap_analog(void);
#ifdef __cplusplus
}
#endif
