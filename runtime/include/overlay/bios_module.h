// Compiled BIOS modules: a player's BIOS dump, identified by size and
// CRC-32, translated and compiled once by the code generator (run as a
// child process from an argument vector) into a shared object in a private
// cache beside the program, and loaded, only while its bytes still match
// the SHA-256 recorded when it was built, as one more BIOS backend.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "core/bios_backend.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_BIOS_MODULE_ABI 3u

// The module's second table (200 bytes): the collaborators of its
// dispatcher copy.
typedef struct PsxBiosModuleHostCallbacks {
  uint32_t size;      // 200
  uint32_t reserved;  // 0
  void* slot[24];     // offsets 8..192, see psx_bios_module_fill_callbacks
} PsxBiosModuleHostCallbacks;

int psx_bios_module_supported(const char* base);
// The display name of the known image with this CRC-32 and size (the
// retail images, and this program's own BIOS), or null.
const char* psx_bios_module_known_id(uint32_t crc, uint32_t size);
int psx_bios_module_cache_path(const char* base, const char* stem, uint32_t crc, char* buf, size_t size);
int psx_bios_module_is_cached(const char* bios_file, const char* base);
const PsxBiosBackend* psx_bios_module_load(const char* path, char* error, size_t size);
const PsxBiosBackend* psx_bios_module_acquire(const char* bios_file, const char* base, int allow_build, char* error,
                                              size_t size);
typedef void (*PsxBiosModuleProgress)(void* ctx, float fraction, const char* text);
void psx_bios_module_set_progress(PsxBiosModuleProgress callback, void* ctx);
const char* psx_bios_module_last_message(void);
void psx_bios_module_fill_callbacks(PsxBiosModuleHostCallbacks* record);

#ifdef __cplusplus
}
#endif
