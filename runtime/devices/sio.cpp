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
#include "psx_sio.h"

#include <cstdlib>
#include <cstring>

#include "psx_cpu.h"
#include "psx_cycles.h"
#include "psx_debug.h"
#include "psx_device_seams.h"
#include "psx_irq.h"
#include "psx_memcard.h"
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
constexpr uint16_t kSio1CtrlKeep = 0xFFAFu;

constexpr uint16_t kStatTxReady = 1u << 0;
constexpr uint16_t kStatRxData = 1u << 1;
constexpr uint16_t kStatTxDone = 1u << 2;
constexpr uint16_t kStatAck = 1u << 7;
constexpr uint16_t kStatIrq = 1u << 9;
constexpr uint16_t kStatReset = kStatTxReady | kStatTxDone;

constexpr uint16_t kCtrlTxEnable = 1u << 0;
constexpr uint16_t kCtrlSelect = 1u << 1;
constexpr uint16_t kCtrlAcknowledge = 1u << 4;
constexpr uint16_t kCtrlReset = 1u << 6;
constexpr uint16_t kCtrlAckIrq = 1u << 12;
constexpr uint32_t kCtrlPortShift = 13;

constexpr uint32_t kShiftCycles = 0x440;     // 1088
constexpr uint32_t kAckDelay = 0xAA;         // 170 after the byte
constexpr uint32_t kSyncAckDelay = 0x4EA;    // 1258 from the write
constexpr int32_t kAckVisibleReads = 2;
constexpr uint32_t kDebugPollEvery = 1024;
constexpr uint64_t kPresentHoldCycles = 5644800;  // one sixth of a second

enum Device : uint32_t { kNone = 0, kPad = 1, kCard = 2 };
enum BusOwner : uint32_t { kOwnerNone = 0, kOwnerCard = 1, kOwnerPad = 2, kOwnerOther = 3 };

// Card protocol states (one received byte each).
enum CardState : uint32_t {
  kMcIdle = 0, kMcCommand = 1, kMcId1 = 2, kMcId2 = 3, kMcMsb = 4, kMcLsb = 5,
  kMcRdAck1 = 6, kMcRdAck2 = 7, kMcRdMsb = 8, kMcRdLsb = 9, kMcRdData = 10, kMcRdSum = 11, kMcRdEnd = 12,
  kMcWrData0 = 13, kMcWrData = 14, kMcWrSum = 15, kMcWrAck1 = 16, kMcWrAck2 = 17, kMcWrEnd = 18,
  kMcIdA = 19, kMcIdB = 20, kMcIdC = 21, kMcIdD = 22,
};
constexpr uint8_t kMcCmdRead = 0x52, kMcCmdWrite = 0x57, kMcCmdIdentify = 0x53;
constexpr uint8_t kMcGood = 0x47, kMcBadSum = 0x4E;
constexpr uint8_t kMcFlagFresh = 0x08;
constexpr uint32_t kMcFrames = 1024;

struct CardRecord {
  uint32_t state;
  uint8_t cmd;
  uint16_t sector;
  uint8_t msb, lsb;
  uint8_t data[128];
  uint32_t data_idx;
  uint8_t checksum;
  uint8_t flag;
};

struct SioState {
  // Registers.
  uint8_t tx_data;
  uint8_t rx_data;
  uint16_t stat;
  uint16_t mode, ctrl, baud;
  uint16_t sio1_mode, sio1_ctrl, sio1_baud;
  // Router.
  uint32_t active_device;
  uint32_t selected_slot;
  // Pacing.
  int shift_active;
  uint32_t shift_remaining;
  uint8_t shift_byte;
  int shift_ack_irq_en;
  int tx_buffered;
  uint8_t tx_buffer;
  int tx_buffer_ack_irq_en;
  int pending_ack;
  uint32_t ack_remaining;
  int pending_ack_irq_en;
  int timing_active;
  uint32_t bus_owner;
  uint32_t bus_byte_index;
  int32_t ack_visible_reads;
  int irq_pending;
  int32_t irq_countdown;
  // Card protocol: the live record and one parked record per slot.
  CardRecord mc;
  uint32_t mc_slot;
  CardRecord mc_slots[2];
  int parked_pending;  // a command was parked by a controller exchange
  uint32_t parked_slot;
  // Byte sequence (every routed byte) and the present hold.
  uint32_t seq;
  int hold_armed;
  uint32_t hold_seq;
  uint64_t hold_cycle;
};
SioState s_sio;

// Not saved: cached environment switch and the debug-poll counter.
int s_pad_sync_rx = -1;
uint32_t s_debug_poll_counter;

void note_access() {
  if (++s_debug_poll_counter % kDebugPollEvery == 0) debug_server_poll();
}

bool pad_sync_rx() {
  if (s_pad_sync_rx < 0) {
    const char* v = std::getenv("PSX_SIO_PAD_SYNC_RX");
    s_pad_sync_rx = (v && v[0] == '1') ? 1 : 0;
  }
  return s_pad_sync_rx == 1;
}

void raise_line(int detail) {
  psx_irq_raise(PSX_IRQ_SIO0, detail);
  event_ring_record_aux(10, 28, static_cast<uint32_t>(detail));
}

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
  uint8_t c = r.msb ^ r.lsb;
  for (uint8_t b : r.data) c ^= b;
  return c;
}

void mc_park() {
  s_sio.mc_slots[s_sio.mc_slot & 1u] = s_sio.mc;
  s_sio.parked_pending = s_sio.mc.state != kMcIdle;
  s_sio.parked_slot = s_sio.mc_slot;
  s_sio.mc.state = kMcIdle;
}

void mc_load_slot(uint32_t slot) {
  s_sio.mc = s_sio.mc_slots[slot & 1u];
  s_sio.mc_slot = slot & 1u;
  s_sio.mc_slots[slot & 1u].state = kMcIdle;  // the command lives in the live record now
}

// Drops every card command: live and parked records lose their command
// state but keep their FLAG bytes.
void mc_drop_all() {
  if (s_sio.active_device == kCard) s_sio.mc_slots[s_sio.mc_slot & 1u].flag = s_sio.mc.flag;
  for (CardRecord& r : s_sio.mc_slots) {
    uint8_t flag = r.flag;
    r = CardRecord{};
    r.flag = flag;
  }
  s_sio.mc.state = kMcIdle;
  s_sio.parked_pending = 0;
}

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
      if (!memcard_is_present(static_cast<int>(s_sio.mc_slot))) return SioAnswer{0xFF, false};
      return next(kMcCommand, 0xFF);
    case kMcCommand:
      if (b != kMcCmdRead && b != kMcCmdWrite && b != kMcCmdIdentify) return end(0xFF);
      c.cmd = b;
      return next(kMcId1, c.flag);
    case kMcId1: return next(kMcId2, 0x5A);
    case kMcId2: return next(c.cmd == kMcCmdIdentify ? kMcIdA : kMcMsb, 0x5D);
    case kMcMsb:
      c.msb = b;
      return next(kMcLsb, 0x00);
    case kMcLsb: {
      c.lsb = b;
      c.sector = static_cast<uint16_t>(c.msb * 256 + c.lsb);
      c.data_idx = 0;
      if (c.cmd == kMcCmdWrite) return next(kMcWrData0, c.msb);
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
      uint8_t d = c.data[c.data_idx++];
      return next(c.data_idx >= 128 ? kMcRdSum : kMcRdData, d);
    }
    case kMcRdSum: return next(kMcRdEnd, c.checksum);
    case kMcRdEnd:
      card_read_summary_record(slot, c.cmd, c.sector, c.checksum, c.data_idx, c.data);
      return end(c.sector < kMcFrames ? kMcGood : 0xFF);
    case kMcWrData0:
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
        c.checksum = 0xFF;
      } else if (b != card_checksum(c)) {
        c.checksum = kMcBadSum;
      } else if (memcard_write_sector(static_cast<int>(slot), c.sector, c.data) != 0) {
        c.checksum = kMcBadSum;
      } else {
        memcard_flush(static_cast<int>(slot));
        c.checksum = memcard_last_flush_result(static_cast<int>(slot)) == 0 ? kMcGood : kMcBadSum;
      }
      return next(kMcWrAck1, 0x00);
    case kMcWrAck1: return next(kMcWrAck2, 0x5C);
    case kMcWrAck2: return next(kMcWrEnd, 0x5D);
    case kMcWrEnd:
      c.flag = 0;
      s_sio.mc_slots[slot & 1u].flag = 0;
      return end(c.checksum);
    case kMcIdA: return next(kMcIdB, 0x04);
    case kMcIdB: return next(kMcIdC, 0x00);
    case kMcIdC: return next(kMcIdD, 0x00);
    case kMcIdD: return end(0x80);
    default: return end(0xFF);
  }
}

// ---- Byte router ---------------------------------------------------------------

void answer(SioAnswer a) {
  s_sio.rx_data = a.data;
  s_sio.stat |= kStatTxReady | kStatRxData | kStatTxDone;
  if (a.ack) s_sio.stat |= kStatAck;
}

void no_answer() {
  s_sio.rx_data = 0xFF;
  s_sio.stat |= kStatTxReady | kStatTxDone;
}

void route_to_pad(uint8_t b) {
  answer(pad_process_byte(b, s_sio.selected_slot));
  if (!pad_exchange_active()) s_sio.active_device = kNone;
}

void sio_process_byte(uint8_t b) {
  s_sio.seq++;
  switch (s_sio.active_device) {
    case kNone: {
      s_sio.selected_slot = (s_sio.ctrl >> kCtrlPortShift) & 1u;
      if (b == 0x01) {
        if (s_sio.mc.state != kMcIdle) mc_park();
        s_sio.active_device = kPad;
        route_to_pad(b);
        return;
      }
      mc_load_slot(s_sio.selected_slot);
      if (b == 0x81) {
        s_sio.mc.state = kMcIdle;  // a reselect aborts a parked command of this slot
        s_sio.parked_pending = 0;
        s_sio.active_device = kCard;
        answer(mc_process_byte(b));
        return;
      }
      if (s_sio.mc.state != kMcIdle) {
        s_sio.parked_pending = 0;
        s_sio.active_device = kCard;
        answer(mc_process_byte(b));
        return;
      }
      if (s_sio.parked_pending && s_sio.parked_slot != s_sio.selected_slot) {
        s_sio.mc_slots[s_sio.parked_slot & 1u].state = kMcIdle;  // aborted: other slot
        s_sio.parked_pending = 0;
      }
      no_answer();
      return;
    }
    case kPad: route_to_pad(b); return;
    default:
      if (s_sio.mc.state != kMcIdle || b == 0x81) {
        answer(mc_process_byte(b));
      } else if (b == 0x01) {
        s_sio.active_device = kPad;
        route_to_pad(b);
      } else {
        s_sio.active_device = kNone;
        no_answer();
      }
      return;
  }
}

// ---- Pacing --------------------------------------------------------------------

void start_shift(uint8_t b, int ack_irq_en) {
  s_sio.shift_active = 1;
  s_sio.shift_remaining = kShiftCycles;
  s_sio.shift_byte = b;
  s_sio.shift_ack_irq_en = ack_irq_en;
  s_sio.timing_active = 1;
}

void complete_byte() {
  s_sio.shift_active = 0;
  const int irq_en = s_sio.shift_ack_irq_en;
  sio_process_byte(s_sio.shift_byte);
  const bool acked = s_sio.stat & kStatAck;
  s_sio.stat &= static_cast<uint16_t>(~kStatAck);
  if (acked) {
    s_sio.pending_ack = 1;
    s_sio.ack_remaining = kAckDelay;
    s_sio.pending_ack_irq_en = irq_en;
  }
  if (s_sio.tx_buffered) {
    s_sio.tx_buffered = 0;
    s_sio.stat |= kStatRxData | kStatTxDone;
    start_shift(s_sio.tx_buffer, s_sio.tx_buffer_ack_irq_en);
  } else {
    s_sio.stat |= kStatTxReady | kStatRxData | kStatTxDone;
    if (!s_sio.pending_ack) s_sio.timing_active = 0;
  }
}

void fire_ack() {
  s_sio.pending_ack = 0;
  s_sio.stat |= kStatAck;
  s_sio.ack_visible_reads = kAckVisibleReads;
  if (s_sio.pending_ack_irq_en || (s_sio.ctrl & kCtrlAckIrq)) {
    if (!(s_sio.stat & kStatIrq)) {
      s_sio.stat |= kStatIrq;
      raise_line(0);
    }
    if (!s_sio.shift_active && !s_sio.tx_buffered) s_sio.timing_active = 0;
  }
}

void sio_pace_walk(uint32_t n) {
  for (;;) {
    uint32_t due = UINT32_MAX;
    if (s_sio.shift_active) due = s_sio.shift_remaining;
    if (s_sio.pending_ack && s_sio.ack_remaining < due) due = s_sio.ack_remaining;
    if (due == UINT32_MAX) return;
    if (due > n) {
      if (s_sio.shift_active) s_sio.shift_remaining -= n;
      if (s_sio.pending_ack) s_sio.ack_remaining -= n;
      return;
    }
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
  if (!(s_sio.ctrl & kCtrlTxEnable)) return;
  const int irq_en = (s_sio.ctrl & kCtrlAckIrq) ? 1 : 0;
  if (pad_sync_rx() && s_sio.active_device != kCard &&
      (s_sio.active_device == kPad || b == 0x01 || s_sio.bus_owner == kOwnerPad)) {
    cancel_pacing();
    s_sio.bus_owner = kOwnerPad;
    s_sio.bus_byte_index++;
    sio_process_byte(b);
    if ((s_sio.stat & kStatAck) && irq_en) {
      s_sio.stat &= static_cast<uint16_t>(~(kStatAck | kStatTxReady | kStatTxDone));
      s_sio.pending_ack = 1;
      s_sio.ack_remaining = kSyncAckDelay;
      s_sio.pending_ack_irq_en = 1;
      s_sio.timing_active = 1;
      event_ring_record_aux(9, 28, kSyncAckDelay);
    } else {
      s_sio.stat |= kStatTxReady | kStatTxDone;
    }
    return;
  }
  if (s_sio.bus_byte_index++ == 0)
    s_sio.bus_owner = b == 0x81 ? kOwnerCard : (b == 0x01 ? kOwnerPad : kOwnerOther);
  if (!s_sio.shift_active) {
    s_sio.stat &= static_cast<uint16_t>(~(kStatTxReady | kStatTxDone));
    start_shift(b, irq_en);
  } else if (!s_sio.tx_buffered) {
    s_sio.stat &= static_cast<uint16_t>(~kStatTxDone);
    s_sio.tx_buffered = 1;
    s_sio.tx_buffer = b;
    s_sio.tx_buffer_ack_irq_en = irq_en;
  }
  // Both taken: the byte is dropped.
}

void port_reset() {
  s_sio.mode = s_sio.ctrl = s_sio.baud = 0;
  s_sio.stat = kStatReset;
  pad_exchange_reset();
  s_sio.mc.state = kMcIdle;
  for (CardRecord& r : s_sio.mc_slots) r.state = kMcIdle;
  s_sio.parked_pending = 0;
  s_sio.active_device = kNone;
  s_sio.irq_pending = 0;
  s_sio.irq_countdown = 0;
  cancel_pacing();
}

void write_ctrl(uint16_t v) {
  const uint16_t p = s_sio.ctrl;
  s_sio.ctrl = v;
  if (v & kCtrlAcknowledge) {
    s_sio.stat &= static_cast<uint16_t>(~(kStatAck | kStatIrq));
    s_sio.ack_visible_reads = 0;
  }
  if (v & kCtrlReset) {
    port_reset();
    return;
  }
  if (!(p & kCtrlSelect) && (v & kCtrlSelect)) {
    s_sio.bus_owner = kOwnerNone;
    s_sio.bus_byte_index = 0;
  }
  if ((p & kCtrlTxEnable) && !(v & kCtrlTxEnable) &&
      (s_sio.shift_active || s_sio.tx_buffered || s_sio.pending_ack)) {
    cancel_pacing();
    s_sio.stat |= kStatTxReady | kStatTxDone;
  }
  if ((p & kCtrlSelect) && !(v & kCtrlSelect)) {
    // The select falling edge ends every exchange; a half-written frame is
    // discarded and the next exchange starts from the card's first state.
    mc_drop_all();
    pad_exchange_reset();
    s_sio.active_device = kNone;
    cancel_pacing();
    s_sio.stat |= kStatTxReady | kStatTxDone;
  }
}

}  // namespace

extern "C" {

void sio_init(void) {
  s_sio = SioState{};
  s_sio.stat = kStatReset;
  s_sio.rx_data = 0xFF;
  s_sio.mc.flag = kMcFlagFresh;
  for (CardRecord& r : s_sio.mc_slots) r.flag = kMcFlagFresh;
  pad_init();
}

void sio_reset(void) { sio_init(); }

uint32_t sio_read(uint32_t address) {
  note_access();
  count_down_delayed_irq();
  switch (address) {
    case kData:
      if (s_sio.active_device == kCard && s_sio.mc.state >= kMcRdData && s_sio.mc.state <= kMcRdEnd)
        card_data_writes_arm(s_sio.rx_data, s_sio.mc.state, s_sio.mc.data_idx, s_sio.mc_slot);
      s_sio.stat &= static_cast<uint16_t>(~kStatRxData);
      return s_sio.rx_data;
    case kStat: {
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

uint32_t sio_cycles_to_irq(uint32_t mask) {
  if (!(mask & (1u << PSX_IRQ_SIO0))) return 0xFFFFFFFFu;
  uint32_t best = 0xFFFFFFFFu;
  auto take = [&best](uint32_t v) {
    if (v > 0 && v < best) best = v;
  };
  if (s_sio.irq_pending && s_sio.irq_countdown > 0) take(static_cast<uint32_t>(s_sio.irq_countdown));
  if (s_sio.timing_active && s_sio.pending_ack) take(s_sio.ack_remaining);
  if (s_sio.timing_active && s_sio.shift_active) take(s_sio.shift_remaining);
  return best;
}

void sio_advance(uint32_t n) {
  if (n == 0 || !s_sio.timing_active) return;
  sio_pace_walk(n);
}

void sio_tick(int cycles) {
  if (cycles > 0) sio_pace_walk(static_cast<uint32_t>(cycles));
  count_down_delayed_irq();
}

void sio_tick_quantum(void) {
  sio_pace_walk(64);
  count_down_delayed_irq();
}

uint16_t sio_peek_stat(void) { return s_sio.stat; }
uint16_t sio_peek_ctrl(void) { return s_sio.ctrl; }
uint8_t sio_peek_rx_data(void) { return s_sio.rx_data; }
int32_t sio_peek_ack_visible_reads(void) { return s_sio.ack_visible_reads; }

// Diagnostics recorder of the interrupt-mask write; the hand-off ring is not
// kept in this build.
void sio_card_handoff_on_imask(uint32_t old_mask, uint32_t new_mask) {
  (void)old_mask;
  (void)new_mask;
}

uint32_t sio_get_seq(void) { return s_sio.seq; }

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
  if (s_sio.hold_armed && s_sio.hold_seq == s_sio.seq)
    return psx_get_cycle_count() - s_sio.hold_cycle < kPresentHoldCycles ? 1 : 0;
  s_sio.hold_armed = 1;
  s_sio.hold_seq = s_sio.seq;
  s_sio.hold_cycle = psx_get_cycle_count();
  return 1;
}

}  // extern "C"
