#include "interp_fixture.h"

#include "core_fixture.h"
#include "core/cycles.h"
#include "core/memory.h"

namespace interptest {

CPUState& InterpTest::shared_cpu() {
  static CPUState record{};
  return record;
}

void InterpTest::SetUp() {
  coretest::boot(&cpu);
  interp_set_hooks(nullptr);
  interp_set_reserved_traps(0);
  const uint32_t none[4] = {0, 0, 0, 0};
  dirty_ram_ld_delay_restore(none);
  g_unsupported_seen = 0;
  g_unsupported_reason = nullptr;
  // Devices far away: charges below never run a service in the middle.
  g_psx_cyc_batch = 0;
  g_psx_cyc_batch_limit = 0;
}

void InterpTest::TearDown() {
  interp_set_hooks(nullptr);
  interp_set_reserved_traps(0);
}

void InterpTest::put(uint32_t addr, uint32_t word) {
  std::memcpy(g_psx_ram + (addr & g_psx_ram_mask), &word, 4);
}

void InterpTest::put_all(uint32_t addr, std::initializer_list<uint32_t> words) {
  for (uint32_t w : words) {
    put(addr, w);
    addr += 4;
  }
}

uint32_t InterpTest::ram_word(uint32_t addr) {
  uint32_t w;
  std::memcpy(&w, g_psx_ram + (addr & g_psx_ram_mask), 4);
  return w;
}

Step InterpTest::step(uint32_t pc) { return exec(pc, fetch_word(pc)); }

Step InterpTest::exec(uint32_t pc, uint32_t word) {
  Step s{};
  s.next = 0xDEADBEEFu;
  s.result = exec_one_fetched(&cpu, pc, word, &s.next);
  return s;
}

uint64_t InterpTest::cycles() const { return psx_cycle_count + g_psx_cyc_batch; }

}  // namespace interptest
