// The BIOS backend registry: seeding, registration limits, lookup,
// activation copies and dispatch forwarding.
#include <gtest/gtest.h>

#include <cstring>

#include "core/bios_backend.h"

namespace {

int g_dispatched = 0;
uint32_t g_last_pc = 0, g_last_ret = 0;
void test_dispatch(CPUState*, uint32_t pc) {
  g_dispatched++;
  g_last_pc = pc;
}
void test_dispatch_call(CPUState*, uint32_t pc, uint32_t ret) {
  g_dispatched++;
  g_last_pc = pc;
  g_last_ret = ret;
}

const PsxKernelBody kBodies[] = {{0x500, 0x500, 0x540}, {0x5C4, 0x5C4, 0x600}};
const PsxKernelPatchRange kPatches[] = {{0x27B4, 0x27E4}};

// A player's BIOS made from a synthetic ROM stands in for a compiled module.
PsxBiosImage g_player_images[8];
PsxBiosBackend g_player[8];

void make_players() {
  for (int i = 0; i < 8; ++i) {
    g_player_images[i] = PsxBiosImage{0x500, 0x4BA0, 0x1E4D4, 0, 0x1234u, 0x80000, 0xC0DE0000u + i, 0, "", "PLAYER", 0};
    g_player[i] = PsxBiosBackend{&g_player_images[i], test_dispatch, test_dispatch_call, kBodies, 2, kPatches, 1};
  }
}

// The registry only grows, so its cases run in one sequence.
TEST(BiosBackend, RegistryGrowsToEightSlots) {
  make_players();
  ASSERT_EQ(psx_bios_registry_seeded_count(), 1u);
  EXPECT_EQ(psx_bios_registry[0], &OpenBIOS_psx_bios_backend);
  EXPECT_EQ(psx_bios_find("OPENBIOS"), &OpenBIOS_psx_bios_backend);
  EXPECT_EQ(psx_bios_find(nullptr), nullptr);
  EXPECT_EQ(psx_bios_find("SCPH1001"), nullptr);
  EXPECT_EQ(psx_bios_find("openbios"), nullptr);
  EXPECT_EQ(psx_bios_has_selectable(), 0);

  // Built-in again: present, count unchanged.
  EXPECT_EQ(psx_bios_register(&OpenBIOS_psx_bios_backend), 1);
  EXPECT_EQ(psx_bios_registry_count, 1u);
  // Null backend and one without image are refused.
  PsxBiosBackend no_image{nullptr, test_dispatch, test_dispatch_call, nullptr, 0, nullptr, 0};
  EXPECT_EQ(psx_bios_register(nullptr), 0);
  EXPECT_EQ(psx_bios_register(&no_image), 0);
  EXPECT_EQ(psx_bios_registry_count, 1u);

  for (int i = 0; i < 7; ++i) EXPECT_EQ(psx_bios_register(&g_player[i]), 1) << i;
  EXPECT_EQ(psx_bios_registry_count, 8u);
  EXPECT_EQ(psx_bios_has_selectable(), 1);
  EXPECT_EQ(psx_bios_bundled(), &OpenBIOS_psx_bios_backend);
  EXPECT_EQ(psx_bios_find("PLAYER"), &g_player[0]);  // first in slot order
  // A ninth distinct backend is refused; one of the eight again is present.
  EXPECT_EQ(psx_bios_register(&g_player[7]), 0);
  EXPECT_EQ(psx_bios_register(&g_player[3]), 1);
  EXPECT_EQ(psx_bios_registry_count, 8u);
}

TEST(BiosBackend, ActivationPublishesCopiesAndForwards) {
  make_players();
  CPUState cpu{};
  EXPECT_EQ(psx_bios_activate(nullptr), 0);
  PsxBiosBackend no_image{nullptr, test_dispatch, test_dispatch_call, nullptr, 0, nullptr, 0};
  EXPECT_EQ(psx_bios_activate(&no_image), 0);
  EXPECT_EQ(psx_bios_active, nullptr);
  PsxBiosImage zero{};
  EXPECT_EQ(std::memcmp(&psx_bios_image, &zero, sizeof zero), 0);  // all zero before the first activation

  ASSERT_EQ(psx_bios_activate(&g_player[1]), 1);
  EXPECT_EQ(psx_bios_active, &g_player[1]);
  EXPECT_EQ(psx_bios_image.crc32, 0xC0DE0001u);
  EXPECT_EQ(psx_bios_image.deliver_event_ret, 0x1234u);
  EXPECT_EQ(psx_bios_kernel_bodies, kBodies);
  EXPECT_EQ(psx_bios_kernel_body_count, 2u);
  EXPECT_EQ(psx_bios_kernel_patch_ranges, kPatches);
  EXPECT_EQ(psx_bios_kernel_patch_range_count, 1u);
  // The published image is a copy: a later change of the module's own
  // descriptor does not reach it.
  g_player_images[1].crc32 = 0xFFFFFFFFu;
  g_player_images[1].shell_entry_phys = 0x30000u;
  EXPECT_EQ(psx_bios_image.crc32, 0xC0DE0001u);
  EXPECT_EQ(psx_bios_image.shell_entry_phys, 0u);

  g_dispatched = 0;
  psx_dispatch(&cpu, 0xBFC00000u);
  psx_dispatch_call(&cpu, 0x80010000u, 0x80020000u);
  EXPECT_EQ(g_dispatched, 2);
  EXPECT_EQ(g_last_pc, 0x80010000u);
  EXPECT_EQ(g_last_ret, 0x80020000u);

  // A backend without entries runs nothing; a failed activation keeps it.
  PsxBiosBackend silent{&g_player_images[2], nullptr, nullptr, nullptr, 0, nullptr, 0};
  ASSERT_EQ(psx_bios_activate(&silent), 1);
  EXPECT_EQ(psx_bios_activate(&no_image), 0);
  EXPECT_EQ(psx_bios_active, &silent);
  EXPECT_EQ(psx_bios_kernel_body_count, 0u);
  psx_dispatch(&cpu, 0xBFC00000u);
  psx_dispatch_call(&cpu, 0xBFC00000u, 0);
  EXPECT_EQ(g_dispatched, 2);

  // The built-in stand-in carries the kernel window of the translated BIOS.
  ASSERT_EQ(psx_bios_activate(psx_bios_bundled()), 1);
  EXPECT_STREQ(psx_bios_image.image_id, "OPENBIOS");
  EXPECT_EQ(psx_bios_image.kbless_ram_lo, 0x500u);
  EXPECT_EQ(psx_bios_image.kbless_ram_hi, 0x4BA0u);
  EXPECT_EQ(psx_bios_image.kbless_rom_off, 0x1E4D4u);
  EXPECT_EQ(psx_bios_image.shell_entry_phys, 0x30000u);
  EXPECT_EQ(psx_bios_image.size, 0x80000u);
  EXPECT_EQ(psx_bios_image.bundled, 1u);
  EXPECT_EQ(psx_bios_scph1001_active(), 0);
}

TEST(BiosBackend, KnownRetailImages) {
  ASSERT_EQ(psx_known_bios_image_count, 4u);
  // CRC-32 of each whole retail image as dumped.
  struct Row {
    const char* stem;
    const char* display;
    uint32_t crc32;
  };
  const Row rows[] = {{"SCPH1001", "SCPH-1001", 0x37157331u},
                      {"SCPH5500", "SCPH-5500", 0xFF3EEB8Cu},
                      {"SCPH5501", "SCPH-5501", 0x8D8CB7E4u},
                      {"SCPH5552", "SCPH-5552", 0xD786F0B9u}};
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_STREQ(psx_known_bios_images[i].stem, rows[i].stem);
    EXPECT_STREQ(psx_known_bios_images[i].display_id, rows[i].display);
    EXPECT_EQ(psx_known_bios_images[i].crc32, rows[i].crc32) << rows[i].stem;
    EXPECT_EQ(psx_known_bios_images[i].size, 0x80000u);
    EXPECT_EQ(psx_known_bios_lookup(psx_known_bios_images[i].crc32, 0x80000u), &psx_known_bios_images[i]);
    EXPECT_EQ(psx_known_bios_lookup(psx_known_bios_images[i].crc32, 0x40000u), nullptr);
  }
  EXPECT_EQ(psx_known_bios_lookup(0, 0x80000u), nullptr);
}

}  // namespace
