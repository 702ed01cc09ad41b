/* The device table (B0:47 AddDevice, 48 RemoveDevice, 49
   PrintInstalledDevices, 59 testdevice; A0:96-99 the kernel's own devices;
   C0:12 InstallDevices, 13 FlushStdInOutPut, 1B KernelRedirect) and the
   two TTY devices: the DUART's channel A on expansion 2, and a dummy that
   swallows everything, as a retail console without a terminal has it. */
#include "devices.h"

#include "card.h"

/* Expansion 2's DUART, channel A: status (bit 0 a character received) and
   the holding register, received characters on read, sent ones on write.
   Nothing is attached to the receive side here: the port reads 0. */
#define DUART_SRA REG8(0xBF802021u)
#define DUART_RHRA REG8(0xBF802023u)
#define SRA_RX_READY 0x01u

static Dcb s_dcb[DCB_COUNT];

void k_devices_reset(void) {
  k_memset(s_dcb, 0, sizeof s_dcb);
  K_DCB_PTR = (uint32_t)s_dcb;
  K_DCB_SIZE = sizeof s_dcb;
}

Dcb* k_find_device(const char* name, uint32_t n) {
  for (int i = 0; i < DCB_COUNT; ++i) {
    const char* d = s_dcb[i].name;
    if (d && k_strlen(d) == n && k_strncmp(d, name, n) == 0) return &s_dcb[i];
  }
  return NULL;
}

static int hex_digit(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Dcb* k_device_of(const char* name, uint32_t* unit, const char** rest) {
  if (!name) return NULL;
  const char* colon = k_strchr(name, ':');
  if (!colon) return NULL;
  /* The unit starts at the first decimal digit: hexadecimal letters
     belong to the name ("cdrom" has a 'c' and a 'd'). */
  const char* p = name;
  while (p < colon && !(*p >= '0' && *p <= '9')) ++p;
  uint32_t u = 0;
  for (const char* q = p; q < colon; ++q) {
    const int d = hex_digit(*q);
    if (d < 0) return NULL;
    u = u * 16u + (uint32_t)d;
  }
  Dcb* d = k_find_device(name, (uint32_t)(p - name));
  if (!d) return NULL;
  *unit = u;
  *rest = colon + 1;
  return d;
}

int k_add_device(const Dcb* info) {
  if (!info || !info->name || !*info->name) return 0;
  if (k_find_device(info->name, k_strlen(info->name))) return 0;
  for (int i = 0; i < DCB_COUNT; ++i) {
    if (s_dcb[i].name) continue;
    s_dcb[i] = *info;
    if (s_dcb[i].init) s_dcb[i].init();
    return 1;
  }
  return 0;
}

int k_remove_device(const char* name) {
  Dcb* d = name ? k_find_device(name, k_strlen(name)) : NULL;
  if (!d) return 0;
  if (d->remove) d->remove();
  k_memset(d, 0, sizeof *d);
  return 1;
}

void k_print_installed_devices(void) {
  for (int i = 0; i < DCB_COUNT; ++i)
    if (s_dcb[i].name) k_printf("\t%s:\t%s\n", s_dcb[i].name, s_dcb[i].desc ? s_dcb[i].desc : "");
}

/* B0:59 testdevice(name): 1 when the device is installed and, where it
   can tell, answers. */
int k_testdevice(const char* name) {
  uint32_t unit;
  const char* rest;
  Dcb* d = k_device_of(name, &unit, &rest);
  if (!d) return 0;
  if (!d->testdevice) return 1;
  Fcb f;
  k_memset(&f, 0, sizeof f);
  f.unit = unit;
  f.dcb = d;
  f.dflags = d->flags;
  return d->testdevice(&f, rest) != 0;
}

/* ---- The TTY ---- */
static Circ s_tty_in;
static int s_tty_dummy;

int k_tty_circputc(int ch, Circ* c) {
  if (!c || c->count >= CIRC_BYTES) return -1;
  c->buf[c->in] = (uint8_t)ch;
  c->in = (c->in + 1u) % CIRC_BYTES;
  c->count++;
  return ch & 0xFF;
}

int k_tty_circgetc(Circ* c) {
  if (!c || c->count == 0) return -1;
  const int ch = c->buf[c->out];
  c->out = (c->out + 1u) % CIRC_BYTES;
  c->count--;
  return ch;
}

/* A received character into the ring: a backspace takes the last one back,
   a carriage return becomes a line feed. */
int k_tty_cdevinput(Circ* c, int ch) {
  if (!c) return -1;
  ch &= 0xFF;
  if (ch == '\b' || ch == 0x7F) {
    if (c->count == 0) return 0;
    c->in = (c->in + CIRC_BYTES - 1u) % CIRC_BYTES;
    c->count--;
    return ch;
  }
  if (ch == '\r') ch = '\n';
  return k_tty_circputc(ch, c);
}

/* Everything the DUART has received into the TTY's ring. */
void k_tty_cdevscan(void) {
  if (s_tty_dummy) return;
  for (int guard = 0; guard < CIRC_BYTES && (DUART_SRA & SRA_RX_READY); ++guard)
    k_tty_cdevinput(&s_tty_in, DUART_RHRA);
}

int k_dev_tty_init(void) {
  k_memset(&s_tty_in, 0, sizeof s_tty_in);
  return 1;
}

int k_dev_tty_open(Fcb* f, const char* path, int mode) {
  (void)path;
  (void)mode;
  f->size = 0;
  return 0;
}

/* cmd 1: what has been received, never waiting (no terminal may ever
   send); cmd 2: every byte out of the transmit register. */
int k_dev_tty_in_out(Fcb* f, int cmd) {
  if (cmd == 2) {
    if (!s_tty_dummy)
      for (uint32_t i = 0; i < f->tlen; ++i) k_tty_putc(f->taddr[i]);
    return (int)f->tlen;
  }
  if (cmd == 1) {
    k_tty_cdevscan();
    uint32_t n = 0;
    for (int ch; n < f->tlen && (ch = k_tty_circgetc(&s_tty_in)) >= 0; ++n) f->taddr[n] = (uint8_t)ch;
    return (int)n;
  }
  f->error = E_INVAL;
  return -1;
}

/* The TTY has no modes to change: every request is accepted. */
int k_dev_tty_ioctl(Fcb* f, int cmd, int arg) {
  (void)f;
  (void)cmd;
  (void)arg;
  return 1;
}

static int tty_close(Fcb* f) {
  (void)f;
  return 0;
}

static const Dcb kDuartTty = {.name = "tty", .flags = DEV_CHAR, .ssize = 1, .desc = "CONSOLE",
                              .init = k_dev_tty_init, .open = k_dev_tty_open, .inout = k_dev_tty_in_out,
                              .close = tty_close, .ioctl = k_dev_tty_ioctl};
static const Dcb kDummyTty = {.name = "tty", .flags = DEV_CHAR, .ssize = 1, .desc = "DUMMY TTY",
                              .init = k_dev_tty_init, .open = k_dev_tty_open, .inout = k_dev_tty_in_out,
                              .close = tty_close, .ioctl = k_dev_tty_ioctl};
static const Dcb kCdrom = {.name = "cdrom", .flags = DEV_BLOCK | DEV_FS, .ssize = 2048, .desc = "CD-ROM",
                           .open = k_dev_cd_open, .close = k_dev_cd_close, .read = k_dev_cd_read,
                           .firstfile = k_dev_cd_firstfile, .nextfile = k_dev_cd_nextfile,
                           .chdir = k_dev_cd_chdir};
static const Dcb kCard = {.name = "bu", .flags = DEV_BLOCK | DEV_FS, .ssize = 128, .desc = "MEMORY CARD",
                          .open = k_dev_card_open, .close = k_dev_card_close, .read = k_dev_card_read,
                          .write = k_dev_card_write, .erase = k_dev_card_erase, .undelete = k_dev_card_undelete,
                          .firstfile = k_dev_card_firstfile, .nextfile = k_dev_card_nextfile,
                          .format = k_dev_card_format, .rename = k_dev_card_rename};

int k_add_duart_tty_device(void) {
  if (!k_add_device(&kDuartTty)) return 0;
  s_tty_dummy = 0;
  return 1;
}

int k_add_dummy_tty_device(void) {
  if (!k_add_device(&kDummyTty)) return 0;
  s_tty_dummy = 1;
  return 1;
}

int k_add_cdrom_device(void) { return k_add_device(&kCdrom); }
int k_add_card_device(void) { return k_add_device(&kCard); }

/* C0:13: descriptors 0 and 1 opened again on the TTY (reading and
   writing). */
void k_flush_std_in_out(void) {
  k_close(0);
  k_close(1);
  k_open("tty00:", 1);
  k_open("tty00:", 2);
}

/* C0:12 InstallDevices(ttyflag): the table afresh with the TTY (the DUART
   when ttyflag is nonzero, else the dummy), the CD-ROM and the cards;
   then the standard descriptors. */
void k_install_devices(int ttyflag) {
  for (int i = 0; i < DCB_COUNT; ++i)
    if (s_dcb[i].name) k_remove_device(s_dcb[i].name);
  if (ttyflag) k_add_duart_tty_device();
  else k_add_dummy_tty_device();
  k_add_cdrom_device();
  k_add_card_device();
  k_flush_std_in_out();
}

/* C0:1B KernelRedirect(ttyflag): only the TTY replaced. */
void k_kernel_redirect(int ttyflag) {
  k_remove_device("tty");
  if (ttyflag) k_add_duart_tty_device();
  else k_add_dummy_tty_device();
  k_flush_std_in_out();
}
