#include "guest_core.h"

#include <cstdio>
#include <cstdlib>

#include "app/system.h"
#include "psx_core_seams.h"
#include "config/env_switches.h"
#include "core/cycles.h"
#include "psx_debug.h"
#include "psx_dispatch.h"
#include "devices/dma.h"
#include "config/ps1_exe_parser.h"
#include "core/exceptions.h"
#include "gpu/gpu.h"
#include "psx_irq.h"
#include "devices/mdec.h"
#include "core/memory.h"
#include "app/session.h"
#include "devices/sio.h"
#include "devices/timers.h"

extern "C" uint64_t g_dispatch_static_hits;

namespace {

constexpr uint32_t kReturnSentinel = 0x8000FFF0u;

// What start-up does with the boot executable: its text (everything after
// the 2048-byte header) becomes the reference image of the compiled code,
// the executable is noted against the generator's page CRCs, and the
// region bounds are set from its load range, so that RAM written past the
// executable counts as code only the interpreter can run.
void register_text_image(const Tavrun::PS1Executable& exe) {
  const uint32_t t_addr = exe.header.t_addr() & 0x1FFFFFFFu, t_size = exe.header.t_size();
  dirty_ram_register_text_image(t_addr, exe.payload.data(), t_size);
  uint32_t crc_count = 0, text_base = 0, text_size = 0;
  const uint32_t* crcs = psx_game_source_page_crc32(&crc_count, &text_base, &text_size);
  if (crcs)
    dirty_ram_text_note_source_image(exe.payload.data(), t_size, t_addr, crcs, crc_count, text_base, text_size,
                                     nullptr);
  // The EXE's text is padded to whole sectors and the program's bss follows
  // its compiled text, so the compiled text's end is the overlay floor.
  g_text_image_lo = t_addr;
  g_overlay_region_floor = (text_base + text_size + 3u) & ~3u;
}

}  // namespace

void core_boot(CPUState* cpu) {
  // No ROM image: guest memory is cleared either way. Game code is reached
  // the way the dispatcher reaches it: a miss in the (empty) BIOS table goes
  // to dirty-RAM dispatch, which runs the compiled row while its bytes are
  // intact and interprets it otherwise.
  SystemPowerOn on = {};
  on.cpu = cpu;
  system_power_on(&on);
}

void core_quiet_pipeline(CPUState* cpu) {
  cpu->muldiv_ready_cycle = 0;
  for (uint8_t& credit : cpu->load_credit) credit = 0;
  cpu->load_credit_reg = cpu->load_last_reg = cpu->load_pending_reg = PSX_LOAD_REG_NONE;
  cpu->load_pending_latency = 0;
}

uint64_t core_compiled_calls() { return g_dispatch_static_hits + g_game_compiled_dispatches; }

void core_end_run(const CPUState* cpu, uint32_t regs[32], uint32_t* hi, uint32_t* lo) {
  dirty_ram_set_force_interp(0);
  for (int r = 0; r < 32; ++r) regs[r] = cpu->gpr[r];
  *hi = cpu->hi;
  *lo = cpu->lo;
}

GuestRun core_run_exe(CPUState* cpu, const std::string& exe, uint32_t stack, size_t result_words) {
  GuestRun r;
  const auto image = Tavrun::PS1ExeParser::parse_file(exe, r.error);
  if (!image) return r;
  r.error.clear();  // a successful parse may leave a warning here
  const uint32_t t_addr = image->header.t_addr();
  for (uint32_t i = 0; i + 4 <= image->payload.size(); i += 4) {
    const uint8_t* w = image->payload.data() + i;
    psx_write_word(t_addr + i, uint32_t(w[0]) | uint32_t(w[1]) << 8 | uint32_t(w[2]) << 16 | uint32_t(w[3]) << 24);
  }
  register_text_image(*image);
  const uint32_t entry = image->header.pc0();
  cpu->gpr[PSX_R_RA] = kReturnSentinel;
  cpu->gpr[PSX_R_SP] = stack;
  const uint64_t hits = core_compiled_calls();
  psx_dispatch_call(cpu, entry, kReturnSentinel);
  r.native_calls = core_compiled_calls() - hits;
  if (g_psx_dispatch_depth != 0) {
    r.error = "dispatcher depth not back at 0";
    return r;
  }
  if (cpu->gpr[PSX_R_SP] != stack) {
    char b[64];
    std::snprintf(b, sizeof b, "stack left at 0x%08X", cpu->gpr[PSX_R_SP]);
    r.error = b;
    return r;
  }
  // The interpreted runs of the guest tests are worth something only when
  // nothing compiled ran in them.
  if (psx_env_flag(PSX_ENV_FORCE_INTERP, 0) && r.native_calls != 0) {
    r.error = "compiled code ran with PSX_FORCE_INTERP set";
    return r;
  }
  r.ok = true;
  r.result = psx_read_word(0x80180000u);
  for (size_t i = 0; i < result_words; ++i) r.results.push_back(psx_read_word(0x80180010u + 4 * uint32_t(i)));
  return r;
}
