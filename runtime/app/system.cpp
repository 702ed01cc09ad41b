// The system: wiring and power-on.
//
// Power-on order: the wiring; the per-boot resets of the clock and of the
// words the dispatcher and the debug server share; guest memory and the ROM
// image; the CPU record; the GPU (the power-on video standard first); the
// devices DMA, MDEC, timers, interrupt layer, serial ports, the conservative
// event-step switch and the SPU; the CD-ROM drive; then the exception and
// dispatch state of a fresh boot.
#include "app/system.h"

#include "core/cycle_scale.h"
#include "core/cycles.h"
#include "core/exceptions.h"
#include "core/icache.h"
#include "core/interpreter.h"
#include "core/memory.h"
#include "core/mod_memory.h"
#include "core/vsync_query.h"
#include "core/wait_skip.h"
#include "debug/debug_server.h"
#include "devices/dma.h"
#include "devices/mdec.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "devices/timers.h"
#include "disc/cdrom.h"
#include "disc/cdrom_diag.h"
#include "gpu/gpu.h"
#include "gte/pgxp.h"
#include "overlay/overlay_install.h"
#include "core/enhancements.h"
#include "gpu/draw_distance.h"
#include "gpu/widescreen.h"
#include "overlay/overlay_setup.h"
#include "psx_core_seams.h"
#include "psx_debug.h"
#include "psx_dispatch.h"
#include "psx_gte.h"
#include "psx_irq.h"
#include "app/session.h"
#include "debug/fntrace.h"
#include "debug/interp_report.h"
#include "saves/saves_host.h"

namespace {

constexpr uint32_t kAnyLine = 0xFFFFFFFFu;

// ---- The devices behind the register window ----
const PsxBusPorts kBusPorts = {
    sio_read,      sio_write,      sio_tick,         sio_card_handoff_on_imask, dma_read,
    dma_write,     dma_write_masked, timers_read,    timers_write,              cdrom_read,
    cdrom_write,   gpu_read_gpuread, gpu_read_gpustat, gpu_set_gp0_source,      gpu_write_gp0,
    gpu_write_gp1, mdec_read,      mdec_write,       spu_read,                  spu_write,
};

// ---- The devices as the clock drives them ----
// The deadline of the timers, the drive and the serial ports is their next
// interrupt on any line; the DMA controller's is its next internal step.
uint32_t timers_deadline() { return timers_cycles_to_irq(kAnyLine); }
uint32_t cdrom_deadline() { return cdrom_cycles_to_irq(kAnyLine); }
uint32_t sio_deadline() { return sio_cycles_to_irq(kAnyLine); }

const PsxClockDevices kClockDevices = {
    {timers_deadline, timers_cycles_to_irq, timers_cycles_to_irq, timers_advance},
    {cdrom_deadline, cdrom_cycles_to_irq, cdrom_cycles_to_irq, cdrom_advance},
    {dma_cycles_to_internal_event, dma_cycles_to_irq, dma_cycles_to_deliverable_irq, dma_advance},
    {sio_deadline, sio_cycles_to_irq, sio_cycles_to_irq, sio_advance},
};

// ---- What the wait skip asks of the devices ----
// The drive is the one device whose advance works on counters of its own
// between its deadlines.
const PsxWaitPorts kWaitPorts = {sio_wait_access_quiet, sio_wait_tick_quiet, cdrom_wait_access_quiet,
                                 cdrom_wait_quiet_cycles, cdrom_wait_loop_state,
                                 cdrom_wait_changes};

// ---- What the interrupt layer asks of the devices ----
uint32_t vblank_period() { return g_psx_vblank_cycles; }

const PsxInterruptDevices kInterruptDevices = {
    vblank_period, gpu_vblank_tick,         gpu_vblank_flush_present, gpu_vblank_clear_deferred_present,
    sio_get_seq,   sio_card_protocol_active, spu_ctrl_read,
};

// ---- The geometry engine as the interpreter runs COP2 ----
const PsxCop2Ops kCop2 = {gte_execute, gte_read_data, gte_read_ctrl, gte_write_data, gte_write_ctrl,
                          gte_precision_store_word};

// ---- What precision geometry's timeline asks of the GPU core ----
const GtePrecisionHostHooks kGtePrecision = {gpu_pgxp_rederive_enable, psx_mod_gpu_dma_memory_contains};

// ---- The CD-ROM drive as DMA channel 3 sees it ----
// The transfer history's view of the drive: the last sector's LBA, the data
// FIFO's size (else the last sector's) and read position, and the last
// sector's mode byte (else the mode register).
void cdrom_sector_state(DmaCdromSectorState* out) {
  CdromDebugSnapshot d;
  cdrom_debug_snapshot(&d);
  out->lba = d.last_lba;
  out->sector_size = d.fifo_size > 0 ? d.fifo_size : d.last_size;
  out->read_pos = d.fifo_pos;
  out->available = static_cast<uint8_t>(d.data_available);
  out->mode = d.last_mode ? d.last_mode : d.mode_reg;
}

// ---- The widescreen engine as the core's site hooks and the geometry
// engine's transforms reach it ----
const PsxWidescreenHooks kWidescreenHooks = {
    psx_ws_x_margin,
    psx_ws_activation_margin,
    psx_ws_is_cull_branch_keep_site,
    psx_ws_is_cull_negsub_site,
    psx_ws_is_cull_bias_site,
    psx_ws_is_cull_bias_lower_site,
    psx_ws_is_cull_range_site,
    psx_ws_masked_reject_site,
    psx_ws_nclip_branch,
    gpu_draw_distance_clamp_find,
    psx_ws_site_compare,
    psx_ws_site_branch,
    psx_ws_site_value,
    psx_ws_site_store,
    psx_ws_backdrop_site,
};
const GteWidescreenHooks kGteWidescreen = {psx_ws_note_gte_project, gpu_ws_note_gte_sxy, gpu_ws_present_native_43};

const DmaCdromPort kCdromPort = {cdrom_dma_ready, cdrom_dma_read, cdrom_dma_sector_word_count,
                                 cdrom_get_setloc_lba, cdrom_sector_state};

// ---- What the save states need of the floors above the machine ----
void restore_game_started(void*, int started) { fntrace_restore_game_started(started); }

SavesHostServices make_saves_host() {
  SavesHostServices h{};
  h.restore_game_started = restore_game_started;
  return h;
}
const SavesHostServices kSavesHost = make_saves_host();
const PsxVsyncQueryDrive kVsyncQueryDrive = {cdrom_load_in_progress};

}  // namespace

extern "C" {

void system_wire(void) {
  memory_set_bus_ports(&kBusPorts);
  psx_cycles_set_devices(&kClockDevices);
  psx_wait_set_ports(&kWaitPorts);
  interrupts_set_devices(&kInterruptDevices);
  interp_set_cop2(&kCop2);
  gte_set_precision_host_hooks(&kGtePrecision);
  pgxp_set_trace_sources(&g_debug_last_store_pc, &s_frame_count);
  psx_set_widescreen_hooks(&kWidescreenHooks);
  gte_set_widescreen_hooks(&kGteWidescreen);
  dma_set_cdrom_port(&kCdromPort);
  psx_vsync_query_set_drive(&kVsyncQueryDrive);
  debug_install();
  overlay_install();
  saves_install();
  saves_set_host_services(&kSavesHost);
}

int system_power_on(const SystemPowerOn* options) {
  const SystemPowerOn none = {};
  const SystemPowerOn& o = options ? *options : none;
  system_wire();

  // The bus and the interrupt controller may still point at the SR and
  // CAUSE of a previous record that is gone: forget them before the resets
  // below write through them.
  memory_set_sr_ptr(nullptr);
  psx_irq_set_cause_ptr(nullptr);
  memory_set_cpu_ptr(nullptr);
  psx_cycles_set_device_hooks(nullptr);
  psx_cycles_reset_for_boot();
  starvation_ring_reset();
  s_frame_count = 0;
  g_debug_current_func_addr = 0;
  g_debug_last_store_pc = 0;
  g_call_unit_depth = 0;
  g_psx_dispatch_depth = 0;

  const int rom = memory_init(o.bios_path);
  pgxp_set_ram_mask(g_psx_ram_mask);
  if (o.cpu) psx_session_cpu_init(o.cpu);

  gpu_set_power_on_video_mode(o.pal);
  gpu_init();
  dma_init();
  mdec_init();
  timers_init();
  interrupts_init();
  sio_init();
  psx_event_step_conservative_env_init();
  spu_init();
  cdrom_init(o.disc_path);

  psx_exceptions_reset();
  // The instruction cache powers on empty: whatever a previous run of this
  // process left in it would make the next run's fetch timing differ.
  psx_icache_reset();
  fntrace_set_game_started(0);
  psx_interp_preload_reset();
  g_psx_gcs_recip_q16 = 0x10000;
  g_psx_gcs_frac = 0;
  g_psx_gcs_batch = 0;
  g_psx_call_bail = 0;
  // The built-in dispatcher starts with an empty BIOS table: a miss goes to
  // dirty-RAM dispatch.
  psx_dispatch_set_table(nullptr, 0);
  return rom;
}

void system_frame_done(void) {
  debug_server_record_frame();
  overlay_frame_step();
}

}  // extern "C"
