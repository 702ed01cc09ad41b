/* Files (A0:00-09, B0:32-46, 54-55): descriptors 0 and 1 are the TTY, the
   others are opened on "cdrom:" (read only), "bu00:" and "bu10:". Flags of
   open: 1 read, 2 write, 0x200 create with (flags >> 16) blocks. */
#include "kernel.h"
#include "card.h"

#define FILES 16
enum { DEV_NONE, DEV_TTY, DEV_CD, DEV_CARD };

typedef struct File {
  int dev, flags, error;
  uint32_t pos, size, lba;
  CardFile card;
} File;

static File s_files[FILES];
static int s_last_error;

static int fail(File* f, int e) {
  s_last_error = e;
  if (f) f->error = e;
  return -1;
}

void k_files_reset(void) {
  k_memset(s_files, 0, sizeof s_files);
  s_files[0].dev = DEV_TTY;
  s_files[1].dev = DEV_TTY;
  K_FCB_PTR = (uint32_t)s_files;
  K_FCB_SIZE = sizeof s_files;
}

static File* file_of(int fd) {
  if (fd < 0 || fd >= FILES || s_files[fd].dev == DEV_NONE) return NULL;
  return &s_files[fd];
}

/* The device of a name and the rest of it after the ':'. */
static int device_of(const char* name, const char** rest, int* port) {
  if (!name) return DEV_NONE;
  const char* colon = k_strchr(name, ':');
  if (!colon) return DEV_NONE;
  const uint32_t n = (uint32_t)(colon - name);
  *rest = colon + 1;
  if (n == 5 && k_strncmp(name, "cdrom", 5) == 0) return DEV_CD;
  if (n == 4 && k_strncmp(name, "bu00", 4) == 0) {
    *port = 0;
    return DEV_CARD;
  }
  if (n == 4 && k_strncmp(name, "bu10", 4) == 0) {
    *port = 1;
    return DEV_CARD;
  }
  if (n == 3 && k_strncmp(name, "tty", 3) == 0) return DEV_TTY;
  return DEV_NONE;
}

int k_open(const char* name, int flags) {
  const char* rest = NULL;
  int port = 0;
  const int dev = device_of(name, &rest, &port);
  if (dev == DEV_NONE) return fail(NULL, E_NODEV);
  int fd = 2;
  while (fd < FILES && s_files[fd].dev != DEV_NONE) ++fd;
  if (fd == FILES) return fail(NULL, E_MFILE);
  File f;
  k_memset(&f, 0, sizeof f);
  f.dev = dev;
  f.flags = flags;
  if (dev == DEV_CD) {
    if (flags & 0x202) return fail(NULL, E_INVAL);
    const int r = k_iso_lookup(rest, &f.lba, &f.size);
    if (r != 0) return fail(NULL, r == -1 ? E_NOENT : E_IO);
  } else if (dev == DEV_CARD) {
    const int r = k_card_file_open(port, rest, flags, &f.card);
    if (r != 0) return fail(NULL, -r);
    f.size = f.card.size;
  }
  s_files[fd] = f;
  s_last_error = 0;
  return fd;
}

int k_close(int fd) {
  File* f = file_of(fd);
  if (!f) return fail(NULL, E_BADF);
  if (fd >= 2) f->dev = DEV_NONE;
  return fd;
}

/* SEEK_SET (0) and SEEK_CUR (1); the new position. */
int k_lseek(int fd, int offset, int whence) {
  File* f = file_of(fd);
  if (!f) return fail(NULL, E_BADF);
  int32_t p = whence == 0 ? offset : whence == 1 ? (int32_t)f->pos + offset : -1;
  if (p < 0 || whence > 1) return fail(f, E_INVAL);
  f->pos = (uint32_t)p;
  return p;
}

static int rw(int fd, uint8_t* buf, int n, int write) {
  File* f = file_of(fd);
  if (!f) return fail(NULL, E_BADF);
  if (n < 0 || (!buf && n > 0)) return fail(f, E_INVAL);
  int r;
  switch (f->dev) {
    case DEV_TTY:
      if (!write) return 0;
      for (int i = 0; i < n; ++i) k_tty_putc(buf[i]);
      return n;
    case DEV_CD:
      if (write) return fail(f, E_BADF);
      r = k_iso_read(f->lba, f->size, f->pos, buf, (uint32_t)n);
      if (r < 0) return fail(f, E_IO);
      break;
    case DEV_CARD:
      if (write ? !(f->flags & 0x202) : !(f->flags & 1)) return fail(f, E_BADF);
      r = k_card_file_rw(&f->card, f->pos, buf, (uint32_t)n, write);
      if (r < 0) return fail(f, -r);
      break;
    default:
      return fail(f, E_BADF);
  }
  f->pos += (uint32_t)r;
  f->error = 0;
  return r;
}

int k_read(int fd, void* buf, int n) { return rw(fd, buf, n, 0); }
int k_write(int fd, const void* buf, int n) { return rw(fd, (uint8_t*)buf, n, 1); }

int k_ioctl(int fd, int cmd, int arg) {
  (void)cmd;
  (void)arg;
  return file_of(fd) ? 1 : fail(NULL, E_BADF);
}

int k_isatty(int fd) {
  File* f = file_of(fd);
  return f && f->dev == DEV_TTY;
}

int k_getc(int fd) {
  uint8_t c;
  return k_read(fd, &c, 1) == 1 ? c : -1;
}

int k_putc(int c, int fd) {
  uint8_t b = (uint8_t)c;
  return k_write(fd, &b, 1) == 1 ? c : -1;
}

int k_getchar(void) { return -1; }

char* k_gets(char* s) {
  if (s) *s = 0;
  return s;
}

int k_get_last_error(void) { return s_last_error; }

uint32_t k_file_size(int fd) {
  File* f = file_of(fd);
  return f ? f->size : 0;
}

int k_get_last_file_error(int fd) {
  File* f = file_of(fd);
  return f ? f->error : E_BADF;
}

/* firstfile / nextfile: card directories only. */
static struct {
  int port, next;
  char pattern[24];
} s_find;

DirEntry* k_firstfile(const char* pattern, DirEntry* e) {
  const char* rest = NULL;
  int port = 0;
  if (!e || device_of(pattern, &rest, &port) != DEV_CARD) {
    fail(NULL, E_NODEV);
    return NULL;
  }
  s_find.port = port;
  s_find.next = 1;
  k_strncpy(s_find.pattern, *rest ? rest : "*", sizeof s_find.pattern - 1);
  s_find.pattern[sizeof s_find.pattern - 1] = 0;
  return k_card_find(port, s_find.pattern, &s_find.next, e) ? e : NULL;
}

DirEntry* k_nextfile(DirEntry* e) {
  if (!e || s_find.next == 0) return NULL;
  return k_card_find(s_find.port, s_find.pattern, &s_find.next, e) ? e : NULL;
}

static int card_name(const char* name, const char** rest, int* port) {
  return device_of(name, rest, port) == DEV_CARD;
}

int k_delete(const char* name) {
  const char* rest = NULL;
  int port = 0;
  return card_name(name, &rest, &port) && k_card_mark(port, rest, 0);
}

int k_undelete(const char* name) {
  const char* rest = NULL;
  int port = 0;
  return card_name(name, &rest, &port) && k_card_mark(port, rest, 1);
}

int k_rename(const char* from, const char* to) {
  const char *r1 = NULL, *r2 = NULL;
  int p1 = 0, p2 = 0;
  if (!card_name(from, &r1, &p1) || !card_name(to, &r2, &p2) || p1 != p2) return 0;
  return k_card_rename(p1, r1, r2);
}

int k_format(const char* dev) {
  const char* rest = NULL;
  int port = 0;
  return card_name(dev, &rest, &port) && k_card_format(port);
}

int k_chdir(const char* path) {
  (void)path;
  return 0;
}
