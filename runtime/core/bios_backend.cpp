// The BIOS backend registry, activation and dispatch forwarding.
//
// The registry stores the pointers it is given (backends live until the
// program ends; BIOS modules are never unloaded) and only grows. The
// built-in backend is seeded into slot 0 by a static constructor, or by the
// first registry operation when that runs earlier.
#include "core/bios_backend.h"

#include <cstring>

#include "core/overlay_hooks.h"
#include "psx_dispatch.h"

// Identity-only stand-in for a program linked without the BIOS translation;
// the generated records are strong and replace these. The identity values
// stay 0: there is no ROM image to take them from.
extern "C" {
__attribute__((weak)) extern const PsxBiosImage OpenBIOS_psx_bios_image = {
    0x500u, 0x4BA0u, 0x1E4D4u, 0x30000u, 0u, 0x80000u, 0u, 0u, "", "OPENBIOS", 1u};
__attribute__((weak)) extern const PsxBiosBackend OpenBIOS_psx_bios_backend = {
    &OpenBIOS_psx_bios_image, OpenBIOS_psx_dispatch, OpenBIOS_psx_dispatch_call, nullptr, 0u, nullptr, 0u};

const PsxBiosBackend* const psx_bios_builtin_registry[] = {&OpenBIOS_psx_bios_backend};
const uint32_t psx_bios_builtin_registry_count =
    sizeof(psx_bios_builtin_registry) / sizeof(psx_bios_builtin_registry[0]);

const PsxBiosBackend* psx_bios_registry[PSX_BIOS_REGISTRY_SLOTS] = {};
uint32_t psx_bios_registry_count = 0;

const PsxBiosBackend* psx_bios_active = nullptr;
PsxBiosImage psx_bios_image = {};
const PsxKernelBody* psx_bios_kernel_bodies = nullptr;
uint32_t psx_bios_kernel_body_count = 0;
const PsxKernelPatchRange* psx_bios_kernel_patch_ranges = nullptr;
uint32_t psx_bios_kernel_patch_range_count = 0;

// CRC-32 values of the retail images as distributed (whole 512 KB file).
const PsxKnownBiosImage psx_known_bios_images[] = {
    {"SCPH1001", "SCPH-1001", 0x37157331u, 0x80000u},
    {"SCPH5500", "SCPH-5500", 0xFF3EEB8Cu, 0x80000u},
    {"SCPH5501", "SCPH-5501", 0x8D8CB7E4u, 0x80000u},
    {"SCPH5552", "SCPH-5552", 0xD786F0B9u, 0x80000u},
};
const uint32_t psx_known_bios_image_count = sizeof(psx_known_bios_images) / sizeof(psx_known_bios_images[0]);
}  // extern "C"

namespace {

int s_registry_seeded = 0;

void seed() {
  if (s_registry_seeded) return;
  s_registry_seeded = 1;
  for (uint32_t i = 0; i < psx_bios_builtin_registry_count; ++i) {
    if (psx_bios_registry_count >= PSX_BIOS_REGISTRY_SLOTS) break;
    const PsxBiosBackend* b = psx_bios_builtin_registry[i];
    if (b) psx_bios_registry[psx_bios_registry_count++] = b;
  }
}

struct Seeder {
  Seeder() { seed(); }
} s_seeder;

}  // namespace

extern "C" {

int psx_bios_register(const PsxBiosBackend* backend) {
  seed();
  if (!backend || !backend->image) return 0;
  for (uint32_t i = 0; i < psx_bios_registry_count; ++i)
    if (psx_bios_registry[i] == backend) return 1;
  if (psx_bios_registry_count >= PSX_BIOS_REGISTRY_SLOTS) return 0;
  psx_bios_registry[psx_bios_registry_count++] = backend;
  return 1;
}

uint32_t psx_bios_registry_seeded_count(void) {
  seed();
  return psx_bios_registry_count;
}

const PsxBiosBackend* psx_bios_find(const char* id) {
  seed();
  if (!id) return nullptr;
  for (uint32_t i = 0; i < psx_bios_registry_count; ++i) {
    const PsxBiosBackend* b = psx_bios_registry[i];
    if (b && b->image && b->image->image_id && std::strcmp(b->image->image_id, id) == 0) return b;
  }
  return nullptr;
}

const PsxBiosBackend* psx_bios_bundled(void) {
  seed();
  for (uint32_t i = 0; i < psx_bios_registry_count; ++i) {
    const PsxBiosBackend* b = psx_bios_registry[i];
    if (b && b->image && b->image->bundled) return b;
  }
  return nullptr;
}

int psx_bios_bundled_translated(void) {
  const PsxBiosBackend* b = psx_bios_bundled();
  return b && b->image->crc32 != 0 ? 1 : 0;  // the stand-in carries no identity
}

int psx_bios_has_selectable(void) {
  seed();
  for (uint32_t i = 0; i < psx_bios_registry_count; ++i) {
    const PsxBiosBackend* b = psx_bios_registry[i];
    if (b && b->image && !b->image->bundled) return 1;
  }
  return 0;
}

int psx_bios_activate(const PsxBiosBackend* backend) {
  seed();
  if (!backend || !backend->image) return 0;
  psx_bios_active = backend;
  psx_bios_image = *backend->image;
  psx_bios_kernel_bodies = backend->kernel_bodies;
  psx_bios_kernel_body_count = backend->kernel_bodies ? backend->kernel_body_count : 0;
  psx_bios_kernel_patch_ranges = backend->kernel_patch_ranges;
  psx_bios_kernel_patch_range_count = backend->kernel_patch_ranges ? backend->kernel_patch_range_count : 0;
  // Activation switches the BIOS high-level hook off (the overlay floor
  // owns it).
  overlay_bios_activated();
  return 1;
}

const PsxKnownBiosImage* psx_known_bios_lookup(uint32_t crc32, uint32_t size) {
  for (uint32_t i = 0; i < psx_known_bios_image_count; ++i)
    if (psx_known_bios_images[i].crc32 == crc32 && psx_known_bios_images[i].size == size)
      return &psx_known_bios_images[i];
  return nullptr;
}

int psx_bios_scph1001_active(void) {
  return psx_bios_active && psx_bios_image.crc32 == psx_known_bios_images[0].crc32 &&
         psx_bios_image.size == psx_known_bios_images[0].size;
}

// Until start-up has activated a backend, guest entries run under the
// built-in dispatcher, so tools and tests need no activation step.
void psx_dispatch(CPUState* cpu, uint32_t pc) {
  if (!psx_bios_active) {
    OpenBIOS_psx_dispatch(cpu, pc);
    return;
  }
  if (psx_bios_active->dispatch) psx_bios_active->dispatch(cpu, pc);
}

void psx_dispatch_call(CPUState* cpu, uint32_t pc, uint32_t ret) {
  if (!psx_bios_active) {
    OpenBIOS_psx_dispatch_call(cpu, pc, ret);
    return;
  }
  if (psx_bios_active->dispatch_call) psx_bios_active->dispatch_call(cpu, pc, ret);
}

}  // extern "C"
