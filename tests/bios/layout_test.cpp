// The layout facts the runtime relies on, checked word by word: over the
// built ROM image and its symbol list, over the translation's records,
// and over low RAM once the kernel is up (the machine stopped at the
// shell's entry).
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "bios_machine.h"
#include "core/bios_backend.h"
#include "core/memory.h"
#include "platform/crypto.h"
#include "psx_dispatch.h"

extern "C" {
extern const PsxDispatchEntry dispatch_table[];
extern const uint32_t dispatch_table_count;
}

namespace {

constexpr uint32_t kKernelRom = 0x1E4D4, kKernelRam = 0x500, kKernelEnd = 0x4BA0;

const discfix::Bytes& rom() {
  static const discfix::Bytes r = biosrig::file_bytes(biosrig::default_rom());
  return r;
}

uint32_t rom_word(uint32_t off) {
  const auto& r = rom();
  return uint32_t(r[off]) | uint32_t(r[off + 1]) << 8 | uint32_t(r[off + 2]) << 16 | uint32_t(r[off + 3]) << 24;
}
uint32_t kernel_word(uint32_t ram) { return rom_word(kKernelRom + (ram - kKernelRam)); }

// The IEEE CRC-32, bit by bit.
uint32_t crc32_bits(const discfix::Bytes& b) {
  uint32_t c = 0xFFFFFFFFu;
  for (uint8_t x : b) {
    c ^= x;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

bool has_row(uint32_t key) {
  for (uint32_t i = 0; i < dispatch_table_count; ++i)
    if (dispatch_table[i].key == key) return true;
  return false;
}

TEST(BiosLayout, ImageAndIdentity) {
  const auto& r = rom();
  ASSERT_EQ(r.size(), 0x80000u);
  const PsxBiosImage& im = OpenBIOS_psx_bios_image;
  EXPECT_EQ(im.size, 0x80000u);
  EXPECT_STREQ(im.image_id, "OPENBIOS");
  EXPECT_EQ(im.bundled, 1u);
  EXPECT_EQ(im.crc32, crc32_bits(r));
  uint32_t sum = 0;
  for (uint32_t o = 0; o < r.size(); o += 4) sum += rom_word(o);
  EXPECT_EQ(im.image_wordsum, sum);
  uint8_t md[32];
  ASSERT_EQ(plat_sha256(r.data(), r.size(), md), 1);
  char hex[65];
  for (int i = 0; i < 32; ++i) std::snprintf(hex + 2 * i, 3, "%02x", md[i]);
  EXPECT_STREQ(im.sha256, hex);
  EXPECT_EQ(im.kbless_ram_lo, 0x500u);
  EXPECT_EQ(im.kbless_ram_hi, 0x4BA0u);
  EXPECT_EQ(im.kbless_rom_off, 0x1E4D4u);
  EXPECT_EQ(im.shell_entry_phys, 0x30000u);
  EXPECT_EQ(im.deliver_event_ret, 0u);
}

TEST(BiosLayout, FixedRoutinesAndEntries) {
  auto sym = biosrig::rom_symbols();
  EXPECT_EQ(sym["_reset"], 0xBFC00000u);
  EXPECT_EQ(sym["_bev_vector"], 0xBFC00180u);
  EXPECT_EQ(sym["k_cd_read_sector"], 0xBFC03A78u);
  EXPECT_EQ(sym["k_test_event"], 0xBFC0574Cu);
  EXPECT_EQ(sym["shell_entry"], 0x80030000u);
  EXPECT_EQ(sym["exc_entry"], 0x500u);
  EXPECT_EQ(sym["b0_dispatch"], 0x2AA0u);
  for (uint32_t key : {0x1FC00000u, 0x1FC00180u, 0x1FC03A78u, 0x1FC0574Cu, 0x1FC0A500u, 0x500u, 0x2AA0u})
    EXPECT_TRUE(has_row(key)) << std::hex << key;
  // The sector-read routine's continuations and restart points.
  for (uint32_t a : {0xB68u, 0xB70u, 0xB78u, 0xB90u, 0xB9Cu, 0xBB4u, 0xBC4u, 0xBDCu, 0xBE8u, 0xBFCu, 0xC10u, 0xC38u,
                     0xC78u, 0xC90u, 0xCB0u, 0xCD0u, 0xCE4u, 0xA88u})
    EXPECT_TRUE(has_row(0x1FC03000u + a)) << std::hex << a;
  for (uint32_t i = 1; i < dispatch_table_count; ++i) ASSERT_LT(dispatch_table[i - 1].key, dispatch_table[i].key);
  // The shell's rows are keyed by its ROM addresses, the kernel's by RAM.
  for (uint32_t i = 0; i < dispatch_table_count; ++i) {
    const uint32_t k = dispatch_table[i].key;
    EXPECT_FALSE(k - 0x30000u <= 0x13D43u) << std::hex << k;
    EXPECT_FALSE(k - 0x1FC1E4D4u <= 0x469Fu) << std::hex << k;
    EXPECT_TRUE(k - 0x500u <= 0x469Fu || k - 0x1FC00000u <= 0x7FFFFu) << std::hex << k;
  }
}

TEST(BiosLayout, KernelWindowDispatcherAndTables) {
  const uint32_t b0[8] = {0x3C080000u, 0x250849CCu, 0x00095080u, 0x01485020u,
                          0x8D4A0000u, 0x240800B0u, 0x01400008u, 0x00000000u};
  for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(kernel_word(0x2AA0u + 4 * i), b0[i]) << i;
  EXPECT_EQ(kernel_word(0x49CCu + 4 * 0x0B) & 0x1FFFFFFFu, 0x1FC0574Cu);
  EXPECT_EQ(kernel_word(0x49F8u) & 0x1FFFFFFFu, 0x1FC0574Cu);
  const PsxBiosBackend& be = OpenBIOS_psx_bios_backend;
  ASSERT_EQ(be.kernel_patch_range_count, 3u);
  const uint32_t pr[3][2] = {{0x27B4, 0x27E4}, {0x281C, 0x282C}, {0x357C, 0x358C}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(be.kernel_patch_ranges[i].start, pr[i][0]);
    EXPECT_EQ(be.kernel_patch_ranges[i].end, pr[i][1]);
    EXPECT_TRUE(has_row(pr[i][1])) << "the patch end is a kernel entry";
    for (uint32_t a = pr[i][0]; a < pr[i][1]; a += 4) EXPECT_FALSE(has_row(a)) << std::hex << a;
  }
  ASSERT_GT(be.kernel_body_count, 0u);
  ASSERT_LE(be.kernel_body_count, 4096u);
  for (uint32_t i = 0; i < be.kernel_body_count; ++i) {
    const PsxKernelBody& b = be.kernel_bodies[i];
    EXPECT_GE(b.key, 0x500u);
    EXPECT_LT(b.key, 0x4BA0u);
    EXPECT_LE(b.body_start, b.key);
    EXPECT_LE(b.body_end, 0x4BA0u);
    if (i) {
      EXPECT_LT(be.kernel_bodies[i - 1].key, b.key);
    }
    for (const auto& p : pr) EXPECT_FALSE(b.body_start < p[1] && p[0] < b.body_end) << "a body spans a patch range";
  }
}

TEST(BiosLayout, LowRamOnceTheKernelIsUp) {
  CPUState cpu;
  biosrig::Options o;
  o.stop_phys = 0x30000u;
  const biosrig::Result r = biosrig::run(cpu, o);
  ASSERT_TRUE(r.reached_stop_phys) << r.tty;
  auto w = [](uint32_t a) { return psx_read_word(0x80000000u | a); };
  // The RAM exception vector: lui k0, hi / addiu k0, k0, lo / jr k0 / nop.
  EXPECT_EQ(w(0x80) >> 16, 0x3C1Au);
  EXPECT_EQ(w(0x84) >> 16, 0x275Au);
  const uint32_t handler = (w(0x80) << 16) + uint32_t(int32_t(int16_t(w(0x84) & 0xFFFF)));
  EXPECT_EQ(handler, 0x500u);
  EXPECT_TRUE(has_row(handler));
  // The call vectors in their li form, the fourth word 0.
  for (uint32_t v : {0xA0u, 0xB0u, 0xC0u}) {
    EXPECT_EQ(w(v) >> 16, 0x2408u) << std::hex << v;
    EXPECT_EQ(w(v + 4), 0x01000008u);
    EXPECT_EQ(w(v + 8), 0u);
    EXPECT_EQ(w(v + 12), 0u);
    EXPECT_TRUE(has_row(w(v) & 0xFFFFu)) << std::hex << v;
  }
  EXPECT_EQ(w(0xB0), 0x24082AA0u);
  // The A0 table at 0x200-0x4FF, where programs hook its entries: the A0
  // dispatcher reads it there (lui t0, 0 / addiu t0, t0, 0x200 after its
  // bound check), and every entry is a function of the BIOS.
  auto sym = biosrig::rom_symbols();
  const uint32_t a0 = w(0xA0) & 0xFFFFu;
  ASSERT_EQ(a0, sym["a0_dispatch"]);
  EXPECT_EQ(w(a0 + 12), 0x3C080000u);
  EXPECT_EQ(w(a0 + 16), 0x25080200u);
  for (uint32_t n = 0; n < 0xC0; ++n) EXPECT_TRUE(has_row(w(0x200 + 4 * n) & 0x1FFFFFFFu)) << std::hex << n;
  EXPECT_EQ(w(0x200 + 4 * 0x40), sym["k_unresolved_exception"]);
  EXPECT_EQ(w(0x200 + 4 * 0x3F), sym["k_printf"]);
  // The RAM copy equals the ROM outside the patch ranges.
  for (uint32_t a = kKernelRam; a < kKernelEnd; a += 4) {
    const bool patch = (a >= 0x27B4 && a < 0x27E4) || (a >= 0x281C && a < 0x282C) || (a >= 0x357C && a < 0x358C);
    if (!patch) {
      ASSERT_EQ(w(a), kernel_word(a)) << std::hex << a;
    }
  }
  // Threads: the PCB's first word is a TCB inside the array, on a 192-byte step.
  const uint32_t pcb = w(0x108), tcbs = w(0x110), tsize = w(0x114);
  ASSERT_NE(pcb, 0u);
  EXPECT_EQ(pcb >> 29, 0u) << "kernel pointers are physical";
  const uint32_t cur = w(pcb);
  EXPECT_EQ(tsize % 192, 0u);
  EXPECT_GE(cur, tcbs);
  EXPECT_LT(cur - tcbs, tsize);
  EXPECT_EQ((cur - tcbs) % 192, 0u);
  EXPECT_EQ(w(cur), 0x4000u);
  // Events: the three CD handles name open blocks of the drive's class.
  const uint32_t ecbs = w(0x120), count = w(0x124) / 28;
  ASSERT_GE(count, 1u);
  ASSERT_LE(count, 4096u);
  for (uint32_t at : {0x4BE0u, 0x4BD4u, 0x4BD8u}) {
    const uint32_t h = w(at);
    EXPECT_EQ(h & 0xFFFF0000u, 0xF1000000u) << std::hex << at;
    const uint32_t i = h & 0xFFFF;
    ASSERT_LT(i, count);
    EXPECT_EQ(w(ecbs + 28 * i), 0xF0000003u);
    EXPECT_EQ(w(ecbs + 28 * i + 4), 0x2000u);
  }
  // The shell's copy.
  for (uint32_t o = 0; o < 0x13D44; o += 4) ASSERT_EQ(w(0x30000 + o), rom_word(0xA500 + o)) << std::hex << o;
}

}  // namespace
