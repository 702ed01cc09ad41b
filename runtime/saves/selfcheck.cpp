// The rewind self-check. States: 0 off, 1 idle, 2 snapshot requested, 3
// recording, 4 reload requested, 5 replaying. A window: the snapshot at a
// safe point, span frames recorded (input and digests), then reloads: the
// warm-up replays, replay 1 (compared with the recording: restore drift),
// replay 2 (against replay 1: the cold comparison) and replay 3 (against
// replay 2: the warm comparison that decides PASS or FAIL).
//
// The reload is asked for at the present point of the host frame and taken
// at the first safe point after it: in this build the host frame runs
// inside the vertical blank's device service, where the guest cannot be
// left and resumed.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/log.h"
#include "config/env_switches.h"
#include "core/cycles.h"
#include "core/exceptions.h"
#include "core/idle_skip.h"
#include "core/interpreter.h"
#include "core/ls_shadow.h"
#include "core/memory.h"
#include "core/netplay_hooks.h"
#include "core/scheduler.h"
#include "devices/spu.h"
#include "gpu/gpu.h"
#include "psx_core_seams.h"
#include "psx_debug.h"
#include "psx_irq.h"
#include "saves/boot_state.h"
#include "saves/savestate.h"
#include "saves/saves_host.h"
#include "saves/selfcheck.h"
#include "saves/state_digest.h"

namespace {

constexpr int kPorts = 8;
// D_SIO0 is 12, which leaves five words at the end for the serial port digests; kCompared looks at
// the first four of them.
constexpr int kDigests = 17;
// Sizes the per-frame arrays, so the span setting is clamped to it.
constexpr uint32_t kMaxSpan = 120;
constexpr uint32_t kFirstWindow = 900;
// How many boundaries a requested snapshot or reload may wait for its opportunity before the
// window is given up.
constexpr uint32_t kArmFrames = 10;
constexpr int kMaxGprDiff = 12;

// One frame's input and digests. Only d takes part in comparisons.
struct FrameRec {
  PsxSelfcheckPad pads[kPorts];
  uint32_t d[kDigests];
};

// Digest words of a record and the names the reports give them.
enum : int { D_CPU, D_CLK, D_TIM, D_RAM, D_DIRTY, D_MOD, D_CORE, D_AV, D_AUX, D_CD, D_SPAD, D_DMA, D_SIO0 };
struct Part {
  const char* name;
  int index;
};
// The words that decide whether two frames agree. D_MOD and D_CORE are absent, so a difference in
// these alone is no mismatch, though D_CORE is printed in reports.
constexpr Part kCompared[] = {{"cpu", D_CPU},   {"clk", D_CLK},   {"tim", D_TIM},        {"ram", D_RAM},
                              {"dirty", D_DIRTY}, {"av", D_AV},   {"aux", D_AUX},        {"cd", D_CD},
                              {"spad", D_SPAD},   {"dma", D_DMA}, {"sioR", D_SIO0},      {"sioP", D_SIO0 + 1},
                              {"sioM", D_SIO0 + 2}, {"sioT", D_SIO0 + 3}};

struct Selfcheck {
  // Settings.
  uint32_t interval = 600, span = 32, prime = 1, mash_rate = 75;
  int fault = 0, mash = 0;
  // Machine identity.
  CPUState* cpu = nullptr;
  uint32_t bios = 0, entry = 0;
  // State machine.
  int phase = 0;
  // boundary counts finished host frames and is not rewound by a reload, unlike s_frame_count, so
  // deadlines and the next window keep moving forward.
  uint32_t boundary = 0, next_window = kFirstWindow, window_no = 0, arm_deadline = 0;
  // The snapshot, owned here and released with free. It is needed for every reload of the window
  // and goes when the window ends or is aborted.
  void* blob = nullptr;
  size_t blob_len = 0;
  uint32_t snap_boundary = 0, snap_csv = 0;
  uint64_t snap_host_frame = 0;
  // Input noted since the last boundary, waiting to be copied into the frame's record.
  PsxSelfcheckPad staged[kPorts] = {};
  FrameRec rec[kMaxSpan] = {};
  // The reference for the next replay: replay 1 fills it, and replay 2 overwrites it after its own
  // comparison so that replay 3 meets replay 2.
  FrameRec r1[kMaxSpan] = {};
  uint32_t r1_gpr[kMaxSpan][32] = {};
  uint64_t r1_cyc[kMaxSpan] = {};
  uint32_t r1_csv[kMaxSpan] = {};
  uint32_t r1_pc[kMaxSpan] = {};
  // Number of the counted replay, 1 to 3; it stays 0 during the warm-up.
  int pass = 0;
  uint32_t replay_idx = 0;
  int warming = 0;
  uint32_t prime_left = 0;
  int load_after_present = 0;  // a reload waits for the present point
  int present_reached = 0;     // the present point passed: reload at the next safe point
  uint32_t drift = 0, drift_first_idx = 0;
  char drift_parts[128] = {};
  uint32_t cold_mismatches = 0, cold_first_idx = 0;
  uint32_t mismatches = 0, first_bad_idx = 0;
  FrameRec post_load_r1 = {};
  uint32_t post_load_r1_gpr[32] = {};
  uint32_t post_load_r1_pc = 0;
  uint64_t post_load_r1_cyc = 0, post_load_r1_host_frame = 0;
  int post_load_r1_valid = 0;
  uint32_t windows_pass = 0, windows_fail = 0;
  // Mash generator.
  uint32_t mash_rng = 0xC0FFEEu;
  // A cleared bit is a pressed button, so 0xFFFF means nothing is held.
  uint16_t mash_word = 0xFFFF;
  uint32_t mash_hold_left = 0;
  // The boundary the current word was drawn for; -1 matches none, so the first call draws.
  int64_t mash_latched_boundary = -1;
  uint32_t mash_edges = 0;
};
Selfcheck* s_sc_storage = nullptr;
// Allocates on first use. The public functions test the pointer before calling it, so a run
// without the self-check does not pay for the large record arrays.
Selfcheck& sc() {
  if (!s_sc_storage) s_sc_storage = new Selfcheck;
  return *s_sc_storage;
}

// Unset or empty text gives the default. Text that does not start with a number gives 0, which the
// clamps in psx_selfcheck_init then raise to the lowest allowed value where there is one.
uint32_t env_u32(PsxEnvSwitch which, uint32_t def, bool* given = nullptr) {
  const char* v = psx_env_value(which);
  if (given) *given = v && *v;
  return v && *v ? static_cast<uint32_t>(std::strtoul(v, nullptr, 10)) : def;
}

uint32_t clamp(uint32_t v, uint32_t lo, uint32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

void take_digests(FrameRec& r) {
  Selfcheck& s = sc();
  if (s.cpu) {
    CPUState copy = *s.cpu;
    copy.pc = 0;  // the pending PC is reported apart, as raw_pc
    netplay_core_digest_parts(&copy, r.d);
  } else {
    // Without a CPU the first seven words, D_CPU to D_CORE, have no source; zeros keep them equal
    // between records.
    std::memset(r.d, 0, 7 * sizeof(uint32_t));
  }
  r.d[D_AV] = netplay_av_digest();
  r.d[D_AUX] = netplay_aux_digest();
  r.d[D_CD] = netplay_cdrom_digest();
  r.d[D_SPAD] = netplay_spad_digest();
  r.d[D_DMA] = netplay_dma_digest();
  netplay_sio_digest_parts(r.d + D_SIO0);
}

// The names of the parts that differ, joined with ",", and their count.
int diff_parts(const FrameRec& a, const FrameRec& b, char* out, size_t size) {
  int n = 0;
  out[0] = '\0';
  for (const Part& p : kCompared) {
    if (a.d[p.index] == b.d[p.index]) continue;
    // Appends at the current end and lets snprintf cut what does not fit. If ram and cd differ,
    // out is "ram,cd" and the result is 2.
    const size_t used = std::strlen(out);
    std::snprintf(out + used, size - used, "%s%s", n ? "," : "", p.name);
    ++n;
  }
  return n;
}

void dump_gpr_diff(const uint32_t* ref, const CPUState* cpu, const char* label) {
  char text[512] = {};
  int n = 0;
  const char* tail = "";
  for (int r = 0; r < 32 && cpu; ++r) {
    if (ref[r] == cpu->gpr[r]) continue;
    // Stops at the thirteenth difference and marks the cut with dots. Twelve entries of at most 21
    // characters and their spaces take 263, well inside the buffer.
    if (n == kMaxGprDiff) {
      tail = " ...";
      break;
    }
    const size_t used = std::strlen(text);
    std::snprintf(text + used, sizeof text - used, "%sr%d=%08x/%08x", n ? " " : "", r, ref[r], cpu->gpr[r]);
    ++n;
  }
  psx_log_problem("tavrun: selfcheck %s gpr_diff n=%d %s%s", label, n, n ? text : "(none)", tail);
}

// May be called with no snapshot held, as free accepts null; the cleared pointer makes a second
// call harmless.
void free_blob() {
  std::free(sc().blob);
  sc().blob = nullptr;
  sc().blob_len = 0;
}

// Ends a window without a verdict: neither counter changes, and the next attempt comes one
// interval later.
void abort_window(const char* reason) {
  Selfcheck& s = sc();
  psx_log_problem("tavrun: selfcheck win#%u aborted (%s)", s.window_no, reason);
  free_blob();
  s.load_after_present = s.present_reached = 0;
  s.warming = 0;
  s.phase = 1;
  s.next_window = s.boundary + s.interval;
}

// Starts a handshake of two steps: psx_selfcheck_flush_load marks the present point, then
// psx_selfcheck_poll_impl reloads at the next safe point. present_reached is cleared so that an
// earlier present cannot release this request.
void request_reload() {
  Selfcheck& s = sc();
  s.phase = 4;
  s.load_after_present = 1;
  s.present_reached = 0;
  s.arm_deadline = s.boundary + kArmFrames;
}

void report_window() {
  Selfcheck& s = sc();
  char drift[192];
  if (s.drift)
    std::snprintf(drift, sizeof drift, "restore-drift %u/%u (first idx=%u parts=%s)", s.drift, s.span,
                  s.drift_first_idx, s.drift_parts);
  else
    std::snprintf(drift, sizeof drift, "restore-drift 0/%u", s.span);
  char mash[32] = {};
  if (s.mash) std::snprintf(mash, sizeof mash, " mash_edges=%u", s.mash_edges);
  // Replay 3 alone gives the verdict. Restore drift and cold mismatches are printed beside it, so
  // a window can pass with both above zero.
  if (s.mismatches == 0) {
    s.windows_pass++;
    psx_log_problem("tavrun: selfcheck win#%u PASS warm-resim(#2vs#3) %u/%u; cold(#1vs#2) mismatched=%u/%u; %s "
                    "(pass=%u fail=%u)%s",
                    s.window_no, s.span, s.span, s.cold_mismatches, s.span, drift, s.windows_pass, s.windows_fail, mash);
  } else {
    s.windows_fail++;
    psx_log_problem("tavrun: selfcheck win#%u FAIL warm-resim(#2vs#3) mismatched=%u/%u first_idx=%u; "
                    "cold(#1vs#2) mismatched=%u/%u first_idx=%u; %s (pass=%u fail=%u)%s",
                    s.window_no, s.mismatches, s.span, s.first_bad_idx, s.cold_mismatches, s.span, s.cold_first_idx,
                    drift, s.windows_pass, s.windows_fail, mash);
  }
  free_blob();
  s.load_after_present = s.present_reached = 0;
  s.phase = 1;
  s.next_window = s.boundary + s.interval;
}

void apply_pad(int port, const PsxSelfcheckPad& p) {
  const SavesHostServices* h = saves_host_services();
  if (!h || !h->pad_apply) return;
  const uint8_t sticks[4] = {p.lx, p.ly, p.rx, p.ry};
  // Pad types of 4 and above are handed over as 0.
  h->pad_apply(h->user, port, p.buttons, sticks, p.type >= 4 ? 0 : p.type);
}

// One replayed frame of phase 5.
void replay_frame() {
  // Called once at each boundary of phase 5. It applies the recorded input, takes the digests and
  // then compares them according to the pass; after the last frame it asks for the next reload or
  // reports.
  Selfcheck& s = sc();
  const uint32_t idx = s.replay_idx;
  if (idx >= s.span) return;
  for (int p = 0; p < kPorts; ++p)
    if (s.rec[idx].pads[p].flags) apply_pad(p, s.rec[idx].pads[p]);
  FrameRec cur = {};
  take_digests(cur);
  char parts[128];
  const CPUState* cpu = s.cpu;
  if (s.warming) {
    // Warm-up frames are digested but not compared.
    if (++s.replay_idx < s.span) return;
    // With prime = 2 the first run leaves 1 and another warm-up follows; the second leaves 0,
    // clears warming and lets the counted replays start. Both branches need a reload, since each
    // run begins at the snapshot.
    if (s.prime_left > 0 && --s.prime_left > 0) {
      psx_log_problem("tavrun: selfcheck win#%u ambient-prime pass done (%u left)", s.window_no, s.prime_left);
    } else {
      psx_log_problem("tavrun: selfcheck win#%u ambient-prime done \xE2\x80\x94 starting counted resims", s.window_no);
      s.warming = 0;
      s.pass = 0;
    }
    request_reload();
    return;
  }
  if (s.pass == 1) {
    std::memcpy(cur.pads, s.rec[idx].pads, sizeof cur.pads);
    s.r1[idx] = cur;
    if (cpu) std::memcpy(s.r1_gpr[idx], cpu->gpr, sizeof cpu->gpr);
    s.r1_cyc[idx] = psx_cycle_count;
    s.r1_csv[idx] = interrupts_get_cycles_since_vblank();
    s.r1_pc[idx] = cpu ? cpu->pc : 0;
    // Compared with the recording itself. The first index and its parts are kept for the report
    // and later ones are only counted; no line is logged here.
    if (diff_parts(s.rec[idx], cur, parts, sizeof parts)) {
      if (s.drift++ == 0) {
        s.drift_first_idx = idx;
        std::snprintf(s.drift_parts, sizeof s.drift_parts, "%s", parts);
      }
    }
  } else if (s.pass == 2) {
    // Compared before the reference is overwritten below; the register dump also needs replay 1's
    // values still in r1_gpr.
    if (diff_parts(s.r1[idx], cur, parts, sizeof parts)) {
      if (s.cold_mismatches++ == 0) {
        s.cold_first_idx = idx;
        psx_log_problem("tavrun: selfcheck win#%u COLD idx=%u parts=%s raw_pc=%08x/%08x", s.window_no, idx, parts,
                        s.r1_pc[idx], cpu ? cpu->pc : 0);
        char label[48];
        std::snprintf(label, sizeof label, "win#%u cold idx=%u", s.window_no, idx);
        dump_gpr_diff(s.r1_gpr[idx], cpu, label);
        interrupts_log_last_vblank_irqctx(label);
      }
    }
    // From here on replay 2 is the reference for this frame.
    s.r1[idx] = cur;
    if (cpu) std::memcpy(s.r1_gpr[idx], cpu->gpr, sizeof cpu->gpr);
    s.r1_cyc[idx] = psx_cycle_count;
    s.r1_csv[idx] = interrupts_get_cycles_since_vblank();
    s.r1_pc[idx] = cpu ? cpu->pc : 0;
  } else {
    // Every differing frame gets a line with reference and current value, but registers and
    // interrupt context are dumped for the first one alone, as later differences usually follow
    // from it.
    if (diff_parts(s.r1[idx], cur, parts, sizeof parts)) {
      const bool first = s.mismatches++ == 0;
      if (first) s.first_bad_idx = idx;
      const FrameRec& r = s.r1[idx];
      const uint64_t cyc = psx_cycle_count;
      psx_log_problem(
          "tavrun: selfcheck win#%u DIVERGE idx=%u parts=%s core=%08x/%08x ram=%08x/%08x cpu=%08x/%08x "
          "clk=%08x/%08x av=%08x/%08x cd=%08x/%08x sioT=%08x/%08x cyc=%llu/%llu d_cyc=%lld csv=%u/%u host_f=%llu "
          "raw_pc=%08x/%08x",
          s.window_no, idx, parts, r.d[D_CORE], cur.d[D_CORE], r.d[D_RAM], cur.d[D_RAM], r.d[D_CPU], cur.d[D_CPU],
          r.d[D_CLK], cur.d[D_CLK], r.d[D_AV], cur.d[D_AV], r.d[D_CD], cur.d[D_CD], r.d[D_SIO0 + 3],
          cur.d[D_SIO0 + 3], static_cast<unsigned long long>(s.r1_cyc[idx]), static_cast<unsigned long long>(cyc),
          static_cast<long long>(cyc - s.r1_cyc[idx]), s.r1_csv[idx], interrupts_get_cycles_since_vblank(),
          static_cast<unsigned long long>(s_frame_count), s.r1_pc[idx], cpu ? cpu->pc : 0);
      if (first) {
        char label[32];
        std::snprintf(label, sizeof label, "win#%u idx=%u", s.window_no, idx);
        dump_gpr_diff(s.r1_gpr[idx], cpu, label);
        interrupts_log_last_vblank_irqctx(label);
      }
    }
  }
  if (++s.replay_idx < s.span) return;
  if (s.pass == 1 && s.fault) {
    s.r1[s.span / 2].d[D_RAM] ^= 1u;
    psx_log_problem("tavrun: selfcheck win#%u fault injected idx=%u", s.window_no, s.span / 2);
  }
  if (s.pass < 3) request_reload();
  else report_window();
}

// A candidate resume PC for the window's snapshot.
bool snap_pc_ok(uint32_t pc) {
  // The PC must be one the dispatcher knows and word-aligned. The exception vectors are refused,
  // because a resume there would enter a handler from its start.
  if (!psx_is_dispatchable(pc) || (pc & 3) || pc == 0x80000000u || pc == 0x80000080u || pc == 0xBFC00180u) return false;
  if ((pc >> 20) == 0xBFCu) return true;
  // The mask removes the segment bits, so cached and uncached addresses are judged alike:
  // 0x80010000 becomes 0x10000 and can pass, while 0xA0000500 becomes 0x500 and is refused for
  // lying under 0x1000.
  const uint32_t phys = pc & 0x1FFFFFFFu;
  return phys < g_psx_ram_size && phys >= 0x1000u;
}

void take_snapshot(CPUState* cpu, uint32_t resume_pc) {
  Selfcheck& s = sc();
  // Tried in this order, and the first that passes both tests is used. The log adds "(picked)"
  // when that is not the PC the caller offered.
  const uint32_t candidates[] = {resume_pc, psx_last_irq_check_pc(), psx_compiled_irq_resume_pc(), cpu->gpr[31],
                                 cpu->pc};
  uint32_t pc = 0;
  for (uint32_t c : candidates)
    if (snap_pc_ok(c) && psx_irq_resume_context_snapshot_safe_at(c)) {
      pc = c;
      break;
    }
  if (!pc) return;  // the next safe point tries again
  // The chosen PC goes into a copy, so the running machine does not have its own PC changed by the
  // snapshot.
  CPUState copy = *cpu;
  copy.pc = pc;
  free_blob();
  if (!boot_state_save_buffer_raw(&copy, s.bios, s.entry, &s.blob, &s.blob_len)) {
    abort_window("snap save failed");
    return;
  }
  s.snap_boundary = s.boundary;
  // The vblank cycle count and the host frame number are kept beside the snapshot, because reload
  // sets them back by hand.
  s.snap_csv = interrupts_get_cycles_since_vblank();
  s.snap_host_frame = s_frame_count;
  // Recording starts with the next boundary: frame index 0 belongs to snap_boundary + 1.
  s.phase = 3;
  psx_log_problem("tavrun: selfcheck win#%u snap boundary=%u pc=0x%08x bytes=%zu span=%u csv=%u host_f=%llu%s",
                  s.window_no, s.boundary, pc, s.blob_len, s.span, s.snap_csv,
                  static_cast<unsigned long long>(s.snap_host_frame), pc != resume_pc ? " (picked)" : "");
}

// Puts the machine back to the snapshot and resumes the guest there. Each early return goes
// through abort_window, so phase 4 is left on failure as well.
void reload(CPUState* cpu) {
  Selfcheck& s = sc();
  if (!cpu) {
    abort_window("load with null cpu");
    return;
  }
  if (!s.blob) {
    abort_window("no snap blob");
    return;
  }
  s.load_after_present = s.present_reached = 0;
  uint64_t kb[8] = {};  // bodies, clean, mismatched, ...

  psx_kernel_bless_stats(kb);
  psx_log_problem(
      "tavrun: selfcheck win#%u load ambient pre pass=%d via=%s dirty_resume=%08x irq_resume=%08x irq_chk_pc=%08x "
      "irq_chk_cyc=%llu tot_chk=%llu fast_m=%u code_gen=%u stores=%llu irqctx=%llu ls_sup=%d ls_mode=%d "
      "idle_skip=%d ovl=%d txt_div=%u kb_clean=%llu kb_mism=%llu",
      s.window_no, s.warming ? 0 : s.pass + 1, "present", g_dirty_safe_resume_pc, psx_compiled_irq_resume_pc(),
      psx_last_irq_check_pc(), static_cast<unsigned long long>(psx_last_irq_check_cycle()),
      static_cast<unsigned long long>(psx_interrupt_total_checks()), psx_interrupt_fast_maintenance(),
      g_dirty_ram_code_gen, static_cast<unsigned long long>(g_guest_store_count),
      static_cast<unsigned long long>(g_irqctx_seq), g_ls_suppress_record, g_ls_mode, g_idle_skip_enabled, 0,
      dirty_ram_text_diverged_pages(), static_cast<unsigned long long>(kb[1]), static_cast<unsigned long long>(kb[2]));
  // The machine as it is now, put back should the reload fail after
  // applying part of the snapshot: the game then goes on unharmed.
  void* rollback = nullptr;
  size_t rollback_len = 0;
  // Without a rollback copy the reload is not tried at all, since a half-applied snapshot could
  // then not be undone.
  if (!boot_state_save_buffer_raw(cpu, s.bios, s.entry, &rollback, &rollback_len)) {
    abort_window("snap load failed");
    return;
  }
  if (!boot_state_load_buffer(s.blob, s.blob_len, s.bios, s.entry, cpu)) {
    // Put back only if the failed load had already changed something; otherwise the machine is
    // still as it was.
    if (boot_state_last_load_applied()) boot_state_load_buffer_quiet(rollback, rollback_len, s.bios, s.entry, cpu);
    std::free(rollback);
    abort_window("snap load failed");
    return;
  }
  // Released before the guest is resumed, because control does not come back from that call to
  // free it later.
  std::free(rollback);
  // From here to the deferred-present call, the counters and host state kept outside the snapshot
  // are brought in line with it. This has to be done before the guest runs, or the replay would
  // start with timing left from the abandoned run.
  psx_cycles_resync_after_restore(cpu);
  interrupts_resync_after_restore();
  interrupts_set_cycles_since_vblank(s.snap_csv);
  s_frame_count = s.snap_host_frame;
  spu_cd_audio_reset();
  if (const SavesHostServices* h = saves_host_services(); h && h->rb_snap_loaded) h->rb_snap_loaded(h->user);
  gpu_vblank_release_present_flush_guard();
  gpu_vblank_clear_deferred_present();
  s.replay_idx = 0;
  if (s.warming) {
    s.phase = 5;
    psx_log_problem("tavrun: selfcheck win#%u ambient-prime begin pc=0x%08x span=%u via=%s", s.window_no, cpu->pc,
                    s.span, "present");
    // Leaves this function for good. The code below is for counted replays and must not run for a
    // warm-up.
    psx_scheduler_resume_at(cpu->pc);
  }
  // The tallies of the previous window are cleared at its first counted replay, not at the
  // snapshot.
  if (s.pass == 0) {
    s.drift = s.drift_first_idx = 0;
    s.drift_parts[0] = '\0';
    s.cold_mismatches = s.cold_first_idx = 0;
    s.mismatches = s.first_bad_idx = 0;
    s.post_load_r1_valid = 0;
  }
  s.pass++;
  s.phase = 5;
  // Digests taken before a single guest instruction runs. If they differ between replays the
  // restore is at fault; if they match and frames differ later, the execution is.
  FrameRec now = {};
  take_digests(now);
  if (s.pass == 1) {
    s.post_load_r1 = now;
    std::memcpy(s.post_load_r1_gpr, cpu->gpr, sizeof cpu->gpr);
    s.post_load_r1_pc = cpu->pc;
    s.post_load_r1_cyc = psx_cycle_count;
    s.post_load_r1_host_frame = s_frame_count;
    s.post_load_r1_valid = 1;
    psx_log_problem("tavrun: selfcheck win#%u replay#1 begin pc=0x%08x span=%u post_load core=%08x ram=%08x "
                    "cpu=%08x clk=%08x cyc=%llu host_f=%llu ovl=%d freeze=%d",
                    s.window_no, cpu->pc, s.span, now.d[D_CORE], now.d[D_RAM], now.d[D_CPU], now.d[D_CLK],
                    static_cast<unsigned long long>(psx_cycle_count), static_cast<unsigned long long>(s_frame_count),
                    0, 0);
  } else {
    char parts[128];
    const FrameRec& r = s.post_load_r1;
    const bool differ = diff_parts(r, now, parts, sizeof parts) != 0;
    psx_log_problem("tavrun: selfcheck win#%u replay#%d begin pc=0x%08x span=%u post_load %s parts=%s "
                    "core=%08x/%08x ram=%08x/%08x cpu=%08x/%08x clk=%08x/%08x cyc=%llu/%llu host_f=%llu/%llu ovl=%d "
                    "freeze=%d",
                    s.window_no, s.pass, cpu->pc, s.span, differ ? "MISMATCH" : "MATCH", differ ? parts : "-",
                    r.d[D_CORE], now.d[D_CORE], r.d[D_RAM], now.d[D_RAM], r.d[D_CPU], now.d[D_CPU], r.d[D_CLK],
                    now.d[D_CLK], static_cast<unsigned long long>(s.post_load_r1_cyc),
                    static_cast<unsigned long long>(psx_cycle_count),
                    static_cast<unsigned long long>(s.post_load_r1_host_frame),
                    static_cast<unsigned long long>(s_frame_count), 0, 0);
    char label[32];
    // The second label marks registers that differ although the compared digests agree.
    std::snprintf(label, sizeof label, differ ? "win#%u post_load" : "win#%u post_load_gpr", s.window_no);
    if (differ || std::memcmp(s.post_load_r1_gpr, cpu->gpr, sizeof cpu->gpr) != 0)
      dump_gpr_diff(s.post_load_r1_gpr, cpu, label);
    if (s.post_load_r1_pc != cpu->pc)
      psx_log_problem("tavrun: selfcheck win#%u post_load PC 0x%08x vs 0x%08x", s.window_no, s.post_load_r1_pc,
                      cpu->pc);
  }
  psx_scheduler_resume_at(cpu->pc);
}

// Advances the generator in place and returns the new state: 1 becomes 0x2001, stays so in the
// second step and ends as 0x42021. Zero would repeat for ever, hence the replacement.
uint32_t xorshift(uint32_t& x) {
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  if (x == 0) x = 0xA5A5A5A5u;
  return x;
}

}  // namespace

extern "C" {

void psx_selfcheck_init(CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc) {
  // With the switch off no storage is created, and the other entry points return early on the null
  // pointer.
  if (!psx_env_on(psx_env_value(PSX_ENV_RB_SELFCHECK))) return;
  // A reload abandons the running host stack to resume the guest elsewhere, which needs this
  // scheduler.
  if (!psx_hle_scheduler_enabled()) {
    psx_log_problem("tavrun: selfcheck disabled \xE2\x80\x94 requires the HLE scheduler (rewind longjmp)");
    return;
  }
  Selfcheck& s = sc();
  s = Selfcheck{};
  s.cpu = cpu;
  s.bios = bios_checksum;
  s.entry = entry_pc;
  // Out-of-range settings are pulled to the nearest limit instead of refused: an interval of 50
  // becomes 120.
  s.interval = clamp(env_u32(PSX_ENV_RB_SELFCHECK_INTERVAL, 600), 120, 1000000);
  s.span = clamp(env_u32(PSX_ENV_RB_SELFCHECK_SPAN, 32), 4, kMaxSpan);
  s.fault = env_u32(PSX_ENV_RB_SELFCHECK_FAULT, 0) ? 1 : 0;
  s.prime = env_u32(PSX_ENV_RB_SELFCHECK_PRIME, 1);
  if (s.prime > 4) s.prime = 4;
  s.mash = env_u32(PSX_ENV_RB_SELFCHECK_MASH, 0) ? 1 : 0;
  s.mash_rate = clamp(env_u32(PSX_ENV_RB_SELFCHECK_MASH_RATE, 75), 1, 100);
  s.mash_rng = env_u32(PSX_ENV_RB_SELFCHECK_MASH_SEED, 12648430u);
  // A zero seed is replaced, as the generator cannot leave zero by itself.
  if (s.mash_rng == 0) s.mash_rng = 1;
  s.phase = 1;
  s.next_window = kFirstWindow;
  // Switched off for the whole run, and the wake state is refreshed after the change so that it
  // follows the new setting.
  if (g_idle_skip_enabled > 0) {
    g_idle_skip_enabled = 0;
    psx_sp_wake_refresh();
    psx_log_problem("tavrun: selfcheck \xE2\x80\x94 idle_skip forced off");
  }
  psx_log_problem("tavrun: selfcheck enabled interval=%u span=%u fault=%d prime=%u mash=%d rate=%u seed=%u",
                  s.interval, s.span, s.fault, s.prime, s.mash, s.mash_rate, s.mash_rng);
}

// Becomes 0 again when netplay ends the self-check, although the storage stays.
int psx_selfcheck_enabled_impl(void) { return s_sc_storage && sc().phase != 0 ? 1 : 0; }

// True from recording to the last replay, phases 3 to 5. The snapshot request in phase 2 is not
// included, so input is still free there.
int psx_selfcheck_resim_active_impl(void) {
  const int p = s_sc_storage ? sc().phase : 0;
  return p >= 3 && p <= 5 ? 1 : 0;
}

int psx_selfcheck_input_locked(void) { return psx_selfcheck_resim_active_impl(); }

// True while the recorded input rules, in phases 4 and 5.
int psx_selfcheck_replay_input(void) {
  const int p = s_sc_storage ? sc().phase : 0;
  return p == 4 || p == 5 ? 1 : 0;
}

int psx_selfcheck_defer_present(void) {
  const int p = s_sc_storage ? sc().phase : 0;
  return p >= 2 && p <= 5 ? 1 : 0;
}

void psx_selfcheck_note_pad(int port, uint16_t buttons, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry,
                            uint8_t pad_type) {
  if (!s_sc_storage || port < 0 || port >= kPorts) return;
  Selfcheck& s = sc();
  // Input is noted in phase 2 as well, because the snapshot may fall inside a frame whose pads
  // were already read.
  if (s.phase != 2 && s.phase != 3) return;
  // The last note for a port before the boundary wins. The final 1 is the flag that makes the
  // replay apply this port.
  s.staged[port] = {buttons, lx, ly, rx, ry, pad_type, 1};
}

int psx_selfcheck_mash_override(void* pad_record) {
  if (!s_sc_storage || !pad_record) return 0;
  Selfcheck& s = sc();
  // Generated input is recorded like real input, so it must stop during reload and replay, where
  // the record is used instead.
  if (!s.mash || s.phase == 0 || s.phase == 4 || s.phase == 5) return 0;
  static const uint16_t kTable[12] = {0x0010, 0x0040, 0x0080, 0x0020, 0x1000, 0x2000,
                                      0x4000, 0x8000, 0x0400, 0x0800, 0x0100, 0x0200};
  // One draw for each boundary: further calls in the same frame, for other ports say, get the same
  // word and do not advance the generator.
  if (s.mash_latched_boundary != static_cast<int64_t>(s.boundary)) {
    s.mash_latched_boundary = s.boundary;
    const uint16_t before = s.mash_word;
    if (s.mash_hold_left > 0) {
      s.mash_hold_left--;
    } else if (xorshift(s.mash_rng) % 100 < s.mash_rate) {
      // k of 0, 1 or 2 gives one, two or three draws from the table. The same button may come up
      // twice, so fewer may end up pressed.
      const uint32_t k = xorshift(s.mash_rng) % 3;
      uint16_t buttons = kTable[xorshift(s.mash_rng) % 12];
      if (k >= 1) buttons |= kTable[xorshift(s.mash_rng) % 12];
      if (k == 2) buttons |= kTable[xorshift(s.mash_rng) % 12];
      if (xorshift(s.mash_rng) % 100 < 8) buttons |= 0x0008;
      // Inverted because a cleared bit means pressed: 0x0010 with 0x1000 is 0x1010 and becomes
      // 0xEFEF.
      s.mash_word = static_cast<uint16_t>(~buttons);
      // The word is kept for one to three further boundaries; the released state below is kept for
      // none to two.
      s.mash_hold_left = xorshift(s.mash_rng) % 3 + 1;
    } else {
      s.mash_word = 0xFFFF;
      s.mash_hold_left = xorshift(s.mash_rng) % 3;
    }
    if (s.mash_word != before) s.mash_edges++;
  }
  // Writes the first two bytes of the record and leaves the rest, sticks included, to the caller.
  // memcpy makes no demand on its alignment.
  std::memcpy(pad_record, &s.mash_word, 2);
  return 1;
}

// Drives the state machine once at the end of each host frame. Phases 2 and 4 are only timed here;
// the work they wait for happens in psx_selfcheck_poll_impl.
void psx_selfcheck_finish_frame(int block) {
  if (!s_sc_storage) return;
  Selfcheck& s = sc();
  if (s.phase == 0) return;
  // Netplay ends the self-check for the rest of the run: phase 0 is left only by
  // psx_selfcheck_init.
  if (psx_netplay_active()) {
    psx_log_problem("tavrun: selfcheck off (netplay active)");
    free_blob();
    s.phase = 0;
    return;
  }
  if (s.phase == 5) psx_scheduler_top_level_resume_clear();
  const uint32_t b = ++s.boundary;
  switch (s.phase) {
    case 1:
      // A window does not open until all these hold together; when one fails, the next boundary
      // tries again without losing the slot in the schedule.
      if (b >= s.next_window && !block && fntrace_is_game_started() && !gpu_display_is_depth24() &&
          !savestate_pending()) {
        s.window_no++;
        std::memset(s.staged, 0, sizeof s.staged);
        s.phase = 2;
        s.arm_deadline = b + kArmFrames;
      }
      break;
    case 2:
      // Drops input from frames before the snapshot, so the first recorded frame holds only what
      // was noted since the latest boundary.
      std::memset(s.staged, 0, sizeof s.staged);
      if (b > s.arm_deadline) abort_window("no BB-edge save opportunity");
      break;
    case 3: {
      if (savestate_pending()) {
        abort_window("user savestate during record");
        break;
      }
      // With the snapshot at boundary 905 and a span of 32, boundary 906 fills rec[0] and 937
      // fills rec[31] and asks for the first reload.
      const uint32_t idx = b - s.snap_boundary;
      if (idx >= 1 && idx <= s.span) {
        FrameRec& r = s.rec[idx - 1];
        std::memcpy(r.pads, s.staged, sizeof r.pads);
        take_digests(r);
      }
      // Cleared after the copy, so a port without new input in the next frame is recorded as not
      // noted.
      std::memset(s.staged, 0, sizeof s.staged);
      if (idx == s.span) {
        s.pass = 0;
        s.prime_left = s.prime;
        // With prime 0 the warm-up is left out and the first reload starts replay 1.
        s.warming = s.prime != 0;
        request_reload();
      }
      break;
    }
    case 4:
      if (b > s.arm_deadline) abort_window("no BB-edge load opportunity");
      break;
    case 5:
      // The player's request takes precedence, as a state saved or loaded in the middle of a
      // replay would mix two timelines.
      if (savestate_pending()) {
        abort_window("user savestate during replay");
        break;
      }
      replay_frame();
      break;
    default: break;
  }
}

// Called at safe points of the guest. A reload needs present_reached as well, and it falls back on
// the CPU given at init when the caller has none.
void psx_selfcheck_poll_impl(CPUState* cpu, uint32_t resume_pc) {
  if (!s_sc_storage || psx_netplay_active()) return;
  Selfcheck& s = sc();
  if (s.phase == 2 && cpu) take_snapshot(cpu, resume_pc);
  else if (s.phase == 4 && s.present_reached) reload(cpu ? cpu : s.cpu);
}

// Only raises the flag: the guest cannot be resumed from the present point, so the reload itself
// is left to the poll.
void psx_selfcheck_flush_load(void) {
  if (!s_sc_storage || psx_netplay_active()) return;
  Selfcheck& s = sc();
  if (s.phase == 4 && s.load_after_present) s.present_reached = 1;
}

// Counts survive an end by netplay, as the storage is kept; they read 0 if the self-check was not
// started.
uint32_t psx_selfcheck_windows_passed(void) { return s_sc_storage ? sc().windows_pass : 0; }
uint32_t psx_selfcheck_windows_failed(void) { return s_sc_storage ? sc().windows_fail : 0; }
int psx_selfcheck_phase(void) { return s_sc_storage ? sc().phase : 0; }

}  // extern "C"
