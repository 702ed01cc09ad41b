/*
 * Builds disc images on disk and works the drive through its four register ports. step moves the
 * clock and services the drive; the run functions choose step sizes, and exec and next_irq collect
 * the interrupt that results. The index register is shared state: helpers that change it put it
 * back to 0, which command and response reads rely on.
 */
#include "cdrom_rig.h"

#include <algorithm>
#include <cstring>

#include "disc/cdrom.h"
#include "psx_cpu.h"

int g_fake_dma_cdrom_active;

extern "C" int dma_cdrom_transfer_active(void) { return g_fake_dma_cdrom_active; }

namespace cdrig {

Bytes pattern_user(uint32_t lba) {
  Bytes b(2048);
  // The i >> 8 term keeps 256-byte blocks apart, since i * 13 alone repeats every 256 bytes: for
  // lba 1, byte 0 is 7 and byte 256 is 8.
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>((lba * 7 + i * 13 + (i >> 8)) & 0xFF);
  return b;
}

Bytes raw_form2(uint32_t lba, uint8_t file, uint8_t channel, uint8_t submode, uint8_t coding, const Bytes& payload) {
  Bytes s(kRaw, 0);
  discfix::put_header(s.data(), lba, 2);
  const uint8_t sub[4] = {file, channel, submode, coding};
  std::memcpy(&s[16], sub, 4);
  std::memcpy(&s[20], sub, 4);
  // A longer payload is cut at 2324 bytes, so the sector's last four bytes stay zero.
  std::memcpy(&s[24], payload.data(), std::min<size_t>(payload.size(), 2324));
  return s;
}

std::filesystem::path write_disc(const discfix::TempDir& dir, const std::vector<Bytes>& data_sectors, const Bytes& audio,
                                 const std::string& stem) {
  Bytes bin;
  for (const Bytes& s : data_sectors) bin.insert(bin.end(), s.begin(), s.end());
  discfix::write_file(dir / (stem + ".bin"), bin);
  std::string cue = "FILE \"" + stem + ".bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
  if (!audio.empty()) {
    discfix::write_file(dir / (stem + "_audio.bin"), audio);
    // Audio has its own FILE, so its index counts from that file's start, not from the end of the
    // data.
    cue += "FILE \"" + stem + "_audio.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n";
  }
  const auto path = dir / (stem + ".cue");
  discfix::write_text(path, cue);
  return path;
}

std::filesystem::path write_data_disc(const discfix::TempDir& dir, uint32_t n, const std::string& stem) {
  std::vector<Bytes> sectors;
  for (uint32_t lba = 0; lba < n; ++lba) {
    Bytes raw(kRaw);
    const Bytes user = pattern_user(lba);
    discfix::encode_mode2_form1(raw.data(), lba, user.data(), 0x08);
    sectors.push_back(raw);
  }
  return write_disc(dir, sectors, {}, stem);
}

uint64_t now() { return psx_cycle_count; }

void reset_clock(uint64_t start) {
  // Sets the clock without servicing the drive, so call it before cdrom_init.
  psx_cycle_count = start;
  g_fake_irqs.clear();
  g_fake_dma_cdrom_active = 0;
}

void step(uint64_t n) {
  // The clock moves first, so raises logged during the service carry the cycle at the end of the
  // step.
  psx_cycle_count += n;
  cdrom_advance(static_cast<uint32_t>(n));
}

void run_until(uint64_t target) {
  while (psx_cycle_count < target) {
    uint64_t d = cdrom_cycles_to_irq(0xFF);
    d = std::min<uint64_t>({d, 0x4000, target - psx_cycle_count});
    // A deadline of 0 still advances one cycle, or the loop would never end. With no deadline,
    // 40000 cycles run as 16384, 16384 and 7232.
    step(std::max<uint64_t>(d, 1));
  }
}

uint64_t run_until_irq(uint64_t limit) {
  const uint64_t end = psx_cycle_count + limit;
  while (psx_cycle_count < end) {
    if (irq_flag()) return psx_cycle_count;
    uint64_t d = cdrom_cycles_to_irq(0xFF);
    d = std::min<uint64_t>({d, 0x4000, end - psx_cycle_count});
    step(std::max<uint64_t>(d, 1));
  }
  // Catches an interrupt that arrives exactly at the limit.
  return irq_flag() ? psx_cycle_count : 0;
}

void command(uint8_t cmd, std::initializer_list<uint8_t> params) {
  cdrom_write(kStatus, 0);
  // Parameters go in before the command byte, which starts execution.
  for (uint8_t p : params) cdrom_write(kReg2, p);
  cdrom_write(kReg1, cmd);
}

uint8_t irq_flag() {
  cdrom_write(kStatus, 1);
  const uint8_t f = static_cast<uint8_t>(cdrom_read(kReg3) & 7);
  cdrom_write(kStatus, 0);
  return f;
}

std::vector<uint8_t> response() {
  std::vector<uint8_t> r;
  while (cdrom_read(kStatus) & 0x20) r.push_back(static_cast<uint8_t>(cdrom_read(kReg1)));
  return r;
}

void ack(uint8_t bits) {
  cdrom_write(kStatus, 1);
  cdrom_write(kReg3, bits);
  cdrom_write(kStatus, 0);
}

void set_enable(uint8_t mask) {
  cdrom_write(kStatus, 1);
  cdrom_write(kReg2, mask);
  cdrom_write(kStatus, 0);
}

static std::vector<uint8_t> take_irq() {
  // Flag and response are read before the acknowledge; with nothing pending the first element is
  // 0.
  std::vector<uint8_t> r{irq_flag()};
  const auto bytes = response();
  r.insert(r.end(), bytes.begin(), bytes.end());
  ack();
  return r;
}

std::vector<uint8_t> exec(uint8_t cmd, std::initializer_list<uint8_t> params) {
  // No time passes here, so the first response must be ready as soon as the command is written.
  command(cmd, params);
  return take_irq();
}

std::vector<uint8_t> next_irq(uint64_t limit) {
  if (!run_until_irq(limit)) return {};
  return take_irq();
}

std::vector<uint64_t> take_raises() {
  std::vector<uint64_t> out;
  for (const FakeIrq& r : g_fake_irqs)
    if (r.line == 2) out.push_back(r.cycle);
  // Raises on other lines are discarded too.
  g_fake_irqs.clear();
  return out;
}

}  // namespace cdrig
