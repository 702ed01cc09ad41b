// Host clock and precise deadline waits.
//
// The last 200-300 microseconds before a deadline are always spun on the
// counter: a sleep wakes up late by an unpredictable amount, a spin does
// not, and this keeps frame times within a fraction of a millisecond.
#include "app/host_deadline.h"

#include "debug/video_telemetry.h"
#include "base/host_time.h"
#include "platform/time.h"

namespace {

// Gives the program one replaceable clock and the waits built on it. All readings and sleeps go
// through the installed clock, so a substitute controls time for every caller at once. Waits sleep
// through the larger part of the remaining time and then poll the counter, with a cap that bounds
// a deadline set too far ahead.
constexpr uint64_t kSpinUs = 300;
constexpr uint64_t kWakeEarlyUs = 200;

uint64_t mono_counter(void*) { return plat_mono_ns(); }
uint64_t mono_frequency(void*) { return 1000000000ull; }
void mono_sleep(void*, uint32_t us) { psx_host_sleep_micros(us); }

uint64_t host_clock_us() {
  const uint64_t f = psx_host_frequency();
  const uint64_t c = psx_host_counter();
  // Seconds and remainder are scaled apart, because c * 1000000 would overflow 64 bits after about
  // five hours at 1 GHz.
  return (c / f) * 1000000u + (c % f) * 1000000u / f;
}

const PsxHostClock kMonotonic = {mono_counter, mono_frequency, mono_sleep, nullptr};
PsxHostClock s_clock = kMonotonic;

uint64_t min3(uint64_t a, uint64_t b, uint64_t c) {
  uint64_t m = a < b ? a : b;
  return m < c ? m : c;
}

}  // namespace

extern "C" {

void psx_host_clock_install(const PsxHostClock* clock) {
  // An incomplete clock is refused as a whole, so the function pointers never need a test later.
  s_clock = (clock && clock->counter && clock->frequency && clock->sleep_us) ? *clock : kMonotonic;
  // Present cadence is measured on the same clock as the frames.
  psx_video_telemetry_set_clock(host_clock_us);
}

uint64_t psx_host_counter(void) { return s_clock.counter(s_clock.user); }

uint64_t psx_host_frequency(void) {
  uint64_t f = s_clock.frequency(s_clock.user);
  // Never 0, since callers divide by it.
  return f ? f : 1;
}

uint64_t psx_host_ticks_ms(void) {
  const uint64_t f = psx_host_frequency();
  const uint64_t c = psx_host_counter();
  return (c / f) * 1000u + (c % f) * 1000u / f;
}

void psx_host_clock_sleep_ms(uint32_t ms) {
  // Above 4294967 ms the product would not fit 32 bits, so long sleeps are limited to 4000
  // seconds.
  if (ms) s_clock.sleep_us(s_clock.user, ms > 4000000u ? 4000000000u : ms * 1000u);
}

uint64_t psx_host_wait_until(uint64_t deadline, uint64_t frequency, uint64_t cap) {
  if (frequency == 0 || cap == 0 || deadline == 0) return 0;
  const uint64_t first = psx_host_counter();
  if (first >= deadline) return 0;
  if (deadline - first > cap) deadline = first + cap;
  // At most one second per pass, which keeps the microseconds within 32 bits.
  const uint64_t slice = cap < frequency ? cap : frequency;
  uint64_t now = first;
  while (now < deadline) {
    uint64_t remaining = deadline - now;
    if (remaining > slice) remaining = slice;
    const uint64_t us = remaining * 1000000u / frequency;
    // With 5000 us left it sleeps 4800; at 300 or less the loop just polls.
    if (us > kSpinUs) s_clock.sleep_us(s_clock.user, static_cast<uint32_t>(us - kWakeEarlyUs));
    now = psx_host_counter();
  }
  return now - first;
}

unsigned psx_host_deadline_sleep_us(uint64_t now, uint64_t deadline, uint64_t frequency, uint64_t cap) {
  if (now >= deadline || cap == 0 || frequency == 0) return 0;
  const uint64_t ticks = min3(deadline - now, cap, frequency);
  const uint64_t us = ticks * 1000000u / frequency;
  return us > kSpinUs ? static_cast<unsigned>(us - kWakeEarlyUs) : 0;
}

int frame_pacing_sleep_ms(uint64_t now, uint64_t deadline, uint64_t frequency, uint64_t cap) {
  if (now >= deadline || frequency == 0) return 0;
  const uint64_t left = deadline - now;
  const uint64_t ms = (cap < left ? cap : left) * 1000u / frequency;
  // Leaves 1 ms spare: 16.6 ms becomes 16, then 15.
  return ms > 1 ? static_cast<int>(ms - 1) : 0;
}

}  // extern "C"
