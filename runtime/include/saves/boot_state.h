// The state image: the one container of the whole emulated machine. Slot
// files, rewind snapshots, self-check snapshots and one-shot capture files
// are all state images. Little-endian: a 36-byte header, then sections of a
// 16-byte head (id, encoding 0 raw or 1 zlib, 64-bit length) and a payload.
// Everything here runs on the emulation thread at a guest safe point.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "psx_cpu.h"

#ifdef __cplusplus
extern "C" {
#endif

#define BOOT_STATE_MAGIC 0x50535842u  // "BXSP"
#define BOOT_STATE_VERSION 11u        // 12 with a mod snapshot section
#define BOOT_STATE_VERSION_MODS 12u
#define BOOT_STATE_ABI_TAG 39u
#define BOOT_STATE_CODEGEN_VERSION 18u
#define BOOT_STATE_HEADER_BYTES 36u
#define BOOT_STATE_SECTION_HEAD_BYTES 16u
#define BOOT_STATE_MAX_BYTES 67108864u  // 64 MiB
#define BOOT_STATE_CPU_WORDS 131u

typedef struct BootStateHeader {
  uint32_t magic;
  uint32_t version;
  uint32_t bios_checksum;
  uint32_t entry_pc;
  uint32_t codegen_hash;
  uint32_t abi_tag;
  uint32_t codegen_version;
  uint32_t section_count;
  uint32_t layout_cookie;
} BootStateHeader;

typedef enum BootStateSectionId {
  BS_SEC_CPU = 1,
  BS_SEC_RAM = 2,
  BS_SEC_SCRATCHPAD = 3,
  BS_SEC_INTERRUPTS = 4,
  BS_SEC_TIMERS = 5,
  BS_SEC_CYCLES = 6,
  BS_SEC_GPU = 7,
  BS_SEC_VRAM = 8,
  BS_SEC_SPU = 9,
  BS_SEC_SPU_RAM = 10,
  BS_SEC_CDROM = 11,
  BS_SEC_DMA = 12,
  BS_SEC_SIO = 13,
  BS_SEC_DIRTY_BITMAP = 14,
  BS_SEC_MDEC = 15,
  BS_SEC_ICACHE = 16,
  BS_SEC_MOD_MEMORY = 17,
  BS_SEC_GAME_STARTED = 18,
  BS_SEC_CYCLE_SCALE = 19,
  BS_SEC_CPU_TIMING = 20,
  BS_SEC_SPU_CD = 21,
  BS_SEC_MOD_SNAPSHOT = 22,
  BS_SEC_CPU_EXEC = 23,
  BS_SEC_RETURN_TCB = 24,
  BS_SEC_MEMORY_CONTROL = 26,
  BS_SEC_IRQ_TIMING = 31,
  // Precision geometry's shadows, present while precise geometry is on.
  // Readers that know only ids below 32 skip it; a load without it leaves
  // every shadow dropped.
  BS_SEC_PGXP = 32,
} BootStateSectionId;

// The output cursor of boot_state_save_to: a FILE (compressed sections), a
// growable heap buffer (compressed sections) or, with raw set, a buffer
// that takes every section raw and lets devices write in place.
typedef struct BootStateWriter {
  FILE* file;
  uint8_t* buffer;
  uint64_t length;
  uint64_t capacity;
  uint32_t raw;
} BootStateWriter;

typedef struct BootStateFileContext {
  CPUState* cpu;
  uint32_t bios_checksum;
  uint32_t entry_pc;
} BootStateFileContext;

typedef int (*BootStateFileWriteFn)(FILE* file, void* context);

// This build's constants: the identity of the generated code it carries and
// the layout cookie of the machine as it is now.
uint32_t boot_state_codegen_hash(void);
uint32_t boot_state_layout_cookie(void);

// ---- Writing (1 on success, 0 on failure) ----
int boot_state_save_to(BootStateWriter* writer, CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc);
// A compressed image at path, written atomically.
int boot_state_save(CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc, const char* path);
// A compressed image in a new heap buffer (free with free()).
int boot_state_save_buffer(CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc, void** out, size_t* out_len);
// A raw image in a new heap buffer (free with free()).
int boot_state_save_buffer_raw(CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc, void** out,
                               size_t* out_len);
// A raw image into a caller-owned buffer that may grow; buffer and capacity
// are handed back even on failure, the length is set on success only.
int boot_state_capture_raw(CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc, void** buffer,
                           uint64_t* capacity, uint64_t* out_len);
int boot_state_file_writer(FILE* file, void* context);  // context: BootStateFileContext
// Runs the writer on a temporary file and puts it in place of path in one
// step; the target is never left half-written.
int boot_state_write_file_atomic(const char* path, BootStateFileWriteFn writer, void* context);
int boot_state_replace_file(const char* existing, const char* new_name);
void boot_state_set_capture(const char* path, uint32_t bios_checksum, uint32_t entry_pc);
void boot_state_trigger_capture(CPUState* cpu);
uint32_t boot_state_last_vram_dirty_rows(void);
int boot_state_last_vram_incremental(void);
void boot_state_vram_mirror_reset(void);
int boot_state_resume_sections_enabled(void);

// ---- Checking and loading ----
// 1 when the header belongs to this build, BIOS and game; the reasons
// (comma-joined) go into reason when given.
int boot_state_check_buffer(const void* image, size_t size, uint32_t bios_checksum, uint32_t entry_pc, char* reason,
                            size_t reason_size);
typedef int (*BootStateResumePcCheck)(uint32_t pc);
// Validates every section without touching the machine, then applies them;
// 1 restored, 0 refused (the machine unchanged) or, after a resume-PC
// rejection, restored but refused.
int boot_state_load_buffer_impl(const void* image, size_t size, uint32_t bios_checksum, uint32_t entry_pc,
                                CPUState* cpu, BootStateResumePcCheck check, int mod_notify);
int boot_state_load_buffer(const void* image, size_t size, uint32_t bios_checksum, uint32_t entry_pc, CPUState* cpu);
int boot_state_load_buffer_checked(const void* image, size_t size, uint32_t bios_checksum, uint32_t entry_pc,
                                   CPUState* cpu, BootStateResumePcCheck check);
int boot_state_load_buffer_quiet(const void* image, size_t size, uint32_t bios_checksum, uint32_t entry_pc,
                                 CPUState* cpu);
int boot_state_load_checked(const char* path, uint32_t bios_checksum, uint32_t entry_pc, CPUState* cpu,
                            BootStateResumePcCheck check);
int boot_state_load(const char* path, uint32_t bios_checksum, uint32_t entry_pc, CPUState* cpu);
int boot_state_parse_header(const void* image, BootStateHeader* out);
// 1 when the last load call applied its sections (a refused image applies
// nothing; a resume-PC rejection comes after the apply).
int boot_state_last_load_applied(void);

// The records of the sections only the loader knows.
typedef struct BootStateCpuExec {
  uint32_t reg, value, age, armed;
} BootStateCpuExec;
int resume_cpu_exec_parse(const uint8_t* payload, BootStateCpuExec* out);        // 36 bytes
int resume_memctrl_parse(const uint8_t* payload, uint32_t out[18]);              // 72 bytes
int resume_irq_timing_parse(const uint8_t* payload, struct InterruptsResumeTiming* out);  // 64 bytes

#ifdef __cplusplus
}
#endif
