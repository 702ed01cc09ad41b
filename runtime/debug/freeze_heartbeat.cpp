// The freeze watchdog. Its thread wakes every 100 ms, reads the emulation's
// counters one aligned word at a time (single values are whole, a set of
// them is not a snapshot), keeps the last 64 samples and rewrites the
// heartbeat file, so that a hung game still says where it stands: the
// file stops changing its frame count while the emulation is stuck and
// goes on when it recovers. From the last 20 samples the classifier
// (freeze_dump_policy.cpp) tells a hard freeze, a re-entry storm, slow
// frames and a spin on one spot; the policy decides which of them earn a
// dump. Besides the guest's place, each sample holds the GP0 words the
// guest has sent so far (a guest that draws between samples has moved on)
// and the emulation thread's time in the host's frame (a slow present is
// the host's, not a frozen guest's). Memory is fixed: the ring and one text buffer; nothing is
// allocated per heartbeat and the emulation thread pays nothing.
#include "debug/freeze_heartbeat.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/fatal.h"
#include "config/env_switches.h"
#include "core/exceptions.h"
#include "core/guest_cycle_profile.h"
#include "core/interpreter.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "debug/debug_server.h"
#include "devices/mdec.h"
#include "devices/sio.h"
#include "devices/timers.h"
#include "gpu/gpu.h"
#include "freeze_internal.h"
#include "freeze_sections.h"
#include "platform/file.h"
#include "platform/thread.h"
#include "platform/time.h"
#include "psx_core_seams.h"
#include "psx_cpu.h"
#include "psx_debug.h"
#include "psx_dispatch.h"
#include "psx_irq.h"

char g_hb_backend[32] = "psx-runtime";
HbSample g_hb_ring[kHbRing];
uint32_t g_hb_ring_head = 0, g_hb_ring_count = 0;
uint32_t g_hb_last_wedge_kind = 0;
PlatThreadRef g_hb_main_thread = {};
FreezeDumpPolicy g_hb_dump_policy = {};

namespace {

constexpr uint32_t kWindow = 20;
constexpr uint32_t kSpinTicks = 40;
constexpr size_t kHeartbeatBytes = 65536;
constexpr const char* kHeartbeatName = "psx_freeze_heartbeat.json";
constexpr const char* kHeartbeatTemp = "psx_freeze_heartbeat.json.tmp";

uint32_t s_spin_pinned_ticks = 0;
uint32_t s_spin_waits_ended = 0;
int s_paused = 0;  // written by the emulation thread, read by the watchdog
int s_last_kind = 0;

uint64_t s_requested_dump_frame = 0;
uint32_t s_requested_dump_parsed = 0;
uint32_t s_requested_dumps = 0;
uint32_t s_requested_dump_attempts = 0;

PlatThread* s_thread = nullptr;
int s_started = 0;
int s_stop = 0;
PlatEvent* s_wake = nullptr;

long long (*s_epoch_clock)(void) = nullptr;
uint64_t (*s_mono_clock)(void) = nullptr;

// The emulation thread's time in the host's frame (present, pacing,
// events): the total of the frames that ended and the start of the one it
// is in (0 outside, else the clock + 1). A host frame that has lasted
// kHostStallMs counts on as the guest's time again: the window then judges
// a host that hangs, where it forgives one that is only slow.
constexpr uint64_t kHostStallMs = 20000;
uint64_t s_host_ms_total = 0;
uint64_t s_host_enter_ms = 0;

uint64_t mono_now() { return s_mono_clock ? s_mono_clock() : plat_mono_ms(); }

uint64_t host_ms_at(uint64_t now) {
  uint64_t t = __atomic_load_n(&s_host_ms_total, __ATOMIC_RELAXED);
  const uint64_t enter = __atomic_load_n(&s_host_enter_ms, __ATOMIC_RELAXED);
  if (enter != 0 && now + 1 >= enter) {
    const uint64_t d = now + 1 - enter;
    t += d < kHostStallMs ? d : kHostStallMs;
  }
  return t;
}

char s_text[kHeartbeatBytes];

// ---- Bounded text ----

struct Buf {
  char* p;
  size_t size, len;
  bool add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    if (len + 1 >= size) return false;
    va_list ap;
    va_start(ap, format);
    const int n = std::vsnprintf(p + len, size - len, format, ap);
    va_end(ap);
    if (n < 0 || len + static_cast<size_t>(n) >= size) {
      p[len] = '\0';  // the piece did not fit: nothing of it stays
      return false;
    }
    len += static_cast<size_t>(n);
    return true;
  }
};

// ---- PSX_DUMP_AT_FRAME ----

void requested_dump_init() {
  if (s_requested_dump_parsed) return;
  s_requested_dump_parsed = 1;
  const char* v = psx_env_value(PSX_ENV_DUMP_AT_FRAME);
  if (!v || !*v) return;
  uint64_t value = 0;
  bool ok = true;
  for (const char* c = v; *c; ++c) {
    if (*c < '0' || *c > '9' || value > 1844674407370955160ull) {
      ok = false;
      break;
    }
    value = value * 10 + static_cast<uint64_t>(*c - '0');
  }
  if (!ok || value < 1) {
    std::fprintf(stderr, "[freeze] PSX_DUMP_AT_FRAME is not a frame count of 1 or more; no dump is requested\n");
    return;
  }
  s_requested_dump_frame = value;
}

// ---- Sampling ----

int gcp_sample_fn(uint64_t index, uint32_t* function, int* in_exception) {
  GuestCycleSample s;
  if (!guest_cycle_profile_get(index, &s)) return 0;
  *function = s.fn;
  // The profiler's flag bit 0 marks a sample taken inside an exception.
  *in_exception = (s.flags & 1u) ? 1 : 0;
  return 1;
}

int mdec_busy(uint32_t frames) { return mdec_recently_active(frames); }

const HbSample& ring_at(uint32_t i) {  // i-th valid sample, oldest first
  return g_hb_ring[(g_hb_ring_head - g_hb_ring_count + i) & (kHbRing - 1)];
}

int classify() {
  FreezeWindowEntry window[kWindow];
  for (uint32_t i = 0; i < kWindow; ++i) {
    const HbSample& s = ring_at(g_hb_ring_count - kWindow + i);
    window[i] = {s.frame, s.exc_re, s.dirty_insns - s.slot_insns, s.cur_fn, s.store_pc,
                 s.gpu_words, s.mono_ms, s.host_ms};
  }
  int kind = freeze_wedge_classify(window, kWindow, -1, mdec_busy);
  if (kind == FREEZE_WEDGE_SPIN) {
    const HbSample& oldest = ring_at(g_hb_ring_count - kWindow);
    const HbSample& newest = ring_at(g_hb_ring_count - 1);
    const int diversity =
        freeze_window_fn_diversity(oldest.gcp_total, newest.gcp_total, guest_cycle_profile_oldest(), gcp_sample_fn);
    kind = freeze_wedge_classify(window, kWindow, diversity, mdec_busy);
  }
  if (kind == FREEZE_WEDGE_SPIN) {
    // A spin stands only after four seconds on one spot with the motion
    // decoder idle all that time (a movie's decode wait looks the same).
    if (s_spin_pinned_ticks < kSpinTicks || g_hb_ring_count < kSpinTicks) return FREEZE_WEDGE_NONE;
    const uint64_t now = ring_at(g_hb_ring_count - 1).frame;
    const uint64_t then = ring_at(g_hb_ring_count - kSpinTicks).frame;
    const uint64_t span = now < then ? 1 : now - then + 1;
    if (mdec_recently_active(span > 0xFFFFFFFEull ? 0xFFFFFFFFu : static_cast<uint32_t>(span)))
      return FREEZE_WEDGE_NONE;
  }
  return kind;
}

// ---- The heartbeat file ----

void add_fatal(Buf& b, const char* reason) {
  if (!reason) {
    b.add("  \"fatal\": null,\n");
    return;
  }
  char esc[384];
  size_t n = 0;
  for (const char* c = reason; *c; ++c) {
    const bool quote = *c == '\\' || *c == '"';
    if (n + (quote ? 2 : 1) + 2 > 383) break;
    if (quote) esc[n++] = '\\';
    esc[n++] = static_cast<unsigned char>(*c) < 0x20 ? ' ' : *c;
  }
  esc[n] = '\0';
  b.add("  \"fatal\": \"%s\",\n", esc);
}

void write_heartbeat(const HbValues& v) {
  Buf b{s_text, sizeof s_text, 0};
  s_text[0] = '\0';
  uint16_t t1_count = 0, t1_target = 0;
  uint32_t t1_mode = 0;
  uint64_t t1_irqs = 0;
  timers_get_debug(1, &t1_count, &t1_target, &t1_mode, &t1_irqs);
  uint32_t top_ra = 0, top_wild = 0, top_sp = 0, top_gsp = 0, unique = 0;
  uint64_t top_count = 0;
  psx_bail_ledger_top(&top_ra, &top_wild, &top_sp, &top_gsp, &top_count, &unique);
  uint32_t first[6];
  psx_bail_first_get(first);
  int sio_pending = 0, card = 0;
  int32_t countdown = 0;
  uint16_t stat = 0, ctrl = 0;
  sio_get_freeze_diag(&sio_pending, &countdown, &stat, &ctrl, &card);
  const FreezeDumpPolicy& p = g_hb_dump_policy;
  // Of the interpreted instructions, those of the BIOS's own kernel slots,
  // which the spin test does not count as progress.
  const uint64_t slot_insns = g_hb_ring_count ? ring_at(g_hb_ring_count - 1).slot_insns : 0;
  b.add("{\n  \"backend\": \"%s\",\n  \"wall_clock_epoch\": %lld,\n  \"frame_count\": %llu,\n"
        "  \"psx_cycle_count\": %llu,\n  \"current_func\": \"0x%08X\",\n  \"last_store_pc\": \"0x%08X\",\n",
        g_hb_backend, v.epoch, static_cast<unsigned long long>(v.frame_count),
        static_cast<unsigned long long>(v.cycle_count), v.current_func, v.last_store_pc);
  b.add("  \"total_checks\": %llu,\n  \"dispatch_count\": %u,\n  \"in_exception\": %u,\n"
        "  \"post_exception_cooldown\": %u,\n  \"exception_entries\": %llu,\n  \"exception_reentry_blocks\": %llu,\n",
        static_cast<unsigned long long>(v.total_checks), v.dispatch_count, v.in_exception, v.cooldown,
        static_cast<unsigned long long>(v.exception_entries),
        static_cast<unsigned long long>(v.exception_reentry_blocks));
  b.add("  \"sio_irq_pending\": %d,\n  \"sio_irq_countdown\": %d,\n  \"sio_stat\": \"0x%04X\",\n"
        "  \"sio_ctrl\": \"0x%04X\",\n  \"sio_card_active\": %d,\n  \"i_stat\": \"0x%08X\",\n  \"i_mask\": \"0x%08X\",\n"
        "  \"mc_max_state\": %u,\n  \"tx_writes\": %u,\n",
        v.sio_irq_pending, v.sio_irq_countdown, v.sio_stat, v.sio_ctrl, v.sio_card_active, v.i_stat, v.i_mask,
        v.mc_max_state, v.tx_writes);
  b.add("  \"dirty_ram_blocks\": %llu,\n  \"dirty_ram_insns\": %llu,\n  \"dirty_pump_max_gap_insns\": %llu,\n"
        "  \"dirty_pump_count\": %llu,\n",
        static_cast<unsigned long long>(dbg_load(g_dirty_ram_blocks_run)),
        static_cast<unsigned long long>(dbg_load(g_dirty_ram_insns_run)),
        static_cast<unsigned long long>(dbg_load(g_dirty_pump_max_gap_insns)),
        static_cast<unsigned long long>(dbg_load(g_dirty_pump_count)));
  b.add("  \"t1_count\": %u,\n  \"t1_target\": %u,\n  \"t1_mode\": \"0x%04X\",\n  \"t1_clock_src\": %u,\n"
        "  \"t1_irq_on_target\": %u,\n  \"t1_irq_fired\": %llu,\n",
        t1_count, t1_target, t1_mode & 0xFFFFu, (t1_mode >> 8) & 3u, (t1_mode >> 4) & 1u,
        static_cast<unsigned long long>(t1_irqs));
  b.add("  \"bail_top_site_ra\": \"0x%08X\",\n  \"bail_top_wild_pc\": \"0x%08X\",\n  \"bail_top_site_sp\": \"0x%08X\",\n"
        "  \"bail_top_guest_sp\": \"0x%08X\",\n  \"bail_top_count\": %llu,\n  \"bail_unique_keys\": %u,\n",
        top_ra, top_wild, top_sp, top_gsp, static_cast<unsigned long long>(top_count), unique);
  b.add("  \"bail_first_site_ra\": \"0x%08X\",\n  \"bail_first_wild_pc\": \"0x%08X\",\n  \"bail_first_frame\": %u,\n"
        "  \"bail_first_in_exc\": %u,\n",
        first[0], first[1], first[4], first[5]);
  b.add("  \"ra_tw_latched\": %u,\n  \"ra_tw_site\": %u,\n  \"ra_tw_pc\": \"0x%08X\",\n  \"ra_tw_prev_ra\": \"0x%08X\",\n"
        "  \"ra_tw_frame\": %u,\n  \"ra_tw_in_exc\": %u,\n  \"ra_tw_sp\": \"0x%08X\",\n",
        dbg_load(g_ra_tw_latched), dbg_load(g_ra_tw_site), dbg_load(g_ra_tw_pc), dbg_load(g_ra_tw_prev_ra),
        dbg_load(g_ra_tw_frame), dbg_load(g_ra_tw_in_exc), dbg_load(g_ra_tw_sp));
  b.add("  \"vblank_raise_count\": %llu,\n  \"vblank_deliver_count\": %llu,\n  \"vblank_ack_count\": %llu,\n"
        "  \"irq_deliver_count\": %llu,\n",
        static_cast<unsigned long long>(dbg_load(g_vblank_raise_count)),
        static_cast<unsigned long long>(dbg_load(g_exc_src_deliveries[0])),
        static_cast<unsigned long long>(dbg_load(g_vblank_ack_count)),
        static_cast<unsigned long long>(dbg_load(g_irqctx_seq)));
  b.add("  \"tcp_send_stall_ms\": %llu,\n  \"tcp_clients_dropped\": %d,\n",
        static_cast<unsigned long long>(debug_server_get_tcp_stall_ms()), debug_server_get_tcp_drops());
  b.add("  \"bail_first\": %llu,\n  \"bail_resolved\": %llu,\n  \"bail_flattened\": %llu,\n  \"bail_anomaly\": %llu,\n",
        static_cast<unsigned long long>(dbg_load(g_psx_bail_first)),
        static_cast<unsigned long long>(dbg_load(g_psx_bail_resolved)),
        static_cast<unsigned long long>(dbg_load(g_psx_bail_flattened)),
        static_cast<unsigned long long>(dbg_load(g_psx_bail_anomaly)));
  b.add("  \"automatic_freeze_dumps\": %u,\n  \"failed_freeze_dumps\": %u,\n  \"suppressed_freeze_events\": %u,\n"
        "  \"automatic_freeze_dump_limit\": %d,\n  \"spin_pinned_ticks\": %u,\n  \"spin_waits_ended\": %u,\n"
        "  \"spin_kernel_slot_insns\": %llu,\n  \"refilled_freeze_dump_slots\": %u,\n"
        "  \"requested_dump_frame\": %llu,\n  \"requested_dumps\": %u,\n",
        p.dumps_written, p.dumps_failed, p.events_suppressed, FREEZE_AUTOMATIC_DUMP_LIMIT, s_spin_pinned_ticks,
        s_spin_waits_ended, static_cast<unsigned long long>(slot_insns), p.other_refilled + p.hard_refilled,
        static_cast<unsigned long long>(s_requested_dump_frame), s_requested_dumps);
  add_fatal(b, psx_fatal_reason());
  b.add("  \"ring\": [");
  for (uint32_t i = 0; i < g_hb_ring_count; ++i) {
    char row[512];
    hb_format_sample(row, sizeof row, ring_at(i));
    if (!b.add("%s\n    %s", i ? "," : "", row)) break;
  }
  b.add("\n  ]");
  if (b.size - b.len >= 64) {
    b.add(",\n");
    b.len += hb_format_cpu_scratchpad(b.p + b.len, b.size - b.len);
  }
  b.add("\n}\n");
  plat_file_replace_quick(kHeartbeatName, kHeartbeatTemp, s_text, b.len);
}

void watchdog_main(void*) {
  while (!__atomic_load_n(&s_stop, __ATOMIC_ACQUIRE)) {
    freeze_heartbeat_tick();
    plat_event_wait(s_wake, 100);
  }
}

// ---- The CPU, scratchpad and RAM-peek block ----

// Peeks len bytes at address as lower-case hex pairs: the scratchpad when
// the address lies in it (clipped to its end), else RAM (clipped to its
// size) unless the address is in device or other space.
void append_ram_peek(Buf& b, const char* key, uint32_t address, uint32_t len, bool comma) {
  const uint32_t phys = address & 0x1FFFFFFFu;
  const uint8_t* src = nullptr;
  uint32_t n = 0;
  const uint8_t* scratch = dbg_load(g_psx_scratchpad);
  const uint8_t* ram = dbg_load(g_psx_ram);
  if (phys - 0x1F800000u < 1024u) {
    if (scratch) {
      src = scratch + (phys - 0x1F800000u);
      n = len < 1024u - (phys - 0x1F800000u) ? len : 1024u - (phys - 0x1F800000u);
    }
  } else if (!(phys & 0x1F800000u) && ram) {
    const uint32_t off = phys & dbg_load(g_psx_ram_mask);
    const uint32_t size = dbg_load(g_psx_ram_size);
    if (off < size) {
      src = ram + off;
      n = len < size - off ? len : size - off;
    }
  }
  if (!b.add("%s\"%s\":{\"addr\":\"0x%08X\",\"len\":%u,\"hex\":\"", comma ? "," : "", key, address, src ? n : 0))
    return;
  static const char kHex[] = "0123456789abcdef";
  for (uint32_t i = 0; src && i < n && b.len + 3 < b.size; ++i) {
    const uint8_t c = dbg_load(src[i]);
    b.p[b.len++] = kHex[c >> 4];
    b.p[b.len++] = kHex[c & 15];
  }
  b.p[b.len < b.size ? b.len : b.size - 1] = '\0';
  b.add("\"}");
}

uint32_t read_word_for_peek(uint32_t address) {
  const uint32_t phys = address & 0x1FFFFFFCu;
  uint32_t w = 0;
  const uint8_t* scratch = dbg_load(g_psx_scratchpad);
  const uint8_t* ram = dbg_load(g_psx_ram);
  if (phys >= 0x1F800000u && phys + 4 <= 0x1F800400u) {
    if (scratch) std::memcpy(&w, scratch + (phys - 0x1F800000u), 4);
  } else if (phys <= 0x7FFFFFu && ram && phys + 4 <= dbg_load(g_psx_ram_size)) {
    std::memcpy(&w, ram + phys, 4);
  }
  return w;
}

}  // namespace

// ---- Shared with the dump writer ----

int hb_started() { return __atomic_load_n(&s_started, __ATOMIC_ACQUIRE); }

long long hb_epoch_now() { return s_epoch_clock ? s_epoch_clock() : static_cast<long long>(std::time(nullptr)); }

void hb_gather(HbValues* v) {
  std::memset(v, 0, sizeof *v);
  v->epoch = hb_epoch_now();
  v->cycle_count = dbg_load(psx_cycle_count) + dbg_load(g_psx_cyc_batch);
  v->frame_count = dbg_load(s_frame_count);
  v->current_func = dbg_load(g_debug_current_func_addr);
  v->last_store_pc = dbg_load(g_debug_last_store_pc);
  psx_get_freeze_diag(&v->total_checks, &v->dispatch_count, &v->in_exception, &v->cooldown, &v->exception_entries,
                      &v->exception_reentry_blocks);
  sio_get_freeze_diag(&v->sio_irq_pending, &v->sio_irq_countdown, &v->sio_stat, &v->sio_ctrl, &v->sio_card_active);
  v->mc_max_state = sio_get_mc_max_state();
  v->tx_writes = sio_get_tx_writes();
  v->i_stat = dbg_load(g_psx_i_stat);
  v->i_mask = dbg_load(g_psx_i_mask);
}

int hb_format_sample(char* buf, size_t size, const HbSample& s) {
  return std::snprintf(buf, size,
               "{\"wall\":%lld,\"frame\":%llu,\"cyc\":%llu,\"exc_re\":%llu,\"dirty_insns\":%llu,\"cur_fn\":\"0x%08X\","
               "\"store_pc\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\","
               "\"in_exc\":%u,\"mc_max\":%u,\"t1_count\":%u,\"t1_irq_fired\":%llu,\"tcp_ms\":%llu}",
               static_cast<long long>(s.wall), static_cast<unsigned long long>(s.frame),
               static_cast<unsigned long long>(s.cyc), static_cast<unsigned long long>(s.exc_re),
               static_cast<unsigned long long>(s.dirty_insns), s.cur_fn, s.store_pc, s.i_stat, s.sio_stat,
               s.sio_ctrl, s.in_exc, s.mc_max, s.t1_count, static_cast<unsigned long long>(s.t1_irq_fired),
               static_cast<unsigned long long>(s.tcp_ms));
}

extern "C" {

size_t hb_format_cpu_scratchpad(char* buf, size_t size) {
  if (!buf || size == 0) return 0;
  Buf b{buf, size, 0};
  buf[0] = '\0';
  const CPUState* cpu = dbg_load(debug_cpu_ptr);
  uint32_t gpr[32] = {};
  uint32_t pc = 0, hi = 0, lo = 0, sr = 0, cause = 0, epc = 0;
  if (cpu) {
    for (int i = 0; i < 32; ++i) gpr[i] = dbg_load(cpu->gpr[i]);
    pc = dbg_load(cpu->pc);
    hi = dbg_load(cpu->hi);
    lo = dbg_load(cpu->lo);
    sr = dbg_load(cpu->cop0[PSX_COP0_SR]);
    cause = dbg_load(cpu->cop0[PSX_COP0_CAUSE]);
    epc = dbg_load(cpu->cop0[PSX_COP0_EPC]);
  }
  b.add("  \"cpu\":{\"pc\":\"0x%08X\",\"hi\":\"0x%08X\",\"lo\":\"0x%08X\",\"sr\":\"0x%08X\",\"cause\":\"0x%08X\","
        "\"epc\":\"0x%08X\",\"iec\":%u,\"im2\":%u,\"gpr\":[",
        pc, hi, lo, sr, cause, epc, sr & 1u, (sr >> 10) & 1u);
  for (int i = 0; i < 32; ++i) b.add("%s\"0x%08X\"", i ? "," : "", gpr[i]);
  b.add("]},\n  \"scratchpad\":\"");
  const uint8_t* scratch = dbg_load(g_psx_scratchpad);
  static const char kHex[] = "0123456789abcdef";
  for (uint32_t i = 0; scratch && i < 1024 && b.len + 3 < b.size; ++i) {
    const uint8_t c = dbg_load(scratch[i]);
    b.p[b.len++] = kHex[c >> 4];
    b.p[b.len++] = kHex[c & 15];
  }
  b.p[b.len < b.size ? b.len : b.size - 1] = '\0';
  b.add("\",\n  \"ram_peeks\":{");
  const uint32_t r = gpr[PSX_R_RA] & ~3u;
  append_ram_peek(b, "ra", r >= 32 ? r - 32 : r, 64, false);
  const uint32_t s0 = gpr[16] & ~3u;
  append_ram_peek(b, "s0", s0 > 15 ? s0 - 16 : s0, 48, true);
  uint32_t target = 0, len = 0;
  if (r >= 8) {
    const uint32_t word = read_word_for_peek(r - 8);
    const uint32_t op = word >> 26;
    if (op == 2 || op == 3) {
      target = ((r - 8) & 0xF0000000u) | ((word << 2) & 0x0FFFFFFCu);
      len = target ? 64 : 0;
    }
  }
  if (len)
    append_ram_peek(b, "jal_target", target, len, true);
  else
    b.add(",\"jal_target\":{\"addr\":\"0x%08X\",\"len\":0,\"hex\":\"\"}", target);
  append_ram_peek(b, "overlay_80165000", 0x80165000u, 64, true);
  b.add("}");
  return b.len;
}

int freeze_heartbeat_start(const char* backend) {
  if (s_started) return 1;
  // PSX_FREEZE_WATCHDOG=0 keeps the watchdog off (speed measurements, runs
  // that must leave the working folder untouched).
  if (!psx_env_flag(PSX_ENV_FREEZE_WATCHDOG, 1)) return 0;
  if (backend && *backend) {
    std::strncpy(g_hb_backend, backend, sizeof g_hb_backend - 1);
    g_hb_backend[sizeof g_hb_backend - 1] = '\0';
  }
  requested_dump_init();
  // Until the guest's first frame the emulation thread is the host's:
  // opening the window and the renderer is no time of the guest's.
  freeze_heartbeat_host_frame(1);
  if (!plat_thread_ref_self(&g_hb_main_thread)) g_hb_main_thread.valid = 0;
  if (!s_wake) s_wake = plat_event_create(0, 0);
  __atomic_store_n(&s_stop, 0, __ATOMIC_RELEASE);
  s_thread = plat_thread_create(watchdog_main, nullptr, "psx-freeze-wd");
  __atomic_store_n(&s_started, s_thread ? 1 : 0, __ATOMIC_RELEASE);
  // Every way out of the process ends the thread before the statics it
  // reads go away.
  static bool s_atexit = false;
  if (s_thread && !s_atexit) s_atexit = std::atexit(freeze_heartbeat_stop) == 0;
  return s_started;
}

void freeze_heartbeat_stop(void) {
  if (!s_started) return;
  __atomic_store_n(&s_stop, 1, __ATOMIC_RELEASE);
  if (s_wake) plat_event_set(s_wake);
  plat_thread_join(s_thread);
  s_thread = nullptr;
  s_started = 0;
}

int freeze_heartbeat_set_paused(int paused) {
  const int v = paused ? 1 : 0;
  __atomic_store_n(&s_paused, v, __ATOMIC_RELEASE);
  return v;
}

void freeze_heartbeat_tick(void) {
  requested_dump_init();
  HbValues v;
  hb_gather(&v);
  HbSample& s = g_hb_ring[g_hb_ring_head];
  std::memset(&s, 0, sizeof s);
  s.frame = v.frame_count;
  s.cyc = v.cycle_count;
  s.exc_re = v.exception_reentry_blocks;
  s.slot_insns = hb_kernel_slot_insns();
  s.dirty_insns = dbg_load(g_dirty_ram_insns_run);
  if (s.slot_insns > s.dirty_insns) s.slot_insns = s.dirty_insns;
  s.cur_fn = v.current_func;
  s.store_pc = v.last_store_pc;
  s.i_stat = v.i_stat;
  s.sio_stat = v.sio_stat;
  s.sio_ctrl = v.sio_ctrl;
  s.in_exc = v.in_exception ? 1 : 0;
  s.mc_max = static_cast<uint8_t>(v.mc_max_state);
  s.wall = v.epoch;
  s.tcp_ms = debug_server_get_tcp_stall_ms();
  uint16_t target = 0;
  uint32_t mode = 0;
  timers_get_debug(1, &s.t1_count, &target, &mode, &s.t1_irq_fired);
  s.gcp_total = guest_cycle_profile_total();
  s.gpu_words = gpu_get_gp0_count();
  s.mono_ms = mono_now();
  s.host_ms = host_ms_at(s.mono_ms);
  const bool had_previous = g_hb_ring_count > 0;
  const HbSample prev = had_previous ? g_hb_ring[(g_hb_ring_head - 1) & (kHbRing - 1)] : HbSample{};
  g_hb_ring_head = (g_hb_ring_head + 1) & (kHbRing - 1);
  if (g_hb_ring_count < kHbRing) ++g_hb_ring_count;

  const bool paused = __atomic_load_n(&s_paused, __ATOMIC_ACQUIRE) != 0;
  int kind = FREEZE_WEDGE_NONE;
  if (!paused) {
    // Pinned: the same place, no interpreted progress and no new GPU
    // words since the previous sample.
    if (had_previous && s.cur_fn == prev.cur_fn && s.store_pc == prev.store_pc &&
        s.dirty_insns - s.slot_insns == prev.dirty_insns - prev.slot_insns && s.gpu_words == prev.gpu_words) {
      if (s_spin_pinned_ticks != 0xFFFFFFFFu) ++s_spin_pinned_ticks;
    } else {
      if (s_spin_pinned_ticks >= 20 && s_spin_pinned_ticks <= 39) ++s_spin_waits_ended;
      s_spin_pinned_ticks = 1;
    }
    if (g_hb_ring_count >= kWindow) kind = classify();
  } else {
    // A pause loop stands still on purpose: forget the run so far, and
    // classify again only from samples taken after the pause.
    g_hb_ring_count = 0;
    s_spin_pinned_ticks = 0;
    g_hb_last_wedge_kind = 0;
  }
  s_last_kind = kind;
  const bool fatal = psx_fatal_reason() != nullptr;
  if (!paused && freeze_dump_policy_observe(&g_hb_dump_policy, static_cast<uint32_t>(kind), fatal)) {
    g_hb_last_wedge_kind = static_cast<uint32_t>(kind);
    freeze_dump_policy_record_result(&g_hb_dump_policy, freeze_dump_write(&v));
  }
  if (s_requested_dump_frame != 0 && s_requested_dumps == 0 && v.frame_count >= s_requested_dump_frame && !fatal &&
      s_requested_dump_attempts <= 2) {
    g_hb_last_wedge_kind = FREEZE_WEDGE_REQUESTED;
    if (freeze_dump_write(&v))
      s_requested_dumps = 1;
    else
      ++s_requested_dump_attempts;
  }
  write_heartbeat(v);
}

void freeze_heartbeat_set_clock(long long (*epoch_seconds)(void)) { s_epoch_clock = epoch_seconds; }

void freeze_heartbeat_set_mono_clock(uint64_t (*milliseconds)(void)) { s_mono_clock = milliseconds; }

void freeze_heartbeat_host_frame(int inside) {
  const uint64_t now = mono_now();
  // A stretch still open (the start-up's, or one left by a jump out of the
  // frame) ends here.
  const uint64_t enter = __atomic_exchange_n(&s_host_enter_ms, inside ? now + 1 : 0, __ATOMIC_RELAXED);
  if (enter != 0 && now + 1 >= enter) __atomic_fetch_add(&s_host_ms_total, now + 1 - enter, __ATOMIC_RELAXED);
}

int freeze_heartbeat_set_main_thread(void) {
  PlatThreadRef self = {};
  if (!plat_thread_ref_self(&self)) return 0;
  g_hb_main_thread = self;
  return 1;
}

int freeze_heartbeat_last_kind(void) { return s_last_kind; }

void freeze_heartbeat_reset(void) {
  std::strcpy(g_hb_backend, "psx-runtime");
  std::memset(g_hb_ring, 0, sizeof g_hb_ring);
  g_hb_ring_head = g_hb_ring_count = 0;
  s_spin_pinned_ticks = s_spin_waits_ended = 0;
  g_hb_last_wedge_kind = 0;
  s_last_kind = 0;
  hb_kernel_slot_reset();
  g_hb_dump_policy = FreezeDumpPolicy{};
  s_requested_dump_frame = 0;
  s_requested_dump_parsed = 0;
  s_requested_dumps = s_requested_dump_attempts = 0;
  __atomic_store_n(&s_host_ms_total, 0, __ATOMIC_RELAXED);
  __atomic_store_n(&s_host_enter_ms, 0, __ATOMIC_RELAXED);
  __atomic_store_n(&s_paused, 0, __ATOMIC_RELEASE);
  freeze_dump_reset_latches();
}

}  // extern "C"
