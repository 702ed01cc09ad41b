// The guest's console output: every byte the guest writes to the
// expansion-2 serial transmit register (0x1F802023) goes into a 64 KiB ring
// and into a line that is printed on standard error as "tty: ..." at each
// line feed (or when 256 characters are waiting). Control bytes other than
// the line feed and tab are shown as "\xNN", so that guest output cannot
// drive the host's terminal.
#include "debug/guest_tty.h"

#include <cstdio>

namespace {

constexpr uint32_t kRing = 65536;
constexpr uint32_t kLine = 256;

uint8_t s_guest_tty_ring[kRing];
uint64_t s_guest_tty_total = 0;
char s_guest_tty_line[kLine + 1];
uint32_t s_guest_tty_line_len = 0;

void print_line() {
  char out[kLine * 4 + 1];
  size_t n = 0;
  for (uint32_t i = 0; i < s_guest_tty_line_len; ++i) {
    const uint8_t c = static_cast<uint8_t>(s_guest_tty_line[i]);
    if (c == '\t' || (c >= 0x20 && c != 0x7F)) {
      out[n++] = static_cast<char>(c);
    } else {
      std::snprintf(out + n, sizeof out - n, "\\x%02X", c);
      n += 4;
    }
  }
  out[n] = 0;
  std::fprintf(stderr, "tty: %s\n", out);
  s_guest_tty_line_len = 0;
}

}  // namespace

extern "C" {

void guest_tty_put(int ch) {
  const uint8_t c = static_cast<uint8_t>(ch);
  s_guest_tty_ring[s_guest_tty_total & (kRing - 1)] = c;
  s_guest_tty_total++;
  if (c == '\n') {
    print_line();
    return;
  }
  if (c == '\r') {
    if (s_guest_tty_line_len == kLine) s_guest_tty_line_len = 0;
    return;
  }
  if (s_guest_tty_line_len == kLine) print_line();
  s_guest_tty_line[s_guest_tty_line_len++] = static_cast<char>(c);
}

uint32_t psx_guest_tty_snapshot(uint8_t* buf, uint32_t size, uint64_t* total_out) {
  uint64_t n = s_guest_tty_total < kRing ? s_guest_tty_total : kRing;
  if (size < n) n = size;
  if (total_out) *total_out = s_guest_tty_total;
  if (buf)
    for (uint64_t i = 0; i < n; ++i) buf[i] = s_guest_tty_ring[(s_guest_tty_total - n + i) & (kRing - 1)];
  return static_cast<uint32_t>(n);
}

void psx_guest_tty_reset(void) {
  s_guest_tty_total = 0;
  s_guest_tty_line_len = 0;
}

}  // extern "C"
