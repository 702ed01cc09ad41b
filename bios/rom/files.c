/* The file calls (A0:00-09, 3B-3E; B0:32-46, 54-55): descriptors are the
   file control blocks behind 0x140, each open on one device of the table
   behind 0x150 (devices.c). Descriptors 0 and 1 are the TTY, opened at
   boot and by FlushStdInOutPut. Flags of open: 1 read, 2 write, 0x200
   create with (flags >> 16) blocks.
   A device function that gives up calls ioabort (C0:19, or ioabort_raw
   A0:B2): the file call that ran it then fails with E_IO. */
#include "devices.h"

#define FCB_IN_USE 0x80000000u
#define IOABORTED ((int)0x80000000)

static Fcb s_fcb[FCB_COUNT];
static int s_last_error;
static JmpBuf* s_ioabort; /* the file call whose device function runs */
static Fcb s_find;        /* the device of the last firstfile */

void k_files_reset(void) {
  k_memset(s_fcb, 0, sizeof s_fcb);
  k_memset(&s_find, 0, sizeof s_find);
  s_ioabort = NULL;
  s_last_error = 0;
  K_FCB_PTR = (uint32_t)s_fcb;
  K_FCB_SIZE = sizeof s_fcb;
}

static int fail(Fcb* f, int e) {
  s_last_error = e;
  if (f) f->error = (uint32_t)e;
  return -1;
}

static Fcb* fcb_of(int fd) {
  if (fd < 0 || fd >= FCB_COUNT || !s_fcb[fd].status) return NULL;
  return &s_fcb[fd];
}

/* ---- Device calls, with the way back for ioabort ---- */
typedef struct Call {
  int op;
  Fcb* f;
  Fcb* f2;
  const char* path;
  const char* path2;
  void* buf;
  int n, arg;
  DirEntry* e;
  DirEntry* found;
} Call;
enum { OP_OPEN, OP_CLOSE, OP_INOUT, OP_READ, OP_WRITE, OP_IOCTL, OP_ERASE, OP_UNDELETE, OP_FIRST, OP_NEXT,
       OP_FORMAT, OP_CHDIR, OP_RENAME };

static int run(Call* c) {
  Dcb* d = c->f->dcb;
  switch (c->op) {
    case OP_OPEN: return d->open ? d->open(c->f, c->path, c->n) : E_NODEV;
    case OP_CLOSE: return d->close ? d->close(c->f) : 0;
    case OP_INOUT: return d->inout ? d->inout(c->f, c->n) : -1;
    case OP_READ: return d->read ? d->read(c->f, c->buf, c->n) : -1;
    case OP_WRITE: return d->write ? d->write(c->f, c->buf, c->n) : -1;
    case OP_IOCTL: return d->ioctl ? d->ioctl(c->f, c->n, c->arg) : -1;
    case OP_ERASE: return d->erase ? d->erase(c->f, c->path) : 0;
    case OP_UNDELETE: return d->undelete ? d->undelete(c->f, c->path) : 0;
    case OP_FIRST: c->found = d->firstfile ? d->firstfile(c->f, c->path, c->e) : NULL; return 0;
    case OP_NEXT: c->found = d->nextfile ? d->nextfile(c->f, c->e) : NULL; return 0;
    case OP_FORMAT: return d->format ? d->format(c->f) : 0;
    case OP_CHDIR: return d->chdir ? d->chdir(c->f, c->path) : 0;
    case OP_RENAME: return d->rename ? d->rename(c->f, c->path, c->f2, c->path2) : 0;
    default: return -1;
  }
}

/* The device function of c; IOABORTED when it called ioabort. */
static int device_call(Call* c) {
  JmpBuf jb;
  JmpBuf* const prev = s_ioabort;
  if (k_save_state(&jb)) {
    s_ioabort = prev;
    return IOABORTED;
  }
  s_ioabort = &jb;
  const int r = run(c);
  s_ioabort = prev;
  return r;
}

/* A0:B2 ioabort_raw(param): back into the file call whose device function
   is running. */
void k_ioabort_raw(int param) {
  if (!s_ioabort) {
    k_log("kernel: ioabort outside a file call\n");
    return;
  }
  k_restore_state(s_ioabort, param ? param : 1);
}

/* C0:19 ioabort(txt1, txt2): the two texts on the TTY, then ioabort_raw. */
void k_ioabort(const char* txt1, const char* txt2) {
  k_log("%s %s\n", txt1 ? txt1 : "", txt2 ? txt2 : "");
  k_ioabort_raw(1);
}

/* A temporary block for the calls that name a file without opening it. */
static int named(const char* name, Fcb* f, const char** rest) {
  uint32_t unit;
  Dcb* d = k_device_of(name, &unit, rest);
  k_memset(f, 0, sizeof *f);
  if (!d) return 0;
  f->unit = unit;
  f->dcb = d;
  f->dflags = d->flags;
  f->status = FCB_IN_USE;
  return 1;
}

/* ---- Open and close ---- */
int k_open(const char* name, int flags) {
  const char* rest;
  Fcb t;
  if (!named(name, &t, &rest)) return fail(NULL, E_NODEV);
  int fd = 0;
  while (fd < FCB_COUNT && s_fcb[fd].status) ++fd;
  if (fd == FCB_COUNT) return fail(NULL, E_MFILE);
  Fcb* f = &s_fcb[fd];
  *f = t;
  f->status = ((uint32_t)flags & 0xFFFFu) | FCB_IN_USE;
  f->number = (uint32_t)fd;
  Call c = {.op = OP_OPEN, .f = f, .path = rest, .n = flags};
  const int r = device_call(&c);
  if (r != 0) {
    const int e = r == IOABORTED ? E_IO : r > 0 ? r : (f->error ? (int)f->error : E_IO);
    k_memset(f, 0, sizeof *f);
    return fail(NULL, e);
  }
  f->error = 0;
  s_last_error = 0;
  return fd;
}

int k_close(int fd) {
  Fcb* f = fcb_of(fd);
  if (!f) return fail(NULL, E_BADF);
  Call c = {.op = OP_CLOSE, .f = f};
  const int r = device_call(&c);
  k_memset(f, 0, sizeof *f);
  if (r != 0) return fail(NULL, r == IOABORTED || r < 0 ? E_IO : r);
  return fd;
}

/* SEEK_SET (0) and SEEK_CUR (1); the new position. */
int k_lseek(int fd, int offset, int whence) {
  Fcb* f = fcb_of(fd);
  if (!f) return fail(NULL, E_BADF);
  const int32_t p = whence == 0 ? offset : whence == 1 ? (int32_t)f->pos + offset : -1;
  if (p < 0 || whence > 1) return fail(f, E_INVAL);
  f->pos = (uint32_t)p;
  return p;
}

/* ---- Transfers ---- */
static int rw(int fd, uint8_t* buf, int n, int write) {
  Fcb* f = fcb_of(fd);
  if (!f) return fail(NULL, E_BADF);
  if (n < 0 || (!buf && n > 0)) return fail(f, E_INVAL);
  if (write ? !(f->status & 0x202u) : !(f->status & 1u)) return fail(f, E_BADF);
  f->taddr = buf;
  f->tlen = (uint32_t)n;
  Call c = {.f = f, .buf = buf, .n = n};
  if (f->dflags & DEV_CHAR) {
    c.op = OP_INOUT;
    c.n = write ? 2 : 1;
  } else {
    c.op = write ? OP_WRITE : OP_READ;
  }
  f->error = 0;
  const int r = device_call(&c);
  if (r == IOABORTED) return fail(f, E_IO);
  if (r < 0) return fail(f, f->error ? (int)f->error : E_IO);
  f->pos += (uint32_t)r;
  return r;
}

int k_read(int fd, void* buf, int n) { return rw(fd, buf, n, 0); }
int k_write(int fd, const void* buf, int n) { return rw(fd, (uint8_t*)buf, n, 1); }

int k_ioctl(int fd, int cmd, int arg) {
  Fcb* f = fcb_of(fd);
  if (!f) return fail(NULL, E_BADF);
  if (!f->dcb->ioctl) return fail(f, E_INVAL);
  Call c = {.op = OP_IOCTL, .f = f, .n = cmd, .arg = arg};
  const int r = device_call(&c);
  if (r == IOABORTED) return fail(f, E_IO);
  if (r < 0) return fail(f, f->error ? (int)f->error : E_INVAL);
  return r;
}

/* A0:07 / B0:39 FileGetDeviceFlag: 1 for a character device (the TTY). */
int k_isatty(int fd) {
  Fcb* f = fcb_of(fd);
  return f && (f->dflags & DEV_CHAR) ? 1 : 0;
}

int k_getc(int fd) {
  uint8_t c;
  return k_read(fd, &c, 1) == 1 ? c : -1;
}

int k_putc(int c, int fd) {
  uint8_t b = (uint8_t)c;
  return k_write(fd, &b, 1) == 1 ? c : -1;
}

/* Standard input: what the TTY has received, never waiting for more. */
int k_getchar(void) { return k_getc(0); }

int k_putchar(int c) {
  k_putc(c, 1);
  return c & 0xFF;
}

/* std_in_gets: the received characters up to the end of the line, at most
   127 of them (the caller's buffer has no size). */
char* k_gets(char* s) {
  if (!s) return NULL;
  int n = 0;
  for (int c; n < 127 && (c = k_getchar()) >= 0 && c != '\n';) s[n++] = (char)c;
  s[n] = 0;
  return s;
}

int k_puts(const char* s) {
  if (!s) s = "<NULL>";
  k_write(1, s, (int)k_strlen(s));
  k_putc('\n', 1);
  return 0;
}

int k_get_last_error(void) { return s_last_error; }

uint32_t k_file_size(int fd) {
  Fcb* f = fcb_of(fd);
  return f ? f->size : 0;
}

int k_get_last_file_error(int fd) {
  Fcb* f = fcb_of(fd);
  return f ? (int)f->error : E_BADF;
}

/* ---- Names ---- */
DirEntry* k_firstfile(const char* pattern, DirEntry* e) {
  const char* rest;
  if (!e || !named(pattern, &s_find, &rest) || !s_find.dcb->firstfile) {
    k_memset(&s_find, 0, sizeof s_find);
    fail(NULL, E_NODEV);
    return NULL;
  }
  Call c = {.op = OP_FIRST, .f = &s_find, .path = rest, .e = e};
  if (device_call(&c) == IOABORTED) c.found = NULL;
  return c.found;
}

DirEntry* k_nextfile(DirEntry* e) {
  if (!e || !s_find.dcb) return NULL;
  Call c = {.op = OP_NEXT, .f = &s_find, .e = e};
  if (device_call(&c) == IOABORTED) c.found = NULL;
  return c.found;
}

/* delete, undelete, format and chdir: 1 done, 0 not. */
static int by_name(int op, const char* name) {
  Fcb f;
  const char* rest;
  if (!named(name, &f, &rest)) {
    fail(NULL, E_NODEV);
    return 0;
  }
  Call c = {.op = op, .f = &f, .path = rest};
  const int r = device_call(&c);
  return r != IOABORTED && r != 0;
}

int k_delete(const char* name) { return by_name(OP_ERASE, name); }
int k_undelete(const char* name) { return by_name(OP_UNDELETE, name); }
int k_format(const char* dev) { return by_name(OP_FORMAT, dev); }
int k_chdir(const char* path) { return by_name(OP_CHDIR, path); }

int k_rename(const char* from, const char* to) {
  Fcb f1, f2;
  const char *r1, *r2;
  if (!named(from, &f1, &r1) || !named(to, &f2, &r2)) {
    fail(NULL, E_NODEV);
    return 0;
  }
  if (f1.dcb != f2.dcb || f1.unit != f2.unit) {
    fail(NULL, E_INVAL);
    return 0;
  }
  Call c = {.op = OP_RENAME, .f = &f1, .f2 = &f2, .path = r1, .path2 = r2};
  const int r = device_call(&c);
  return r != IOABORTED && r != 0;
}
