// The R3000A interpreter for code that exists only in RAM, and the timed
// loads it shares with the other places that execute guest loads one by one.
//
// The unit of work is one instruction: a driver fetches the word at the
// guest PC (fetch_word) and hands PC and word to exec_one_fetched. Results:
// 0 straight line, continue at *next_out (pc + 4); 1 control left the
// straight line, the next PC is in cpu->pc (0 = nothing to continue with).
// After every call the driver tests g_unsupported_seen.
//
// The software load delay applies only to code in the kernel area (first
// 64 KB) and the BIOS ROM; elsewhere a loaded value is visible at once, as
// compiled game code assumes.
//
// Everything runs on the emulation thread.
#pragma once

#include <stdint.h>

#include "psx_cpu.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- Exception codes (CAUSE bits 2-6) ----
enum PsxExcCode {
  PSX_EXC_INT = 0,
  PSX_EXC_ADEL = 4,   // load or instruction fetch from a misaligned address
  PSX_EXC_ADES = 5,   // misaligned store
  PSX_EXC_SYS = 8,
  PSX_EXC_BP = 9,
  PSX_EXC_RI = 10,    // reserved instruction
  PSX_EXC_CPU = 11,   // coprocessor unusable (CAUSE bits 28-29 name it)
  PSX_EXC_OV = 12,    // signed overflow of ADD, ADDI, SUB
};
#define PSX_COP0_BADVADDR 8u
#define PSX_CAUSE_BD 0x80000000u

// ---- Unsupported-encoding record ----
// Cleared by the driver before it steps; set with the PC, the word and a
// fixed reason ("primary opcode", "REGIMM rt", "COP0 op", "COP2 op",
// "control-transfer in delay slot", "instruction guard").
extern int g_unsupported_seen;
extern uint32_t g_unsupported_pc;
extern uint32_t g_unsupported_insn;
extern const char* g_unsupported_reason;
extern uint64_t g_dirty_ram_aborts;     // one per refused encoding

extern uint64_t g_dirty_ram_insns_run;  // instructions interpreted (drivers and delay slots)
// Guest PC at which an interrupt taken during an interpreter-initiated
// check resumes (0 outside such a check).
extern uint32_t g_dirty_safe_resume_pc;

// One bit per RAM word of 8 MB (word index = physical offset / 4), set the
// first time the interpreter executes that word. The page bitmap (one bit
// per 4 KB page) is g_dirty_ram_exec_page_bitmap in psx_core_seams.h.
#define PSX_INTERP_PC_BITMAP_WORDS (0x800000u / 4u / 32u)
extern uint32_t g_dirty_ram_exec_pc_bitmap[PSX_INTERP_PC_BITMAP_WORDS];

// ---- Execution ----
int exec_one_fetched(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t* next_out);
// Runs the word at addr as the delay slot of the branch at addr - 4.
void exec_delay_slot(CPUState* cpu, uint32_t addr);
// The instruction word at a guest address: main RAM (masked), the BIOS ROM
// for 0x1FC00000-0x1FC7FFFF, the scratchpad for 0x1F800000-0x1F8003FF.
uint32_t fetch_word(uint32_t addr);
int dirty_ram_word_looks_decodable(uint32_t word);
// The RAM word at a physical offset (masked with the RAM mask);
// 0xFFFFFFFF above 0x7FFFFF. The widescreen engine's code reader.
uint32_t sxy_fold_word(uint32_t phys);

// ---- Withheld load (the software load delay) ----
// Record layout: {register, value, age, armed}.
void dirty_ram_ld_delay_save(uint32_t* rec);
void dirty_ram_ld_delay_restore(const uint32_t* rec);
void dirty_ram_ld_delay_restore_from_state(const uint32_t* rec);
// When a load is withheld: disarms it, writes the value into regs[register]
// (unless it is 0), forces regs[0] to 0 and returns the register; else 0.
uint32_t dirty_ram_ld_delay_flush(uint32_t* regs);
// The discard rule behind dirty_ram_ld_delay_discard (the clock's
// resynchronisation after a state load): a record restored from a state
// survives one discard, anything else is cleared.
void interp_ld_delay_discard(void);

// ---- Seams into subsystems that plug in later ----
typedef struct PsxInterpHooks {
  void* user;
  // The call path after JAL/JALR (delay slot already run, link written).
  // Returns 0 to continue at *next_out, 1 with the next PC in cpu->pc, or
  // -1 to let the interpreter follow the call itself. Empty: follow. -2
  // follows too, and says the hook would answer the same for this call
  // site and target, with no effect, until code outside the interpreter
  // runs or the interpreter hands a store out; until then the interpreter
  // may follow that call without asking.
  int (*call)(void* user, CPUState* cpu, uint32_t call_pc, uint32_t target, uint32_t ret,
              uint32_t sp_before, int link_reg, uint32_t* next_out);
  // Exception entry for synchronous exceptions. It must leave the next PC
  // in cpu->pc. Empty: the interpreter writes BadVAddr (address errors),
  // EPC, the SR mode stack and CAUSE itself and continues at the vector
  // (0xBFC00180 with SR.BEV, else 0x80000080).
  void (*exception)(void* user, CPUState* cpu, uint32_t code, uint32_t epc, int in_delay_slot,
                    uint32_t bad_vaddr);
} PsxInterpHooks;
// Copies the table; null restores the empty table.
void interp_set_hooks(const PsxInterpHooks* hooks);

// The geometry engine as the interpreter runs COP2 instructions and SWC2,
// installed by the system at power-on (the engine is a floor above the
// core). With no table or an empty slot a command does nothing, a register
// reads 0 and a write is dropped.
typedef struct PsxCop2Ops {
  void (*execute)(CPUState* cpu, uint32_t command);
  uint32_t (*read_data)(CPUState* cpu, uint32_t index);
  uint32_t (*read_ctrl)(CPUState* cpu, uint32_t index);
  void (*write_data)(CPUState* cpu, uint32_t index, uint32_t value);
  void (*write_ctrl)(CPUState* cpu, uint32_t index, uint32_t value);
  // SWC2's note to the precision timeline (the word stored and its register).
  void (*precision_store_word)(uint32_t address, uint32_t reg);
} PsxCop2Ops;
void interp_set_cop2(const PsxCop2Ops* ops);

// Reserved and coprocessor-unusable encodings: 0 (default) report them
// through the unsupported record for the driver to decide; 1 raise the
// R3000A's reserved-instruction (10) or coprocessor-unusable (11) exception.
void interp_set_reserved_traps(int on);

// ---- Decoded pages ----
// Straight-line code and branches of the RAM region above the kernel area
// run from pre-decoded pages with the same steps, results and timing as
// exec_one_fetched gives them one by one. 0 sends every instruction through
// exec_one_fetched (the reference the decoded path is compared against);
// 1 (default) uses the decoded pages.
void interp_set_decoded(int on);
// Within the decoded pages, straight lines run as whole blocks checked once
// at entry (1, default) or one decoded instruction at a time (0); the two
// give the same results and timing.
void interp_set_blocks(int on);

// ---- A plain run loop ----
// Interprets from pc until control reaches `stop` (nonzero), the hand-back
// predicate accepts the next PC, the next PC is 0, an encoding is refused,
// or the instruction guard cuts the run. Every control transfer passes a
// safe point (psx_check_interrupts_at with the new PC); the debug server is
// polled at the first transfer after every 4096 instructions. The hand-back
// predicate is asked for every transfer target and whenever straight-line
// code enters a new 4 KB page. A withheld load is committed when the run
// ends. The next PC is left in cpu->pc (for a refused word: its own PC).
// The guard leaves its PC, word and reason in the unsupported record
// without setting g_unsupported_seen.
enum PsxInterpRunEnd {
  PSX_INTERP_END_HANDBACK = 0,    // stop address or hand-back predicate
  PSX_INTERP_END_NO_PC = 1,       // the guest left no next PC
  PSX_INTERP_END_UNSUPPORTED = 2, // see the unsupported record
  PSX_INTERP_END_GUARD = 3,       // instruction guard; cpu->pc is where to resume
  PSX_INTERP_END_REDIRECT = 4,    // the safe point moved control elsewhere
};
typedef struct PsxInterpRun {
  uint32_t stop;          // 0 = none
  uint32_t guard;         // instructions before the cut; 0 = 1,000,000
  void* user;
  // Nonzero: hand control back at `pc` (compiled code can take over).
  int (*hand_back)(void* user, CPUState* cpu, uint32_t pc);
  uint64_t insns;         // out: instructions interpreted by this run
} PsxInterpRun;
int interp_run(CPUState* cpu, uint32_t pc, PsxInterpRun* run);
// Debug-server polls made by interp_run (diagnostics).
extern uint64_t g_interp_run_debug_polls;
// Transfers of interpreted code that the engine finished itself, with no
// call into its run loop (diagnostics).
extern uint64_t g_interp_chained_transfers;
// Branches over one word that a fast block took in its stride, the word
// run or not under the branch's condition (diagnostics).
extern uint64_t g_interp_skips;
// Calls the engine followed on an answer of the call hook settled earlier
// in the same run of nothing called (diagnostics).
extern uint64_t g_interp_settled_calls;
// Fast blocks checked against RAM, the code cache and the gates before
// running (once per block and stretch of nothing called; diagnostics).
extern uint64_t g_interp_block_checks;
// Runs of the quiet engine, which links blocks of quiet forms among
// themselves (diagnostics).
extern uint64_t g_interp_quiet_runs;
// The cycle profile's samples the quiet engine took where a charge of its
// blocks reached them (diagnostics).
extern uint64_t g_interp_quiet_samples;
// Stores of fast blocks written to RAM directly (diagnostics).
extern uint64_t g_interp_direct_stores;

// ---- Timed loads ----
// A load into general register rt; used_mask has bit r set for every
// general register the instruction uses (bit 0 ignored). Results are
// zero-extended; the caller sign-extends and writes rt. With the load
// timing off (PSX_LOAD_DELAY=0) a load is timed as any instruction: the
// loads into rt charge their issue step, LWC2 (whose issue step its caller
// takes) nothing more.
uint32_t psx_cyc_load_word_slow(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t used_mask);
uint32_t psx_cyc_load_half_slow(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t used_mask);
uint32_t psx_cyc_load_byte(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t used_mask);
void psx_cyc_load_word_timing_only(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t used_mask);
uint32_t psx_cyc_lwc2_read(CPUState* cpu, uint32_t addr);
// PSX_LOAD_DELAY: on unless the value begins with "0" (read once).
int psx_load_delay_enabled(void);
// n guest cycles by the single-step batching rule (scaled, at most 64
// pending, never past the next device deadline).
void psx_cyc_charge(uint32_t n);

#ifdef __cplusplus
}
#endif
