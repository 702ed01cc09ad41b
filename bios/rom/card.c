/* Memory cards: frame reads and writes over serial port 0, the card
   functions of the tables (InitCard, StartCard, StopCard, _bu_init,
   _card_info, _card_load, read/write_card_sector) and the "bu00:" (slot 1)
   and "bu10:" (slot 2) file system in the console's standard card format:
   frame 0 the header "MC", frames 1-15 one directory entry per 8 KB block
   (state, file size, next block, name, XOR checksum at 0x7F), frames 16-35
   the broken-sector list, frame 63 a copy of frame 0; block b's data are
   frames 64b to 64b+63. Every transfer completes before the call returns,
   with interrupts off so that the pad polling cannot cut into it. */
#include "kernel.h"
#include "card.h"
#include "sio.h"

#define ST_FIRST 0x51u
#define ST_MIDDLE 0x52u
#define ST_LAST 0x53u
#define ST_FREE 0xA0u
#define ST_DEL_FIRST 0xA1u
#define ST_DEL_MIDDLE 0xA2u
#define ST_DEL_LAST 0xA3u
#define NO_BLOCK 0xFFFFu

static uint8_t s_dir[2][16][128]; /* frames 0-15 of each card */
static int s_dir_valid[2];
static int s_started;

static uint8_t checksum(const uint8_t* f) {
  uint8_t x = 0;
  for (int i = 0; i < 127; ++i) x ^= f[i];
  return x;
}

static int transfer_read(int port, uint32_t frame, uint8_t* out) {
  const uint8_t msb = (uint8_t)(frame >> 8), lsb = (uint8_t)frame;
  uint8_t r = 0, a = 0, b = 0, sum;
  k_sio_begin(port);
  int ok = k_sio_byte(0x81, &r, 1) == 0 && k_sio_byte(0x52, &r, 1) == 0 && k_sio_byte(0, &a, 1) == 0 &&
           k_sio_byte(0, &b, 1) == 0 && a == 0x5A && b == 0x5D && k_sio_byte(msb, &r, 1) == 0 &&
           k_sio_byte(lsb, &r, 1) == 0 && k_sio_byte(0, &a, 1) == 0 && k_sio_byte(0, &b, 1) == 0 &&
           a == 0x5C && b == 0x5D && k_sio_byte(0, &a, 1) == 0 && k_sio_byte(0, &b, 1) == 0 && a == msb &&
           b == lsb;
  sum = msb ^ lsb;
  for (int i = 0; ok && i < 128; ++i) {
    ok = k_sio_byte(0, &out[i], 1) == 0;
    sum ^= out[i];
  }
  if (ok) ok = k_sio_byte(0, &a, 1) == 0 && k_sio_byte(0, &b, 0) == 0 && a == sum && b == 0x47;
  k_sio_end();
  return ok ? 0 : -1;
}

static int transfer_write(int port, uint32_t frame, const uint8_t* data) {
  const uint8_t msb = (uint8_t)(frame >> 8), lsb = (uint8_t)frame;
  uint8_t r = 0, a = 0, b = 0, c = 0, sum = msb ^ lsb;
  k_sio_begin(port);
  int ok = k_sio_byte(0x81, &r, 1) == 0 && k_sio_byte(0x57, &r, 1) == 0 && k_sio_byte(0, &a, 1) == 0 &&
           k_sio_byte(0, &b, 1) == 0 && a == 0x5A && b == 0x5D && k_sio_byte(msb, &r, 1) == 0 &&
           k_sio_byte(lsb, &r, 1) == 0;
  for (int i = 0; ok && i < 128; ++i) {
    ok = k_sio_byte(data[i], &r, 1) == 0;
    sum ^= data[i];
  }
  if (ok) ok = k_sio_byte(sum, &r, 1) == 0 && k_sio_byte(0, &a, 1) == 0 && k_sio_byte(0, &b, 1) == 0 &&
               k_sio_byte(0, &c, 0) == 0 && a == 0x5C && b == 0x5D && c == 0x47;
  k_sio_end();
  return ok ? 0 : -1;
}

int k_card_read_frame(int port, uint32_t frame, uint8_t* out) {
  if (port < 0 || port > 1 || frame >= 1024 || !out) return -1;
  const uint32_t sr = k_irq_off();
  const int r = transfer_read(port, frame, out);
  k_irq_restore(sr);
  return r;
}

int k_card_write_frame(int port, uint32_t frame, const uint8_t* data) {
  if (port < 0 || port > 1 || frame >= 1024 || !data) return -1;
  const uint32_t sr = k_irq_off();
  const int r = transfer_write(port, frame, data);
  k_irq_restore(sr);
  if (r == 0 && frame < 16) k_memcpy(s_dir[port][frame], data, 128);
  return r;
}

/* The directory of the card on port: 0, -1 no card (or no answer), -2 not
   formatted. */
static int load_dir(int port) {
  if (s_dir_valid[port]) return 0;
  for (uint32_t f = 0; f < 16; ++f)
    if (k_card_read_frame(port, f, s_dir[port][f]) != 0) return -1;
  if (s_dir[port][0][0] != 'M' || s_dir[port][0][1] != 'C') return -2;
  s_dir_valid[port] = 1;
  return 0;
}

static int write_entry(int port, int block) {
  uint8_t* e = s_dir[port][block];
  e[127] = checksum(e);
  return k_card_write_frame(port, (uint32_t)block, e);
}

static uint16_t next_of(const uint8_t* e) { return (uint16_t)(e[8] | e[9] << 8); }

/* The first block of the file called name, or 0. */
static int find_file(int port, const char* name) {
  for (int b = 1; b < 16; ++b) {
    const uint8_t* e = s_dir[port][b];
    if (e[0] == ST_FIRST && k_strncmp((const char*)e + 10, name, 20) == 0) return b;
  }
  return 0;
}

/* Block number i (0 the first) of the file starting at first, or 0. */
int k_card_block_of(int port, int first, uint32_t i) {
  int b = first;
  for (uint32_t k = 0; k < i; ++k) {
    const uint16_t nx = next_of(s_dir[port][b]);
    if (nx == NO_BLOCK || nx > 14) return 0;
    b = nx + 1;
  }
  return b;
}

/* ---- The device, used by files.c ---- */
int k_card_file_open(int port, const char* name, int flags, CardFile* f) {
  const int r = load_dir(port);
  if (r == -1) return -E_NODEV;
  if (r == -2) return -E_IO;
  if (k_strlen(name) == 0 || k_strlen(name) > 20) return -E_INVAL;
  int first = find_file(port, name);
  if (flags & 0x200) {
    if (first) return -E_EXIST;
    uint32_t blocks = ((uint32_t)flags >> 16) & 0xFFFFu;
    if (blocks == 0) blocks = 1;
    if (blocks > 15) return -E_NOSPC;
    int chosen[15], n = 0;
    for (int b = 1; b < 16 && (uint32_t)n < blocks; ++b) {
      const uint8_t st = s_dir[port][b][0];
      if (st == ST_FREE || st == ST_DEL_FIRST || st == ST_DEL_MIDDLE || st == ST_DEL_LAST) chosen[n++] = b;
    }
    if ((uint32_t)n < blocks) return -E_NOSPC;
    for (int i = 0; i < n; ++i) {
      uint8_t* e = s_dir[port][chosen[i]];
      k_memset(e, 0, 128);
      e[0] = i == 0 ? ST_FIRST : (i + 1 == n ? ST_LAST : ST_MIDDLE);
      if (n == 1) e[0] = ST_FIRST;
      const uint32_t bytes = i == 0 ? blocks * 8192u : 0;
      e[4] = (uint8_t)bytes;
      e[5] = (uint8_t)(bytes >> 8);
      e[6] = (uint8_t)(bytes >> 16);
      e[7] = (uint8_t)(bytes >> 24);
      const uint16_t nx = i + 1 < n ? (uint16_t)(chosen[i + 1] - 1) : NO_BLOCK;
      e[8] = (uint8_t)nx;
      e[9] = (uint8_t)(nx >> 8);
      if (i == 0) k_strncpy((char*)e + 10, name, 20);
      if (write_entry(port, chosen[i]) != 0) return -E_IO;
    }
    first = chosen[0];
  } else if (!first) {
    return -E_NOENT;
  }
  const uint8_t* e = s_dir[port][first];
  f->port = port;
  f->first = first;
  f->size = (uint32_t)e[4] | (uint32_t)e[5] << 8 | (uint32_t)e[6] << 16 | (uint32_t)e[7] << 24;
  return 0;
}

/* n bytes (a multiple of 128) at byte position pos: the bytes moved or a
   negative error. */
int k_card_file_rw(CardFile* f, uint32_t pos, uint8_t* buf, uint32_t n, int write) {
  if ((pos | n) & 127u) return -E_INVAL;
  if (pos >= f->size) return 0;
  if (n > f->size - pos) n = f->size - pos;
  for (uint32_t done = 0; done < n; done += 128) {
    const uint32_t at = pos + done;
    const int b = k_card_block_of(f->port, f->first, at / 8192u);
    if (!b) return -E_IO;
    const uint32_t frame = (uint32_t)b * 64u + (at % 8192u) / 128u;
    const int r = write ? k_card_write_frame(f->port, frame, buf + done) : k_card_read_frame(f->port, frame, buf + done);
    if (r != 0) return -E_IO;
  }
  return (int)n;
}

static int matches(const char* pat, const char* name) {
  for (;; ++pat, ++name) {
    if (*pat == '*') return 1;
    if (*pat == 0 || *name == 0) return *pat == *name;
    if (*pat != '?' && k_toupper((unsigned char)*pat) != k_toupper((unsigned char)*name)) return 0;
  }
}

/* The next file at or after block *from whose name matches pat; 1 filled. */
int k_card_find(int port, const char* pat, int* from, DirEntry* d) {
  if (load_dir(port) != 0) return 0;
  for (int b = *from; b < 16; ++b) {
    const uint8_t* e = s_dir[port][b];
    char name[21];
    if (e[0] != ST_FIRST) continue;
    k_memcpy(name, e + 10, 20);
    name[20] = 0;
    if (!matches(pat, name)) continue;
    k_memset(d, 0, sizeof *d);
    k_memcpy(d->name, name, 20);
    d->attr = 0x50u;
    d->size = (uint32_t)e[4] | (uint32_t)e[5] << 8 | (uint32_t)e[6] << 16 | (uint32_t)e[7] << 24;
    d->head = (uint32_t)b;
    *from = b + 1;
    return 1;
  }
  return 0;
}

/* Marks the file's blocks deleted (undelete: in use again). 1 done. */
int k_card_mark(int port, const char* name, int undelete) {
  if (load_dir(port) != 0) return 0;
  int first = 0;
  for (int b = 1; b < 16 && !first; ++b) {
    const uint8_t* e = s_dir[port][b];
    if (e[0] == (undelete ? ST_DEL_FIRST : ST_FIRST) && k_strncmp((const char*)e + 10, name, 20) == 0) first = b;
  }
  if (!first) return 0;
  for (int b = first, guard = 0; b && guard < 15; ++guard) {
    uint8_t* e = s_dir[port][b];
    if (undelete) e[0] = (uint8_t)(e[0] - ST_DEL_FIRST + ST_FIRST);
    else e[0] = (uint8_t)(e[0] - ST_FIRST + ST_DEL_FIRST);
    if (write_entry(port, b) != 0) return 0;
    const uint16_t nx = next_of(e);
    b = (nx == NO_BLOCK || nx > 14) ? 0 : nx + 1;
  }
  return 1;
}

int k_card_rename(int port, const char* from, const char* to) {
  if (load_dir(port) != 0 || k_strlen(to) == 0 || k_strlen(to) > 20 || find_file(port, to)) return 0;
  const int b = find_file(port, from);
  if (!b) return 0;
  uint8_t* e = s_dir[port][b];
  k_memset(e + 10, 0, 21);
  k_strncpy((char*)e + 10, to, 20);
  return write_entry(port, b) == 0;
}

/* The standard empty card. 1 done. */
int k_card_format(int port) {
  uint8_t f[128];
  k_memset(f, 0, sizeof f);
  f[0] = 'M';
  f[1] = 'C';
  f[127] = checksum(f);
  if (k_card_write_frame(port, 0, f) != 0 || k_card_write_frame(port, 63, f) != 0) return 0;
  for (uint32_t b = 1; b < 16; ++b) {
    k_memset(f, 0, sizeof f);
    f[0] = ST_FREE;
    f[8] = f[9] = 0xFF;
    f[127] = checksum(f);
    if (k_card_write_frame(port, b, f) != 0) return 0;
  }
  for (uint32_t b = 16; b < 36; ++b) {
    k_memset(f, 0, sizeof f);
    k_memset(f, 0xFF, 4);
    f[8] = f[9] = 0xFF;
    f[127] = checksum(f);
    if (k_card_write_frame(port, b, f) != 0) return 0;
  }
  s_dir_valid[port] = 0;
  return load_dir(port) == 0;
}

/* ---- Table functions ---- */
int k_init_card(int pad_enable) {
  (void)pad_enable;
  k_sio_init();
  s_dir_valid[0] = s_dir_valid[1] = 0;
  return 1;
}

int k_start_card(void) {
  s_started = 1;
  return 1;
}

int k_stop_card(void) {
  s_started = 0;
  return 1;
}

int k_bu_init(void) {
  s_dir_valid[0] = s_dir_valid[1] = 0;
  return 1;
}

static int port_of(int p) { return (p >> 4) & 1; }

/* _card_info(port): the card's state as an event of class 0xF4000001:
   0x0004 ready, 0x0100 no card, 0x8000 not formatted. */
int k_card_info(int port) {
  uint8_t f[128];
  const int p = port_of(port);
  if (k_card_read_frame(p, 0, f) != 0) k_deliver_event(EVCLASS_CARD, EVSPEC_TIMEOUT);
  else if (f[0] != 'M' || f[1] != 'C') k_deliver_event(EVCLASS_CARD, EVSPEC_ERROR);
  else k_deliver_event(EVCLASS_CARD, EVSPEC_IOE);
  return 1;
}

/* _card_load(port): reads the directory; the same events. */
int k_card_load(int port) {
  const int p = port_of(port);
  s_dir_valid[p] = 0;
  const int r = load_dir(p);
  k_deliver_event(EVCLASS_CARD, r == 0 ? EVSPEC_IOE : r == -1 ? EVSPEC_TIMEOUT : EVSPEC_ERROR);
  return 1;
}

/* B0:4E / B0:4F: one frame, finished before the return; the event tells. */
int k_write_card_sector(int port, uint32_t frame, const uint8_t* src) {
  const int r = k_card_write_frame(port_of(port), frame, src);
  k_deliver_event(EVCLASS_CARD, r == 0 ? EVSPEC_IOE : EVSPEC_TIMEOUT);
  return r == 0;
}

int k_read_card_sector(int port, uint32_t frame, uint8_t* dst) {
  const int r = k_card_read_frame(port_of(port), frame, dst);
  k_deliver_event(EVCLASS_CARD, r == 0 ? EVSPEC_IOE : EVSPEC_TIMEOUT);
  return r == 0;
}

int k_card_status(int slot) {
  (void)slot;
  return 1;
}

void k_card_reset(void) {
  s_dir_valid[0] = s_dir_valid[1] = 0;
  s_started = 0;
}
