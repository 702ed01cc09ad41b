/* Files on the disc and on the memory card.
   Results: 0 descriptor of cdrom:\DATA\FILE.BIN;1 (>= 2), 1 bytes read of
   three sectors, 2 their checksum, 3 lseek to 4096 then one sector: its
   checksum, 4 open of a missing file (-1), 5 the card file's state (1
   created and written now, 2 found from an earlier run), 6 card data read
   back intact (1), 7 firstfile's size, 8 firstfile's name matches (1),
   9 the checksum of what was read from the card, 10 a read past the end of
   the CD file (bytes read), 11 (second run) delete's answer, 12 firstfile
   after the delete (0: none), 13 format of slot 2's card, 14 firstfile on
   the formatted card (0), 15 open on cdrom: after CdRemove (-1),
   16 the drive's status byte from a Getstat the program sent itself,
   17 its interrupt flag (3). */
#include "bios_api.h"
#include "guest.h"
#include "../devices/devices.h"
#include "../common/cd_drive.h"

#define CD_BUF ((uint8_t*)0x80100000u)
#define CARD_NAME "bu00:TAVTEST01"

static uint8_t s_card[512];

static uint32_t sum(const uint8_t* p, uint32_t n) {
  uint32_t s = 0;
  for (uint32_t i = 0; i < n; ++i) s = s * 31u + p[i];
  return s;
}

int main(void) {
  volatile uint32_t* out = GUEST_RESULTS;
  for (int i = 0; i < 16; ++i) out[i] = 0;

  const int fd = bios_open("cdrom:\\DATA\\FILE.BIN;1", 1);
  out[0] = (uint32_t)fd;
  if (fd >= 0) {
    out[1] = (uint32_t)bios_read(fd, CD_BUF, 3 * 2048);
    out[2] = sum(CD_BUF, 3 * 2048);
    bios_lseek(fd, 4096, 0);
    bios_read(fd, CD_BUF, 2048);
    out[3] = sum(CD_BUF, 2048);
    bios_lseek(fd, 5 * 2048, 0);
    out[10] = (uint32_t)bios_read(fd, CD_BUF, 4 * 2048);
    bios_close(fd);
  }
  out[4] = (uint32_t)bios_open("cdrom:\\DATA\\NOFILE.BIN;1", 1);

  bios_init_card(1);
  bios_start_card();
  bios_bu_init();
  int state = 2;
  int cf = bios_open(CARD_NAME, 1);
  if (cf < 0) {
    state = 1;
    cf = bios_open(CARD_NAME, 0x200 | (1 << 16));
    if (cf >= 0) bios_close(cf);
    cf = bios_open(CARD_NAME, 2);
    for (int i = 0; i < 512; ++i) s_card[i] = (uint8_t)(i * 7 + 3);
    if (cf >= 0) {
      bios_write(cf, s_card, 512);
      bios_close(cf);
    }
    cf = bios_open(CARD_NAME, 1);
  }
  out[5] = (uint32_t)state;
  if (cf >= 0) {
    for (int i = 0; i < 512; ++i) s_card[i] = 0;
    const int n = bios_read(cf, s_card, 512);
    int good = n == 512;
    for (int i = 0; i < 512; ++i) good &= s_card[i] == (uint8_t)(i * 7 + 3);
    out[6] = (uint32_t)good;
    out[9] = sum(s_card, 512);
    bios_close(cf);
  }
  BiosDirEntry e;
  if (bios_firstfile("bu00:TAV*", &e)) {
    out[7] = e.size;
    out[8] = bios_strcmp(e.name, "TAVTEST01") == 0;
  }
  if (state == 2) {
    out[11] = (uint32_t)bios_delete(CARD_NAME);
    out[12] = bios_firstfile("bu00:TAV*", &e) != 0;
  }
  out[13] = (uint32_t)bios_format("bu10:");
  out[14] = bios_firstfile("bu10:*", &e) != 0;

  /* Without the kernel's CD handler the program drives the drive itself. */
  bios_cd_remove();
  out[15] = (uint32_t)bios_open("cdrom:\\DATA\\FILE.BIN;1", 1);
  I_STAT = ~IRQ_CDROM;
  cd_command(0x01, 0, 0);
  cd_wait_line();
  out[17] = cd_flag();
  out[16] = CD_REG1;
  cd_ack();
  bios_puts("files: done");
  return 0;
}
