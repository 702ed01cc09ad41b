// The motion decoder's input as DMA channel 0 brings it: any stream of
// words (commands, tables, the run-length coded blocks of a movie frame)
// is decoded, and its output drained as DMA channel 1 drains it, never a
// crash, a read past a buffer or an unbounded allocation, and the decoder
// takes input again once its output has been read.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "devices/mdec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  mdec_init();
  mdec_write(0x1F801824u, 0x80000000u);  // reset
  mdec_write(0x1F801824u, 0x60000000u);  // both DMA directions
  const size_t words = size / 4;
  uint64_t drained = 0;
  for (size_t i = 0; i < words; ++i) {
    uint32_t w;
    std::memcpy(&w, data + 4 * i, 4);
    // Output waits: the decoder takes no input until it has been read.
    for (int guard = 0; mdec_dma_read_ready() && guard < (1 << 20); ++guard) {
      (void)mdec_dma_read_word();
      ++drained;
    }
    if (!mdec_dma_write_ready()) std::abort();
    mdec_dma_write_word(w);
  }
  while (mdec_dma_read_ready() && drained < (1u << 24)) {
    (void)mdec_dma_read_word();
    ++drained;
  }
  if (mdec_dma_read_ready()) std::abort();  // 64 MiB of output from a bounded input
  return 0;
}
