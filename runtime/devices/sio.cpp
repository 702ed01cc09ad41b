// Serial port 0 (controllers and memory cards), and SIO1's stored registers:
//   0x1F801040  DATA      r: answer byte (clears STAT bit 1)  w: byte to send
//   0x1F801044  JOY_STAT  0 tx ready, 1 rx data, 2 tx finished, 7 /ACK level,
//                         9 IRQ request
//   0x1F801048  JOY_MODE  stored only
//   0x1F80104A  JOY_CTRL  0 tx enable, 1 select, 4 acknowledge, 6 reset,
//                         12 ACK IRQ enable, 13 port (0 first, 1 second)
//   0x1F80104E  JOY_BAUD  stored only (pacing does not depend on it)
//   0x1F801058/5A/5E  SIO1 mode, control (AND 0xFFAF), baud: stored only
// A byte takes 1088 CPU cycles to shift; a device acknowledge arrives 170
// cycles after it and may raise line 7. The byte router hands each byte to
// the controller (pad.cpp) or to the memory-card protocol below, which keeps
// a card command alive across a controller poll (the card hand-off).
#include "devices/sio.h"
#include "config/env_switches.h"

#include <cstdlib>
#include <cstring>

#include "psx_cpu.h"
#include "core/cycles.h"
#include "psx_debug.h"
#include "psx_irq.h"
#include "devices/memcard.h"
#include "core/memory.h"
#include "core/latency.h"
#include "base/snapshot.h"
#include "sio_internal.h"

namespace {

constexpr uint32_t kData = 0x1F801040u;
constexpr uint32_t kStat = 0x1F801044u;
constexpr uint32_t kMode = 0x1F801048u;
constexpr uint32_t kCtrl = 0x1F80104Au;
constexpr uint32_t kBaud = 0x1F80104Eu;
constexpr uint32_t kSio1Mode = 0x1F801058u;
constexpr uint32_t kSio1Ctrl = 0x1F80105Au;
constexpr uint32_t kSio1Baud = 0x1F80105Eu;
// 0xFFAF clears bits 4 and 6 of what is stored, so a write of 0x0050 reads back as 0.
constexpr uint16_t kSio1CtrlKeep = 0xFFAFu;

constexpr uint16_t kStatTxReady = 1u << 0;
constexpr uint16_t kStatRxData = 1u << 1;
constexpr uint16_t kStatTxDone = 1u << 2;
constexpr uint16_t kStatAck = 1u << 7;
constexpr uint16_t kStatIrq = 1u << 9;
// Bits 0 and 2, value 0x0005: the transmitter idle, no answer waiting, no acknowledge and no
// interrupt. Both power-on and a CTRL reset start from it.
constexpr uint16_t kStatReset = kStatTxReady | kStatTxDone;

constexpr uint16_t kCtrlTxEnable = 1u << 0;
constexpr uint16_t kCtrlSelect = 1u << 1;
constexpr uint16_t kCtrlAcknowledge = 1u << 4;
constexpr uint16_t kCtrlReset = 1u << 6;
constexpr uint16_t kCtrlAckIrq = 1u << 12;
constexpr uint32_t kCtrlPortShift = 13;

constexpr uint32_t kShiftCycles = 0x440;     // 1088
constexpr uint32_t kAckDelay = 0xAA;         // 170 after the byte
// The sum of the two delays above, 1088 + 170. The synchronous controller path answers at once but
// still raises its acknowledge when the paced path would have.
constexpr uint32_t kSyncAckDelay = 0x4EA;    // 1258 from the write
// Number of STAT reads that still show bit 7 after the acknowledge arrives. With 2, the first and
// second reads show it and the third does not, unless CTRL bit 4 cleared it sooner.
constexpr int32_t kAckVisibleReads = 2;
constexpr uint32_t kDebugPollEvery = 1024;
constexpr uint64_t kPresentHoldCycles = 5644800;  // one sixth of a second

// These values go into the state image as active_device, and parse_image refuses anything above
// kCard, so the numbering is part of the saved format.
enum Device : uint32_t { kNone = 0, kPad = 1, kCard = 2 };
// Named after the first byte sent since select rose: 0x81 gives the card, 0x01 the pad, anything
// else other. It is also saved by number, with kOwnerOther as the highest value accepted.
enum BusOwner : uint32_t { kOwnerNone = 0, kOwnerCard = 1, kOwnerPad = 2, kOwnerOther = 3 };

// Card protocol states (one received byte each).
enum CardState : uint32_t {
  // A state names the byte the card is waiting for. The order carries meaning: code tests ranges
  // such as kMcRdData to kMcRdEnd and kMcRdAck1 to kMcWrEnd, and images store the numbers with
  // kMcIdD as the upper limit. A state inserted in the middle would break both.
  kMcIdle = 0, kMcCommand = 1, kMcId1 = 2, kMcId2 = 3, kMcMsb = 4, kMcLsb = 5,
  kMcRdAck1 = 6, kMcRdAck2 = 7, kMcRdMsb = 8, kMcRdLsb = 9, kMcRdData = 10, kMcRdSum = 11, kMcRdEnd = 12,
  kMcWrData0 = 13, kMcWrData = 14, kMcWrSum = 15, kMcWrAck1 = 16, kMcWrAck2 = 17, kMcWrEnd = 18,
  kMcIdA = 19, kMcIdB = 20, kMcIdC = 21, kMcIdD = 22,
};
constexpr uint8_t kMcCmdRead = 0x52, kMcCmdWrite = 0x57, kMcCmdIdentify = 0x53;
// Last byte of a command: kMcGood ends a read of a valid sector or a stored write, kMcBadSum a
// write whose checksum, storage or flush failed. A sector out of range ends with 0xFF instead.
constexpr uint8_t kMcGood = 0x47, kMcBadSum = 0x4E;
// Starting FLAG byte of both slots. It stays until a write command reaches its final byte, and it
// survives resets and deselects.
constexpr uint8_t kMcFlagFresh = 0x08;
// Sectors run from 0 to 1023. With 128 bytes in a frame that makes 131072 bytes for a card.
constexpr uint32_t kMcFrames = 1024;

// Everything needed to continue a command from its next byte, so a command can be set aside and
// resumed by copying the record whole.
struct CardRecord {
  uint32_t state;
  uint8_t cmd;
  uint16_t sector;
  uint8_t msb, lsb;
  uint8_t data[128];
  // Index of the next byte to send or store. It reaches 128 when the frame is complete, and the
  // state leaves the data phase in the same step, so it does not index past the array.
  uint32_t data_idx;
  // For a read, the checksum to send. For a write, kMcWrSum puts the final result byte here, and
  // kMcWrEnd sends it three bytes later.
  uint8_t checksum;
  uint8_t flag;
};

// The emulated state of the port, copied as a whole into and out of SioImage. A new field must
// also be added to image_fields to be saved; otherwise a restore keeps its live value unless
// sio_snapshot_read sets it.
struct SioState {
  // Registers.
  uint8_t tx_data;
  // Last answer. Reading DATA clears STAT bit 1 but leaves this byte, so a second read returns the
  // same value.
  uint8_t rx_data;
  uint16_t stat;
  uint16_t mode, ctrl, baud;
  uint16_t sio1_mode, sio1_ctrl, sio1_baud;
  // Router.
  uint32_t active_device;
  // Taken from CTRL bit 13 when a byte arrives with no device active. A change of the port bit in
  // the middle of an exchange therefore does not move the exchange to the other slot.
  uint32_t selected_slot;
  // Pacing.
  int shift_active;
  // Cycles until the byte on the wire completes, meaningful while shift_active is set. The router
  // sees the byte at the end of this time, not when it is written.
  uint32_t shift_remaining;
  uint8_t shift_byte;
  // CTRL bit 12 as it was when the byte was written. It travels with the byte, through the buffer
  // if need be, into pending_ack_irq_en.
  int shift_ack_irq_en;
  // One byte may wait behind the one being shifted. A third write while both places are taken is
  // lost.
  int tx_buffered;
  uint8_t tx_buffer;
  int tx_buffer_ack_irq_en;
  // An acknowledge on its way. One place is enough for the paced path, because 170 cycles pass
  // before the following byte's 1088 can end.
  int pending_ack;
  uint32_t ack_remaining;
  int pending_ack_irq_en;
  // Lets sio_advance return at once when nothing is running. Code that starts a shift or an
  // acknowledge must set it, or sio_advance will not move it forward.
  int timing_active;
  uint32_t bus_owner;
  uint32_t bus_byte_index;
  // STAT reads left before bit 7 drops by itself; 0 means no such countdown is running.
  int32_t ack_visible_reads;
  // A delayed interrupt whose countdown moves one step for a register access or a tick, not one
  // for a cycle.
  int irq_pending;
  int32_t irq_countdown;
  // Card protocol: the live record and one parked record per slot.
  CardRecord mc;
  uint32_t mc_slot;
  // While a command is live, its slot's entry here is idle, so the same command is not held twice.
  // The FLAG bytes stay valid here even when the entry is idle.
  CardRecord mc_slots[2];
  int parked_pending;  // a command was parked by a controller exchange
  uint32_t parked_slot;
  // Byte sequence (every routed byte) and the present hold.
  uint32_t seq;
  // Used by sio_hold_present_for_card: the byte number last seen and the cycle at which it was
  // first seen.
  int hold_armed;
  uint32_t hold_seq;
  uint64_t hold_cycle;
};
SioState s_sio;

// Not saved: cached environment switch and the debug-poll counter.
int s_pad_sync_rx = -1;
uint32_t s_debug_poll_counter;

// ---- Diagnostics: a black box of the port, kept for the life of the
// process; nothing here changes emulation. Static rings so that recording
// never allocates. ----
struct SioDiag {
  // In the rings here, idx is the slot written next and seq counts records ever written. Once seq
  // has passed the ring size, idx points at the oldest record.
  SioTraceRecord trace[SIO_TRACE_ENTRIES];
  uint32_t trace_idx, trace_seq;
  SioIrqRecord irq[SIO_IRQ_ENTRIES];
  uint32_t irq_idx, irq_seq;
  // What the next interrupt-ring record says about its cause.
  uint8_t pending_source, pending_slot, pending_delay;
  // Filled after a byte is routed and read later by raise_line, since the interrupt comes many
  // cycles after the byte that caused it.
  uint32_t pending_mc_state, pending_byte_seq;
  SioCardTxn txn[SIO_TXN_ENTRIES];
  uint32_t txn_idx, txn_seq;
  SioCardTxn txn_cur;
  int txn_open;
  SioCardHandoffRecord handoff[SIO_CARD_HANDOFF_ENTRIES];
  uint32_t handoff_idx, handoff_count;
  // Set by a 0x81 sent with select on, or by a read that stopped after three bytes. Nothing clears
  // it, so recording then goes on for the life of the process.
  int handoff_armed;
  SioArmAuditRecord audit_none, audit_pad, audit_card;
  uint32_t card_arm_countdown_after;
  uint32_t mc_probe_count, mc_ack_count, mc_cmd_count, mc_read_count, mc_read_done, mc_last_caller;
  uint32_t mc_abort_count, mc_abort_state, mc_abort_ctrl, mc_max_state;
  uint32_t tx_writes, tx_gated, last_ctrl_on_tx;
  uint64_t pace_tx_writes_buffered, pace_tx_writes_dropped_busy, pace_tx_buffer_promoted,
      pace_tx_buffer_promoted_during_card, pace_pad_byte_in_card_data, pace_shift_completes, pace_ack_fires;
  uint64_t advance_called, advance_with_work;
  int byte_aborted;  // the byte being routed aborted a card command
};
// Not touched by sio_init, so counters and rings run on across a port restart.
SioDiag s_diag;

// Guest byte at 0x7514 straight from RAM: a bus read could be seen by
// watches and recorders.
uint8_t guest_7514() { return memory_get_ram_ptr()[0x7514]; }

// Kinds used here: 1 a read stopped after its third byte, 2 and 3 the SIO interrupt mask turned on
// and off, 4 a card select or command byte written, 5 an interrupt raised. The ring overwrites its
// oldest record.
void handoff_record(uint8_t kind, uint8_t byte) {
  SioCardHandoffRecord& r = s_diag.handoff[s_diag.handoff_idx];
  r.kind = kind;
  r.byte = byte;
  r.i_mask = static_cast<uint16_t>(interrupts_get_mask() & 0x7FFu);
  r.pc = g_debug_last_store_pc;
  r.func = g_debug_current_func_addr;
  r.ctrl = s_sio.ctrl;
  r.stat = s_sio.stat;
  r.card_state = s_sio.mc.state;
  r.cycle = psx_get_cycle_count();
  s_diag.handoff_idx = (s_diag.handoff_idx + 1) % SIO_CARD_HANDOFF_ENTRIES;
  s_diag.handoff_count++;
}

// Does nothing if a record is already open, which lets a command resumed after a controller
// exchange go on in its first record. The sector stays -1 until the card has received both address
// bytes.
void txn_open(uint8_t slot) {
  if (s_diag.txn_open) return;
  SioCardTxn& t = s_diag.txn_cur;
  t = SioCardTxn{};
  t.txn_seq = s_diag.txn_seq;
  t.start_byte_seq = s_sio.seq;
  t.end_byte_seq = s_sio.seq;
  t.start_func = g_debug_current_func_addr;
  t.slot = slot;
  t.sector = -1;
  s_diag.txn_open = 1;
}

// Does nothing when no record is open, so callers may close without a test. Callers that report
// the card state must pass it before they set that state to idle.
void txn_close(uint8_t reason, uint32_t terminal_state) {
  if (!s_diag.txn_open) return;
  SioCardTxn& t = s_diag.txn_cur;
  t.end_func = g_debug_current_func_addr;
  t.end_reason = reason;
  t.terminal_state = static_cast<uint8_t>(terminal_state);
  s_diag.txn[s_diag.txn_idx] = t;
  s_diag.txn_seq++;
  s_diag.txn_idx = (s_diag.txn_idx + 1) % SIO_TXN_ENTRIES;
  s_diag.txn_open = 0;
  // A read that stopped after its third byte: the card hand-off recorder
  // starts watching.
  if (reason == SIO_TXN_ABORT_OTHER && t.bytes == 3 && t.tx[0] == 0x81 && t.tx[1] == 0x52) {
    s_diag.handoff_armed = 1;
    handoff_record(1, 0);
  }
}

// Must run before the card state and CTRL are cleared, because it keeps CTRL as it finds it.
void count_abort(uint32_t state) {
  s_diag.mc_abort_count++;
  s_diag.mc_abort_state = state;
  s_diag.mc_abort_ctrl = s_sio.ctrl;
}

// Adds one exchange to a device's tally. An acknowledge counts if it was armed for later or is
// still visible in STAT; the bit 12 tally takes those that came while CTRL had its interrupt
// disabled.
void audit_update(SioArmAuditRecord& r, uint16_t ctrl, uint16_t stat_before, uint16_t stat_after, int armed,
                  uint32_t countdown) {
  // An armed acknowledge has taken bit 7 out of the status; an unarmed one
  // leaves it visible.
  const bool acked = armed || (stat_after & kStatAck);
  r.exchanges++;
  if (armed) r.acks_armed++;
  if (!acked) r.exchanges_no_ack++;
  if (acked && !(ctrl & kCtrlAckIrq)) r.acks_ctrl_bit12_off++;
  r.ctrl = ctrl;
  r.stat_before = stat_before;
  r.stat_after = stat_after;
  r.countdown = countdown;
}

// Serves the debug server once in 1024 register accesses, so a guest that spins on this port still
// lets it run.
void note_access() {
  if (++s_debug_poll_counter % kDebugPollEvery == 0) debug_server_poll();
}

// The environment is read on the first call and the answer kept in s_pad_sync_rx, where -1 means
// not asked yet. A later change of the variable has no effect.
bool pad_sync_rx() {
  if (s_pad_sync_rx < 0) {
    s_pad_sync_rx = psx_env_flag(PSX_ENV_SIO_PAD_SYNC_RX, 0);
  }
  return s_pad_sync_rx == 1;
}

// Callers enter when STAT bit 9 goes from 0 to 1, so an interrupt the guest has not acknowledged
// is not raised twice. The detail is 0 for a device acknowledge and 1 for the access countdown.
// I_STAT is read before the raise so the record holds both values.
void raise_line(int detail) {
  const uint32_t before = interrupts_get_stat();
  psx_irq_raise(PSX_IRQ_SIO0, detail);
  event_ring_record_aux(10, 28, static_cast<uint32_t>(detail));
  SioIrqRecord& r = s_diag.irq[s_diag.irq_idx];
  r.irq_seq = s_diag.irq_seq++;
  r.byte_seq = s_diag.pending_byte_seq;
  r.i_stat_before = before;
  r.i_stat_after = interrupts_get_stat();
  r.card_state = s_diag.pending_mc_state;
  r.active_device = s_sio.active_device;
  r.ctrl = s_sio.ctrl;
  r.func = g_debug_current_func_addr;
  r.guest_7514 = guest_7514();
  r.source = s_diag.pending_source;
  r.slot = s_diag.pending_slot;
  r.delay = s_diag.pending_delay;
  s_diag.irq_idx = (s_diag.irq_idx + 1) % SIO_IRQ_ENTRIES;
  if (s_diag.handoff_armed && (s_diag.pending_source == 1 || s_sio.active_device == 2)) handoff_record(5, 0);
}

// Moves the delayed interrupt one step. A countdown of 1 fires on this call; 0 or less is left
// alone, so it cannot run below zero.
void count_down_delayed_irq() {
  if (!s_sio.irq_pending || s_sio.irq_countdown <= 0) return;
  if (--s_sio.irq_countdown > 0) return;
  s_sio.irq_pending = 0;
  s_sio.ack_visible_reads = kAckVisibleReads;
  s_sio.stat |= kStatTxReady | kStatTxDone | kStatAck;
  if (!(s_sio.stat & kStatIrq)) {
    s_sio.stat |= kStatIrq;
    raise_line(1);
  }
}

// Forgets the byte being shifted, the buffered byte and the coming acknowledge; none of them
// reaches the router afterwards. STAT is not touched, so the caller must put back the ready bits
// that the start of the shift took down.
void cancel_pacing() {
  s_sio.shift_active = 0;
  s_sio.shift_remaining = 0;
  s_sio.tx_buffered = 0;
  s_sio.pending_ack = 0;
  s_sio.ack_remaining = 0;
  s_sio.timing_active = 0;
}

// ---- Memory-card protocol ----------------------------------------------------

uint8_t card_checksum(const CardRecord& r) {
  // Exclusive or of both address bytes and the 128 data bytes, for reads and writes alike. Sector
  // 0x003F with zero data gives 0x3F; 128 bytes of 0xFF cancel out, so the blank answer for sector
  // 0x0400 gives 0x04.
  uint8_t c = r.msb ^ r.lsb;
  for (uint8_t b : r.data) c ^= b;
  return c;
}

// Moves the live command into its slot's record and frees the live one for the router. The whole
// record is copied, so the command can go on at the byte where it stopped.
void mc_park() {
  s_sio.mc_slots[s_sio.mc_slot & 1u] = s_sio.mc;
  s_sio.parked_pending = s_sio.mc.state != kMcIdle;
  s_sio.parked_slot = s_sio.mc_slot;
  s_sio.mc.state = kMcIdle;
}

// A move, not a copy: the slot's record becomes idle so that one command cannot resume twice. The
// old live record is overwritten, so a command in it must be parked first.
void mc_load_slot(uint32_t slot) {
  s_sio.mc = s_sio.mc_slots[slot & 1u];
  s_sio.mc_slot = slot & 1u;
  s_sio.mc_slots[slot & 1u].state = kMcIdle;  // the command lives in the live record now
}

// Drops every card command: live and parked records lose their command
// state but keep their FLAG bytes.
void mc_drop_all() {
  // With the card active, the live record holds this slot's FLAG. It goes back to the slot before
  // the records are cleared, because mc_load_slot takes the FLAG from there next time.
  if (s_sio.active_device == kCard) s_sio.mc_slots[s_sio.mc_slot & 1u].flag = s_sio.mc.flag;
  for (CardRecord& r : s_sio.mc_slots) {
    uint8_t flag = r.flag;
    r = CardRecord{};
    r.flag = flag;
  }
  s_sio.mc.state = kMcIdle;
  s_sio.parked_pending = 0;
}

// Takes one byte, advances the state and gives the answer sent back during that same byte. The
// second part of the answer is the acknowledge: true while the card expects more, false on the
// byte that ends or refuses a command.
SioAnswer mc_process_byte(uint8_t b) {
  CardRecord& c = s_sio.mc;
  const uint32_t slot = s_sio.mc_slot;
  auto next = [&c](uint32_t st, uint8_t data) {
    c.state = st;
    return SioAnswer{data, true};
  };
  auto end = [&c](uint8_t data) {
    c.state = kMcIdle;
    return SioAnswer{data, false};
  };
  switch (c.state) {
    case kMcIdle:
      s_sio.mc_slot = s_sio.selected_slot;
      // With no card in the slot, the answer is 0xFF without acknowledge and the state stays idle,
      // so the following byte does not count as a command.
      if (!memcard_is_present(static_cast<int>(s_sio.mc_slot))) return SioAnswer{0xFF, false};
      return next(kMcCommand, 0xFF);
    case kMcCommand:
      // An unknown command ends at once, before any address is taken.
      if (b != kMcCmdRead && b != kMcCmdWrite && b != kMcCmdIdentify) return end(0xFF);
      c.cmd = b;
      // The FLAG goes out while the command byte comes in, so it tells of the time before this
      // command.
      return next(kMcId1, c.flag);
    case kMcId1: return next(kMcId2, 0x5A);
    case kMcId2: return next(c.cmd == kMcCmdIdentify ? kMcIdA : kMcMsb, 0x5D);
    case kMcMsb:
      c.msb = b;
      return next(kMcLsb, 0x00);
    case kMcLsb: {
      c.lsb = b;
      // High byte first: 0x01 then 0x23 selects sector 0x0123, which is 291. The value is not
      // limited here; the range is tested where the sector is used.
      c.sector = static_cast<uint16_t>(c.msb * 256 + c.lsb);
      c.data_idx = 0;
      // A write has no acknowledge bytes at this point: the very next byte is already the first
      // data byte.
      if (c.cmd == kMcCmdWrite) return next(kMcWrData0, c.msb);
      // The frame is fetched once, at the low address byte, and sent from this copy. A sector of
      // 1024 or more sends 128 bytes of 0xFF and ends with 0xFF.
      if (c.sector >= kMcFrames) std::memset(c.data, 0xFF, sizeof c.data);
      else memcard_read_sector(static_cast<int>(slot), c.sector, c.data);  // absent: buffer unchanged
      c.checksum = card_checksum(c);
      return next(kMcRdAck1, 0x00);
    }
    case kMcRdAck1: return next(kMcRdAck2, 0x5C);
    case kMcRdAck2: return next(kMcRdMsb, 0x5D);
    case kMcRdMsb: return next(kMcRdLsb, c.msb);
    case kMcRdLsb:
      c.data_idx = 0;
      return next(kMcRdData, c.lsb);
    case kMcRdData: {
      // The byte is taken before the state is chosen. The 128th one leaves data_idx at 128 and
      // moves to kMcRdSum, so kMcRdData is not entered with a full index.
      uint8_t d = c.data[c.data_idx++];
      return next(c.data_idx >= 128 ? kMcRdSum : kMcRdData, d);
    }
    case kMcRdSum: return next(kMcRdEnd, c.checksum);
    case kMcRdEnd:
      card_read_summary_record(slot, c.cmd, c.sector, c.checksum, c.data_idx, c.data);
      return end(c.sector < kMcFrames ? kMcGood : 0xFF);
    case kMcWrData0:
      // The low address byte is still owed as an answer while data[0] arrives. The remaining 127
      // bytes go through kMcWrData.
      c.data[0] = b;
      c.data_idx = 1;
      return next(kMcWrData, c.lsb);
    case kMcWrData:
      c.data[c.data_idx++] = b;
      return next(c.data_idx >= 128 ? kMcWrSum : kMcWrData, 0x00);
    case kMcWrSum:
      // Every accepted frame reaches the card file before the card answers
      // its last byte.
      if (c.sector >= kMcFrames) {
        // The result is decided here but sent in kMcWrEnd, after three more answers. Keeping it in
        // the record lets it survive a park in between.
        c.checksum = 0xFF;
      } else if (b != card_checksum(c)) {
        c.checksum = kMcBadSum;
      } else if (memcard_write_sector(static_cast<int>(slot), c.sector, c.data) != 0) {
        c.checksum = kMcBadSum;
      } else {
        // Storing the sector is not enough for a good answer: the flush must also report 0,
        // otherwise the guest is told the write failed.
        memcard_flush(static_cast<int>(slot));
        c.checksum = memcard_last_flush_result(static_cast<int>(slot)) == 0 ? kMcGood : kMcBadSum;
      }
      return next(kMcWrAck1, 0x00);
    case kMcWrAck1: return next(kMcWrAck2, 0x5C);
    case kMcWrAck2: return next(kMcWrEnd, 0x5D);
    case kMcWrEnd:
      // Cleared whatever the result of the write. Both copies are needed: the live one serves the
      // next command, and the slot's copy is what mc_load_slot brings back later.
      c.flag = 0;
      s_sio.mc_slots[slot & 1u].flag = 0;
      return end(c.checksum);
    // The four answers read as 0x0400 and 0x0080, matching kMcFrames and the 128-byte frame.
    case kMcIdA: return next(kMcIdB, 0x04);
    case kMcIdB: return next(kMcIdC, 0x00);
    case kMcIdC: return next(kMcIdD, 0x00);
    case kMcIdD: return end(0x80);
    default: return end(0xFF);
  }
}

// One byte to the card, with the transaction record and the counters.
SioAnswer card_byte(uint8_t b) {
  // Kept because mc_process_byte moves the state on, and the counters and the close reason depend
  // on which byte this was.
  const uint32_t before = s_sio.mc.state;
  if (before == kMcIdle && b == 0x81) {
    s_diag.mc_probe_count++;
    s_diag.mc_last_caller = g_debug_current_func_addr;
  }
  if (before == kMcCommand) {
    s_diag.mc_cmd_count++;
    if (b == kMcCmdRead) s_diag.mc_read_count++;
  }
  if (before == kMcRdEnd) s_diag.mc_read_done++;
  const SioAnswer a = mc_process_byte(b);
  const uint32_t after = s_sio.mc.state;
  if (after > s_diag.mc_max_state) s_diag.mc_max_state = after;
  if (a.ack) s_diag.mc_ack_count++;
  if (s_diag.txn_open) {
    SioCardTxn& t = s_diag.txn_cur;
    // The byte arrays hold 256 entries, while the count goes on past them. A full read takes 140
    // bytes: 6 up to the address, 4 before the data, 128 of data and 2 at the end. A full write
    // takes 138.
    if (t.bytes < 256) {
      t.tx[t.bytes] = b;
      t.rx[t.bytes] = a.data;
    }
    t.bytes++;
    t.end_byte_seq = s_sio.seq;
    if (before == kMcCommand && t.cmd == 0 && b != 0) t.cmd = b;
    // The sector is known from the low address byte on, which these states all follow. An identify
    // command lies outside the range and keeps -1.
    if (after >= kMcRdAck1 && after <= kMcWrEnd) t.sector = static_cast<int16_t>(s_sio.mc.sector);
    if (a.ack) t.acks++;
    // An idle state after the byte means the command ended. The state before it tells how: at the
    // command byte it was refused, at one of the three final states it ran to its end, and
    // otherwise, as with an absent card, it broke off.
    if (after == kMcIdle) {
      if (before == kMcCommand) txn_close(SIO_TXN_ABORT_BAD_CMD, kMcCommand);
      else if (before == kMcRdEnd || before == kMcWrEnd || before == kMcIdD) txn_close(SIO_TXN_SUCCESS, before);
      else txn_close(SIO_TXN_ABORT_OTHER, before);
    }
  }
  return a;
}

// ---- Byte router ---------------------------------------------------------------

void answer(SioAnswer a) {
  // Bit 7 set here is a signal to the caller. complete_byte takes it out again and brings it back
  // 170 cycles later; the synchronous path hides it when the interrupt is enabled.
  s_sio.rx_data = a.data;
  s_sio.stat |= kStatTxReady | kStatRxData | kStatTxDone;
  if (a.ack) s_sio.stat |= kStatAck;
}

void no_answer() {
  // The guest reads 0xFF when no device takes the byte. Bit 1 is not set here, though
  // complete_byte sets it for paced bytes.
  s_sio.rx_data = 0xFF;
  s_sio.stat |= kStatTxReady | kStatTxDone;
}

void route_to_pad(uint8_t b) {
  // The controller code decides when its exchange is over. The router then returns to no device,
  // which lets the next byte choose the slot afresh and pick up a parked card command.
  answer(pad_process_byte(b, s_sio.selected_slot));
  if (!pad_exchange_active()) s_sio.active_device = kNone;
}

// Gives one byte to a device. With none active, 0x01 opens a controller exchange, 0x81 a card
// command, and another byte continues a parked command of the selected slot if there is one. An
// active device keeps receiving bytes until it lets go or, for an idle card, until a byte other
// than 0x81 comes.
void route_byte(uint8_t b) {
  switch (s_sio.active_device) {
    case kNone: {
      s_sio.selected_slot = (s_sio.ctrl >> kCtrlPortShift) & 1u;
      if (b == 0x01) {
        // A live command must leave the live record before the controller takes the bus; the
        // slot's record keeps it for a later byte.
        if (s_sio.mc.state != kMcIdle) mc_park();
        s_sio.active_device = kPad;
        route_to_pad(b);
        return;
      }
      // Loaded before the byte is examined, because what follows depends on whether this slot has
      // a command waiting, and a new command needs this slot's FLAG.
      mc_load_slot(s_sio.selected_slot);
      if (b == 0x81) {
        if (s_sio.mc.state != kMcIdle) {
          // Counted and closed while the old state is still there to report.
          count_abort(s_sio.mc.state);
          txn_close(SIO_TXN_ABORT_RESELECT, s_sio.mc.state);
          s_diag.byte_aborted = 1;
        }
        // A record still open belongs to the other slot's parked command.
        txn_close(SIO_TXN_ABORT_SLOT, kMcIdle);
        s_sio.mc.state = kMcIdle;  // a reselect aborts a parked command of this slot
        s_sio.parked_pending = 0;
        s_sio.active_device = kCard;
        // Opened before card_byte runs, so that the select byte itself is the first one recorded.
        txn_open(static_cast<uint8_t>(s_sio.selected_slot));
        answer(card_byte(b));
        return;
      }
      // Neither select byte, and this slot has a command waiting: the byte is its next one. If the
      // record is still open, txn_open leaves it as it is.
      if (s_sio.mc.state != kMcIdle) {
        s_sio.parked_pending = 0;
        s_sio.active_device = kCard;
        txn_open(static_cast<uint8_t>(s_sio.selected_slot));
        answer(card_byte(b));
        return;
      }
      // A stray byte on one slot ends a command parked on the other, so that command cannot resume
      // much later in an unrelated exchange.
      if (s_sio.parked_pending && s_sio.parked_slot != s_sio.selected_slot) {
        s_sio.mc_slots[s_sio.parked_slot & 1u].state = kMcIdle;  // aborted: other slot
        s_sio.parked_pending = 0;
        txn_close(SIO_TXN_ABORT_SLOT, kMcIdle);
        s_diag.byte_aborted = 1;
      }
      no_answer();
      return;
    }
    case kPad: route_to_pad(b); return;
    default:
      // While a command runs, every byte belongs to the card, even 0x01 or 0x81, since both can
      // occur as address or data. They act as select bytes again once the card is idle.
      if (s_sio.mc.state != kMcIdle || b == 0x81) {
        // A second command without a deselect opens its own record here. It stays on the same
        // slot, as the port bit is read with no device active.
        if (s_sio.mc.state == kMcIdle) txn_open(static_cast<uint8_t>(s_sio.mc_slot));
        answer(card_byte(b));
      } else if (b == 0x01) {
        s_sio.active_device = kPad;
        route_to_pad(b);
      } else {
        // An idle card lets go of the bus on a byte that selects nothing, and the following byte
        // goes through device selection again.
        s_sio.active_device = kNone;
        no_answer();
      }
      return;
  }
}

// Routes one completed byte and leaves its record in the byte trace.
void sio_process_byte(uint8_t b) {
  // Advanced before routing, so a record opened during this byte carries this byte's number.
  s_sio.seq++;
  SioTraceRecord r{};
  r.byte_seq = s_sio.seq;
  r.sent = b;
  r.card_state_before = static_cast<uint8_t>(s_sio.mc.state);
  r.device_before = static_cast<uint8_t>(s_sio.active_device);
  s_diag.byte_aborted = 0;
  route_byte(b);
  r.answer = s_sio.rx_data;
  r.card_state_after = static_cast<uint8_t>(s_sio.mc.state);
  r.device_after = static_cast<uint8_t>(s_sio.active_device);
  r.ctrl = s_sio.ctrl;
  r.func = g_debug_current_func_addr;
  r.card_aborted = static_cast<uint8_t>(s_diag.byte_aborted);
  // Clamped to 0 through 255 to fit the trace field; 300 is stored as 255.
  r.irq_countdown = static_cast<uint8_t>(s_sio.irq_countdown < 0 ? 0 : s_sio.irq_countdown > 255 ? 255 : s_sio.irq_countdown);
  r.in_exception = psx_get_in_exception() ? 1 : 0;
  r.guest_7514 = guest_7514();
  r.cop0_sr = memory_get_sr();
  r.parked_state[0] = static_cast<uint8_t>(s_sio.mc_slots[0].state);
  r.parked_state[1] = static_cast<uint8_t>(s_sio.mc_slots[1].state);
  s_diag.trace[s_diag.trace_idx] = r;
  s_diag.trace_idx = (s_diag.trace_idx + 1) % SIO_TRACE_ENTRIES;
  s_diag.trace_seq++;
  // Leaves the cause for the interrupt that may follow. Source 1 is the card; 2 covers everything
  // else, including a controller exchange that this byte has just ended.
  s_diag.pending_source = s_sio.active_device == kCard ? 1 : 2;
  s_diag.pending_slot = static_cast<uint8_t>(s_sio.selected_slot);
  s_diag.pending_delay = kAckDelay;
  s_diag.pending_mc_state = s_sio.mc.state;
  s_diag.pending_byte_seq = s_sio.seq;
}

// ---- Pacing --------------------------------------------------------------------

void start_shift(uint8_t b, int ack_irq_en) {
  // Puts a byte on the wire for a full 1088 cycles. It overwrites the shift fields, so the shifter
  // must be free when it is called.
  s_sio.shift_active = 1;
  s_sio.shift_remaining = kShiftCycles;
  s_sio.shift_byte = b;
  s_sio.shift_ack_irq_en = ack_irq_en;
  s_sio.timing_active = 1;
}

void complete_byte() {
  // Ends a shift: the byte is routed, its acknowledge is put off, and a buffered byte follows on
  // at once.
  s_sio.shift_active = 0;
  s_diag.pace_shift_completes++;
  if (s_sio.shift_byte == 0x01 && s_sio.mc.state >= kMcRdData && s_sio.mc.state <= kMcRdEnd)
    s_diag.pace_pad_byte_in_card_data++;
  // Read first, because start_shift below replaces it with the flag of the next byte.
  const int irq_en = s_sio.shift_ack_irq_en;
  sio_process_byte(s_sio.shift_byte);
  const bool acked = s_sio.stat & kStatAck;
  // The guest must not see the line yet. Bit 7 is taken out here and fire_ack sets it again after
  // the delay.
  s_sio.stat &= static_cast<uint16_t>(~kStatAck);
  if (acked) {
    s_sio.pending_ack = 1;
    s_sio.ack_remaining = kAckDelay;
    s_sio.pending_ack_irq_en = irq_en;
  }
  if (s_sio.tx_buffered) {
    // Emptied before the new shift starts, so the guest has room for another byte. The new 1088
    // cycles run beside the 170 of the acknowledge just armed.
    s_sio.tx_buffered = 0;
    s_diag.pace_tx_buffer_promoted++;
    if (s_sio.active_device == kCard) s_diag.pace_tx_buffer_promoted_during_card++;
    s_sio.stat |= kStatRxData | kStatTxDone;
    start_shift(s_sio.tx_buffer, s_sio.tx_buffer_ack_irq_en);
  } else {
    s_sio.stat |= kStatTxReady | kStatRxData | kStatTxDone;
    // Timing goes on while an acknowledge is still due; stopping it here would leave fire_ack
    // unreached by sio_advance.
    if (!s_sio.pending_ack) s_sio.timing_active = 0;
  }
}

void fire_ack() {
  s_diag.pace_ack_fires++;
  s_sio.pending_ack = 0;
  s_sio.stat |= kStatAck;
  s_sio.ack_visible_reads = kAckVisibleReads;
  // The interrupt goes out if CTRL bit 12 was on when the byte was written or is on now, so
  // enabling it during the shift still works.
  if (s_sio.pending_ack_irq_en || (s_sio.ctrl & kCtrlAckIrq)) {
    if (!(s_sio.stat & kStatIrq)) {
      s_sio.stat |= kStatIrq;
      raise_line(0);
    }
    if (!s_sio.shift_active && !s_sio.tx_buffered) s_sio.timing_active = 0;
  }
}

// Moves from event to event instead of by single cycles, so a large step gives the same order as
// many small ones. With 1088 left, n of 1300 and an acknowledged byte, the byte completes at 1088,
// 212 remain, the acknowledge fires after 170 more and 42 are left over.
void sio_pace_walk(uint32_t n) {
  for (;;) {
    uint32_t due = UINT32_MAX;
    if (s_sio.shift_active) due = s_sio.shift_remaining;
    if (s_sio.pending_ack && s_sio.ack_remaining < due) due = s_sio.ack_remaining;
    if (due == UINT32_MAX) return;
    // The next event lies beyond this step: both counters shrink and nothing happens. An event due
    // exactly at n is handled now.
    if (due > n) {
      if (s_sio.shift_active) s_sio.shift_remaining -= n;
      if (s_sio.pending_ack) s_sio.ack_remaining -= n;
      return;
    }
    // Both counters lose the same time, since a shift and an acknowledge can run together.
    // Handling the event may start new ones, which the loop then measures against what is left of
    // n.
    n -= due;
    if (s_sio.shift_active) s_sio.shift_remaining -= due;
    if (s_sio.pending_ack) s_sio.ack_remaining -= due;
    // The byte completes first when both fall due together.
    if (s_sio.shift_active && s_sio.shift_remaining == 0) complete_byte();
    else if (s_sio.pending_ack && s_sio.ack_remaining == 0) fire_ack();
  }
}

// ---- Register writes -------------------------------------------------------------

void write_data(uint8_t b) {
  s_sio.tx_data = b;
  s_diag.tx_writes++;
  s_diag.last_ctrl_on_tx = s_sio.ctrl;
  if (b == 0x81 && (s_sio.ctrl & kCtrlSelect)) s_diag.handoff_armed = 1;
  if (s_diag.handoff_armed && (b == 0x81 || b == kMcCmdRead || b == kMcCmdIdentify || b == kMcCmdWrite))
    handoff_record(4, b);
  // With transmit disabled the byte is counted and goes no further: it is not shifted, buffered or
  // routed.
  if (!(s_sio.ctrl & kCtrlTxEnable)) {
    s_diag.tx_gated++;
    return;
  }
  // Sampled now and carried along, since the guest may change CTRL before the byte completes.
  const int irq_en = (s_sio.ctrl & kCtrlAckIrq) ? 1 : 0;
  // Taken when the environment switch is on: controller bytes are routed during the write itself,
  // so the answer can be read at once. An active card keeps the paced path.
  if (pad_sync_rx() && s_sio.active_device != kCard &&
      (s_sio.active_device == kPad || b == 0x01 || s_sio.bus_owner == kOwnerPad)) {
    // The byte is handled immediately, so anything still on its way would arrive after it and out
    // of order.
    cancel_pacing();
    s_sio.bus_owner = kOwnerPad;
    s_sio.bus_byte_index++;
    const uint16_t stat_before = s_sio.stat;
    sio_process_byte(b);
    const bool acked = s_sio.stat & kStatAck;
    const uint32_t device = s_sio.active_device;
    // With the interrupt enabled, the acknowledge and both transmit bits are hidden until
    // fire_ack, 1258 cycles from now. Bit 1 stays set, so the answer is already readable. Without
    // it the acknowledge stays visible at once.
    if ((s_sio.stat & kStatAck) && irq_en) {
      s_sio.stat &= static_cast<uint16_t>(~(kStatAck | kStatTxReady | kStatTxDone));
      s_sio.pending_ack = 1;
      s_sio.ack_remaining = kSyncAckDelay;
      s_sio.pending_ack_irq_en = 1;
      s_sio.timing_active = 1;
      event_ring_record_aux(9, 28, kSyncAckDelay);
      s_diag.pending_source = 2;
      // The record keeps the 170-cycle part, as it does for paced bytes; 1258 would not fit its
      // 8-bit field.
      s_diag.pending_delay = kAckDelay;
    } else {
      s_sio.stat |= kStatTxReady | kStatTxDone;
    }
    const int armed = acked && irq_en;
    sio_card_arm_audit_record(device == kCard ? 2 : device == kPad ? 1 : 0, s_sio.ctrl, stat_before, s_sio.stat,
                              armed, armed ? s_sio.ack_remaining : 0);
    return;
  }
  // The first byte after select rises names the owner. The count goes up for bytes dropped below
  // as well.
  if (s_sio.bus_byte_index++ == 0)
    s_sio.bus_owner = b == 0x81 ? kOwnerCard : (b == 0x01 ? kOwnerPad : kOwnerOther);
  // With the shifter free, both transmit bits go down until complete_byte raises them.
  if (!s_sio.shift_active) {
    s_sio.stat &= static_cast<uint16_t>(~(kStatTxReady | kStatTxDone));
    start_shift(b, irq_en);
  } else if (!s_sio.tx_buffered) {
    s_sio.stat &= static_cast<uint16_t>(~kStatTxDone);
    // The buffered byte keeps its own interrupt flag, because the one being shifted may have been
    // written under another CTRL value.
    s_sio.tx_buffered = 1;
    s_sio.tx_buffer = b;
    s_sio.tx_buffer_ack_irq_en = irq_en;
    s_diag.pace_tx_writes_buffered++;
  } else {
    s_diag.pace_tx_writes_dropped_busy++;  // both taken: the byte is dropped
  }
}

// CTRL bit 6: everything in progress is dropped and the registers of port 0 return to their start
// values. The abort is reported first, while its state is still known. FLAG bytes, the last answer
// and the SIO1 registers stay.
void port_reset() {
  if (s_sio.mc.state != kMcIdle) count_abort(s_sio.mc.state);
  txn_close(SIO_TXN_ABORT_RESET, s_sio.mc.state);
  s_sio.mode = s_sio.ctrl = s_sio.baud = 0;
  s_sio.stat = kStatReset;
  pad_exchange_reset();
  s_sio.mc.state = kMcIdle;
  // States alone are cleared, so the FLAG of each slot outlives the reset.
  for (CardRecord& r : s_sio.mc_slots) r.state = kMcIdle;
  s_sio.parked_pending = 0;
  s_sio.active_device = kNone;
  s_sio.irq_pending = 0;
  s_sio.irq_countdown = 0;
  cancel_pacing();
}

void write_ctrl(uint16_t v) {
  // The old value is needed below, where the work depends on bits that changed and not on their
  // level.
  const uint16_t p = s_sio.ctrl;
  // Stored before the reset branch, so that an abort counted in port_reset shows the CTRL value
  // that caused it.
  s_sio.ctrl = v;
  // Runs before the reset test, and works in the same write as other bits. It lowers bit 9,
  // without which no further interrupt would be raised.
  if (v & kCtrlAcknowledge) {
    s_sio.stat &= static_cast<uint16_t>(~(kStatAck | kStatIrq));
    s_sio.ack_visible_reads = 0;
  }
  if (v & kCtrlReset) {
    port_reset();
    return;
  }
  // Select rising starts a new count of bytes and clears the owner; writing CTRL again with select
  // still on changes neither.
  if (!(p & kCtrlSelect) && (v & kCtrlSelect)) {
    s_sio.bus_owner = kOwnerNone;
    s_sio.bus_byte_index = 0;
  }
  // Turning transmit off drops the bytes and the acknowledge on their way. The card command keeps
  // its state and may go on when transmit returns.
  if ((p & kCtrlTxEnable) && !(v & kCtrlTxEnable) &&
      (s_sio.shift_active || s_sio.tx_buffered || s_sio.pending_ack)) {
    cancel_pacing();
    s_sio.stat |= kStatTxReady | kStatTxDone;
  }
  if ((p & kCtrlSelect) && !(v & kCtrlSelect)) {
    // The select falling edge ends every exchange; a half-written frame is
    // discarded and the next exchange starts from the card's first state.
    // A command parked behind a controller exchange is dropped too, so its
    // record closes with it.
    txn_close(SIO_TXN_ABORT_OTHER, s_sio.mc.state);
    // Called while active_device still names the card, which mc_drop_all needs to know whose FLAG
    // the live record holds.
    mc_drop_all();
    pad_exchange_reset();
    s_sio.active_device = kNone;
    cancel_pacing();
    s_sio.stat |= kStatTxReady | kStatTxDone;
  }
}

}  // namespace

extern "C" {

// Returns the port to power-on state with both cards marked fresh, then starts the controller. The
// diagnostics and the cached environment switch are left as they are.
void sio_init(void) {
  s_sio = SioState{};
  s_sio.stat = kStatReset;
  s_sio.rx_data = 0xFF;
  s_sio.mc.flag = kMcFlagFresh;
  for (CardRecord& r : s_sio.mc_slots) r.flag = kMcFlagFresh;
  pad_init();
}

uint32_t sio_read(uint32_t address) {
  note_access();
  // Done before the register is read, so a guest polling STAT sees the interrupt on the very
  // access that brings it.
  count_down_delayed_irq();
  switch (address) {
    case kData:
      // Tells the recorder which card byte the guest is about to store, during the data and
      // checksum part of a read. The state and index have already moved past the byte being read.
      if (s_sio.active_device == kCard && s_sio.mc.state >= kMcRdData && s_sio.mc.state <= kMcRdEnd)
        card_data_writes_arm(s_sio.rx_data, s_sio.mc.state, s_sio.mc.data_idx, s_sio.mc_slot);
      s_sio.stat &= static_cast<uint16_t>(~kStatRxData);
      return s_sio.rx_data;
    case kStat: {
      // Copied before the counter moves, so the last permitted read still shows bit 7 and the one
      // after it does not.
      uint16_t v = s_sio.stat;
      if (s_sio.ack_visible_reads > 0 && --s_sio.ack_visible_reads == 0)
        s_sio.stat &= static_cast<uint16_t>(~kStatAck);
      return v;
    }
    case kMode: return s_sio.mode;
    case kCtrl: return s_sio.ctrl;
    case kBaud: return s_sio.baud;
    case kSio1Mode: return s_sio.sio1_mode;
    case kSio1Ctrl: return s_sio.sio1_ctrl;
    case kSio1Baud: return s_sio.sio1_baud;
    default: return 0;
  }
}

// STAT has no case here, so a write to it is ignored like one to an unknown address. The access
// countdown moves after the register has changed, where a read moves it before.
void sio_write(uint32_t address, uint32_t value) {
  note_access();
  debug_server_log_sio_write(address, value, 4);
  const uint16_t v = static_cast<uint16_t>(value);
  switch (address) {
    case kData: write_data(static_cast<uint8_t>(value)); break;
    case kMode: s_sio.mode = v; break;
    case kCtrl: write_ctrl(v); break;
    case kBaud: s_sio.baud = v; break;
    case kSio1Mode: s_sio.sio1_mode = v; break;
    case kSio1Ctrl: s_sio.sio1_ctrl = v & kSio1CtrlKeep; break;
    case kSio1Baud: s_sio.sio1_baud = v; break;
    default: break;
  }
  count_down_delayed_irq();
}

// Gives the nearest point at which this port may need attention, or 0xFFFFFFFF when its interrupt
// is masked or nothing runs. With 500 cycles of shift and 100 of acknowledge left, the answer is
// 100.
uint32_t sio_cycles_to_irq(uint32_t mask) {
  if (!(mask & (1u << PSX_IRQ_SIO0))) return 0xFFFFFFFFu;
  uint32_t best = 0xFFFFFFFFu;
  auto take = [&best](uint32_t v) {
    if (v > 0 && v < best) best = v;
  };
  if (s_sio.irq_pending && s_sio.irq_countdown > 0) take(static_cast<uint32_t>(s_sio.irq_countdown));
  if (s_sio.timing_active && s_sio.pending_ack) take(s_sio.ack_remaining);
  // A byte raises nothing by completing, but it can arm an acknowledge. The caller must therefore
  // stop at this point and ask again.
  if (s_sio.timing_active && s_sio.shift_active) take(s_sio.shift_remaining);
  return best;
}

// Advances the paced events by n cycles and leaves the access countdown alone, unlike the two tick
// functions.
void sio_advance(uint32_t n) {
  s_diag.advance_called++;
  if (n == 0 || !s_sio.timing_active) return;
  s_diag.advance_with_work++;
  sio_pace_walk(n);
}

void sio_tick(int cycles) {
  // Zero or negative cycles skip the walk, but the access countdown still moves one step.
  if (cycles > 0) sio_pace_walk(static_cast<uint32_t>(cycles));
  count_down_delayed_irq();
}

void sio_tick_quantum(void) {
  sio_pace_walk(64);
  count_down_delayed_irq();
}

// These four look without touching: no step of the countdowns, no use of a counted STAT read, no
// clearing of bit 1 and no debug poll.
uint16_t sio_peek_stat(void) { return s_sio.stat; }
uint16_t sio_peek_ctrl(void) { return s_sio.ctrl; }
uint8_t sio_peek_rx_data(void) { return s_sio.rx_data; }
int32_t sio_peek_ack_visible_reads(void) { return s_sio.ack_visible_reads; }

// The interrupt-mask write: SIO (bit 7) turning on or off is recorded while
// the hand-off recorder is armed.
void sio_card_handoff_on_imask(uint32_t old_mask, uint32_t new_mask) {
  if (!s_diag.handoff_armed) return;
  const uint32_t bit = 1u << PSX_IRQ_SIO0;
  if (!(old_mask & bit) && (new_mask & bit)) handoff_record(2, 0);
  if ((old_mask & bit) && !(new_mask & bit)) handoff_record(3, 0);
}

// A read the port answers without a change of its own: no interrupt is
// counting down by accesses, the acknowledge is not being shown for a
// number of reads, and a data read finds nothing new to take.
int sio_wait_access_quiet(uint32_t address, int is_write) {
  // Writes count as not quiet, and so does a running countdown, since any access would move it.
  if (is_write || !sio_wait_tick_quiet()) return 0;
  switch (address) {
    case kData:
      // With the card active, a data read may also arm the recorder in sio_read, so it is not
      // without effect.
      if (s_sio.active_device == kCard) return 0;
      return (s_sio.stat & kStatRxData) ? 0 : 1;
    case kStat: return s_sio.ack_visible_reads > 0 ? 0 : 1;
    default: return 1;
  }
}

int sio_wait_tick_quiet(void) { return s_sio.irq_pending && s_sio.irq_countdown > 0 ? 0 : 1; }

uint32_t sio_get_seq(void) { return s_sio.seq; }

// Counts a parked command as well as the live one, so it stays 1 while a controller exchange runs
// in between.
int sio_card_protocol_active(void) {
  return (s_sio.mc.state != kMcIdle || s_sio.mc_slots[0].state != kMcIdle || s_sio.mc_slots[1].state != kMcIdle)
             ? 1
             : 0;
}

int sio_hold_present_for_card(void) {
  if (!sio_card_protocol_active()) {
    s_sio.hold_armed = 0;
    return 0;
  }
  // No byte has moved since the last call, so the hold lasts until the limit: 5644799 cycles after
  // the start still gives 1, 5644800 gives 0. It stays 0 until another byte is routed.
  if (s_sio.hold_armed && s_sio.hold_seq == s_sio.seq)
    return psx_get_cycle_count() - s_sio.hold_cycle < kPresentHoldCycles ? 1 : 0;
  // The first call of a command, or a new byte, starts the time again, so a transfer that keeps
  // moving is held throughout.
  s_sio.hold_armed = 1;
  s_sio.hold_seq = s_sio.seq;
  s_sio.hold_cycle = psx_get_cycle_count();
  return 1;
}

}  // extern "C"

extern "C" {

// Hands out the ring itself, not a copy, with the next slot to be written and the total ever
// written. Null output pointers are skipped; the other ring getters work alike.
uint32_t sio_get_trace(const SioTraceRecord** buffer, uint32_t* index) {
  if (buffer) *buffer = s_diag.trace;
  if (index) *index = s_diag.trace_idx;
  return s_diag.trace_seq;
}

uint32_t sio_get_irq_ring(const SioIrqRecord** buffer, uint32_t* index) {
  if (buffer) *buffer = s_diag.irq;
  if (index) *index = s_diag.irq_idx;
  return s_diag.irq_seq;
}

// Finished records are in the ring. One still running is reported through open and can be read
// with sio_get_card_txn_live.
uint32_t sio_get_card_txns(const SioCardTxn** buffer, uint32_t* index, int* open) {
  if (buffer) *buffer = s_diag.txn;
  if (index) *index = s_diag.txn_idx;
  if (open) *open = s_diag.txn_open;
  return s_diag.txn_seq;
}

const SioCardTxn* sio_get_card_txn_live(void) { return s_diag.txn_open ? &s_diag.txn_cur : nullptr; }

const SioCardHandoffRecord* sio_get_card_handoff(uint32_t* index, uint32_t* total) {
  if (index) *index = s_diag.handoff_idx;
  if (total) *total = s_diag.handoff_count;
  return s_diag.handoff;
}

uint32_t sio_card_handoff_cap(void) { return SIO_CARD_HANDOFF_ENTRIES; }
int sio_card_handoff_armed(void) { return s_diag.handoff_armed; }

// Device 2 is the card, 1 the controller, and any other number goes to the record for no device.
// The returned pointer leads to the running tally, which later calls change.
const SioArmAuditRecord* sio_card_arm_audit_record(int device, uint16_t ctrl, uint16_t stat_before,
                                                   uint16_t stat_after, int armed, uint32_t countdown) {
  SioArmAuditRecord& r = device == 2 ? s_diag.audit_card : device == 1 ? s_diag.audit_pad : s_diag.audit_none;
  audit_update(r, ctrl, stat_before, stat_after, armed, countdown);
  if (device == 2) s_diag.card_arm_countdown_after = countdown;
  return &r;
}

void sio_get_card_arm_audit(SioCardArmAudit* out) {
  if (!out) return;
  const SioArmAuditRecord& c = s_diag.audit_card;
  const SioArmAuditRecord& p = s_diag.audit_pad;
  const SioArmAuditRecord& n = s_diag.audit_none;
  *out = SioCardArmAudit{};
  out->card_exchanges = c.exchanges;
  out->card_acks_armed = c.acks_armed;
  out->card_no_ack = c.exchanges_no_ack;
  out->card_bit12_off = c.acks_ctrl_bit12_off;
  // Two registers share one field: CTRL 0x1003 with STAT 0x0005 becomes 0x10030005. The pairs of
  // 32-bit counters below are widened before the shift, which would otherwise lose the upper one.
  out->card_ctrl_stat_before = (static_cast<uint64_t>(c.ctrl) << 16) | c.stat_before;
  out->card_stat_after = c.stat_after;
  out->pad_exchanges_acks = (static_cast<uint64_t>(p.exchanges) << 32) | p.acks_armed;
  out->pad_no_ack = p.exchanges_no_ack;
  out->pad_bit12_off = p.acks_ctrl_bit12_off;
  out->pad_ctrl_stat_before = (static_cast<uint32_t>(p.ctrl) << 16) | p.stat_before;
  out->pad_stat_after = p.stat_after;
  out->none_exchanges_acks = (static_cast<uint64_t>(n.exchanges) << 32) | n.acks_armed;
  out->none_no_ack_bit12_off = (static_cast<uint64_t>(n.exchanges_no_ack) << 32) | n.acks_ctrl_bit12_off;
  out->none_ctrl = n.ctrl;
  out->none_stat_before = n.stat_before;
  out->none_stat_after = n.stat_after;
}

uint32_t sio_get_card_arm_countdown_after(void) { return s_diag.card_arm_countdown_after; }
uint32_t sio_get_mc_probe_count(void) { return s_diag.mc_probe_count; }
uint32_t sio_get_mc_ack_count(void) { return s_diag.mc_ack_count; }
uint32_t sio_get_mc_cmd_count(void) { return s_diag.mc_cmd_count; }
uint32_t sio_get_mc_read_count(void) { return s_diag.mc_read_count; }
uint32_t sio_get_mc_read_done(void) { return s_diag.mc_read_done; }
uint32_t sio_get_mc_last_caller(void) { return s_diag.mc_last_caller; }
uint32_t sio_get_mc_abort_count(void) { return s_diag.mc_abort_count; }
uint32_t sio_get_mc_abort_state(void) { return s_diag.mc_abort_state; }
uint32_t sio_get_mc_abort_ctrl(void) { return s_diag.mc_abort_ctrl; }
uint32_t sio_get_mc_max_state(void) { return s_diag.mc_max_state; }
uint32_t sio_get_tx_writes(void) { return s_diag.tx_writes; }
uint32_t sio_get_tx_gated(void) { return s_diag.tx_gated; }
uint32_t sio_get_last_ctrl_on_tx(void) { return s_diag.last_ctrl_on_tx; }

// Reads the state without side effects, so it can be called while the guest is stopped. Null
// pointers are skipped.
void sio_get_freeze_diag(int* irq_pending, int32_t* countdown, uint16_t* stat, uint16_t* ctrl, int* card_in_flight) {
  if (irq_pending) *irq_pending = s_sio.irq_pending;
  if (countdown) *countdown = s_sio.irq_countdown;
  if (stat) *stat = s_sio.stat;
  if (ctrl) *ctrl = s_sio.ctrl;
  if (card_in_flight) *card_in_flight = sio_card_protocol_active();
}

void sio_get_burst_stats(SioBurstStats* out) {
  if (out) *out = SioBurstStats{};
}

uint64_t sio_get_advance_called(void) { return s_diag.advance_called; }
uint64_t sio_get_advance_with_work(void) { return s_diag.advance_with_work; }

void sio_get_pace_state(int64_t out[16]) {
  if (!out) return;
  // Readers know these values by position, so an entry that has nothing to report stays in place
  // as a constant.
  const int64_t v[16] = {1,
                         64,
                         s_sio.shift_active,
                         s_sio.shift_remaining,
                         s_sio.tx_buffered,
                         s_sio.pending_ack,
                         s_sio.ack_remaining,
                         s_sio.bus_owner,
                         s_sio.bus_byte_index,
                         static_cast<int64_t>(s_diag.pace_tx_writes_buffered),
                         static_cast<int64_t>(s_diag.pace_tx_writes_dropped_busy),
                         0,
                         static_cast<int64_t>(s_diag.pace_tx_buffer_promoted),
                         static_cast<int64_t>(s_diag.pace_tx_buffer_promoted_during_card),
                         static_cast<int64_t>(s_diag.pace_pad_byte_in_card_data),
                         0};
  for (int i = 0; i < 16; ++i) out[i] = v[i];
}

int sio_timing_active(void) { return s_sio.timing_active ? 1 : 0; }

}  // extern "C"

// ---- State image ------------------------------------------------------------------
//
// 593 bytes: the port registers (0-15), the controller exchange (16-39), the
// card protocol with both parked records (40-476), the pacing (477-534), the
// cause of the next interrupt record (535-542) and, appended over time, the
// motors, the JogCon, the analog lock and flavour, the pointer devices and
// the long answers (543-592). Older images end after 542, 550, 552 or 554.
// Not in it: the card images (their files), the host's inputs and settings,
// the diagnostics rings and the present hold (it restarts).

namespace {

constexpr uint32_t kImageBytes = 593;
// Accepted image lengths, oldest layout first. A new layout adds its length here and its fields at
// the end of image_fields.
constexpr uint32_t kImageEnds[] = {543, 551, 553, 555, kImageBytes};
// Ends of the parts of the current image, exclusive: port, controller, card, pacing and the rest.
// They divide one layout and are not the lengths of older ones.
constexpr uint32_t kPartEnds[5] = {16, 40, 477, 535, kImageBytes};

// The whole image as one record: the port, the controller and the cause of
// the next interrupt record.
struct SioImage {
  SioState sio;
  PadImage pad;
  uint8_t pending_source, pending_slot, pending_delay, pending_mc_state;
  uint32_t pending_byte_seq;
};

// One parked record, 143 bytes. The live record is written apart because its slot number stands
// after the state.
void card_fields(psx::SnapCursor& c, CardRecord& r) {
  c.u32(r.state);
  c.u8(r.cmd);
  c.u16(r.sector);
  c.u8(r.msb);
  c.u8(r.lsb);
  for (uint8_t& b : r.data) c.u8(b);
  c.u32(r.data_idx);
  c.u8(r.checksum);
  c.u8(r.flag);
}

// One field list for counting, writing and reading; end is the layout's
// length (one of kImageEnds).
void image_fields(psx::SnapCursor& c, SioImage& m, uint32_t end) {
  // The order of these calls is the file format. Moving or resizing one shifts all that follow, so
  // new fields go behind the last length test.
  SioState& s = m.sio;
  PadImage& p = m.pad;
  c.u8(s.tx_data), c.u8(s.rx_data), c.u16(s.stat), c.u16(s.mode), c.u16(s.ctrl), c.u16(s.baud);
  c.u16(s.sio1_mode), c.u16(s.sio1_ctrl), c.u16(s.sio1_baud);
  c.u8(p.type), c.u8(p.connected), c.u32(p.state), c.u32(s.selected_slot);
  // The first eight answer bytes sit here, as in the oldest layout. The other 26 come at the very
  // end, which leaves the offsets between them unchanged.
  for (int i = 0; i < 8; ++i) c.u8(p.response[i]);
  c.u8(p.len), c.u8(p.idx), c.u8(p.cmd), c.u8(p.in_config);
  // The type request travels sign-extended: 0xFFFF none, 0xFFFE toggle.
  p.type_req = static_cast<uint8_t>(c.value(static_cast<uint16_t>(static_cast<int16_t>(static_cast<int8_t>(p.type_req))), 2));
  c.u32(s.mc.state), c.u32(s.mc_slot), c.u8(s.mc.cmd), c.u16(s.mc.sector), c.u8(s.mc.msb), c.u8(s.mc.lsb);
  for (uint8_t& b : s.mc.data) c.u8(b);
  c.u32(s.mc.data_idx), c.u8(s.mc.checksum), c.u8(s.mc.flag);
  card_fields(c, s.mc_slots[0]);
  card_fields(c, s.mc_slots[1]);
  // Still within the card part, which ends at 477; pacing begins with the next field.
  c.u32(s.active_device);
  c.u32(s.timing_active);
  c.u32(s.shift_active), c.u8(s.shift_byte), c.u32(s.shift_remaining);
  c.u32(s.tx_buffered), c.u8(s.tx_buffer);
  c.u32(s.shift_ack_irq_en), c.u32(s.tx_buffer_ack_irq_en);
  c.u32(s.pending_ack), c.u32(s.ack_remaining), c.u32(s.pending_ack_irq_en);
  c.u32(s.bus_owner), c.u32(s.bus_byte_index);
  c.u32(s.irq_pending), c.u32(s.irq_countdown), c.u32(s.ack_visible_reads);
  c.u8(m.pending_source), c.u8(m.pending_slot), c.u8(m.pending_delay), c.u8(m.pending_mc_state);
  c.u32(m.pending_byte_seq);
  // An older image stops here, and parse_image supplies what it does not hold. The tests go up in
  // the order of the lengths.
  if (end < 551) return;
  for (uint8_t& b : p.rumble_map) c.u8(b);
  c.u8(p.rumble_small), c.u8(p.rumble_large);
  if (end < 553) return;
  c.u8(p.jog_last_steering), c.u8(p.jog_motor_command);
  if (end < 555) return;
  c.u8(p.mode_locked), c.u8(p.flavour);
  if (end < kImageBytes) return;
  c.u8(p.device_kind), c.u8(p.mouse_buttons);
  for (uint16_t& g : p.guncon) c.u16(g);
  for (int16_t& v : p.mouse_motion) c.u16(v);
  for (int i = 8; i < 34; ++i) c.u8(p.response[i]);
}

bool known_length(uint32_t length) {
  for (uint32_t e : kImageEnds)
    if (length == e) return true;
  return false;
}

bool card_in_range(const CardRecord& r) {
  // A read or write stores data[data_idx] before it moves on.
  const bool moving = r.state == kMcRdData || r.state == kMcWrData;
  // Up to 127 while a data byte is about to be moved, and 128 once the frame is complete. State
  // kMcRdData with index 128 would reach past the array, so such an image is refused.
  return r.state <= kMcIdD && r.data_idx <= (moving ? 127u : 128u);
}

// Gathers the port, the controller and the interrupt cause into one value. It is the source for
// writing and the base over which parse_image reads.
SioImage live_image() {
  SioImage m{};
  m.sio = s_sio;
  pad_image_get(&m.pad);
  m.pending_source = s_diag.pending_source;
  m.pending_slot = s_diag.pending_slot;
  m.pending_delay = s_diag.pending_delay;
  m.pending_mc_state = static_cast<uint8_t>(s_diag.pending_mc_state);
  m.pending_byte_seq = s_diag.pending_byte_seq;
  return m;
}

// Parses an image over a copy of the live state, with the defaults a
// restore applies first, and checks every index and state that the port
// or the controller use to address their buffers.
bool parse_image(const uint8_t* data, uint32_t length, SioImage& m) {
  if (!data || !known_length(length)) return false;
  // Starting from the live state gives fields outside the image, such as the byte sequence, a
  // defined value.
  m = live_image();
  PadImage& p = m.pad;
  // Pointer devices start from rest: an older image has no fields for them.
  p.mouse_motion[0] = p.mouse_motion[1] = 0;
  p.mouse_buttons = 0;
  p.guncon[0] = 0xFFFF, p.guncon[1] = 1, p.guncon[2] = 10;
  psx::SnapCursor c = psx::SnapCursor::reader(data, length);
  image_fields(c, m, length);
  if (!c.done()) return false;
  const SioState& s = m.sio;
  // A bad device, slot or state refuses the whole image. The type request may be 0 to 3, 0xFE or
  // 0xFF.
  if (p.type > 3 || p.state > 2 || s.selected_slot > 1 || s.mc_slot > 1 || s.active_device > kCard ||
      s.bus_owner > kOwnerOther || !card_in_range(s.mc) || !card_in_range(s.mc_slots[0]) ||
      !card_in_range(s.mc_slots[1]) || (p.type_req > 3 && p.type_req < 0xFE))
    return false;
  // A response longer than the layout holds (34, or 8 before the long
  // answers were stored) ends the exchange.
  const uint32_t max_len = length == kImageBytes ? 34u : 8u;
  // A bad answer length does not refuse the image: the exchange is ended and the rest is kept. In
  // a 551-byte image a length of 9 exceeds the 8 stored bytes and leads here.
  if (p.len > max_len || p.idx > p.len) {
    p.state = 0;
    p.len = p.idx = 0;
    p.cmd = 0;
  }
  if (length < 551) {
    // Before the motor mapping was saved, poll byte 3 drove the small motor
    // and byte 4 the large one.
    const uint8_t map[6] = {0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF};
    std::memcpy(p.rumble_map, map, sizeof map);
    p.rumble_small = p.rumble_large = 0;
  }
  if (length < 553) p.jog_last_steering = 0, p.jog_motor_command = 0;
  // Images without the flavour derive it from the controller type: type 2 gives 2, any other gives
  // 1.
  if (length < 555) {
    p.mode_locked = 0;
    p.flavour = p.type == 2 ? 2 : 1;
  }
  // Values outside the known set are brought to a default here instead of causing a refusal.
  p.mode_locked = p.mode_locked ? 1 : 0;
  if (p.flavour != 2) p.flavour = 1;
  if (p.device_kind != 1 && p.device_kind != 3) p.device_kind = 0;
  return true;
}

}  // namespace

extern "C" {

// Runs the same field list with a counting cursor, so the size follows the fields that are
// written.
uint32_t sio_snapshot_bytes(void) {
  SioImage m = live_image();
  psx::SnapCursor c = psx::SnapCursor::counter();
  image_fields(c, m, kImageBytes);
  return static_cast<uint32_t>(c.pos());
}

// The caller's buffer must have room for 593 bytes. Always writes the newest layout.
int sio_snapshot_write(uint8_t* buffer) {
  if (!buffer) return 0;
  SioImage m = live_image();
  psx::SnapCursor c = psx::SnapCursor::writer(buffer, kImageBytes);
  image_fields(c, m, kImageBytes);
  return c.done() ? 1 : 0;
}

// Parses into a local value and discards it, so the live port stays as it was.
int sio_snapshot_validate(const uint8_t* data, uint32_t length) {
  SioImage m;
  return parse_image(data, length, m) ? 1 : 0;
}

int sio_snapshot_read(const uint8_t* data, uint32_t length) {
  SioImage m;
  // Everything is checked before the first live field changes; a refused image leaves the port
  // untouched.
  if (!parse_image(data, length, m)) return 0;
  s_sio = m.sio;
  // A command parked behind a controller exchange is the parked record
  // that is not idle (the live record takes a command back when it resumes).
  s_sio.parked_pending = s_sio.mc_slots[0].state != kMcIdle || s_sio.mc_slots[1].state != kMcIdle;
  s_sio.parked_slot = s_sio.mc_slots[1].state != kMcIdle ? 1u : 0u;
  // The sequence has no field of its own. sio_process_byte sets the interrupt cause to the same
  // number after each byte, so it is taken from there.
  s_sio.seq = m.pending_byte_seq;
  // The saved cycle belongs to the time before the restore; the next call starts a new hold.
  s_sio.hold_armed = 0;
  // A render pass replays a span and must keep the press counters.
  pad_image_put(m.pad, !g_psx_render_pass_active);
  // An acknowledge may be pending in the image, and the interrupt it raises must be recorded with
  // the cause saved beside it. The rings themselves are not rewound.
  s_diag.pending_source = m.pending_source;
  s_diag.pending_slot = m.pending_slot;
  s_diag.pending_delay = m.pending_delay;
  s_diag.pending_mc_state = m.pending_mc_state;
  s_diag.pending_byte_seq = m.pending_byte_seq;
  return 1;
}

// Fills five entries, so the caller's array must hold that many.
void sio_snapshot_section_ends(uint32_t out[5]) {
  if (!out) return;
  for (int i = 0; i < 5; ++i) out[i] = kPartEnds[i];
}

}  // extern "C"
