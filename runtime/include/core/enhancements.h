// The enhancements as the interpreter and the bus ask them: precision
// geometry (the precise shadow of guest screen positions, which follows
// loads, stores, ALU and COP2 results) and the widescreen engine's site
// queries with the draw-distance clamp. The enhancements install their hook
// tables; an empty slot (or no table) is the enhancement switched off, and
// every entry below answers as it does then: nothing recorded, no site,
// margin 0, the guest's own decision.
#pragma once

#include <stdint.h>

#include "psx_cpu.h"

#ifdef __cplusplus
#include "base/mips_decode.h"

extern "C" {
#endif

// ---- Precision geometry ----
// The CPU hooks, called after the instruction produced its result.
typedef struct PsxPrecisionHooks {
  void (*load)(CPUState* cpu, uint32_t instr, uint32_t address, uint32_t value);
  void (*store)(CPUState* cpu, uint32_t instr, uint32_t address, uint32_t value);
  void (*alu)(CPUState* cpu, uint32_t instr, uint32_t result, uint32_t a, uint32_t b);
  void (*muldiv)(CPUState* cpu, uint32_t instr, uint32_t hi, uint32_t lo, uint32_t a, uint32_t b);
  void (*cop2)(CPUState* cpu, uint32_t instr, uint32_t value, uint32_t address);
  // Drops the shadow of the word holding address (a physical RAM offset);
  // stores by DMA and by the host call it.
  void (*invalidate_word)(uint32_t address);
  // The ALU hook for one class of instruction (PSX_PGXP_ALU_*), which a
  // caller that knows the class may call in place of alu with the same
  // arguments; a null entry leaves the call to alu.
  void (*alu_as[4])(CPUState* cpu, uint32_t instr, uint32_t result, uint32_t a, uint32_t b);
} PsxPrecisionHooks;
// The classes (PSX_PGXP_ALU_*) and the class of an instruction,
// psx_pgxp_alu_class, are the decoder's (base/mips_decode.h).
extern const PsxPrecisionHooks* g_psx_precision_hooks;
void psx_set_precision_hooks(const PsxPrecisionHooks* hooks);

// ---- Widescreen engine ----
// Draw-distance clamp sites.
typedef struct PsxDrawDistanceClampSite {
  uint32_t pc, word, reg;
  int32_t limit;
} PsxDrawDistanceClampSite;
typedef struct PsxWidescreenHooks {
  int (*x_margin)(void);
  int (*activation_margin)(void);
  int (*is_cull_branch_keep_site)(uint32_t pc);
  int (*is_cull_negsub_site)(uint32_t pc);
  int (*is_cull_bias_site)(uint32_t pc);
  int (*is_cull_bias_lower_site)(uint32_t pc);
  int (*is_cull_range_site)(uint32_t pc);
  // Decisions at configured sites.
  int (*masked_reject_site)(uint32_t pc, uint32_t word, uint32_t value, int taken);
  int (*nclip_branch)(uint32_t pc, uint32_t word, int32_t value, int taken);
  const PsxDrawDistanceClampSite* (*draw_distance_clamp_find)(uint32_t pc, uint32_t word);
  // The site hooks of every instruction kind the engine widens: the
  // replacement of a compare's result (SLT, SLTU, SLTI, SLTIU), a branch
  // decision (REGIMM, BEQ, BNE, BLEZ, BGTZ), a destination value (ADDI,
  // ADDIU, ORI, LUI, LW, LH, LHU, AND, SUB, SUBU) and a stored halfword
  // (SH). a and b are the instruction's operands (rt's value or the
  // immediate).
  uint32_t (*site_compare)(uint32_t pc, uint32_t word, uint32_t a, uint32_t b, uint32_t result);
  int (*site_branch)(uint32_t pc, uint32_t word, uint32_t rs_value, int taken);
  uint32_t (*site_value)(uint32_t pc, uint32_t word, uint32_t a, uint32_t b, uint32_t result);
  uint32_t (*site_store)(uint32_t pc, uint32_t word, uint32_t value);
  // Backdrop adds the engine recognises in the code itself (ADDI, ADDIU,
  // ADDU, OR): 1 with the destination's value.
  int (*backdrop_site)(struct CPUState* cpu, uint32_t pc, uint32_t word, uint32_t* value);
} PsxWidescreenHooks;
// Nonzero while the engine looks for backdrop adds in interpreted code (the
// engine sets it; generated code never asks).
extern int g_psx_ws_backdrop_live;
extern const PsxWidescreenHooks* g_psx_widescreen_hooks;
void psx_set_widescreen_hooks(const PsxWidescreenHooks* hooks);
// Nonzero while the draw-distance clamp is switched on and a site is installed
// (the engine sets it).
extern int g_psx_draw_distance_clamp_live;


// ---- Entries ----
static inline void psx_pgxp_load(CPUState* cpu, uint32_t instr, uint32_t address, uint32_t value) {
  const PsxPrecisionHooks* h = g_psx_precision_hooks;
  if (h && h->load) h->load(cpu, instr, address, value);
}
static inline void psx_pgxp_store(CPUState* cpu, uint32_t instr, uint32_t address, uint32_t value) {
  const PsxPrecisionHooks* h = g_psx_precision_hooks;
  if (h && h->store) h->store(cpu, instr, address, value);
}
static inline void psx_pgxp_alu(CPUState* cpu, uint32_t instr, uint32_t result, uint32_t a, uint32_t b) {
  const PsxPrecisionHooks* h = g_psx_precision_hooks;
  if (h && h->alu) h->alu(cpu, instr, result, a, b);
}
// Always in line: the generated code's cold stubs would otherwise share
// one out-of-line copy, which adds a call to every site's.
__attribute__((always_inline)) static inline void psx_pgxp_alu_as(int k, CPUState* cpu, uint32_t instr, uint32_t result, uint32_t a, uint32_t b) {
  const PsxPrecisionHooks* h = g_psx_precision_hooks;
  if (!h) return;
  if (h->alu_as[k])
    h->alu_as[k](cpu, instr, result, a, b);
  else if (h->alu)
    h->alu(cpu, instr, result, a, b);
}
static inline void psx_pgxp_muldiv(CPUState* cpu, uint32_t instr, uint32_t hi, uint32_t lo, uint32_t a,
                                   uint32_t b) {
  const PsxPrecisionHooks* h = g_psx_precision_hooks;
  if (h && h->muldiv) h->muldiv(cpu, instr, hi, lo, a, b);
}
static inline void psx_pgxp_cop2(CPUState* cpu, uint32_t instr, uint32_t value, uint32_t address) {
  const PsxPrecisionHooks* h = g_psx_precision_hooks;
  if (h && h->cop2) h->cop2(cpu, instr, value, address);
}
static inline void pgxp_invalidate_word(uint32_t address) {
  const PsxPrecisionHooks* h = g_psx_precision_hooks;
  if (h && h->invalidate_word) h->invalidate_word(address);
}

static inline int enh_ws_x_margin(void) {
  const PsxWidescreenHooks* h = g_psx_widescreen_hooks;
  return h && h->x_margin ? h->x_margin() : 0;
}
static inline int enh_ws_activation_margin(void) {
  const PsxWidescreenHooks* h = g_psx_widescreen_hooks;
  return h && h->activation_margin ? h->activation_margin() : 0;
}
static inline int enh_ws_is_cull_branch_keep_site(uint32_t pc) {
  const PsxWidescreenHooks* h = g_psx_widescreen_hooks;
  return h && h->is_cull_branch_keep_site ? h->is_cull_branch_keep_site(pc) : 0;
}
static inline int enh_ws_is_cull_negsub_site(uint32_t pc) {
  const PsxWidescreenHooks* h = g_psx_widescreen_hooks;
  return h && h->is_cull_negsub_site ? h->is_cull_negsub_site(pc) : 0;
}
static inline int enh_ws_is_cull_bias_site(uint32_t pc) {
  const PsxWidescreenHooks* h = g_psx_widescreen_hooks;
  return h && h->is_cull_bias_site ? h->is_cull_bias_site(pc) : 0;
}
static inline int enh_ws_is_cull_bias_lower_site(uint32_t pc) {
  const PsxWidescreenHooks* h = g_psx_widescreen_hooks;
  return h && h->is_cull_bias_lower_site ? h->is_cull_bias_lower_site(pc) : 0;
}
static inline int enh_ws_is_cull_range_site(uint32_t pc) {
  const PsxWidescreenHooks* h = g_psx_widescreen_hooks;
  return h && h->is_cull_range_site ? h->is_cull_range_site(pc) : 0;
}
static inline int enh_ws_masked_reject_site(uint32_t pc, uint32_t word, uint32_t value, int taken) {
  const PsxWidescreenHooks* h = g_psx_widescreen_hooks;
  return h && h->masked_reject_site ? h->masked_reject_site(pc, word, value, taken) : taken;
}
static inline int enh_ws_nclip_branch(uint32_t pc, uint32_t word, int32_t value, int taken) {
  const PsxWidescreenHooks* h = g_psx_widescreen_hooks;
  return h && h->nclip_branch ? h->nclip_branch(pc, word, value, taken) : taken;
}
static inline int enh_ws_backdrop_site(struct CPUState* cpu, uint32_t pc, uint32_t word, uint32_t* value) {
  const PsxWidescreenHooks* h = g_psx_widescreen_hooks;
  return h && h->backdrop_site ? h->backdrop_site(cpu, pc, word, value) : 0;
}
static inline const PsxDrawDistanceClampSite* psx_draw_distance_clamp_find(uint32_t pc, uint32_t word) {
  const PsxWidescreenHooks* h = g_psx_widescreen_hooks;
  return h && h->draw_distance_clamp_find ? h->draw_distance_clamp_find(pc, word) : 0;
}

#ifdef __cplusplus
}
#endif
