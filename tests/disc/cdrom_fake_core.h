// The execution core as the drive's tests see it: a guest clock the test
// moves by hand, a log of interrupt raises with their cycles, and a switch
// for "a channel-3 DMA transfer runs".
#pragma once

#include <cstdint>
#include <vector>

struct FakeRaise {
  int line;
  int detail;
  uint64_t cycle;
};

extern std::vector<FakeRaise> g_fake_raises;
extern int g_fake_dma_cdrom_active;
