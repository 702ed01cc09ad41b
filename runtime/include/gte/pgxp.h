// Precision geometry (PGXP): the precise shadow of guest screen positions.
//
// Beside every guest word and register that may carry a screen position the
// engine keeps a shadow: the word's two 16-bit halves as sub-pixel 16.16
// values, a depth, and the raw word it belongs to. The perspective transform
// creates shadows in the screen FIFO; the CPU hooks carry them through
// registers and memory into drawing packets, where the GPU core finds them
// again by the packet word's guest address. One generation counter makes
// every shadow stale at once; a shadow whose raw word no longer matches the
// guest's word keeps only the halves the guest left alone.
//
// Everything runs on the emulation thread. Refusals are results (0, the
// native position), never messages.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "psx_cpu.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- Shadow flags ----
#define PGXP_X_VALID 0x01u    // x is precise for the low half of the word
#define PGXP_Y_VALID 0x02u    // y is precise for the high half
#define PGXP_Z_VALID 0x04u    // z (the screen depth) is present
#define PGXP_PROJECTED 0x08u  // the projection record is present
#define PGXP_X_LOOSE 0x10u    // the low half was not the floor of x: x lies in (h - 1, h + 2)
#define PGXP_Y_LOOSE 0x20u    // the same for the high half
#define PGXP_UNCLAMPED 0x40u  // projected from unclamped values; proj[2] holds the unclamped depth

// ---- Statistics (report keys in this order) ----
enum PgxpStat {
  PGXP_STAT_LOOKUPS, PGXP_STAT_DATAFLOW_HIT, PGXP_STAT_FALLBACK_HIT, PGXP_STAT_NATIVE,
  PGXP_STAT_VALUE_MISMATCH, PGXP_STAT_TRUNC_REJECT, PGXP_STAT_TOLERANCE_REJECT, PGXP_STAT_DEPTH_ONLY,
  PGXP_STAT_W_VALID, PGXP_STAT_PRODUCED, PGXP_STAT_SWC2_STORES, PGXP_STAT_PPP_PRODUCED,
  PGXP_STAT_PPP_WINDOW_FALLBACK, PGXP_STAT_TRI_PRECISE, PGXP_STAT_TRI_MIXED, PGXP_STAT_TRI_NATIVE,
  PGXP_STAT_RECT_BYPASS, PGXP_STAT_RECT_PARTIAL, PGXP_STAT_NCLIP_PRECISE, PGXP_STAT_NCLIP_DISAGREE,
  PGXP_STAT_NCLIP_CORRECTED, PGXP_STAT_WORD_LOOKUPS, PGXP_STAT_WORD_HIT, PGXP_STAT_WORD_UNTRACKED,
  PGXP_STAT_WORD_MISMATCH, PGXP_STAT_WORD_PARTIAL, PGXP_STAT_WORD_NO_Z,
  PGXP_STAT_COUNT
};
enum PgxpHookStat {
  PGXP_HOOK_ALU, PGXP_HOOK_LOAD, PGXP_HOOK_STORE, PGXP_HOOK_COP2, PGXP_HOOK_MULDIV,
  PGXP_HOOK_PLAIN_BATCHES, PGXP_HOOK_PLAIN_REGISTERS, PGXP_HOOK_NATIVE_WORDS_CAPTURED,
  PGXP_HOOK_NATIVE_WORDS_PUBLISHED, PGXP_HOOK_NATIVE_SXY_IMPORTS, PGXP_HOOK_NATIVE_CLOBBERS,
  PGXP_HOOK_NATIVE_GPR_IMPORTS, PGXP_HOOK_OPERATIONS, PGXP_HOOK_OPERATION_REFUSALS,
  PGXP_HOOK_OPERATION_ALU, PGXP_HOOK_OPERATION_LOADS, PGXP_HOOK_OPERATION_STORES,
  PGXP_HOOK_STAT_COUNT
};
// Report key of a counter (null beyond the range).
const char* pgxp_stat_name(int stat);
const char* pgxp_hook_stat_name(int stat);

// ---- Diagnostic rings ----
#define PGXP_STORE_RING_CAPACITY 262144u
#define PGXP_TRI_RING_CAPACITY 65536u
#define PGXP_MISS_RING_CAPACITY 8192u

// One shadowed store. op: 41 SH, 43 SW, 58 SWC2, 255 native publish.
typedef struct PGXPStoreRecord {
  uint64_t seq;
  int32_t f;          // frame counter registered with pgxp_set_trace_sources (0 when none)
  uint32_t pc;        // guest PC registered likewise (0 when none)
  uint32_t a, v;      // address, value stored
  uint8_t op, reg;    // reg 255 for a native publish
  uint8_t src_live;   // the source shadow's generation was current
  uint8_t zero;
  uint16_t src_flags, dst_flags;  // dst_flags 0 when the memory shadow is dead after the store
  int32_t x16, y16;   // the memory shadow's x and y after the store
} PGXPStoreRecord;

// One triangle as the GPU core prepared it for the renderer.
typedef struct PGXPTriangleDetail {
  uint64_t seq;          // set by the ring
  uint32_t frame;        // host frame counter
  uint32_t source;       // guest address of the drawing command (0xFFFFFFFF unknown)
  uint8_t opcode;
  uint8_t pass;          // set by the ring: 1 while a checkpoint is open
  uint8_t result[3];     // lookup result per vertex: 2 own shadow, 1 correction table, 0 native
  uint8_t index[3];      // word index of each vertex in the command
  int16_t nx[3], ny[3];  // native vertex coordinates
  uint32_t word[3];      // raw vertex words
  int32_t fx[3], fy[3];  // final positions, 16.16, after offsets and transforms
  uint16_t depth[3];     // depth word of each lookup
} PGXPTriangleDetail;

// One failed precise word query. reason: 1 untracked, 2 mismatch, 3 partial, 4 no_z.
typedef struct PGXPMissRecord {
  uint64_t seq;
  uint32_t addr, packet, shadow;
  uint8_t flags, live, reason;
} PGXPMissRecord;

// ---- Data model ----
// Makes every shadow stale (deferred while suppressed).
void pgxp_invalidate_all(void);
// A write that bypassed the hooks changed the word at address: its shadow dies.
void pgxp_shadow_invalidate_word(uint32_t address);
void pgxp_write_owned(void);
// Main RAM's address mask; the machine's power-on sets it (default 2 MiB).
void pgxp_set_ram_mask(uint32_t mask);

// ---- CPU hooks (called after the instruction produced its result) ----
void pgxp_hook_load(CPUState* cpu, uint32_t instr, uint32_t address, uint32_t value);
void pgxp_hook_store(CPUState* cpu, uint32_t instr, uint32_t address, uint32_t value);
void pgxp_hook_alu(CPUState* cpu, uint32_t instr, uint32_t result, uint32_t a, uint32_t b);
// The same rule for a caller that knows the instruction's class
// (PSX_PGXP_ALU_*): the decoding entry's code after its decode.
void pgxp_hook_alu_bare(CPUState* cpu, uint32_t instr, uint32_t result, uint32_t a, uint32_t b);
void pgxp_hook_alu_move(CPUState* cpu, uint32_t instr, uint32_t result, uint32_t a, uint32_t b);
void pgxp_hook_alu_lui(CPUState* cpu, uint32_t instr, uint32_t result, uint32_t a, uint32_t b);
void pgxp_hook_alu_bitwise(CPUState* cpu, uint32_t instr, uint32_t result, uint32_t a, uint32_t b);
void pgxp_hook_muldiv(CPUState* cpu, uint32_t instr, uint32_t hi, uint32_t lo, uint32_t a, uint32_t b);
void pgxp_hook_cop2(CPUState* cpu, uint32_t instr, uint32_t value, uint32_t address);
// The withdrawn operations interface: stops the program with the refusal.
void psx_pgxp_operation_begin(void);
void psx_pgxp_operation_end(void);

// Precise position (16.16) and depth of a memory word: 1 when its shadow is
// complete with a depth; the outputs are written once the shadow matched.
int32_t pgxp_load_precise_word(uint32_t address, uint32_t word, int32_t* x16, int32_t* y16, uint16_t* depth);

// ---- Switches ----
void pgxp_set_enabled(int32_t on);
int32_t pgxp_enabled(void);
int32_t pgxp_active(void);
int32_t pgxp_set_cpu_mode(int32_t on);
int32_t pgxp_cpu_mode(void);
// 1, or 0 when a table cannot be allocated.
int32_t pgxp_set_source_tracking(int32_t on);
int32_t pgxp_source_tracking(void);
void pgxp_set_projection_tracking(int32_t on);
int32_t pgxp_projection_tracking(void);
// Negative (or NaN): any distance is accepted.
void pgxp_set_tolerance(float tolerance);
float pgxp_tolerance(void);
void pgxp_set_position_fallback(int32_t on);
int32_t pgxp_position_fallback(void);
void pgxp_set_preserve_projection(int32_t on);
int32_t pgxp_preserve_projection(void);
void pgxp_set_culling(int32_t on);
int32_t pgxp_culling(void);
void pgxp_mod_request(int32_t requested, int32_t cpu, int32_t culling);
int32_t pgxp_mod_requested(int32_t* cpu, int32_t* culling);
int32_t pgxp_mod_request_take(int32_t* cpu, int32_t* culling);
// Suppression count of replay and speculation spans; both return the
// active flag that results (end: 0 without a begin, the remaining count
// while still suppressed).
int32_t pgxp_suppress_begin(void);
int32_t pgxp_suppress_end(void);

// ---- Session requests (consumed by the session's arming at start) ----
int32_t psx_pgxp_session_request_corrections(int32_t geometry, int32_t texture);
void psx_pgxp_session_reset(void);
// Takes and clears the corrections request: 1 and the requested values when
// one was made, else 0.
int32_t pgxp_session_corrections_take(int32_t* geometry, int32_t* texture);

// ---- Statistics and rings ----
void pgxp_get_stats(uint64_t out[PGXP_STAT_COUNT]);
void pgxp_get_hook_stats(uint64_t out[PGXP_HOOK_STAT_COUNT]);
void pgxp_note_rect_bypass(int32_t whole);
void pgxp_note_nclip(int32_t disagree, int32_t corrected);
void pgxp_note_triangle(int32_t precise_vertices);
void pgxp_note_triangle_detail(const PGXPTriangleDetail* record);
// Each returns the number of records ever written and gives the ring and its
// capacity (the store ring: nothing, capacity 0 and 0 until first armed).
uint64_t pgxp_tri_ring(const PGXPTriangleDetail** base, uint32_t* capacity);
uint64_t pgxp_store_ring(const PGXPStoreRecord** base, uint32_t* capacity);
uint64_t pgxp_word_miss_ring(const PGXPMissRecord** base, uint32_t* capacity);
// Where the store ring reads the guest PC and the frame counter (null: 0).
void pgxp_set_trace_sources(const uint32_t* pc, const uint64_t* frame);

// ---- Debug and test accessors ----
// space 0 the memory shadow of address key, 1 CPU register key (0..33),
// 2 data register key (0..31). 0 for anything else or no shadow.
int32_t pgxp_debug_shadow(int32_t space, uint32_t key, int32_t* live, uint32_t* value, uint32_t* flags,
                          int32_t* x, int32_t* y, uint32_t* z);
void pgxp_test_seed_gte_sxy(uint32_t index, uint32_t value, int32_t x, int32_t y, uint32_t z, int32_t live);
int32_t pgxp_test_get_gte_sxy(uint32_t index, uint32_t* value, int32_t* x, int32_t* y, uint32_t* z,
                              int32_t* live);
uint32_t pgxp_test_generation(void);
void pgxp_test_set_generation(uint32_t generation);
uint32_t pgxp_test_suppress_depth(void);
int32_t pgxp_test_active(void);

// ---- Geometry-engine side ----
// One MVMVA as the engine computed it.
typedef struct PGXPMvmva {
  uint32_t mx, v, cv, shift;   // selectors; shift 0 or 12
  int16_t m[9];                // matrix, row-major, as selected
  int16_t vx, vy, vz;          // vector
  int64_t t[3];                // translation terms, already x 4096 (0 for cv 3)
  int32_t mac[3];              // MAC1-MAC3
  int32_t ir[3];               // IR1-IR3, sign-extended
  uint32_t flag;               // FLAG after the command
} PGXPMvmva;

// Precise projection from the transform's unshifted sums: 0 none, 1 from
// unclamped values, 2 from clamped values (projection preservation).
int32_t pgxp_project_precise(int64_t mac1, int64_t mac2, int64_t mac3, int32_t shift, int32_t ir1, int32_t ir2,
                             int32_t sz, uint32_t h, int32_t ofx, int32_t ofy, int64_t scale_num, int64_t scale_den,
                             int32_t* sx, int32_t* sy);
int32_t pgxp_ppp_accept(int32_t sx, int32_t sy, uint32_t sxy);
// Sub-pixel screen position (16.16) of the vertex just pushed as sxy.
void pgxp_gte_push_sxy(int32_t x16, int32_t y16, uint32_t z, uint32_t sxy);
void pgxp_gte_mark_unclamped(uint32_t depth);
void pgxp_gte_set_projection(const float* record);
void pgxp_gte_mvmva(const PGXPMvmva* record);
void pgxp_gte_op_end(uint32_t command);
void pgxp_gte_reg_written(uint32_t reg, uint32_t value);
void pgxp_store_gte_reg(uint32_t address, uint32_t reg);
int32_t pgxp_store_flagged_gte_sxy(uint32_t address, uint32_t reg, uint32_t native, uint32_t next);
// Precise doubled area of SXY0-SXY2 (units of 2^-32 pixel^2).
int32_t pgxp_gte_nclip_precise(const uint32_t sxy[3], int64_t* out);
int32_t pgxp_get_gte_sxy(uint32_t index, int32_t* x, int32_t* y);
int32_t pgxp_get_gte_sxy_checked(uint32_t index, uint32_t word, int32_t check, int32_t* x, int32_t* y);
int32_t pgxp_get_gte_projection(uint32_t index, uint32_t word, float out[4]);
int32_t pgxp_tag_gte_source(uint32_t index, uint32_t word, uint64_t tag);
uint64_t pgxp_load_source(uint32_t address, uint32_t word);
int32_t pgxp_tag_word_source(uint32_t address, uint32_t word, uint64_t tag);

// ---- GPU side ----
// Precise position (16.16) and depth of a vertex word read from address
// (0xFFFFFFFF unknown): 2 from the word's own shadow, 1 from the geometry
// correction table, 0 native (the outputs then hold the native position).
int32_t pgxp_get_precise_vertex(uint32_t address, uint32_t word, int32_t nx, int32_t ny, int32_t* x16,
                                int32_t* y16, uint16_t* z);
// The same decision without outputs or counters.
int32_t pgxp_probe_precise_vertex(uint32_t address, uint32_t word, int32_t nx, int32_t ny);
// Unclamped projected depth of a vertex word; 0.0 when there is none.
float pgxp_get_unclamped_depth(uint32_t address, uint32_t word);
int32_t pgxp_load_projection(uint32_t address, uint32_t word, float out[4]);

typedef struct PGXPProjectiveScope {
  uint32_t saved_enabled, saved_cpu_mode, open;
} PGXPProjectiveScope;
int32_t pgxp_projective_scope_begin(PGXPProjectiveScope* scope);
void pgxp_projective_scope_end(PGXPProjectiveScope* scope);

// ---- Checkpoints and word shadows ----
void pgxp_checkpoint_begin(void);
void pgxp_checkpoint_rollback(void);

// The captured shadow of one guest word.
typedef struct PGXPNativeWord {
  uint32_t address;     // canonical: RAM offset by the RAM mask, else address & 0x1FFFFFFF
  uint32_t value;
  uint32_t generation;  // generation at capture
  uint32_t present;     // 1 a shadow was captured, 0 none
  int32_t x, y;
  uint16_t z, flags;
  float projection[4];
  uint32_t gap;
  uint64_t source;      // source tag (batch capture only)
} PGXPNativeWord;
int32_t pgxp_capture_word_shadow(uint32_t address, uint32_t word, PGXPNativeWord* out);
int32_t pgxp_restore_word_shadow(uint32_t address, uint32_t word, const PGXPNativeWord* captured);
int32_t pgxp_restore_relocated_word_shadow(uint32_t address, uint32_t word, const PGXPNativeWord* captured);

// ---- Native regions (batches from code that runs without per-instruction hooks) ----
// Register arrays are the guest register file as words, indexed as in
// CPUState: 0..31 CPU registers, 33 HI, 34 LO, 67..98 data registers.
typedef struct PGXPImmediateAdd {
  uint8_t dst, src;
  int16_t imm;
} PGXPImmediateAdd;
int32_t pgxp_native_capture_words(const uint32_t* addresses, const uint32_t* words, PGXPNativeWord* out, int32_t count);
int32_t pgxp_native_capture_half(uint32_t address, uint32_t half, int32_t is_signed, PGXPNativeWord* out);
int32_t pgxp_native_publish_words(const uint32_t* addresses, const PGXPNativeWord* records, int32_t count);
int32_t pgxp_native_publish_half(uint32_t address, const PGXPNativeWord* record, double scalar, int32_t use_scalar);
int32_t pgxp_native_import_gpr(uint32_t reg, const PGXPNativeWord* record);
int32_t pgxp_native_import_sxy(uint32_t reg, const PGXPNativeWord* record);
int32_t pgxp_native_import_control(uint32_t reg, const PGXPNativeWord* record);
int32_t pgxp_native_import_data(uint32_t reg, const PGXPNativeWord* record);
void pgxp_native_clobber(const uint32_t* regs, uint32_t cpu_mask, uint32_t data_mask);
void pgxp_native_exact_gpr(const uint32_t* regs, uint32_t cpu_mask);
int32_t pgxp_native_scalar_gpr(const uint32_t* regs, uint32_t reg, double scalar, int32_t has_scalar);
int32_t pgxp_native_scalar_data(uint32_t reg, uint32_t value, double scalar, int32_t has_scalar);
int32_t pgxp_native_gpr_scalar(uint32_t reg, uint32_t word, double* out);
int32_t pgxp_native_gte_scalar(uint32_t reg, uint32_t word, double* out);
int32_t pgxp_native_word_exact(uint32_t address, uint32_t word);
void psx_pgxp_region_materialize(const uint32_t* regs, uint32_t mask, uint32_t x_mask_a, uint32_t y_mask_a,
                                 uint32_t x_mask_b, uint32_t y_mask_b);
void psx_pgxp_region_add_immediates(const uint32_t* regs, const PGXPImmediateAdd* ops, int32_t count);

// Exported plain-register state of generated code: the engine keeps the
// enabled copy and clears mask bits; nothing here sets them.
extern uint32_t psx_pgxp_plain_enabled;
extern uint32_t psx_pgxp_plain_mask;
extern uint32_t psx_pgxp_plain_values[32];

// ---- Save states ----
// The shadows of a machine state (live, non-bare memory, scratchpad and
// register shadows with the live scalars). Written after the machine's own
// sections; read after them, once the load has dropped every shadow.
size_t pgxp_snapshot_bytes(void);
size_t pgxp_snapshot_write(uint8_t* out, size_t size);
int pgxp_snapshot_validate(const uint8_t* data, size_t size);
int pgxp_snapshot_read(const uint8_t* data, size_t size);

#ifdef __cplusplus
}  // extern "C"

namespace TavrunV4::precision {
// The withdrawn operations interface's refusal: throws std::logic_error.
[[noreturn]] void reject_legacy_operations();
}  // namespace TavrunV4::precision
#endif
