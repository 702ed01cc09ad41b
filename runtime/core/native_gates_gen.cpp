// The generation of the inputs translated code's state holds between two
// takings (psx_native_gates_changed): a file of its own, so that a setter
// anywhere (a hook table's, a mode's) can bump it without bringing the bus
// along.
#include <atomic>

#include "native_clock.h"
#include "psx_cpu.h"

std::atomic<uint32_t> tav_core::g_native_gates_gen{1};
std::atomic<uint64_t> tav_core::g_native_gates_held{(uint64_t{1} << 32) | tav_core::kNativeHeldStale};

extern "C" {

void psx_native_gates_changed(void) {
  const uint32_t gen = tav_core::g_native_gates_gen.fetch_add(1, std::memory_order_release) + 1u;
  tav_core::g_native_gates_held.store((uint64_t{gen} << 32) | tav_core::kNativeHeldStale, std::memory_order_release);
}

uint32_t psx_native_gates_generation(void) { return tav_core::g_native_gates_gen.load(std::memory_order_acquire); }

}  // extern "C"
