// DMA channel 2, GPU side: block transfers into GP0 and out of GPUREAD, and
// the whole-list submission of a linked list (ordering table).
//
// List format: a node is a header word (bits 24-31 payload word count,
// bits 0-23 next node, 0xFFFFFF ends the list) followed by its payload.
#include <new>
#include <vector>

#include "gpu_internal.h"

namespace {

constexpr uint32_t kEndOfList = 0xFFFFFFu;
constexpr uint32_t kNodeLimit = 0x40000u;

struct NativeGpuNode {
  uint32_t addr, header, offset;
};

// Kept between lists so a frame's table does not allocate.
std::vector<NativeGpuNode> s_nodes;
std::vector<uint32_t> s_words;

}  // namespace

using namespace tav_gpu;

extern "C" {

void gpu_dma_write_block(uint32_t addr, const uint32_t* words, uint32_t count) {
  if (!words) return;
  gp0_write_run(addr, words, count);
}

void gpu_dma_read_block(uint32_t* out, uint32_t count) {
  if (!out) return;
  for (uint32_t i = 0; i < count; ++i) out[i] = gpu_read_gpuread();
}

int gpu_dma_submit_linked_list(uint32_t start, GpuDmaReadWord read, void* user,
                               GpuLinkedListResult* out) {
  GpuLinkedListResult res{0, 0, 0, -1, 0};
  if (!read) {
    if (out) *out = res;
    return 0;
  }
  s_nodes.clear();
  s_words.clear();
  uint32_t a = start;
  try {
    for (;;) {
      a = hook_resolve(a);
      uint32_t header = read(user, a);
      uint32_t count = header >> 24;
      s_nodes.push_back({a, header, static_cast<uint32_t>(s_words.size())});
      for (uint32_t i = 0; i < count; ++i) s_words.push_back(read(user, hook_resolve(a + 4 + 4 * i)));
      res.words += count + 1;
      if (count == 0) res.ot_rank = res.ot_rank < 0 ? 0 : res.ot_rank + 1;
      res.last_addr = a;
      uint32_t next = header & kEndOfList;
      if (next == kEndOfList) {
        res.reached_end = 1;
        break;
      }
      a = hook_resolve(next);
      if (s_nodes.size() >= kNodeLimit) {
        res.last_addr = a;
        break;
      }
    }
  } catch (const std::bad_alloc&) {
    if (out) *out = GpuLinkedListResult{0, 0, 0, -1, 0};
    return 0;
  }
  res.nodes = static_cast<uint32_t>(s_nodes.size());
  gpu_ws_begin_linked_list();
  for (const NativeGpuNode& n : s_nodes) {
    uint32_t count = n.header >> 24;
    gpu_set_gp0_linked_list_node(n.addr, static_cast<int>(count));
    gpu_submit_gp0_node(n.addr, count, s_words.data() + n.offset);
  }
  gpu_ws_end_linked_list();
  if (out) *out = res;
  return 1;
}

}  // extern "C"
