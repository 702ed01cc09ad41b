// The drive's register file as an idle drive without a disc answers it.
#include <gtest/gtest.h>

#include "disc/cdrom.h"

// The guest clock and the interrupt line are the stand-in core's.

namespace {

constexpr uint32_t kIndex = 0x1F801800, kCmd = 0x1F801801, kParam = 0x1F801802, kFlag = 0x1F801803;

TEST(CdromIdle, PowerOnRegisters) {
  cdrom_init(nullptr);
  EXPECT_EQ(cdrom_read(kIndex), 0x18u);  // parameter FIFO empty and not full
  cdrom_write(kIndex, 1);
  EXPECT_EQ(cdrom_read(kIndex), 0x19u);
  EXPECT_EQ(cdrom_read(kFlag), 0xE0u);  // no interrupt pending
  cdrom_write(kIndex, 0);
  EXPECT_EQ(cdrom_read(kFlag), 0x1Fu);  // all interrupts enabled
  EXPECT_EQ(cdrom_read(kCmd), 0u);      // empty response FIFO
  EXPECT_EQ(cdrom_read(kParam), 0u);    // empty data FIFO
  EXPECT_EQ(cdrom_read(0x1F801804), 0u);
  EXPECT_EQ(cdrom_has_disc(), 0);
  EXPECT_EQ(cdrom_load_in_progress(), 0);
  EXPECT_EQ(cdrom_cycles_to_irq(0xFF), 0xFFFFFFFFu);
  EXPECT_EQ(cdrom_cycles_to_irq(0), 0xFFFFFFFFu);
  cdrom_advance(1000);
  EXPECT_EQ(cdrom_read(kIndex), 0x18u);
}

TEST(CdromIdle, ParameterFifoAndEnable) {
  cdrom_init(nullptr);
  cdrom_write(kParam, 0x11);
  EXPECT_EQ(cdrom_read(kIndex) & 0x18u, 0x10u);  // not empty, not full
  for (int i = 1; i < 17; ++i) cdrom_write(kParam, static_cast<uint32_t>(i));  // the 17th is dropped
  EXPECT_EQ(cdrom_read(kIndex) & 0x18u, 0x00u);
  cdrom_write(kIndex, 1);
  cdrom_write(kFlag, 0x40);  // acknowledge with "clear parameters"
  EXPECT_EQ(cdrom_read(kIndex) & 0x18u, 0x18u);
  cdrom_write(kParam, 0xE3);  // bank 1: interrupt enable, 5 bits
  cdrom_write(kIndex, 0);
  EXPECT_EQ(cdrom_read(kFlag), 0x03u);
  cdrom_init("/nonexistent/disc.cue");
  EXPECT_EQ(cdrom_has_disc(), 0);
}

}  // namespace
