/* Memory cards: frame reads and writes over serial port 0, the card
   functions of the tables and the "bu" device: "bu00:" (slot 1) and
   "bu10:" (slot 2) in the console's standard card format: frame 0 the
   header "MC", frames 1-15 one directory entry per 8 KB block (state, file
   size, next block, name, XOR checksum at 0x7F), frames 16-35 the
   broken-sector list, frame 63 a copy of frame 0; block b's data are
   frames 64b to 64b+63. Every transfer completes before the call returns,
   with interrupts off so that the pad polling cannot cut into it.
   The card answers the command byte with its FLAG byte, whose bit 3 stays
   set from the card's insertion until its first write: the kernel's
   low-level calls then report a new card (and refuse to write to it)
   until allow_new_card (B0:50) lets the next one through, so that a save
   never lands on a card swapped behind the program's back. */
#include "devices.h"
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

#define FLAG_NEW 0x08u

/* get_card_status (B0:5C) answers. */
#define CST_UNKNOWN 0x00u /* no transfer since InitCard: the next query asks the card */
#define CST_READY 0x01u
#define CST_TIMEOUT 0x11u /* no card answered */
#define CST_ERROR 0x21u   /* the card answered wrongly (acknowledge, checksum, end byte) */

/* What a transfer came to. */
enum { T_OK = 0, T_NONE = -1, T_BAD = -2, T_NEW = -3 };

static uint8_t s_dir[2][16][128]; /* frames 0-15 of each card */
static int s_dir_valid[2];
static uint8_t s_status[2];
static uint8_t s_flag[2];
static int s_allow_new;
static uint32_t s_cb_port;
static int s_find_mode;
static int s_auto_format;

static uint8_t checksum(const uint8_t* f) {
  uint8_t x = 0;
  for (int i = 0; i < 127; ++i) x ^= f[i];
  return x;
}

/* The card's answer to the access byte and the command: no acknowledge is
   no card; the second answer is its FLAG byte. */
static int start_command(int port, uint8_t cmd) {
  uint8_t r = 0;
  k_sio_begin(port);
  if (k_sio_byte(0x81, &r, 1) != 0) return T_NONE;
  if (k_sio_byte(cmd, &s_flag[port], 1) != 0) return T_BAD;
  return T_OK;
}

static int transfer_read(int port, uint32_t frame, uint8_t* out) {
  const uint8_t msb = (uint8_t)(frame >> 8), lsb = (uint8_t)frame;
  uint8_t r = 0, a = 0, b = 0, sum;
  int t = start_command(port, 0x52);
  if (t == T_OK) {
    int ok = k_sio_byte(0, &a, 1) == 0 && k_sio_byte(0, &b, 1) == 0 && a == 0x5A && b == 0x5D &&
             k_sio_byte(msb, &r, 1) == 0 && k_sio_byte(lsb, &r, 1) == 0 && k_sio_byte(0, &a, 1) == 0 &&
             k_sio_byte(0, &b, 1) == 0 && a == 0x5C && b == 0x5D && k_sio_byte(0, &a, 1) == 0 &&
             k_sio_byte(0, &b, 1) == 0 && a == msb && b == lsb;
    sum = msb ^ lsb;
    for (int i = 0; ok && i < 128; ++i) {
      ok = k_sio_byte(0, &out[i], 1) == 0;
      sum ^= out[i];
    }
    if (ok) ok = k_sio_byte(0, &a, 1) == 0 && k_sio_byte(0, &b, 0) == 0 && a == sum && b == 0x47;
    t = ok ? T_OK : T_BAD;
  }
  k_sio_end();
  return t;
}

/* With guard set, a new card ends the command after its FLAG byte: nothing
   is written. */
static int transfer_write(int port, uint32_t frame, const uint8_t* data, int guard) {
  const uint8_t msb = (uint8_t)(frame >> 8), lsb = (uint8_t)frame;
  uint8_t r = 0, a = 0, b = 0, c = 0, sum = msb ^ lsb;
  int t = start_command(port, 0x57);
  if (t == T_OK && guard && (s_flag[port] & FLAG_NEW)) t = T_NEW;
  if (t == T_OK) {
    int ok = k_sio_byte(0, &a, 1) == 0 && k_sio_byte(0, &b, 1) == 0 && a == 0x5A && b == 0x5D &&
             k_sio_byte(msb, &r, 1) == 0 && k_sio_byte(lsb, &r, 1) == 0;
    for (int i = 0; ok && i < 128; ++i) {
      ok = k_sio_byte(data[i], &r, 1) == 0;
      sum ^= data[i];
    }
    if (ok) ok = k_sio_byte(sum, &r, 1) == 0 && k_sio_byte(0, &a, 1) == 0 && k_sio_byte(0, &b, 1) == 0 &&
                 k_sio_byte(0, &c, 0) == 0 && a == 0x5C && b == 0x5D && c == 0x47;
    t = ok ? T_OK : T_BAD;
    if (ok) s_flag[port] &= (uint8_t)~FLAG_NEW; /* the card clears it on a write */
  }
  k_sio_end();
  return t;
}

static void note(int port, int t) {
  s_status[port] = t == T_NONE ? CST_TIMEOUT : t == T_BAD ? CST_ERROR : CST_READY;
  s_cb_port = (uint32_t)port << 4;
}

static int valid_frame(int port, uint32_t frame, const void* buf) {
  return port >= 0 && port <= 1 && frame < 1024 && buf;
}

static int read_frame(int port, uint32_t frame, uint8_t* out) {
  const uint32_t sr = k_irq_off();
  const int t = transfer_read(port, frame, out);
  k_irq_restore(sr);
  note(port, t);
  return t;
}

static int write_frame(int port, uint32_t frame, const uint8_t* data, int guard) {
  const uint32_t sr = k_irq_off();
  const int t = transfer_write(port, frame, data, guard);
  k_irq_restore(sr);
  note(port, t);
  if (t == T_OK && frame < 16) k_memcpy(s_dir[port][frame], data, 128);
  return t;
}

/* The kernel's own transfers (the "bu" device): a new card is no reason to
   stop. 0, or -1. */
int k_card_read_frame(int port, uint32_t frame, uint8_t* out) {
  return valid_frame(port, frame, out) && read_frame(port, frame, out) == T_OK ? 0 : -1;
}

int k_card_write_frame(int port, uint32_t frame, const uint8_t* data) {
  return valid_frame(port, frame, data) && write_frame(port, frame, data, 0) == T_OK ? 0 : -1;
}

static int read_dir(int port) {
  if (s_dir_valid[port]) return 0;
  for (uint32_t f = 0; f < 16; ++f) {
    const int t = read_frame(port, f, s_dir[port][f]);
    if (t != T_OK) return t == T_NONE ? -1 : -3;
  }
  if (s_dir[port][0][0] != 'M' || s_dir[port][0][1] != 'C') return -2;
  s_dir_valid[port] = 1;
  return 0;
}

/* The directory of the card on port: 0, -1 no card (or no answer), -2 not
   formatted, -3 the card answered wrongly. With set_card_auto_format on, an
   unformatted card is formatted here. */
static int load_dir(int port) {
  int r = read_dir(port);
  if (r == -2 && s_auto_format && k_card_format(port)) r = read_dir(port);
  return r;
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
static int block_of(int port, int first, uint32_t i) {
  int b = first;
  for (uint32_t k = 0; k < i; ++k) {
    const uint16_t nx = next_of(s_dir[port][b]);
    if (nx == NO_BLOCK || nx > 14) return 0;
    b = nx + 1;
  }
  return b;
}

/* ---- The "bu" device ---- */
static int file_open(int port, const char* name, int flags, CardFile* f) {
  const int r = load_dir(port);
  if (r == -1) return E_NODEV;
  if (r != 0) return E_IO;
  if (k_strlen(name) == 0 || k_strlen(name) > 20) return E_INVAL;
  int first = find_file(port, name);
  if (flags & 0x200) {
    if (first) return E_EXIST;
    uint32_t blocks = ((uint32_t)flags >> 16) & 0xFFFFu;
    if (blocks == 0) blocks = 1;
    if (blocks > 15) return E_NOSPC;
    int chosen[15], n = 0;
    for (int b = 1; b < 16 && (uint32_t)n < blocks; ++b) {
      const uint8_t st = s_dir[port][b][0];
      if (st == ST_FREE || st == ST_DEL_FIRST || st == ST_DEL_MIDDLE || st == ST_DEL_LAST) chosen[n++] = b;
    }
    if ((uint32_t)n < blocks) return E_NOSPC;
    for (int i = 0; i < n; ++i) {
      uint8_t* e = s_dir[port][chosen[i]];
      k_memset(e, 0, 128);
      e[0] = i == 0 ? ST_FIRST : (i + 1 == n ? ST_LAST : ST_MIDDLE);
      const uint32_t bytes = i == 0 ? blocks * 8192u : 0;
      e[4] = (uint8_t)bytes;
      e[5] = (uint8_t)(bytes >> 8);
      e[6] = (uint8_t)(bytes >> 16);
      e[7] = (uint8_t)(bytes >> 24);
      const uint16_t nx = i + 1 < n ? (uint16_t)(chosen[i + 1] - 1) : NO_BLOCK;
      e[8] = (uint8_t)nx;
      e[9] = (uint8_t)(nx >> 8);
      if (i == 0) k_strncpy((char*)e + 10, name, 20);
      if (write_entry(port, chosen[i]) != 0) {
        s_dir_valid[port] = 0; /* read the card's own directory again */
        return E_IO;
      }
    }
    first = chosen[0];
  } else if (!first) {
    return E_NOENT;
  }
  const uint8_t* e = s_dir[port][first];
  f->port = port;
  f->first = first;
  f->size = (uint32_t)e[4] | (uint32_t)e[5] << 8 | (uint32_t)e[6] << 16 | (uint32_t)e[7] << 24;
  return 0;
}

/* n bytes (a multiple of 128) at byte position pos: the bytes moved or a
   negative error. */
static int file_rw(CardFile* f, uint32_t pos, uint8_t* buf, uint32_t n, int write) {
  if ((pos | n) & 127u) return -E_INVAL;
  if (pos >= f->size) return 0;
  if (n > f->size - pos) n = f->size - pos;
  for (uint32_t done = 0; done < n; done += 128) {
    const uint32_t at = pos + done;
    const int b = block_of(f->port, f->first, at / 8192u);
    if (!b) return -E_IO;
    const uint32_t frame = (uint32_t)b * 64u + (at % 8192u) / 128u;
    const int r = write ? k_card_write_frame(f->port, frame, buf + done) : k_card_read_frame(f->port, frame, buf + done);
    if (r != 0) return -E_IO;
  }
  return (int)n;
}

/* The next file at or after block *from whose name matches pat; 1 filled.
   With set_card_find_mode(1) the deleted files are found instead. */
static int find(int port, const char* pat, int* from, DirEntry* d) {
  if (load_dir(port) != 0) return 0;
  const uint8_t want = s_find_mode == 1 ? ST_DEL_FIRST : ST_FIRST;
  for (int b = *from; b < 16; ++b) {
    const uint8_t* e = s_dir[port][b];
    char name[21];
    if (e[0] != want) continue;
    k_memcpy(name, e + 10, 20);
    name[20] = 0;
    if (!k_name_matches(pat, name)) continue;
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
static int mark(int port, const char* name, int undelete) {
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

static int rename_file(int port, const char* from, const char* to) {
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
  return read_dir(port) == 0;
}

static int port_of_unit(const Fcb* f) { return f->unit == 0x00 ? 0 : f->unit == 0x10 ? 1 : -1; }

int k_dev_card_open(Fcb* f, const char* path, int mode) {
  CardFile cf;
  const int port = port_of_unit(f);
  if (port < 0) return f->error = E_NODEV;
  const int e = file_open(port, path, mode, &cf);
  if (e) return f->error = (uint32_t)e;
  f->lbn = (uint32_t)cf.first;
  f->size = cf.size;
  return 0;
}

static int dev_rw(Fcb* f, uint8_t* buf, int n, int write) {
  CardFile cf = {port_of_unit(f), (int)f->lbn, f->size};
  const int r = file_rw(&cf, f->pos, buf, (uint32_t)n, write);
  if (r < 0) {
    f->error = (uint32_t)-r;
    return -1;
  }
  return r;
}

int k_dev_card_read(Fcb* f, void* dst, int n) { return dev_rw(f, dst, n, 0); }
int k_dev_card_write(Fcb* f, const void* src, int n) { return dev_rw(f, (uint8_t*)src, n, 1); }

int k_dev_card_close(Fcb* f) {
  (void)f;
  return 0;
}

static struct {
  int port, next;
  char pattern[24];
} s_find;

DirEntry* k_dev_card_firstfile(Fcb* f, const char* pattern, DirEntry* e) {
  s_find.port = port_of_unit(f);
  s_find.next = 0;
  if (s_find.port < 0 || !e) return NULL;
  s_find.next = 1;
  k_strncpy(s_find.pattern, pattern && *pattern ? pattern : "*", sizeof s_find.pattern - 1);
  s_find.pattern[sizeof s_find.pattern - 1] = 0;
  return find(s_find.port, s_find.pattern, &s_find.next, e) ? e : NULL;
}

DirEntry* k_dev_card_nextfile(Fcb* f, DirEntry* e) {
  (void)f;
  if (!e || s_find.next == 0) return NULL;
  return find(s_find.port, s_find.pattern, &s_find.next, e) ? e : NULL;
}

int k_dev_card_erase(Fcb* f, const char* path) {
  const int port = port_of_unit(f);
  return port >= 0 && mark(port, path, 0);
}

int k_dev_card_undelete(Fcb* f, const char* path) {
  const int port = port_of_unit(f);
  return port >= 0 && mark(port, path, 1);
}

int k_dev_card_format(Fcb* f) {
  const int port = port_of_unit(f);
  return port >= 0 && k_card_format(port);
}

int k_dev_card_rename(Fcb* f1, const char* p1, Fcb* f2, const char* p2) {
  const int port = port_of_unit(f1);
  return port >= 0 && port == port_of_unit(f2) && rename_file(port, p1, p2);
}

/* A0:6F: the file's error cleared. */
int k_dev_card_clear_error(Fcb* f) {
  if (f) f->error = 0;
  return 1;
}

/* ---- Table functions ---- */
int k_init_card(int pad_enable) {
  (void)pad_enable;
  k_sio_init();
  s_dir_valid[0] = s_dir_valid[1] = 0;
  s_status[0] = s_status[1] = CST_UNKNOWN;
  return 1;
}

/* StartCard and StopCard: the card's transfers run inside the calls that
   need them, so there is no interrupt-driven state machine to start or
   stop. */
int k_start_card(void) { return 1; }
int k_stop_card(void) { return 1; }

int k_bu_init(void) {
  s_dir_valid[0] = s_dir_valid[1] = 0;
  return 1;
}

/* The kernel's card calls take the port as 0x00 (slot 1) or 0x10 (slot 2). */
static int port_of(int p) { return (p >> 4) & 1; }

static uint32_t spec_of(int t) {
  return t == T_OK ? EVSPEC_IOE : t == T_NONE ? EVSPEC_TIMEOUT : t == T_NEW ? EVSPEC_NEWCARD : EVSPEC_ERROR;
}

/* The low-level calls report to both card classes: the hardware one
   (0xF0000011), which the card libraries wait on after a sector, and the
   kernel's one (0xF4000001). */
static void deliver_both(uint32_t spec) {
  k_deliver_event(EVCLASS_HWCARD, spec);
  k_deliver_event(EVCLASS_CARD, spec);
}

/* A new card is reported while its FLAG says so and allow_new_card has
   not let the next call through. */
static int new_card(int port) { return (s_flag[port] & FLAG_NEW) && !s_allow_new; }

/* A0:AB _card_info(port), B0:4D _card_info_subfunc: the card's state as an
   event of class 0xF4000001: 0x0004 ready, 0x0100 no card, 0x2000 a new
   card, 0x8000 not formatted or a bad answer. */
int k_card_info(int port) {
  uint8_t f[128];
  const int p = port_of(port);
  int t = read_frame(p, 0, f);
  if (t == T_OK && new_card(p)) t = T_NEW;
  else if (t == T_OK && (f[0] != 'M' || f[1] != 'C')) t = T_BAD;
  k_deliver_event(EVCLASS_CARD, spec_of(t));
  return 1;
}

/* A0:AC _card_load(port): reads the directory; the same events. */
int k_card_load(int port) {
  const int p = port_of(port);
  s_dir_valid[p] = 0;
  const int r = load_dir(p);
  const int t = r == -1 ? T_NONE : r != 0 ? T_BAD : new_card(p) ? T_NEW : T_OK;
  k_deliver_event(EVCLASS_CARD, spec_of(t));
  return 1;
}

/* B0:4E write_card_sector / B0:4F read_card_sector(port, frame, buffer):
   one frame, finished before the return; the events tell how it went. 1
   when the call was taken, 0 for a frame or buffer that cannot be. */
int k_write_card_sector(int port, uint32_t frame, const uint8_t* src) {
  const int p = port_of(port);
  if (!valid_frame(p, frame, src)) return 0;
  const int guard = !s_allow_new;
  s_allow_new = 0;
  deliver_both(spec_of(write_frame(p, frame, src, guard)));
  return 1;
}

int k_read_card_sector(int port, uint32_t frame, uint8_t* dst) {
  const int p = port_of(port);
  if (!valid_frame(p, frame, dst)) return 0;
  int t = read_frame(p, frame, dst);
  if (t == T_OK && new_card(p)) t = T_NEW;
  s_allow_new = 0;
  deliver_both(spec_of(t));
  return 1;
}

/* A0:AF card_write_test(port): frame 63 (the header's copy) read and
   written back, as a write would be. */
int k_card_write_test(int port) {
  uint8_t f[128];
  const int p = port_of(port);
  int t = read_frame(p, 63, f);
  if (t == T_OK) {
    const int guard = !s_allow_new;
    s_allow_new = 0;
    t = write_frame(p, 63, f, guard);
  }
  deliver_both(spec_of(t));
  return 1;
}

/* B0:50 allow_new_card: the next low-level call goes through on a new card
   (a write then clears its FLAG). */
int k_allow_new_card(void) {
  s_allow_new = 1;
  return 1;
}

/* B0:5C get_card_status(slot) and B0:5D wait_card_status(slot), slot 0 or
   1 (0x00 or 0x10 also taken): 0x01 ready, 0x11 no card answered, 0x21 it
   answered wrongly, after the last transfer; before any, the card is
   asked. Transfers end before their calls return, so the card is never
   busy here and the wait ends at once. */
int k_card_status(int slot) {
  const int p = (slot & 0x10) ? 1 : (slot & 1);
  if (s_status[p] == CST_UNKNOWN) {
    uint8_t f[128];
    read_frame(p, 0, f);
  }
  return s_status[p];
}

int k_wait_card_status(int slot) { return k_card_status(slot); }

/* B0:58 get_bu_callback_port: the port (0x00 or 0x10) of the last card
   transfer. */
uint32_t k_get_bu_callback_port(void) { return s_cb_port; }

/* A0:A7-AA, AE bufs_cb_0..4: the card's completion callbacks, each an
   event: ready, error, no card and new card of the hardware class, then
   ready of the kernel's class. */
void k_bufs_cb_0(void) { k_deliver_event(EVCLASS_HWCARD, EVSPEC_IOE); }
void k_bufs_cb_1(void) { k_deliver_event(EVCLASS_HWCARD, EVSPEC_ERROR); }
void k_bufs_cb_2(void) { k_deliver_event(EVCLASS_HWCARD, EVSPEC_TIMEOUT); }
void k_bufs_cb_3(void) { k_deliver_event(EVCLASS_HWCARD, EVSPEC_NEWCARD); }
void k_bufs_cb_4(void) { k_deliver_event(EVCLASS_CARD, EVSPEC_IOE); }

/* A0:AD set_card_auto_format(flag): whether an unformatted card is
   formatted when the file system first reads it; the previous setting. */
int k_card_auto_format(int flag) {
  const int old = s_auto_format;
  s_auto_format = flag != 0;
  return old;
}

/* C0:1A set_card_find_mode(mode) and C0:1D get_card_find_mode: mode 1
   makes firstfile/nextfile find the deleted files. */
int k_set_card_find_mode(int mode) {
  const int old = s_find_mode;
  s_find_mode = mode == 1;
  return old;
}

int k_get_card_find_mode(void) { return s_find_mode; }

void k_card_reset(void) {
  s_dir_valid[0] = s_dir_valid[1] = 0;
  s_status[0] = s_status[1] = CST_UNKNOWN;
  s_flag[0] = s_flag[1] = 0;
  s_allow_new = 0;
  s_cb_port = 0;
  s_find_mode = 0;
  s_auto_format = 0;
}
