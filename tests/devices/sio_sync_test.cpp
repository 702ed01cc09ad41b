// SIO0 with PSX_SIO_PAD_SYNC_RX=1: controller bytes answer at once and the
// acknowledge follows 1258 cycles after the write.
#include <gtest/gtest.h>

#include <cstdlib>

#include "devio_fixture.h"
#include "psx_irq.h"
#include "devices/memcard.h"
#include "devices/sio.h"

namespace {

// The switch is read once, at the first data write of the process.
const int kSetEnv = setenv("PSX_SIO_PAD_SYNC_RX", "1", 1);

TEST(SioSyncTest, ControllerAnswersImmediatelyAndAcksLater) {
  ASSERT_EQ(kSetEnv, 0);
  devio::boot();
  memcard_init_slots(nullptr, nullptr);
  sio_netplay_canonicalize_session_pads();
  sio_write(0x1F80104Au, 0x1003u);
  sio_write(0x1F801040u, 0x01);
  EXPECT_EQ(sio_read(0x1F801040u), 0xFFu);
  EXPECT_EQ(sio_read(0x1F801044u) & 0x80u, 0u);
  sio_advance(1257);
  EXPECT_EQ(devio::irqs() & (1u << PSX_IRQ_SIO0), 0u);
  sio_advance(1);
  EXPECT_NE(sio_read(0x1F801044u) & 0x280u, 0u);
  EXPECT_EQ(devio::irqs() & (1u << PSX_IRQ_SIO0), 1u << PSX_IRQ_SIO0);
  sio_write(0x1F80104Au, 0x1013u);
  sio_write(0x1F801040u, 0x42);
  EXPECT_EQ(sio_read(0x1F801040u), 0x41u);
}

}  // namespace
