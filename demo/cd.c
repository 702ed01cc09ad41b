/*
 * Talks to the CD-ROM controller by polling. A command goes out through cd_command, which spins
 * until the drive acknowledges or reports an error; sector reads then take one data interrupt per
 * sector, and the file lookup is built on those reads. The shared state is the controller's
 * register index: functions that change it put it back to 0, which the command and parameter
 * writes rely on. The polling waits have no timeout.
 */
#include "cd.h"

#include "hw.h"

static uint8_t bcd(uint32_t v) { return (uint8_t)((v / 10) << 4 | v % 10); }
static uint32_t unbcd(uint8_t b) { return (uint32_t)(b >> 4) * 10 + (b & 15); }

uint32_t cd_msf_to_lba(const uint8_t* msf) {
  /* 75 frames make a second and 4500 a minute; LBA 0 lies at 00:02:00, so 00:02:16 gives 150 + 16
     - 150 = 16. */
  return unbcd(msf[0]) * 4500 + unbcd(msf[1]) * 75 + unbcd(msf[2]) - 150;
}

int cd_pending(void) {
  CD_INDEX = 1;
  const int f = CD_REG3 & 7;
  CD_INDEX = 0;
  return f;
}

void cd_ack(void) {
  CD_INDEX = 1;
  CD_REG3 = 0x1F;
  CD_INDEX = 0;
  I_STAT = ~IRQ_CDROM;
}

static int wait_any(void) {
  int f;
  while ((f = cd_pending()) == 0) {
  }
  return f;
}

static void read_response(uint8_t* resp) {
  /* Bit 0x20 stays set while response bytes remain; a null resp just drains them. */
  for (int i = 0; i < 16 && (CD_INDEX & 0x20); ++i) {
    const uint8_t b = CD_REG1;
    if (resp) resp[i] = b;
  }
}

void cd_direct_init(void) {
  I_MASK = I_MASK & ~IRQ_CDROM;
  cd_ack();
  /* CD audio volume matrix: left to left and right to right at unity. */
  CD_INDEX = 2;
  CD_REG2 = 0x80;
  CD_REG3 = 0x00;
  CD_INDEX = 3;
  CD_REG1 = 0x80;
  CD_REG2 = 0x00;
  CD_REG3 = 0x20;
  CD_INDEX = 0;
}

int cd_command(uint8_t cmd, const uint8_t* params, int n, uint8_t* resp) {
  CD_INDEX = 1;
  CD_REG3 = 0x40;  /* empty the parameter FIFO */
  CD_INDEX = 0;
  for (int i = 0; i < n; ++i) CD_REG2 = params[i];
  CD_REG1 = cmd;
  for (;;) {
    const int f = wait_any();
    if (f == CD_INT_ACK || f == CD_INT_ERROR) {
      read_response(resp);
      cd_ack();
      return f;
    }
    /* A sector or an end that a stream still delivered: let it go. */
    read_response(0);
    cd_ack();
  }
}

int cd_wait_complete(void) {
  for (;;) {
    const int f = wait_any();
    read_response(0);
    cd_ack();
    if (f == CD_INT_COMPLETE || f == CD_INT_ERROR) return f;
  }
}

void cd_take_sector(uint32_t* dst) {
  read_response(0);
  CD_INDEX = 0;
  CD_REG3 = 0x80;  /* want data */
  dma_enable(DMA_CDROM);
  D_MADR(DMA_CDROM) = phys24(dst);
  /* One block of 0x200 words: 512 * 4 = 2048 bytes. */
  D_BCR(DMA_CDROM) = 0x00010200u;
  D_CHCR(DMA_CDROM) = 0x11000000u;
  dma_wait(DMA_CDROM);
  CD_REG3 = 0x00;
  cd_ack();
}

void cd_setloc(uint32_t lba) {
  const uint32_t a = lba + 150;
  /* LBA 16 becomes a = 166, sent as the BCD bytes 00 02 16. */
  const uint8_t p[3] = {bcd(a / 4500), bcd(a / 75 % 60), bcd(a % 75)};
  cd_command(0x02, p, 3, 0);
}

void cd_pause(void) {
  /* After an error no second answer follows, and waiting for one would spin forever. */
  if (cd_command(0x09, 0, 0, 0) == CD_INT_ACK) cd_wait_complete();
}

void cd_getlocp(uint8_t out[8]) { cd_command(0x11, 0, 0, out); }

int cd_read_sectors(uint32_t lba, uint32_t count, uint32_t* dst) {
  static const uint8_t mode[1] = {0x80};
  cd_command(0x0E, mode, 1, 0);
  cd_setloc(lba);
  if (cd_command(0x06, 0, 0, 0) != CD_INT_ACK) return -1;
  for (uint32_t i = 0; i < count; ++i) {
    int f;
    while ((f = wait_any()) != CD_INT_DATA) {
      read_response(0);
      cd_ack();
      /* Tested after the acknowledge, so the failed read leaves no interrupt pending. */
      if (f == CD_INT_ERROR) return -1;
    }
    cd_take_sector(dst + 512 * i);
  }
  cd_pause();
  return 0;
}

int cd_read_sector(uint32_t lba, uint32_t* dst) { return cd_read_sectors(lba, 1, dst); }

static uint32_t le32(const uint8_t* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

int cd_find_file(const char* name, uint32_t* lba, uint32_t* size) {
  static uint32_t sector[512];
  const uint8_t* s = (const uint8_t*)sector;
  if (cd_read_sector(16, sector) != 0 || s[0] != 1 || s[1] != 'C') return -1;
  /* The root's location must be saved here, as the next read overwrites the same buffer. */
  const uint32_t root = le32(s + 156 + 2);
  if (cd_read_sector(root, sector) != 0) return -1;
  int len = 0;
  while (name[len]) ++len;
  for (int pos = 0; pos < 2048 && s[pos] != 0; pos += s[pos]) {
    const uint8_t* r = s + pos;
    const int id_len = r[32];
    /* The stored name carries ";1", hence len + 2: "A.B" needs an identifier of 5 bytes. The
       comparison is case-sensitive. */
    if (id_len != len + 2 || r[33 + len] != ';' || r[34 + len] != '1') continue;
    int same = 1;
    for (int i = 0; i < len; ++i) same &= r[33 + i] == (uint8_t)name[i];
    if (!same) continue;
    *lba = le32(r + 2);
    *size = le32(r + 10);
    return 0;
  }
  return -1;
}

int cd_take_lid_open(void) {
  /* Peeks without acknowledging, so a data or completion interrupt stays for its own reader. */
  if (cd_pending() != CD_INT_ERROR) return 0;
  uint8_t resp[16] = {0};
  read_response(resp);
  cd_ack();
  return (resp[0] & CD_STAT_SHELL_OPEN) != 0;
}

int cd_lid_closed(void) {
  uint8_t stat[16] = {0};
  return cd_command(0x01, 0, 0, stat) == CD_INT_ACK && !(stat[0] & CD_STAT_SHELL_OPEN);
}
