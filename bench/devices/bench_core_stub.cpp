// The execution core's clock and interrupt line, driven by the benchmarks.
#include <cstdint>

uint64_t g_bench_cycles;

extern "C" {
uint64_t psx_get_cycle_count(void) { return g_bench_cycles; }
int psx_irq_raise(int, int) { return 0; }
}
