// The DMA controller driven through its registers: DICR rules and line 3,
// OTC, GPU blocks and linked lists into GP0, SPU and MDEC timing, and the
// stop on an impossible length.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "devio_fixture.h"
#include "psx_cpu.h"
#include "devices/dma.h"
#include "gpu/gpu.h"
#include "psx_irq.h"
#include "devices/mdec.h"
#include "core/memory.h"
#include "psx_debug.h"
#include "../support/file_contents.h"

namespace {

constexpr uint32_t kDpcr = 0x1F8010F0u, kDicr = 0x1F8010F4u;
uint32_t madr(int ch) { return 0x1F801080u + 16u * ch; }
uint32_t bcr(int ch) { return madr(ch) + 4; }
uint32_t chcr(int ch) { return madr(ch) + 8; }
constexpr uint32_t kLine3 = 1u << PSX_IRQ_DMA;

class DmaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    devio::boot();
    dma_write(kDpcr, 0x0FFFFFFFu);  // every channel enabled
  }
};

TEST_F(DmaTest, ResetValues) {
  dma_init();
  EXPECT_EQ(dma_read(kDpcr), 0x07654321u);
  EXPECT_EQ(dma_read(kDicr), 0u);
}

TEST_F(DmaTest, DicrFlagsEnablesAndLine3) {
  dma_write(kDicr, 0x00810000u);  // master + channel 0
  // Channel 5 (PIO) completes at once: its enable is clear, so no flag.
  dma_write(bcr(5), 1);
  dma_write(chcr(5), 0x01000000u);
  EXPECT_EQ(dma_read(kDicr), 0x00810000u);
  EXPECT_EQ(devio::irqs(), 0u);

  dma_write(kDicr, 0x00A10000u);  // master + channels 0 and 5
  dma_write(chcr(5), 0x01000000u);
  EXPECT_EQ(dma_read(kDicr), 0x80A10000u | (1u << 29));
  EXPECT_EQ(devio::irqs(), kLine3);
  devio::clear_irqs();

  // A second flag while bit 31 is already set raises nothing.
  dma_write(bcr(6), 1);
  dma_write(madr(6), 0x100);
  dma_write(kDicr, 0x00E10000u);
  dma_write(chcr(6), 0x11000000u);
  EXPECT_EQ(dma_read(kDicr) & 0x7F000000u, (1u << 29) | (1u << 30));
  EXPECT_EQ(devio::irqs(), 0u);

  // Writing 1 clears a flag, 0 leaves it; bits 7-14 never stick.
  dma_write(kDicr, 0x20E17F80u);
  EXPECT_EQ(dma_read(kDicr), 0x80E10000u | (1u << 30));
  dma_write(kDicr, 0x40E10000u);
  EXPECT_EQ(dma_read(kDicr), 0x00E10000u);

  // Force bit: raises on the edge only.
  dma_write(kDicr, 0x00008000u);
  EXPECT_EQ(devio::irqs(), kLine3);
  devio::clear_irqs();
  dma_write(kDicr, 0x00008000u);
  EXPECT_EQ(devio::irqs(), 0u);
  EXPECT_EQ(dma_read(kDicr), 0x80008000u);
}

TEST_F(DmaTest, OtcBuildsTheOrderingTable) {
  dma_write(madr(6), 0x00100010u);
  dma_write(bcr(6), 3);
  dma_write(chcr(6), 0x01000002u);  // busy without the trigger: nothing
  EXPECT_EQ(devio::ram_word(0x100010), 0u);
  EXPECT_EQ(dma_read(chcr(6)), 0x01000002u);
  dma_write(chcr(6), 0x11000002u);
  EXPECT_EQ(devio::ram_word(0x100010), 0x0010000Cu);
  EXPECT_EQ(devio::ram_word(0x10000C), 0x00100008u);
  EXPECT_EQ(devio::ram_word(0x100008), 0x00FFFFFFu);
  EXPECT_EQ(dma_read(madr(6)), 0x00100010u);
  EXPECT_EQ(dma_read(chcr(6)) & 0x11000000u, 0u);
}

// GP0 02h fills a 16-aligned rectangle; the fill shows in VRAM.
void put_fill(uint32_t at, uint32_t rgb, uint32_t x, uint32_t y) {
  devio::set_ram_word(at, 0x02000000u | rgb);
  devio::set_ram_word(at + 4, (y << 16) | x);
  devio::set_ram_word(at + 8, (1u << 16) | 16u);
}
uint16_t vram_at(uint32_t x, uint32_t y) { return gpu_get_vram()[y * 1024 + x]; }

TEST_F(DmaTest, GpuBlockReachesGp0AndCompletesOneCyclePerWord) {
  put_fill(0x1000, 0x0000FF, 32, 8);
  dma_write(kDicr, 0x00840000u);
  dma_write(madr(2), 0x1000);
  dma_write(bcr(2), 0x00010003u);
  dma_write(chcr(2), 0x01000201u);
  EXPECT_EQ(vram_at(32, 8), 0x001Fu);
  EXPECT_EQ(dma_read(madr(2)), 0x100Cu);
  EXPECT_EQ(dma_cycles_to_internal_event(), 3u);
  dma_advance(2);
  EXPECT_NE(dma_read(chcr(2)) & 0x01000000u, 0u);
  dma_advance(1);
  EXPECT_EQ(dma_read(chcr(2)) & 0x01000000u, 0u);
  EXPECT_EQ(devio::irqs(), kLine3);

  // BS x BA = 0: nothing moves, MADR becomes the first address.
  dma_write(madr(2), 0x80002000u);
  dma_write(bcr(2), 0);
  dma_write(chcr(2), 0x01000201u);
  EXPECT_EQ(dma_read(madr(2)), 0x2000u);
  EXPECT_EQ(dma_read(chcr(2)) & 0x01000000u, 0u);
}

// A GPU block from RAM goes over straight from RAM when nothing watches the
// reads, and word by word through the bus when a RAM read watch is on: both
// give the same pixels, MADR, last word address and completion cycle. Each
// case is an upload of w x h pixels at (x, y), pixel i holding 0x1000 + i,
// followed by a 16 x 1 fill of red under it (x a multiple of 16, as fills
// are placed); n words take n cycles and MADR ends 4n bytes on, wrapping at
// the end of the 2 MB of RAM.
TEST_F(DmaTest, GpuBlockStraightFromRamAndThroughTheBusAgree) {
  struct Case {
    const char* name;
    uint32_t start;  // MADR as written
    uint32_t w, h, x, y;
    uint32_t words, madr_after, last_word;  // worked by hand
  };
  const Case cases[] = {
      {"4 x 2 upload then a fill, through a mirror", 0x80004000u, 4, 2, 96, 40, 10, 0x4028, 0x4024},
      {"3 x 3 upload, odd pixel count", 0x4800, 3, 3, 208, 60, 11, 0x482C, 0x4828},
      {"20 x 30 upload over more than 256 words", 0x10000, 20, 30, 304, 100, 306, 0x104C8, 0x104C4},
      {"block wrapping past the end of RAM", 0x1FFFF0, 4, 4, 400, 200, 14, 0x28, 0x24},
  };
  for (const Case& c : cases) {
    for (int watched = 0; watched < 2; ++watched) {
      SCOPED_TRACE(std::string(c.name) + (watched ? ", word by word" : ", straight from RAM"));
      devio::boot();
      dma_write(kDpcr, 0x0FFFFFFFu);
      uint32_t a = c.start & 0x1FFFFCu;
      auto put = [&a](uint32_t w) {
        devio::set_ram_word(a, w);
        a = (a + 4) & 0x1FFFFCu;
      };
      put(0xA0000000u);
      put((c.y << 16) | c.x);
      put((c.h << 16) | c.w);
      const uint32_t pixels = c.w * c.h;
      for (uint32_t i = 0; i < pixels; i += 2) put((0x1000u + i) | ((0x1000u + i + 1) << 16));
      put(0x020000FFu);
      put(((c.y + c.h) << 16) | c.x);
      put((1u << 16) | 16u);
      g_ram_read_watch_active = watched;
      dma_write(madr(2), c.start);
      dma_write(bcr(2), 0x00010000u | c.words);
      dma_write(chcr(2), 0x01000201u);
      g_ram_read_watch_active = 0;
      EXPECT_EQ(dma_read(madr(2)), c.madr_after);
      EXPECT_EQ(g_dma_cur_madr, c.last_word);
      EXPECT_EQ(dma_cycles_to_internal_event(), c.words);
      dma_advance(c.words - 1);
      EXPECT_NE(dma_read(chcr(2)) & 0x01000000u, 0u);
      dma_advance(1);
      EXPECT_EQ(dma_read(chcr(2)) & 0x01000000u, 0u);
      uint32_t wrong = 0;
      for (uint32_t i = 0; i < pixels; ++i)
        wrong += vram_at(c.x + i % c.w, c.y + i / c.w) != 0x1000u + i;
      EXPECT_EQ(wrong, 0u);
      EXPECT_EQ(vram_at(c.x + c.w, c.y), 0u) << "nothing right of the upload";
      EXPECT_EQ(vram_at(c.x, c.y + c.h), 0x001Fu) << "the fill after the upload";
      EXPECT_EQ(vram_at(c.x + 15, c.y + c.h), 0x001Fu);
      EXPECT_EQ(vram_at(c.x + 16, c.y + c.h), 0u);
    }
  }
}

void build_list() {
  // 0x3000: empty node -> 0x3010: fill node (3 words) -> 0x3020: end.
  devio::set_ram_word(0x3000, 0x00003010u);
  devio::set_ram_word(0x3010, 0x03003020u);
  put_fill(0x3014, 0x00FF00, 48, 16);
  devio::set_ram_word(0x3020, 0x00FFFFFFu);
}

TEST_F(DmaTest, GpuLinkedListWholeSubmissionChargesItsWords) {
  build_list();
  dma_write(kDicr, 0x00840000u);
  dma_write(madr(2), 0x3000);
  uint64_t before = psx_cycle_count;
  dma_write(chcr(2), 0x01000401u);
  EXPECT_EQ(vram_at(48, 16), 0x03E0u);
  EXPECT_EQ(psx_cycle_count - before, 6u);  // 3 headers + 3 payload words
  EXPECT_EQ(dma_read(chcr(2)) & 0x01000000u, 0u);
  EXPECT_EQ(dma_read(madr(2)), 0x00FFFFFFu);
  EXPECT_EQ(dma_read(kDicr) & 0x04000000u, 0x04000000u);
  EXPECT_EQ(devio::irqs(), kLine3);
}

TEST_F(DmaTest, GpuLinkedListWalkerInsideDeviceService) {
  build_list();
  dma_write(madr(2), 0x3000);
  psx_in_device_service = 1;
  dma_write(chcr(2), 0x01000401u);
  psx_in_device_service = 0;
  EXPECT_EQ(dma_gpu_linked_list_active(), 1);
  EXPECT_EQ(vram_at(48, 16), 0u);
  // One cycle per header and per payload word: 6 cycles in all.
  uint32_t cycles = 0;
  while (dma_gpu_linked_list_active() && cycles < 100) {
    dma_advance(1);
    ++cycles;
  }
  EXPECT_EQ(cycles, 6u);
  EXPECT_EQ(vram_at(48, 16), 0x03E0u);
  EXPECT_EQ(dma_read(chcr(2)) & 0x01000000u, 0u);
}

// A second start while the walker runs, from ordinary guest code: the CPU
// waits for the list, so it is done before the write returns.
TEST_F(DmaTest, SecondStartHoldsTheCpuUntilTheListEnds) {
  build_list();
  dma_write(madr(2), 0x3000);
  psx_in_device_service = 1;
  dma_write(chcr(2), 0x01000401u);
  psx_in_device_service = 0;
  ASSERT_EQ(dma_gpu_linked_list_active(), 1);
  uint64_t before = psx_cycle_count;
  dma_write(chcr(2), 0x01000401u);
  EXPECT_EQ(dma_gpu_linked_list_active(), 0);
  EXPECT_EQ(vram_at(48, 16), 0x03E0u);
  EXPECT_EQ(psx_cycle_count - before, 6u);
  EXPECT_EQ(dma_read(chcr(2)) & 0x01000000u, 0u);
}

// The same OTC through the guest bus, as game code stores it.
TEST_F(DmaTest, OtcThroughTheGuestBus) {
  psx_write_word(0x1F8010E0u, 0x00100020u);
  psx_write_word(0x1F8010E4u, 2);
  psx_write_word(0x1F8010E8u, 0x11000002u);
  EXPECT_EQ(psx_read_word(0x80100020u), 0x0010001Cu);
  EXPECT_EQ(psx_read_word(0x8010001Cu), 0x00FFFFFFu);
  EXPECT_EQ(psx_read_word(0x1F8010E8u) & 0x01000000u, 0u);
}

TEST_F(DmaTest, SpuCompletesFortyEightCyclesPerWord) {
  dma_write(madr(4), 0x4000);
  dma_write(bcr(4), 0x00010010u);
  dma_write(chcr(4), 0x01000201u);
  EXPECT_EQ(dma_cycles_to_internal_event(), 768u);
  EXPECT_EQ(dma_cycles_to_irq(kLine3), 768u);
  EXPECT_EQ(dma_cycles_to_irq(0), 0xFFFFFFFFu);
  EXPECT_EQ(dma_cycles_to_deliverable_irq(kLine3), 0xFFFFFFFFu);  // DICR lets nothing through
  dma_advance(767);
  EXPECT_NE(dma_read(chcr(4)) & 0x01000000u, 0u);
  dma_advance(1);
  EXPECT_EQ(dma_read(chcr(4)) & 0x01000000u, 0u);
  EXPECT_EQ(dma_read(madr(4)), 0x4040u);
}

TEST_F(DmaTest, ByteWriteBelowBusyNeitherStartsNorCancels) {
  dma_write(madr(4), 0x4000);
  dma_write(bcr(4), 0x00010010u);
  dma_write(chcr(4), 0x01000201u);
  dma_write_masked(chcr(4), 0x00000000u, 0x000000FFu);
  EXPECT_EQ(dma_cycles_to_internal_event(), 768u);
  dma_write(chcr(4), 0x00000201u);  // clearing busy cancels: no completion
  EXPECT_EQ(dma_cycles_to_internal_event(), 0xFFFFFFFFu);
  dma_advance(1000);
  EXPECT_EQ(dma_read(kDicr), 0u);
}

TEST_F(DmaTest, OpenBusAndUnusedOffsets) {
  uint64_t before = g_io_openbus_reads;
  EXPECT_EQ(dma_read(0x1F8010FCu), 0u);
  EXPECT_EQ(g_io_openbus_reads, before + 1);
  EXPECT_EQ(dma_read(0x1F80108Cu), 0u);
  EXPECT_EQ(g_io_openbus_reads, before + 1);
  dma_advance(0);
  EXPECT_EQ(dma_cycles_to_internal_event(), 0xFFFFFFFFu);
}

TEST_F(DmaTest, MdecChannelsMoveInPaidBursts) {
  // Command 0x40000000 (luminance table, 16 words) through channel 0.
  devio::set_ram_word(0x5000, 0x40000000u);
  for (uint32_t i = 1; i <= 16; ++i) devio::set_ram_word(0x5000 + 4 * i, 0x01010101u);
  dma_write(madr(0), 0x5000);
  dma_write(bcr(0), 17);
  dma_write(chcr(0), 0x01000001u);
  EXPECT_EQ(dma_cycles_to_internal_event(), 17u);
  dma_advance(16);
  EXPECT_EQ(dma_read(madr(0)), 0x5000u);  // the whole burst must be paid for
  dma_advance(1);
  EXPECT_EQ(dma_read(chcr(0)) & 0x01000000u, 0u);
  EXPECT_EQ(dma_read(madr(0)), 0x5044u);
  EXPECT_EQ(mdec_read(0x1F801824u), 0x8004FFFFu);  // idle, nothing missing, depth from the command
}

TEST_F(DmaTest, HostCdromDeliveryWritesRamWithoutTouchingRegisters) {
  const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(dma_host_cdrom_write(0x6000, data, 6, 10), 0);
  EXPECT_EQ(dma_host_cdrom_write(0x6002, data, 4, 10), 0);
  EXPECT_EQ(dma_host_cdrom_write(0x1FFFFC, data, 8, 10), 0);
  EXPECT_EQ(dma_host_cdrom_write(0x6000, nullptr, 0, 10), 1);
  EXPECT_EQ(devio::ram_word(0x6000), 0u);
  EXPECT_EQ(dma_host_cdrom_write(0x80006000u, data, 8, 10), 1);
  EXPECT_EQ(devio::ram_word(0x6000), 0x04030201u);
  EXPECT_EQ(devio::ram_word(0x6004), 0x08070605u);
  EXPECT_EQ(dma_read(kDicr), 0u);
  EXPECT_EQ(dma_read(chcr(3)), 0u);
  EXPECT_EQ(g_dma_exec_depth, 0);
}

// Channel 3's drive: word i is 0xCD000000 + 0x10001 i; the first s_cd_avail
// are ready. Asking whether it is ready is counted: the real drive's answer
// loads its FIFO and counts starved asks, so the channel asks once per word
// it moves and once more when it finds the drive not ready.
uint32_t s_cd_next = 0, s_cd_avail = 0, s_cd_asks = 0;
int cd_ready() { return ++s_cd_asks, s_cd_next < s_cd_avail; }
uint32_t cd_read() { return 0xCD000000u + 0x10001u * s_cd_next++; }
int cd_words() { return 6; }
int32_t cd_lba() { return -1; }
const DmaCdromPort kCountedDrive = {cd_ready, cd_read, cd_words, cd_lba, nullptr};

TEST_F(DmaTest, CdromChannelAsksTheDriveOncePerWord) {
  dma_set_cdrom_port(&kCountedDrive);
  s_cd_next = s_cd_avail = 0;
  dma_write(madr(3), 0x4000);
  dma_write(bcr(3), 0);  // the drive's sector size: 6 words
  dma_write(chcr(3), 0x01000000u);
  // Each step: the words the drive has, the cycles advanced; then the words
  // moved in all, the asks of the step (worked by hand: one a cycle of
  // credit, no credit while the drive is not ready).
  struct Step {
    uint32_t avail, cycles, moved, asks;
  };
  const Step steps[] = {
      {0, 4, 0, 1},  // not ready: asked once, no credit kept
      {6, 1, 1, 1},  // one cycle, one word, one ask
      {6, 2, 3, 2},  // two words, the second asked for
      {4, 3, 4, 2},  // a word, then the drive runs dry; two cycles kept
      {6, 5, 6, 2},  // seven cycles of credit, the last two words
  };
  for (const Step& st : steps) {
    s_cd_avail = st.avail;
    const uint32_t asks = s_cd_asks;
    dma_advance(st.cycles);
    EXPECT_EQ(s_cd_next, st.moved) << "after " << st.cycles << " cycles";
    EXPECT_EQ(s_cd_asks - asks, st.asks) << "after " << st.cycles << " cycles";
  }
  for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(devio::ram_word(0x4000 + 4 * i), 0xCD000000u + 0x10001u * i);
  EXPECT_EQ(devio::ram_word(0x4018), 0u);
  EXPECT_EQ(dma_read(chcr(3)) & 0x01000000u, 0u);
  EXPECT_EQ(g_dma_exec_depth, 0);
  dma_set_cdrom_port(nullptr);
}

// The fatal stop leaves its report in the working folder, so the child
// works in a private temporary folder that the parent removes.
TEST(DmaDeathTest, ImpossibleLengthStopsNamingTheChannel) {
  devio::boot();
  dma_write(kDpcr, 0x0FFFFFFFu);
  dma_write(madr(4), 0);
  dma_write(bcr(4), 0x80010010u);
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("tav_dma_death_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  EXPECT_EXIT(
      {
        if (::chdir(dir.c_str()) != 0) std::_Exit(3);
        dma_write(chcr(4), 0x01000201u);
      },
      ::testing::ExitedWithCode(1),
      "DMA ch4 insane transfer length 0x80010 words \\(MADR=0x00000000 BCR=0x80010010 CHCR=0x01000201\\)");
  const std::string text = file_text(dir / "psx_crash.txt");
  EXPECT_NE(text.find("DMA ch4 insane transfer length 0x80010 words"), std::string::npos) << text;
  std::filesystem::remove_all(dir);
}

}  // namespace
