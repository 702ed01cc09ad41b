// The parts of render passes that the bus and the renderers call while a
// pass re-runs a guest span, and the pass records they share with the
// transaction engine.
//
// Physical register map as a pass sees it:
//   0x1F801040-5F  serial I/O (pads, cards)  read: fault   store: refused, other
//   0x1F801070-77  interrupt status, mask    read: yes     store: forwarded
//   0x1F801080-9F  DMA channels 0, 1         read: yes     store: refused, dma
//   0x1F8010A0-AF  DMA channel 2 (GPU)       read: yes     store: forwarded
//   0x1F8010B0-DF  DMA channels 3-5          read: yes     store: refused, dma
//   0x1F8010E0-F7  DMA 6 (OT clear), DPCR, DICR  read: yes store: forwarded
//   0x1F8010F8-FF  rest of the DMA block     read: yes     store: refused, dma
//   0x1F801100-2F  timers                    read: yes     store: refused, timer
//   0x1F801800-03  CD-ROM drive              read: fault   store: refused, cd
//   0x1F801810     GP0                       read: yes     store: words forwarded, else gpu
//   0x1F801814     GP1                       read: yes     store: words 04h/10h forwarded, else gpu
//   0x1F801820-27  motion decoder            read: fault   store: refused, other
//   0x1F801C00-FFF sound processor           read: fault   store: refused, spu
// The four faulting devices are never checkpointed, so a pass may neither
// read them (their reads advance state) nor write them.
#include "core/render_pass.h"

#include <cstdlib>
#include <cstring>

#include "base/log.h"
#include "core/latency.h"
#include "core/mod_memory.h"
#include "psx_debug.h"

namespace {

struct RefusedRead {
  uint32_t address;
  int width;
  const char* text;
};

struct Shared {
  RenderPassStats stats;
  RenderPassAttempt attempt;
  jmp_buf* abort_point;
  int abort_armed;
  int abort_pending;
  int no_abort_depth;
  CPUState* cpu;
  int device_fault;
  uint64_t refused_reads;
  RefusedRead refused[4];
  int renderer_open;
};
Shared s{};

bool in(uint32_t a, uint32_t lo, uint32_t hi) { return a >= lo && a <= hi; }

const char* faulting_device(uint32_t phys) {
  if (in(phys, 0x1F801040u, 0x1F80104Fu)) return "serial port 0 (pads and memory cards)";
  if (in(phys, 0x1F801050u, 0x1F80105Fu)) return "serial port 1";
  if (in(phys, 0x1F801800u, 0x1F801803u)) return "CD-ROM drive";
  if (in(phys, 0x1F801820u, 0x1F801827u)) return "motion decoder";
  if (in(phys, 0x1F801C00u, 0x1F801FFFu)) return "sound processor";
  return nullptr;
}

// Little-endian bytes of a store, each only while it lies inside the area.
void store_bytes(uint8_t* base, uint32_t size, uint32_t off, uint32_t value, int width) {
  for (int i = 0; i < width; ++i)
    if (off + static_cast<uint32_t>(i) < size) base[off + i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

extern "C" {

int render_pass_mmio_read_allowed(uint32_t phys, int width) {
  if (!g_psx_render_pass_active) return 1;
  const char* device = faulting_device(phys);
  if (!device) return 1;
  RenderPassStats& st = s.stats;
  st.device_reads++;
  st.last_device_read = phys;
  st.last_device_read_width = static_cast<uint32_t>(width);
  s.device_fault = 1;
  if (s.refused_reads < 4) s.refused[s.refused_reads] = {phys, width, device};
  s.refused_reads++;
  if (st.device_reads <= 4 && s.cpu)
    psx_log_problem("tavrun: render pass device read=0x%08X pc=0x%08X function=0x%08X ra=0x%08X last_store=0x%08X",
                    phys, s.cpu->pc, g_debug_current_func_addr, s.cpu->gpr[31], g_debug_last_store_pc);
  s.attempt.reason = "device_read";
  render_pass_publish_attempt();
  render_pass_abort_request();
  return 0;
}

int render_pass_mmio_class(uint32_t phys, uint32_t value, int width) {
  if (phys == 0x1F801810u) return width == 4 ? -1 : RENDER_PASS_DROP_GPU;
  if (phys == 0x1F801814u) {
    const uint32_t cmd = value >> 24;
    return width == 4 && (cmd == 0x04u || cmd == 0x10u) ? -1 : RENDER_PASS_DROP_GPU;
  }
  if (in(phys, 0x1F801070u, 0x1F801077u) || in(phys, 0x1F8010E0u, 0x1F8010F7u) || in(phys, 0x1F8010A0u, 0x1F8010AFu))
    return -1;
  if (in(phys, 0x1F801080u, 0x1F8010FFu)) return RENDER_PASS_DROP_DMA;
  if (in(phys, 0x1F801C00u, 0x1F801FFFu)) return RENDER_PASS_DROP_SPU;
  if (in(phys, 0x1F801800u, 0x1F801803u)) return RENDER_PASS_DROP_CD;
  if (in(phys, 0x1F801100u, 0x1F80112Fu)) return RENDER_PASS_DROP_TIMER;
  return RENDER_PASS_DROP_OTHER;
}

int render_pass_store_to(const PsxRenderPassStoreContext* ctx, uint32_t address, uint32_t value, int width) {
  if (address > 0xBFFFFFFFu) return RENDER_PASS_DROP_OTHER;  // cache control
  if (!ctx) return RENDER_PASS_DROP_OTHER;
  if (ctx->cache_isolated) return -1;
  uint32_t phys = address & 0x1FFFFFFFu;
  if ((address & 0x1F800000u) == 0 && ctx->ram_size) phys &= ctx->ram_size - 1;  // RAM and its mirrors
  if (phys < ctx->ram_size) {
    if (ctx->ram) store_bytes(ctx->ram, ctx->ram_size, phys, value, width);
    return -1;
  }
  if (phys < 0x1F800000u) return RENDER_PASS_DROP_OTHER;
  if (phys - 0x1F800000u < ctx->scratchpad_size) {
    if (ctx->scratchpad) store_bytes(ctx->scratchpad, ctx->scratchpad_size, phys - 0x1F800000u, value, width);
    return -1;
  }
  if (!in(phys, 0x1F801000u, 0x1F803FFFu)) return RENDER_PASS_DROP_OTHER;
  const int cls = render_pass_mmio_class(phys, value, width);
  if (cls < 0 && ctx->mmio_store) ctx->mmio_store(phys, value, width);
  return cls;
}

uint64_t render_pass_refused_reads(void) { return s.refused_reads; }

int render_pass_refused_read(int i, uint32_t* address, int* width, const char** text) {
  if (i < 0 || i >= 4 || static_cast<uint64_t>(i) >= s.refused_reads) return 0;
  if (address) *address = s.refused[i].address;
  if (width) *width = s.refused[i].width;
  if (text) *text = s.refused[i].text;
  return 1;
}

void render_pass_set_renderer_open(int open) { s.renderer_open = open ? 1 : 0; }
int render_pass_renderer_open(void) { return s.renderer_open; }

int render_pass_vram_policy(const RenderPassJournal* j, int px, int py, int pw, int ph, int vram_w, int vram_h,
                            int journal_enabled, int* x, int* y, int* w, int* h) {
  if (!x || !y || !w || !h || *w <= 0 || *h <= 0) return 0;
  if (*x < 0) *w += *x, *x = 0;
  if (*y < 0) *h += *y, *y = 0;
  if (*x + *w > vram_w) *w = vram_w - *x;
  if (*y + *h > vram_h) *h = vram_h - *y;
  if (*w <= 0 || *h <= 0) return 0;
  if (*x >= px && *y >= py && *x + *w <= px + pw && *y + *h <= py + ph) return 0;
  if (!journal_enabled || !j) return 2;
  for (int i = 0; i < j->count && i < 64; ++i)
    if (*x >= j->x[i] && *y >= j->y[i] && *x + *w <= j->x[i] + j->w[i] && *y + *h <= j->y[i] + j->h[i]) return 0;
  if (j->count >= 64) return 2;
  if (j->count == 63) {
    // The last entry saves everything, so every later write is covered.
    *x = 0, *y = 0, *w = vram_w, *h = vram_h;
  }
  return 1;
}

int render_pass_journal_add(RenderPassJournal* j, const uint16_t* vram, int stride, int x, int y, int w, int h) {
  if (!j || !vram || w <= 0 || h <= 0 || x < 0 || y < 0 || stride <= 0 || j->count > 63 || j->count < 0) return -1;
  // Rows and columns past the VRAM (stride wide, 512 rows) are not saved.
  if (x >= stride || y >= 512) return -1;
  if (x + w > stride) w = stride - x;
  if (y + h > 512) h = 512 - y;
  const int i = j->count;
  const uint64_t need = static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
  if (need > j->capacity[i]) {
    void* p = std::realloc(j->pixels[i], need * sizeof(uint16_t));
    if (!p) return -1;
    j->pixels[i] = static_cast<uint16_t*>(p);
    j->capacity[i] = need;
  }
  for (int r = 0; r < h; ++r)
    std::memcpy(j->pixels[i] + static_cast<size_t>(r) * w, vram + static_cast<size_t>(y + r) * stride + x,
                static_cast<size_t>(w) * sizeof(uint16_t));
  j->x[i] = x, j->y[i] = y, j->w[i] = w, j->h[i] = h;
  j->count = i + 1;
  return i;
}

void render_pass_journal_rollback(RenderPassJournal* j, uint16_t* vram, int stride) {
  if (!j) return;
  // Newest first: overlapping entries end with the oldest (pre-pass) pixels.
  for (int i = (j->count > 64 ? 64 : j->count) - 1; i >= 0; --i) {
    if (!vram || !j->pixels[i]) continue;
    for (int r = 0; r < j->h[i]; ++r)
      std::memcpy(vram + static_cast<size_t>(j->y[i] + r) * stride + j->x[i],
                  j->pixels[i] + static_cast<size_t>(r) * j->w[i], static_cast<size_t>(j->w[i]) * sizeof(uint16_t));
  }
  j->count = 0;
}

void render_pass_journal_free(RenderPassJournal* j) {
  if (!j) return;
  for (int i = 0; i < 64; ++i) {
    std::free(j->pixels[i]);
    j->pixels[i] = nullptr;
    j->capacity[i] = 0;
  }
  j->count = 0;
}

int render_pass_stereo_pair_fresh(uint64_t pair, uint64_t now, uint32_t frame) {
  return now >= pair && now - pair <= 24ull * frame ? 1 : 0;
}

RenderPassStats* render_pass_stats_record(void) { return &s.stats; }
RenderPassAttempt* render_pass_attempt_record(void) { return &s.attempt; }

void render_pass_get_stats(RenderPassStats* out) {
  if (!out) return;
  *out = s.stats;
  std::memcpy(out->dropped, g_render_pass_dropped_writes, sizeof out->dropped);
}

void render_pass_publish_attempt(void) { s.stats.last_failure = s.attempt; }

void render_pass_abort_arm(jmp_buf* point, CPUState* cpu) {
  s.abort_point = point;
  s.abort_armed = point ? 1 : 0;
  s.abort_pending = 0;
  s.cpu = cpu;
}

void render_pass_abort_disarm(void) {
  s.abort_armed = 0;
  s.abort_pending = 0;
  s.abort_point = nullptr;
}

int render_pass_abort_armed(void) { return s.abort_armed; }
CPUState* render_pass_cpu(void) { return s.cpu; }
void render_pass_set_cpu(CPUState* cpu) { s.cpu = cpu; }

void render_pass_abort_request(void) {
  if (!s.abort_armed || !s.abort_point) return;
  if (s.no_abort_depth > 0) {
    s.abort_pending = 1;
    return;
  }
  jmp_buf* p = s.abort_point;
  render_pass_abort_disarm();
  longjmp(*p, 1);
}

void render_pass_abort_poll(void) {
  if (s.abort_pending && s.no_abort_depth == 0) render_pass_abort_request();
}

int render_pass_abort_pending(void) { return s.abort_pending; }
void render_pass_no_abort_enter(void) { s.no_abort_depth++; }
void render_pass_no_abort_leave(void) {
  if (s.no_abort_depth > 0) s.no_abort_depth--;
}
int render_pass_no_abort_depth(void) { return s.no_abort_depth; }

int render_pass_device_read_fault(void) { return s.device_fault; }
void render_pass_clear_device_read_fault(void) { s.device_fault = 0; }

void render_pass_core_reset_session(void) {
  std::memset(&s.stats, 0, sizeof s.stats);
  std::memset(&s.attempt, 0, sizeof s.attempt);
  std::memset(g_render_pass_dropped_writes, 0, sizeof g_render_pass_dropped_writes);
  s.device_fault = 0;
  s.refused_reads = 0;
}

}  // extern "C"
