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
// For the wait skip: 1 when a read of the register at address (or, for
// the tick, the interrupt controller's status read) leaves the ports as
// they are; writes never do.
int sio_wait_access_quiet(uint32_t address, int is_write);
int sio_wait_tick_quiet(void);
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

// ---- State image (save states, rewind, state digests) ----
// 593 bytes; the older lengths 555, 553, 551 and 543 also load.
uint32_t sio_snapshot_bytes(void);
// Writes sio_snapshot_bytes() bytes; nonzero on success.
int sio_snapshot_write(uint8_t* buffer);
int sio_snapshot_validate(const uint8_t* data, uint32_t length);
// 1 restored; 0 refused, the port and the controller unchanged.
int sio_snapshot_read(const uint8_t* data, uint32_t length);
// Ends of the image's parts: registers, controller exchange, card protocol,
// pacing, and its total length.
void sio_snapshot_section_ends(uint32_t out[5]);

// ---- Diagnostics (debug server): a black box of the port, none of which
// changes emulation ----
#define SIO_TRACE_ENTRIES 1048576u
typedef struct SioTraceRecord {
  uint32_t byte_seq;
  uint8_t sent, answer;
  uint8_t card_state_before, card_state_after;
  uint8_t device_before, device_after;
  uint16_t ctrl;
  uint32_t func;
  uint8_t card_aborted;
  uint8_t irq_countdown;  // at most 255
  uint8_t in_exception;
  uint8_t guest_7514;
  uint32_t cop0_sr;
  uint8_t parked_state[2];
} SioTraceRecord;

#define SIO_IRQ_ENTRIES 1048576u
typedef struct SioIrqRecord {
  uint32_t irq_seq, byte_seq;
  uint32_t i_stat_before, i_stat_after;
  uint32_t card_state, active_device, ctrl, func, guest_7514;
  uint8_t source;  // 1 memory card, 2 controller
  uint8_t slot;
  uint8_t delay;
} SioIrqRecord;

// End reasons of a card transaction.
enum {
  SIO_TXN_OPEN = 0,
  SIO_TXN_SUCCESS = 1,
  SIO_TXN_ABORT_RESELECT = 2,
  SIO_TXN_ABORT_RESET = 3,
  SIO_TXN_ABORT_SLOT = 4,
  SIO_TXN_ABORT_BAD_CMD = 5,
  SIO_TXN_ABORT_OTHER = 6
};
#define SIO_TXN_ENTRIES 65536u
typedef struct SioCardTxn {
  uint32_t txn_seq, start_byte_seq, end_byte_seq, start_func, end_func;
  uint8_t slot, cmd;
  int16_t sector;  // -1 until the card state passes 5
  uint16_t acks;
  uint8_t terminal_state, end_reason;
  uint16_t bytes;
  uint8_t tx[256];
  uint8_t rx[256];
} SioCardTxn;

#define SIO_CARD_HANDOFF_ENTRIES 256u
typedef struct SioCardHandoffRecord {
  uint8_t kind, byte;
  uint16_t i_mask;
  uint32_t pc, func, ctrl, stat, card_state;
  uint64_t cycle;
} SioCardHandoffRecord;

typedef struct SioArmAuditRecord {
  uint32_t exchanges, acks_armed, exchanges_no_ack, acks_ctrl_bit12_off;
  uint16_t ctrl, stat_before, stat_after;
  uint32_t countdown;
} SioArmAuditRecord;

typedef struct SioCardArmAudit {
  uint32_t card_exchanges, card_acks_armed, card_no_ack, card_bit12_off;
  uint64_t card_ctrl_stat_before;  // JOY_CTRL << 16 | JOY_STAT before
  uint32_t card_stat_after;
  uint64_t pad_exchanges_acks;  // exchanges << 32 | acknowledges armed
  uint32_t pad_no_ack, pad_bit12_off;
  uint32_t pad_ctrl_stat_before;  // JOY_CTRL << 16 | JOY_STAT before
  uint32_t pad_stat_after;
  uint64_t none_exchanges_acks;  // exchanges << 32 | acknowledges armed
  uint64_t none_no_ack_bit12_off;  // no-acknowledge << 32 | bit-12-off
  uint32_t none_ctrl, none_stat_before, none_stat_after;
} SioCardArmAudit;

uint32_t sio_get_trace(const SioTraceRecord** buffer, uint32_t* index);
uint32_t sio_get_irq_ring(const SioIrqRecord** buffer, uint32_t* index);
uint32_t sio_get_card_txns(const SioCardTxn** buffer, uint32_t* index, int* open);
const SioCardTxn* sio_get_card_txn_live(void);
const SioCardHandoffRecord* sio_get_card_handoff(uint32_t* index, uint32_t* total);
uint32_t sio_card_handoff_cap(void);
int sio_card_handoff_armed(void);
// device: 2 card, 1 controller, else none.
const SioArmAuditRecord* sio_card_arm_audit_record(int device, uint16_t ctrl, uint16_t stat_before,
                                                   uint16_t stat_after, int armed, uint32_t countdown);
void sio_get_card_arm_audit(SioCardArmAudit* out);
uint32_t sio_get_card_arm_countdown_after(void);
uint32_t sio_get_mc_probe_count(void);
uint32_t sio_get_mc_ack_count(void);
uint32_t sio_get_mc_cmd_count(void);
uint32_t sio_get_mc_read_count(void);
uint32_t sio_get_mc_read_done(void);
uint32_t sio_get_mc_last_caller(void);
uint32_t sio_get_mc_abort_count(void);
uint32_t sio_get_mc_abort_state(void);
uint32_t sio_get_mc_abort_ctrl(void);
uint32_t sio_get_mc_max_state(void);
uint32_t sio_get_tx_writes(void);
uint32_t sio_get_tx_gated(void);
uint32_t sio_get_last_ctrl_on_tx(void);
void sio_get_freeze_diag(int* irq_pending, int32_t* countdown, uint16_t* stat, uint16_t* ctrl, int* card_in_flight);
typedef struct SioBurstStats {
  uint64_t bursts, bytes, max_burst, cycles;
} SioBurstStats;
void sio_get_burst_stats(SioBurstStats* out);  // no burst statistics are kept: zeros
uint64_t sio_get_advance_called(void);
uint64_t sio_get_advance_with_work(void);
void sio_get_pace_state(int64_t out[16]);
// 1 while a byte shift or an acknowledge is being timed.
int sio_timing_active(void);
#ifdef __cplusplus
}
#endif
