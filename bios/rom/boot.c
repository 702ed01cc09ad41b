/* Reset, the boot of a disc and the executable functions (A0:42 Load, 43
   Exec, 51 LoadExec).
   The boot: the kernel's RAM copy, the A0 table and the kernel's data, the
   vectors and tables, the drive; then the shell at 0x80030000 is called as a subroutine (it shows
   its screen and checks the disc) and, whatever it returns, the disc is
   booted: SYSTEM.CNF (BOOT, TCB, EVENT, STACK; PSX.EXE without one), the
   PS-X EXE loaded and run. A disc that cannot boot ends on the error
   screen, which waits for another disc. */
#include "kernel.h"
#include "card.h"
#include "devices.h"

#define ROM_KERNEL ((const uint32_t*)0xBFC1E4D4u)
#define KERNEL_RAM ((uint32_t*)0x00000500u)
#define KERNEL_WORDS (0x46A0u / 4u)
#define ROM_SHELL ((const uint32_t*)0xBFC0A500u)
#define SHELL_RAM ((uint32_t*)0x80030000u)
#define SHELL_WORDS (0x13D44u / 4u)
#define SHELL_ENTRY 0x80030000u
#define CNF_LINE_MAX 127

extern uint32_t __kdata_load[], __kdata_start[], __kdata_end[], __kbss_start[], __kbss_end[];
void k_boot_tables(void);
void k_files_reset(void);
void k_devices_reset(void);
void k_pad_reset(void);
void k_card_reset(void);
void k_cd_reset_state(void);
void k_sio_init(void);
uint32_t k_file_size(int fd);
void k_message_screen(const char* title, const char* reason, const char* tty_prefix);
int k_exec_asm(ExecHeader* h, int argc, char** argv);

static void copy_words(uint32_t* d, const uint32_t* s, uint32_t n) {
  while (n--) *d++ = *s++;
}

/* ---- Executables ---- */
/* One sector for the EXE's header and, before it, SYSTEM.CNF. */
static uint8_t s_page[2048] __attribute__((aligned(4)));

static uint32_t rd32(const uint8_t* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

/* Whether [a, a + n) lies in the RAM a program may use (above the kernel's
   first 64 KB). */
static int in_ram(uint32_t a, uint32_t n) {
  const uint32_t p = a & 0x1FFFFFFFu, top = k_ram_size();
  return p >= 0x10000u && p <= top && n <= top - p;
}

static char s_reason[96];

static const char* reason2(const char* a, const char* b) {
  k_strncpy(s_reason, a, sizeof s_reason - 1);
  k_strncat(s_reason, b, sizeof s_reason - 1 - k_strlen(s_reason));
  s_reason[sizeof s_reason - 1] = 0;
  return s_reason;
}

/* Opens name and checks its header; null and the open descriptor in *fd,
   or the reason it cannot run. */
static const char* open_exe(const char* name, ExecHeader* h, int* fd) {
  *fd = k_open(name, 1);
  if (*fd < 0) {
    if (k_get_last_error() == E_NOENT) return reason2(name, " is not on the disc");
    return "the disc cannot be read";
  }
  const uint32_t size = k_file_size(*fd);
  const int n = size < 2048 ? 0 : k_read(*fd, s_page, 2048);
  if (n != 2048) {
    k_close(*fd);
    return n < 0 ? "the disc cannot be read" : reason2(name, " is too short for a PS-X EXE");
  }
  if (k_memcmp(s_page, "PS-X EXE", 8) != 0) {
    k_close(*fd);
    return reason2(name, " is not a PS-X EXE");
  }
  uint32_t* w = &h->pc0;
  for (uint32_t i = 0; i < 10; ++i) w[i] = rd32(s_page + 0x10 + 4 * i);
  const char* bad = NULL;
  if (h->t_size == 0 || !in_ram(h->t_addr, h->t_size)) bad = "its text does not fit in RAM";
  else if (h->b_size && !in_ram(h->b_addr, h->b_size)) bad = "its bss does not fit in RAM";
  else if ((h->pc0 & 3u) || !in_ram(h->pc0, 4)) bad = "its entry point is not in RAM";
  else if (h->s_addr && (h->s_size > 0x00800000u || !in_ram(h->s_addr + h->s_size - 4u, 4))) bad = "its stack is not in RAM";
  if (bad) {
    k_close(*fd);
    return reason2("the PS-X EXE does not fit: ", bad);
  }
  if (h->t_size > size - 2048u) {
    k_close(*fd);
    return reason2(name, " is shorter than its header says");
  }
  return NULL;
}

/* The header's checks, nothing loaded: null when name would run. */
const char* k_load_check(const char* name, ExecHeader* h) {
  int fd;
  const char* r = open_exe(name, h, &fd);
  if (!r) k_close(fd);
  return r;
}

static const char* load(const char* name, ExecHeader* h) {
  int fd;
  const char* r = open_exe(name, h, &fd);
  if (r) return r;
  const int n = k_read(fd, (void*)h->t_addr, (int)h->t_size);
  k_close(fd);
  if (n != (int)h->t_size) return n < 0 ? "the disc cannot be read" : reason2(name, " is shorter than its header says");
  k_flush_cache();
  return NULL;
}

/* A0:41 LoadExeHeader(name, header): only the header's words (pc0 to
   s_size); 1, or 0. */
int k_load_exe_header(const char* name, ExecHeader* h) {
  ExecHeader local;
  const char* r = k_load_check(name, &local);
  if (r) {
    k_log("kernel: LoadExeHeader %s: %s\n", name ? name : "(null)", r);
    return 0;
  }
  if (h) k_memcpy(h, &local, 10 * sizeof(uint32_t));
  return 1;
}

/* A0:42 Load(name, header): the text at its address; 1, or 0. */
int k_load(const char* name, ExecHeader* h) {
  ExecHeader local;
  if (!h) h = &local;
  const char* r = load(name, h);
  if (r) k_log("kernel: Load %s: %s\n", name ? name : "(null)", r);
  return r == NULL;
}

/* A0:43 Exec(header, argc, argv): clears the bss, sets the stack (when
   s_addr is set) and gp, and calls pc0(argc, argv); 1 when it returns. */
int k_exec(ExecHeader* h, int argc, char** argv) {
  if (!h) return 0;
  if (h->b_size) k_memset((void*)h->b_addr, 0, h->b_size);
  return k_exec_asm(h, argc, argv);
}

/* A0:51 LoadExec(name, stack base, stack size). */
int k_load_exec(const char* name, uint32_t stack_base, uint32_t stack_size) {
  ExecHeader h;
  if (!k_load(name, &h)) return 0;
  h.s_addr = stack_base;
  h.s_size = stack_size;
  return k_exec(&h, 1, NULL);
}

/* ---- SYSTEM.CNF ---- */
typedef struct BootPlan {
  char path[CNF_LINE_MAX + 1];
  uint32_t tcbs, events, stack;
} BootPlan;


static const char* trim(char* s) {
  while (*s == ' ' || *s == '\t') ++s;
  char* e = s + k_strlen(s);
  while (e > s && (e[-1] == ' ' || e[-1] == '\t' || e[-1] == '\r')) *--e = 0;
  return s;
}

static uint32_t hex_value(const char* v, uint32_t dflt) {
  char* end;
  const uint32_t x = k_strtoul(v, &end, 16);
  return end == v ? dflt : x;
}

/* Fills the plan from the disc: null, or the reason the disc cannot boot. */
static const char* read_plan(BootPlan* p) {
  p->tcbs = 4;
  p->events = 16;
  p->stack = 0;
  const int st = k_cd_drive_status();
  if (st < 0) return "the CD-ROM drive does not answer";
  if (st & 0x10) return "no disc in the drive";
  int fd = k_open("cdrom:\\SYSTEM.CNF;1", 1);
  if (fd < 0) {
    if (k_get_last_error() != E_NOENT) return "the disc cannot be read";
    k_strcpy(p->path, "cdrom:\\PSX.EXE;1");
    return NULL;
  }
  k_memset(s_page, 0, sizeof s_page);
  const uint32_t size = k_file_size(fd);
  const int n = k_read(fd, s_page, 2048);
  k_close(fd);
  if (n < 0) return "the disc cannot be read";
  /* The file's own size, not the sector it is read with. */
  uint32_t len = (uint32_t)n < size ? (uint32_t)n : size;
  int have_boot = 0, any = 0;
  for (uint32_t i = 0; i < len;) {
    char line[CNF_LINE_MAX + 1];
    uint32_t k = 0;
    while (i < len && s_page[i] != '\n') {
      if (k >= CNF_LINE_MAX) return "SYSTEM.CNF has a line longer than 127 characters";
      line[k++] = (char)s_page[i++];
    }
    line[k] = 0;
    ++i;
    char* eq = k_strchr(line, '=');
    const char* t = trim(line);
    if (*t) any = 1;
    if (!eq) continue;
    *eq = 0;
    const char* key = trim(line);
    char* val = (char*)trim(eq + 1);
    if (k_strcmp(key, "BOOT") == 0) {
      val[k_strcspn(val, " \t")] = 0; /* arguments after the path are not passed on */
      if (k_strncmp(val, "cdrom:", 6) != 0) return "SYSTEM.CNF's BOOT does not name a file on cdrom:";
      k_strcpy(p->path, val);
      have_boot = 1;
    } else if (k_strcmp(key, "TCB") == 0) {
      p->tcbs = hex_value(val, 4);
    } else if (k_strcmp(key, "EVENT") == 0) {
      p->events = hex_value(val, 16);
    } else if (k_strcmp(key, "STACK") == 0) {
      p->stack = hex_value(val, 0);
    }
  }
  if (!any) return "SYSTEM.CNF is empty";
  if (!have_boot) return "SYSTEM.CNF has no BOOT line";
  return NULL;
}

/* The shell's disc check: what the boot would do, nothing loaded. */
const char* k_boot_probe(void) {
  BootPlan p;
  ExecHeader h;
  const char* r = read_plan(&p);
  return r ? r : k_load_check(p.path, &h);
}

/* Boots the disc; returns only when it cannot, with the reason, or when
   the program returned (*ended set). */
static const char* boot_disc(int* ended) {
  BootPlan p;
  ExecHeader h;
  const char* r = read_plan(&p);
  if (r) return r;
  if (p.stack && !in_ram(p.stack - 4, 4)) return "SYSTEM.CNF's STACK is not in RAM";
  k_set_conf(p.events, p.tcbs, p.stack);
  r = load(p.path, &h);
  if (r) return r;
  if (p.stack || !h.s_addr) {
    h.s_addr = k_conf_stack();
    h.s_size = 0;
  }
  k_log("boot: %s, entry %08X\n", p.path, (unsigned)h.pc0);
  I_MASK |= IRQ_VBLANK;
  k_irq_restore(k_get_sr() | 0x401u);
  k_exec(&h, 0, NULL);
  *ended = 1;
  return "the program has ended";
}

static void init_hardware(void) {
  I_MASK = 0;
  I_STAT = 0;
  DPCR = 0x07654321u;
  DICR = 0;
  SPU_MAIN_VOL_L = 0;
  SPU_MAIN_VOL_R = 0;
  for (int n = 0; n < 3; ++n) T_MODE(n) = 0;
}

/* Entered from the reset vector with BEV set and interrupts off, and from
   WarmBoot with interrupts off. */
void k_boot(void) {
  copy_words(KERNEL_RAM, ROM_KERNEL, KERNEL_WORDS);
  k_adjust_a0_table();
  copy_words(__kdata_start, __kdata_load, (uint32_t)(__kdata_end - __kdata_start));
  for (uint32_t* p = __kbss_start; p < __kbss_end; ++p) *p = 0;
  k_sys_init_kernel_variables();
  k_install_exception_handlers();
  k_init_vectors();
  k_boot_tables();
  k_enqueue_syscall_handler(0);
  k_files_reset();
  k_devices_reset();
  k_pad_reset();
  k_card_reset();
  k_cd_reset_state();
  k_reset_conf();
  init_hardware();
  k_sio_init();
  k_rcnt_init();
  k_init_def_int(3);
  k_install_devices(1);
  k_irq_restore(0); /* exceptions through the RAM vector from now on */
  k_log("OpenBIOS for tavrun\n");
  k_cd_init();
  I_MASK |= IRQ_VBLANK;
  for (;;) {
    k_irq_restore(k_get_sr() | 0x401u);
    copy_words(SHELL_RAM, ROM_SHELL, SHELL_WORDS);
    ((int (*)(void))SHELL_ENTRY)();
    int ended = 0;
    const char* r = boot_disc(&ended);
    if (ended) k_message_screen("THE PROGRAM HAS ENDED.", "", "boot: the program has ended");
    else k_error_screen(r);
  }
}
