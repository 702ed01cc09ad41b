/* The B0 table's calls against hand values; ends with B0:38 exit(9).
   TTY: PrintInstalledDevices' lines (with the program's own "mem" device),
   "mem gave up" from its ioabort, the report of B0:1A, "b0: done".
   Results (words from 0x80180010):
    0 alloc_kernel_memory(100) lies in the kernel's heap 0x9000-0xBFFF (1),
    1 freed, the same size is that block again (1)
    2 OutdatedPadInitAndStart's word after three vertical blanks, 3
      OutdatedPadGetButtons (pressed buttons are 1, pad 1 low half)
    4 AddDevice("mem") (1), 5 testdevice("mem:") (1), 6 open("mem:x") (a
      descriptor), 7 write of 5 bytes (5), 8 read back after lseek (5), 9
      the bytes match (1), 10 FileGetDeviceFlag (0: no character device),
      11 a read whose device function calls ioabort (-1), 12
      GetLastFileError then (5), 13 RemoveDevice (1), 14 open after it
      (-1), 15 GetLastError (19), 16 testdevice after it (0)
   17 chdir("cdrom:\DATA") (1), 18 a relative open of B.BIN (a
      descriptor), 19 the entries firstfile/nextfile list in \DATA, 20 the
      first is "A.BIN;1" (1), 21 "C*" finds "C.TXT;1" (1) and no second one
      (| 2)
   22 get_card_status(0), 23 get_card_status(1), 24 get_bu_callback_port
      after slot 2 (0x10), 25 write_card_sector to frame 1000 of the new
      card 1: hardware-class events (bit 0 IOE, 1 ERROR, 2 TIMEOUT, 3 NEW),
      26 after allow_new_card, 27 the next write, 28 read_card_sector of
      frame 1000: the events, 29 its bytes are the second write's (1)
   30 Krom2RawAdd(0x8260) 'A': rows 0 and 6 (row 0 << 16 | row 6), 31
      Krom2RawAdd(0x889F) (-1), 32 Krom2Offset(0x8260) (330), 33 the
      full-width space: an address and an empty first row (1)
   34 B0:1A's answer (0), 35 wait_card_status(0) */
#include "bios_api.h"
#include "guest.h"

#define FRAME 1000u

static uint8_t s_mem[256];
static volatile int s_abort;

static int mem_open(BiosFcb* f, const char* path, int mode) {
  (void)path;
  (void)mode;
  f->size = sizeof s_mem;
  return 0;
}

static int mem_read(BiosFcb* f, void* dst, int n) {
  if (s_abort) bios_ioabort("mem", "gave up");
  if (f->pos >= sizeof s_mem) return 0;
  if ((uint32_t)n > sizeof s_mem - f->pos) n = (int)(sizeof s_mem - f->pos);
  bios_memcpy(dst, s_mem + f->pos, n);
  return n;
}

static int mem_write(BiosFcb* f, const void* src, int n) {
  if (f->pos >= sizeof s_mem) return 0;
  if ((uint32_t)n > sizeof s_mem - f->pos) n = (int)(sizeof s_mem - f->pos);
  bios_memcpy(s_mem + f->pos, src, n);
  return n;
}

static int mem_close(BiosFcb* f) {
  (void)f;
  return 0;
}

static uint32_t event_bits(const uint32_t* ev) {
  uint32_t bits = 0;
  for (int i = 0; i < 4; ++i)
    if (bios_test_event(ev[i])) bits |= 1u << i;
  return bits;
}

int main(void) {
  volatile uint32_t* out = GUEST_RESULTS;
  for (int i = 0; i < 40; ++i) out[i] = 0;

  /* The kernel's heap. */
  void* k = bios_alloc_kernel_memory(100);
  const uint32_t kp = (uint32_t)k & 0x1FFFFFFFu;
  out[0] = k && kp >= 0x9000u && kp < 0xC000u;
  bios_free_kernel_memory(k);
  out[1] = bios_alloc_kernel_memory(100) == k;

  /* The old pad interface, read at every vertical blank. */
  static uint32_t word;
  const uint32_t tick = bios_open_event(EV_CLASS_VBLANK, EV_SPEC_INT, EV_MODE_READY, 0);
  bios_enable_event(tick);
  bios_old_pad_init_and_start(0x20000001u, &word, 0, 0);
  for (int i = 0; i < 3; ++i) bios_wait_event(tick);
  out[2] = word;
  out[3] = bios_old_pad_get_buttons();
  bios_stop_pad();

  /* A device of the program's own. */
  BiosDcb d;
  bios_memset(&d, 0, sizeof d);
  d.name = "mem";
  d.flags = 0x14;
  d.ssize = 1;
  d.desc = "GUEST RAM";
  d.open = mem_open;
  d.read = mem_read;
  d.write = mem_write;
  d.close = mem_close;
  out[4] = (uint32_t)bios_add_device(&d);
  out[5] = (uint32_t)bios_testdevice("mem:");
  bios_print_installed_devices();
  const int fd = bios_open("mem:x", 3);
  out[6] = (uint32_t)fd;
  out[7] = (uint32_t)bios_write(fd, "hello", 5);
  bios_lseek(fd, 0, 0);
  char back[8] = {0};
  out[8] = (uint32_t)bios_read(fd, back, 5);
  out[9] = bios_memcmp(back, "hello", 5) == 0;
  out[10] = (uint32_t)bios_isatty(fd);
  s_abort = 1;
  out[11] = (uint32_t)bios_read(fd, back, 5);
  out[12] = (uint32_t)bios_get_last_file_error(fd);
  s_abort = 0;
  bios_close(fd);
  out[13] = (uint32_t)bios_remove_device("mem");
  out[14] = (uint32_t)bios_open("mem:x", 1);
  out[15] = (uint32_t)bios_get_last_error();
  out[16] = (uint32_t)bios_testdevice("mem:");

  /* The CD-ROM's directories. */
  out[17] = (uint32_t)bios_chdir("cdrom:\\DATA");
  const int rel = bios_open("cdrom:B.BIN;1", 1);
  out[18] = (uint32_t)rel;
  if (rel >= 0) bios_close(rel);
  BiosDirEntry e;
  uint32_t n = 0;
  for (BiosDirEntry* p = bios_firstfile("cdrom:\\DATA\\*", &e); p; p = bios_nextfile(&e)) {
    if (n == 0) out[20] = bios_strcmp(e.name, "A.BIN;1") == 0;
    ++n;
  }
  out[19] = n;
  if (bios_firstfile("cdrom:\\DATA\\C*", &e)) out[21] = (uint32_t)(bios_strcmp(e.name, "C.TXT;1") == 0) | (uint32_t)(bios_nextfile(&e) == 0) << 1;

  /* The cards' state, and the new-card flag of card 1. */
  out[22] = (uint32_t)bios_get_card_status(0);
  out[23] = (uint32_t)bios_get_card_status(1);
  out[24] = bios_get_bu_callback_port();
  const uint32_t specs[4] = {EV_SPEC_IOE, EV_SPEC_ERROR, EV_SPEC_TIMEOUT, EV_SPEC_NEW};
  uint32_t hw[4];
  for (int i = 0; i < 4; ++i) {
    hw[i] = bios_open_event(EV_CLASS_HWCARD, specs[i], EV_MODE_READY, 0);
    bios_enable_event(hw[i]);
  }
  static uint8_t frame[128];
  for (int i = 0; i < 128; ++i) frame[i] = (uint8_t)(i * 3 + 1);
  bios_write_card_sector(0x00, FRAME, frame);
  out[25] = event_bits(hw);
  for (int i = 0; i < 128; ++i) frame[i] = (uint8_t)(i * 5 + 2);
  bios_allow_new_card();
  bios_write_card_sector(0x00, FRAME, frame);
  out[26] = event_bits(hw);
  bios_write_card_sector(0x00, FRAME, frame);
  out[27] = event_bits(hw);
  static uint8_t got[128];
  bios_read_card_sector(0x00, FRAME, got);
  out[28] = event_bits(hw);
  out[29] = bios_memcmp(got, frame, 128) == 0;

  /* The font. */
  const uint8_t* a = (const uint8_t*)bios_krom2_raw_add(0x8260);
  if ((uint32_t)a != 0xFFFFFFFFu)
    out[30] = (uint32_t)(a[0] << 8 | a[1]) << 16 | (uint32_t)(a[12] << 8 | a[13]);
  out[31] = bios_krom2_raw_add(0x889F);
  out[32] = bios_krom2_offset(0x8260);
  const uint8_t* sp = (const uint8_t*)bios_krom2_raw_add(0x8140);
  out[33] = (uint32_t)sp != 0xFFFFFFFFu && sp[0] == 0 && sp[1] == 0;

  out[34] = bios_b0_1a();
  out[35] = (uint32_t)bios_wait_card_status(0);
  bios_puts("b0: done");
  bios_b0_exit(9);
  return 0;
}
