// Test rig for the CD-ROM drive: synthetic discs on disk, a guest clock
// driven the way the device scheduler drives it, and register-level helpers
// that talk to the drive as guest code does.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "../support/standin_core.h"
#include "disc_image_builder.h"

// Channel 3 of the DMA controller as the drive sees it: the test sets
// whether a transfer runs (dma_cdrom_transfer_active answers it).
extern int g_fake_dma_cdrom_active;

namespace cdrig {

using discfix::Bytes;

constexpr uint32_t kStatus = 0x1F801800, kReg1 = 0x1F801801, kReg2 = 0x1F801802, kReg3 = 0x1F801803;
constexpr int kRaw = 2352;

// A Mode 2 Form 1 data sector whose 2048 user bytes are a pattern of lba.
Bytes pattern_user(uint32_t lba);
// Raw Mode 2 sector with the given subheader and 2324 bytes of payload
// (shorter payloads are zero-padded).
Bytes raw_form2(uint32_t lba, uint8_t file, uint8_t channel, uint8_t submode, uint8_t coding, const Bytes& payload);

// Writes data.bin (the raw data-track sectors), optional audio.bin (raw
// 16-bit stereo sectors) and disc.cue; returns the cue path.
std::filesystem::path write_disc(const discfix::TempDir& dir, const std::vector<Bytes>& data_sectors,
                                 const Bytes& audio = {}, const std::string& stem = "disc");
// A disc of n pattern data sectors (LBA i holds pattern_user(i)).
std::filesystem::path write_data_disc(const discfix::TempDir& dir, uint32_t n, const std::string& stem = "disc");

// The guest clock and the drive in time.
uint64_t now();
void reset_clock(uint64_t start);
// Advances by n cycles in one device service.
void step(uint64_t n);
// Advances to target in the chunks the scheduler would use: never past the
// drive's next deadline and never more than 0x4000 cycles at once.
void run_until(uint64_t target);
// Runs until irq_flag is non-zero or limit cycles passed; the cycle or 0.
uint64_t run_until_irq(uint64_t limit);

// Register helpers (they leave the index register at 0).
void command(uint8_t cmd, std::initializer_list<uint8_t> params = {});
uint8_t irq_flag();
std::vector<uint8_t> response();
void ack(uint8_t bits = 0x1F);
void set_enable(uint8_t mask);
// Sends a command and takes its first response: {irq, bytes...}, acknowledged.
std::vector<uint8_t> exec(uint8_t cmd, std::initializer_list<uint8_t> params = {});
// Runs until the next interrupt and takes it: {irq, bytes...}, acknowledged.
std::vector<uint8_t> next_irq(uint64_t limit);

// Cycles of line-2 raises since the last call.
std::vector<uint64_t> take_raises();

}  // namespace cdrig
