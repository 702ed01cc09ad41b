// Root counters 0-2, 0x1F801100 + 0x10 x counter:
//   +0 count   u16  current value; a write sets it and ends a hold
//   +4 mode    u16  bits 0-9 from the guest, 10 IRQ request (active low),
//                   11 target reached, 12 0xFFFF reached (11-12 clear on read)
//   +8 target  u16
//   +C         -    reads 0, writes ignored
// Mode bits: 0 sync enable, 1-2 sync mode, 3 reset at target, 4 IRQ at
// target, 5 IRQ at wrap, 6 repeat, 7 toggle, 8-9 clock source.
// Interrupt lines 4, 5, 6. The counters have no clock of their own: the
// device scheduler asks timers_cycles_to_irq and then calls timers_advance.
//
// Advancing is lazy: timers_advance only adds to the cycles owed until they
// reach the next interrupt on any line (the scheduler never steps past it),
// and every other entry point pays them first. Counting is additive (counts,
// flags and remainders come out the same however the cycles are split) and
// the distance to the next interrupt falls by exactly the cycles owed, so
// nothing anyone can read differs from counting at once.
#include "devices/timers.h"

#include "psx_debug.h"
#include "gpu/gpu.h"
#include "psx_irq.h"

namespace {

constexpr uint32_t kBase = 0x1F801100u;
constexpr uint32_t kLast = 0x1F80112Fu;

constexpr uint32_t kSyncEnable = 1u << 0;
constexpr uint32_t kSyncModeShift = 1;
constexpr uint32_t kResetAtTarget = 1u << 3;
constexpr uint32_t kIrqAtTarget = 1u << 4;
constexpr uint32_t kIrqAtWrap = 1u << 5;
constexpr uint32_t kRepeat = 1u << 6;
constexpr uint32_t kToggle = 1u << 7;
constexpr uint32_t kSource0 = 1u << 8;  // counters 0 and 1: dot clock / hblank
constexpr uint32_t kSource1 = 1u << 9;  // counter 2: system clock / 8
constexpr uint32_t kIrqRequestN = 1u << 10;
constexpr uint32_t kTargetReached = 1u << 11;
constexpr uint32_t kWrapReached = 1u << 12;
constexpr uint32_t kModeWriteMask = 0x3FFu;
constexpr uint32_t kModeRegMask = 0x1FFFu;

// Internal fields carried above the register bits in the exported mode word.
constexpr uint32_t kSnapLatch = 1u << 16;
constexpr uint32_t kSnapHoldShift = 17;

constexpr uint32_t kDotDivisor = 5;
constexpr uint32_t kSysDiv8 = 8;
constexpr int kEventEnq = 9;
constexpr int kEventDeq = 10;
constexpr uint32_t kEventTag = 24;

constexpr int kTimerIrq[3] = {PSX_IRQ_TIMER0, PSX_IRQ_TIMER1, PSX_IRQ_TIMER2};

struct RootCounter {
  uint16_t count;
  uint32_t mode;
  uint16_t target;
  int32_t toggle_level;
  int32_t one_shot_latch;
  uint8_t hold;
};

struct TimerState {
  RootCounter timers[3];
  uint32_t timer_frac[3];  // CPU cycles spent towards the next divided tick
  uint64_t owed;           // cycles advanced but not yet counted
  uint32_t owed_hblank;    // the line length they count in
  uint32_t horizon;        // cycles to the next interrupt on any line when owing began
};
constexpr uint32_t kNoHorizon = 0xFFFFFFFEu;  // owing nothing
constexpr uint32_t kNever = 0xFFFFFFFFu;
TimerState s_tm;

// Diagnostics: interrupt events taken per counter; survive every reset.
uint64_t g_timer_irq_fired[3];

bool counter2_stopped() {
  uint32_t m = s_tm.timers[2].mode;
  uint32_t sync = (m >> kSyncModeShift) & 3u;
  return (m & kSyncEnable) && (sync == 0 || sync == 3);
}

// CPU cycles per tick of counter c's current source, lines being hblank
// cycles long.
uint32_t divisor_of(int c, uint32_t hblank) {
  uint32_t m = s_tm.timers[c].mode;
  if (c == 0 && (m & kSource0)) return kDotDivisor;
  if (c == 1 && (m & kSource0)) return hblank ? hblank : 1u;
  if (c == 2 && (m & kSource1)) return kSysDiv8;
  return 1;
}

uint32_t divisor_of(int c) { return divisor_of(c, g_psx_hblank_cycles); }

void timer_fire_irq(int c) {
  RootCounter& t = s_tm.timers[c];
  if (!(t.mode & kRepeat) && t.one_shot_latch) return;
  g_timer_irq_fired[c]++;
  t.one_shot_latch = 1;
  if (t.mode & kToggle) {
    t.toggle_level ^= 1;
    if (t.toggle_level) {
      t.mode &= ~kIrqRequestN;
      psx_irq_raise(kTimerIrq[c], c);
    } else {
      t.mode |= kIrqRequestN;
    }
  } else {
    // Pulse: the request bit is low only for the instant of the raise, so a
    // guest read never sees it clear.
    t.mode &= ~kIrqRequestN;
    psx_irq_raise(kTimerIrq[c], c);
    t.mode |= kIrqRequestN;
  }
  event_ring_record_aux(kEventDeq, kEventTag + static_cast<uint32_t>(c), t.count);
}

uint32_t distance_to_target(const RootCounter& t) {
  uint32_t d = (static_cast<uint32_t>(t.target) - t.count) & 0xFFFFu;
  return d ? d : 0x10000u;
}

void timer_advance_counts(int c, uint64_t ticks) {
  RootCounter& t = s_tm.timers[c];
  while (ticks > 0) {
    if (t.hold) {
      t.count = 0;
      uint64_t h = t.hold < ticks ? t.hold : ticks;
      t.hold = static_cast<uint8_t>(t.hold - h);
      ticks -= h;
      continue;
    }
    uint32_t to_target = distance_to_target(t);
    uint32_t to_wrap = 0x10000u - t.count;
    uint64_t step = ticks;
    if (step > to_target) step = to_target;
    if (step > to_wrap) step = to_wrap;
    uint32_t sum = t.count + static_cast<uint32_t>(step);
    bool wrapped = sum >= 0x10000u;
    t.count = static_cast<uint16_t>(sum);
    ticks -= step;
    // The target check comes first when both happen on the same step.
    if (step == to_target) {
      t.mode |= kTargetReached;
      if (t.mode & kIrqAtTarget) timer_fire_irq(c);
      if (t.mode & kResetAtTarget) {
        // Counter 2 on the system clock shows the target for one more tick
        // and then 0 for two ticks before it counts on.
        if (c < 2 || (t.mode & kSource1) || t.target == 0) t.count = 0;
        else t.hold = 2;
      }
    }
    if (wrapped) {
      t.mode |= kWrapReached;
      if (t.mode & kIrqAtWrap) timer_fire_irq(c);
    }
  }
}

// Splits cycles into ticks of counter c, carrying the remainder.
void advance_divided(int c, uint32_t cycles, uint32_t hblank) {
  uint32_t div = divisor_of(c, hblank);
  if (div == 1) {
    timer_advance_counts(c, cycles);
    return;
  }
  uint64_t sum = static_cast<uint64_t>(s_tm.timer_frac[c]) + cycles;
  s_tm.timer_frac[c] = static_cast<uint32_t>(sum % div);
  if (sum >= div) timer_advance_counts(c, sum / div);
}

// Counts n cycles on every counter.
void count_cycles(uint32_t n, uint32_t hblank) {
  advance_divided(0, n, hblank);
  advance_divided(1, n, hblank);
  if (!counter2_stopped()) advance_divided(2, n, hblank);
}

// Counts the cycles owed.
void pay() {
  uint64_t n = s_tm.owed;
  s_tm.owed = 0;
  s_tm.horizon = kNoHorizon;
  while (n > 0) {
    const uint32_t k = n > 0x7FFFFFFFu ? 0x7FFFFFFFu : static_cast<uint32_t>(n);
    count_cycles(k, s_tm.owed_hblank);
    n -= k;
  }
}

// Cycles to the next interrupt on the lines of mask, nothing owed.
uint32_t cycles_to_irq_now(uint32_t mask) {
  uint64_t best = 0xFFFFFFFFull;
  for (int c = 0; c < 3; ++c) {
    if (!(mask & (1u << kTimerIrq[c]))) continue;
    if (c == 2 && counter2_stopped()) continue;
    const RootCounter& t = s_tm.timers[c];
    if (!(t.mode & kRepeat) && t.one_shot_latch) continue;
    if (!(t.mode & (kIrqAtTarget | kIrqAtWrap))) continue;
    uint64_t ticks = UINT64_MAX;
    uint32_t to_target = distance_to_target(t);
    uint32_t to_wrap = 0x10000u - t.count;
    if (t.mode & kIrqAtTarget) {
      uint64_t d = t.hold == 0 ? to_target : static_cast<uint64_t>(t.target) + t.hold;
      if (d < ticks) ticks = d;
    }
    if (t.mode & kIrqAtWrap) {
      bool wrap_event = !(t.mode & kResetAtTarget) || (t.hold == 0 && to_target >= to_wrap);
      if (wrap_event && to_wrap < ticks) ticks = to_wrap;
    }
    if (ticks == UINT64_MAX) continue;
    uint64_t product = ticks * divisor_of(c);
    uint64_t cycles = s_tm.timer_frac[c] >= product ? 0 : product - s_tm.timer_frac[c];
    if (cycles > 0xFFFFFFFFull) continue;
    if (cycles < best) best = cycles;
  }
  return static_cast<uint32_t>(best);
}

}  // namespace

extern "C" {

void timers_init(void) {
  for (RootCounter& t : s_tm.timers) t = RootCounter{};
  for (uint32_t& f : s_tm.timer_frac) f = 0;
  s_tm.owed = 0;
  s_tm.horizon = kNoHorizon;
}

uint32_t timers_read(uint32_t address) {
  pay();
  if (address < kBase || address > kLast) return 0;
  int c = static_cast<int>((address - kBase) >> 4);
  RootCounter& t = s_tm.timers[c];
  switch (address & 0xFu) {
    case 0x0: return t.count;
    case 0x4: {
      uint32_t v = t.mode;
      t.mode &= ~(kTargetReached | kWrapReached);
      return v;
    }
    case 0x8: return t.target;
    default: return 0;
  }
}

void timers_write(uint32_t address, uint32_t value) {
  pay();
  if (address < kBase || address > kLast) return;
  int c = static_cast<int>((address - kBase) >> 4);
  RootCounter& t = s_tm.timers[c];
  switch (address & 0xFu) {
    case 0x0:
      t.count = static_cast<uint16_t>(value);
      t.hold = 0;
      break;
    case 0x4:
      t.mode = (value & kModeWriteMask) | kIrqRequestN;
      t.count = 0;
      t.hold = 0;
      t.toggle_level = 0;
      t.one_shot_latch = 0;
      s_tm.timer_frac[c] = 0;
      event_ring_record_aux(kEventEnq, kEventTag + static_cast<uint32_t>(c), t.target);
      break;
    case 0x8: t.target = static_cast<uint16_t>(value); break;
    default: break;
  }
}

uint32_t timers_cycles_to_irq(uint32_t mask) {
  // Every line asked: the distance known when owing began, less the owed.
  constexpr uint32_t kAll = (1u << PSX_IRQ_TIMER0) | (1u << PSX_IRQ_TIMER1) | (1u << PSX_IRQ_TIMER2);
  if ((mask & kAll) == kAll && s_tm.horizon != kNoHorizon && s_tm.owed_hblank == g_psx_hblank_cycles)
    return s_tm.horizon == kNever ? kNever : s_tm.horizon - static_cast<uint32_t>(s_tm.owed);
  pay();
  return cycles_to_irq_now(mask);
}

void timers_advance(uint32_t n) {
  if (n == 0) return;
  // Owed cycles count in the line length of their time: a new one pays them.
  if (s_tm.owed != 0 && s_tm.owed_hblank != g_psx_hblank_cycles) pay();
  if (s_tm.horizon == kNoHorizon) {
    s_tm.horizon = cycles_to_irq_now(0xFFFFFFFFu);
    s_tm.owed_hblank = g_psx_hblank_cycles;
  }
  s_tm.owed += n;
  // At the interrupt (or past it) the counters count.
  if (s_tm.horizon != kNever && s_tm.owed >= s_tm.horizon) pay();
}

void timers_get_snapshot(uint16_t count[3], uint32_t mode[3], uint16_t target[3], int32_t toggle[3],
                         uint32_t remainder[3]) {
  pay();
  for (int c = 0; c < 3; ++c) {
    const RootCounter& t = s_tm.timers[c];
    if (count) count[c] = t.count;
    if (mode)
      mode[c] = (t.mode & kModeRegMask) | (t.one_shot_latch ? kSnapLatch : 0u) |
                (static_cast<uint32_t>(t.hold & 3u) << kSnapHoldShift);
    if (target) target[c] = t.target;
    if (toggle) toggle[c] = t.toggle_level;
    if (remainder) remainder[c] = s_tm.timer_frac[c];
  }
}

void timers_set_snapshot(const uint16_t count[3], const uint32_t mode[3], const uint16_t target[3],
                         const int32_t toggle[3], const uint32_t remainder[3]) {
  if (!count || !mode || !target || !toggle || !remainder) return;
  s_tm.owed = 0;
  s_tm.horizon = kNoHorizon;
  for (int c = 0; c < 3; ++c) {
    RootCounter& t = s_tm.timers[c];
    t.count = count[c];
    t.mode = mode[c] & kModeRegMask;
    t.one_shot_latch = (mode[c] & kSnapLatch) ? 1 : 0;
    t.hold = static_cast<uint8_t>((mode[c] >> kSnapHoldShift) & 3u);
    t.target = target[c];
    t.toggle_level = toggle[c];
    s_tm.timer_frac[c] = remainder[c];
  }
}

// Only reads: the freeze watchdog calls this from its own thread, so the
// cycles still owed stay owed (the count shown is the one last counted).
void timers_get_debug(int counter, uint16_t* count, uint16_t* target, uint32_t* mode, uint64_t* events) {
  if (counter < 0 || counter > 2) return;
  const RootCounter& t = s_tm.timers[counter];
  if (count) *count = t.count;
  if (target) *target = t.target;
  if (mode) *mode = t.mode;
  if (events) *events = g_timer_irq_fired[counter];
}

void timers_tick(int32_t cycles) {
  pay();
  if (s_tm.timers[1].mode & kSource0) timer_advance_counts(1, g_psx_lines_per_frame);
  if (cycles <= 0) return;
  uint32_t n = static_cast<uint32_t>(cycles);
  if (!(s_tm.timers[0].mode & kSource0)) timer_advance_counts(0, n);
  if (!(s_tm.timers[1].mode & kSource0)) timer_advance_counts(1, n);
  if (!counter2_stopped()) timer_advance_counts(2, (s_tm.timers[2].mode & kSource1) ? n / 8 : n);
}

}  // extern "C"
