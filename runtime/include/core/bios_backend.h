// BIOS backends: the registry of BIOS images the program can run under,
// the active backend and its published copies, and the dispatch entries
// that every entry into guest code goes through.
//
// PsxBiosImage and PsxBiosBackend cross the boundary to BIOS modules built
// elsewhere, so their layout is fixed to the byte (x86-64, natural
// alignment, 56 bytes each). The code generator emits the same types under
// the guard PSX_BIOS_BACKEND_TYPES_DEFINED.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "psx_cpu.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifndef PSX_BIOS_BACKEND_TYPES_DEFINED
#define PSX_BIOS_BACKEND_TYPES_DEFINED 1
typedef struct PsxBiosImage {
  uint32_t kbless_ram_lo;      // first RAM address of the kernel window
  uint32_t kbless_ram_hi;      // end of the kernel window (exclusive)
  uint32_t kbless_rom_off;     // ROM offset of the window's first byte
  uint32_t shell_entry_phys;   // shell entry (boot-skip anchor); 0 = none
  uint32_t deliver_event_ret;  // return address of delivered event callbacks; 0 = none
  uint32_t size;               // ROM size in bytes
  uint32_t crc32;              // CRC-32 (IEEE) of the whole ROM
  uint32_t image_wordsum;      // wrapping sum of the ROM's little-endian words
  const char* sha256;          // 64 lowercase hexadecimal characters
  const char* image_id;        // identity text; readers show "?" for null
  uint32_t bundled;            // 1 built into the program, 0 a player's BIOS
} PsxBiosImage;
typedef struct PsxKernelBody {
  uint32_t key, body_start, body_end;  // entry key and the RAM range [start, end) that must equal the ROM
} PsxKernelBody;
typedef struct PsxKernelPatchRange {
  uint32_t start, end;  // RAM range [start, end) the BIOS patches at run time
} PsxKernelPatchRange;
typedef struct PsxBiosBackend {
  const PsxBiosImage* image;
  void (*dispatch)(CPUState* cpu, uint32_t pc);
  void (*dispatch_call)(CPUState* cpu, uint32_t pc, uint32_t ret);
  const PsxKernelBody* kernel_bodies;  // sorted by key, ascending
  uint32_t kernel_body_count;
  const PsxKernelPatchRange* kernel_patch_ranges;
  uint32_t kernel_patch_range_count;
} PsxBiosBackend;
#endif

#ifdef __cplusplus
static_assert(sizeof(PsxKernelBody) == 12, "PsxKernelBody layout");
static_assert(sizeof(PsxKernelPatchRange) == 8, "PsxKernelPatchRange layout");
static_assert(offsetof(PsxBiosImage, kbless_ram_lo) == 0, "PsxBiosImage layout");
static_assert(offsetof(PsxBiosImage, kbless_ram_hi) == 4, "PsxBiosImage layout");
static_assert(offsetof(PsxBiosImage, kbless_rom_off) == 8, "PsxBiosImage layout");
static_assert(offsetof(PsxBiosImage, shell_entry_phys) == 12, "PsxBiosImage layout");
static_assert(offsetof(PsxBiosImage, deliver_event_ret) == 16, "PsxBiosImage layout");
static_assert(offsetof(PsxBiosImage, size) == 20, "PsxBiosImage layout");
static_assert(offsetof(PsxBiosImage, crc32) == 24, "PsxBiosImage layout");
static_assert(offsetof(PsxBiosImage, image_wordsum) == 28, "PsxBiosImage layout");
static_assert(offsetof(PsxBiosImage, sha256) == 32, "PsxBiosImage layout");
static_assert(offsetof(PsxBiosImage, image_id) == 40, "PsxBiosImage layout");
static_assert(offsetof(PsxBiosImage, bundled) == 48, "PsxBiosImage layout");
static_assert(sizeof(PsxBiosImage) == 56, "PsxBiosImage layout");
static_assert(offsetof(PsxBiosBackend, image) == 0, "PsxBiosBackend layout");
static_assert(offsetof(PsxBiosBackend, dispatch) == 8, "PsxBiosBackend layout");
static_assert(offsetof(PsxBiosBackend, dispatch_call) == 16, "PsxBiosBackend layout");
static_assert(offsetof(PsxBiosBackend, kernel_bodies) == 24, "PsxBiosBackend layout");
static_assert(offsetof(PsxBiosBackend, kernel_body_count) == 32, "PsxBiosBackend layout");
static_assert(offsetof(PsxBiosBackend, kernel_patch_ranges) == 40, "PsxBiosBackend layout");
static_assert(offsetof(PsxBiosBackend, kernel_patch_range_count) == 48, "PsxBiosBackend layout");
static_assert(sizeof(PsxBiosBackend) == 56, "PsxBiosBackend layout");
#endif

#define PSX_BIOS_REGISTRY_SLOTS 8u

// The built-in backend (its records come from the BIOS translation; a
// program without one links an identity-only stand-in).
extern const PsxBiosImage OpenBIOS_psx_bios_image;
extern const PsxBiosBackend OpenBIOS_psx_bios_backend;

// Registry: slots in registration order, the built-in backend in slot 0.
extern const PsxBiosBackend* psx_bios_registry[PSX_BIOS_REGISTRY_SLOTS];
extern uint32_t psx_bios_registry_count;
extern const PsxBiosBackend* const psx_bios_builtin_registry[];
extern const uint32_t psx_bios_builtin_registry_count;

// Active backend (null before the first activation) and its published copies.
extern const PsxBiosBackend* psx_bios_active;
extern PsxBiosImage psx_bios_image;
extern const PsxKernelBody* psx_bios_kernel_bodies;
extern uint32_t psx_bios_kernel_body_count;
extern const PsxKernelPatchRange* psx_bios_kernel_patch_ranges;
extern uint32_t psx_bios_kernel_patch_range_count;

// 1 when the backend is registered afterwards (already there included);
// 0 for null, a backend without image, or a full registry.
int psx_bios_register(const PsxBiosBackend* backend);
uint32_t psx_bios_registry_seeded_count(void);
// First registered backend whose image_id equals id exactly; null otherwise.
const PsxBiosBackend* psx_bios_find(const char* id);
// First registered backend with a built-in image.
const PsxBiosBackend* psx_bios_bundled(void);
// 1 when the built-in BIOS is a translation of a ROM image, 0 when only the
// stand-in without code is linked.
int psx_bios_bundled_translated(void);
// 1 when some registered image is a player's BIOS (bundled 0).
int psx_bios_has_selectable(void);
// Makes the backend active and publishes copies of its image and tables;
// 0 (nothing changes) for null or a backend without image.
int psx_bios_activate(const PsxBiosBackend* backend);

// Retail images a player's BIOS file may be (size and CRC-32 must match).
typedef struct PsxKnownBiosImage {
  const char* stem;
  const char* display_id;
  uint32_t crc32;
  uint32_t size;
} PsxKnownBiosImage;
extern const PsxKnownBiosImage psx_known_bios_images[];
extern const uint32_t psx_known_bios_image_count;
// The row matching both values, or null.
const PsxKnownBiosImage* psx_known_bios_lookup(uint32_t crc32, uint32_t size);

// 1 when the active image is the SCPH-1001 retail BIOS.
int psx_bios_scph1001_active(void);

// psx_dispatch and psx_dispatch_call (declared in psx_cpu.h) forward to the
// active backend and do nothing while none is active.

#ifdef __cplusplus
}
#endif
