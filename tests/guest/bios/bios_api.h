/* The kernel functions our BIOS-calling guest programs use (bios_api.S). */
#pragma once
#include <stdint.h>

/* Twelve 32-bit words in this exact order, so gp sits at byte 44. It holds sp but not the stack's
   contents, so restore it only while the function that saved it is still active. */
typedef struct BiosJmpBuf {
  uint32_t ra, sp, fp, s[8], gp;
} BiosJmpBuf;
/* 40 bytes: the 20-byte name, four words and four bytes of padding. */
typedef struct BiosDirEntry {
  char name[20];
  uint32_t attr, size, next, head;
  char system[4];
} BiosDirEntry;

/* A negative result means failure. For a card file, flags 0x200 | (1 << 16) create it with one
   8192-byte block; files.c then closes it and opens it again with 2 to write. */
int bios_open(const char* name, int flags);
int bios_lseek(int fd, int offset, int whence);
/* Returns the bytes read, which can be fewer than n. On the disc the end is that of the last
   sector: a file of 6 x 2048 + 100 bytes fills 7 sectors, so asking for 4 sectors at sector 5
   gives 4096. */
int bios_read(int fd, void* buf, int n);
int bios_write(int fd, const void* buf, int n);
int bios_close(int fd);
int bios_save_state(BiosJmpBuf* buf);
void bios_restore_state(BiosJmpBuf* buf, int value);
int bios_strcmp(const char* a, const char* b);
char* bios_strcpy(char* d, const char* s);
int bios_strlen(const char* s);
long bios_strtol(const char* s, char** end, int base);
double bios_atof(const char* s);
double bios_strtod(const char* s, char** end);
int bios_atoi(const char* s);
void* bios_memcpy(void* d, const void* s, int n);
void* bios_memset(void* d, int c, int n);
int bios_rand(void);
void bios_srand(uint32_t seed);
void bios_qsort(void* base, int n, int size, int (*cmp)(const void*, const void*));
void* bios_bsearch(const void* key, const void* base, int n, int size, int (*cmp)(const void*, const void*));
void* bios_malloc(int n);
void bios_free(void* p);
void* bios_calloc(int n, int size);
void* bios_realloc(void* p, int n);
void bios_init_heap(void* base, int size);
int bios_putchar(int c);
int bios_puts(const char* s);
int bios_printf(const char* fmt, ...);
uint32_t bios_get_system_info(int index);
/* After this, opens on cdrom: return -1 and the program has to command the drive and acknowledge
   its interrupts itself. */
int bios_cd_remove(void);
int bios_bu_init(void);
void bios_deliver_event(uint32_t class_, uint32_t event_spec);
/* Returns a handle, which needs bios_enable_event before deliveries count. Pass a handler with
   EV_MODE_CALL and 0 with EV_MODE_READY, whose events are polled or waited for. */
uint32_t bios_open_event(uint32_t class_, uint32_t event_spec, uint32_t mode, void (*handler)(void));
int bios_close_event(uint32_t h);
int bios_wait_event(uint32_t h);
int bios_test_event(uint32_t h);
int bios_enable_event(uint32_t h);
int bios_disable_event(uint32_t h);
/* The caller supplies the stack; it grows down, so sp is its top end. */
uint32_t bios_open_thread(void (*pc)(void), uint32_t sp, uint32_t gp);
int bios_close_thread(uint32_t h);
int bios_change_thread(uint32_t h);
uint32_t bios_unassigned_b0_11(void);
int bios_init_pad(uint8_t* buf1, int size1, uint8_t* buf2, int size2);
int bios_start_pad(void);
void bios_stop_pad(void);
/* Fills e and returns non-null on a match, or returns null when nothing matches. The pattern
   carries the device prefix, as in bu00:TAV*. */
BiosDirEntry* bios_firstfile(const char* pattern, BiosDirEntry* e);
BiosDirEntry* bios_nextfile(BiosDirEntry* e);
/* On a card only the directory entry is marked: the block's state byte goes from 0x51 to 0xA1,
   which is why find mode 1 can still list the file. */
int bios_delete(const char* name);
int bios_format(const char* dev);
int bios_syscall(int n);
/* Call this, then bios_start_card, before opening anything on bu00: or bu10:. */
int bios_init_card(int pad_enable);
int bios_start_card(void);
void** bios_get_b0_table(void);
int bios_change_clear_pad(int flag);
uint32_t bios_b0_5e(void);
int bios_init_timer(int t, uint32_t reload, uint32_t flags);
int bios_enable_timer_irq(int t);
/* Nonzero if interrupts were on before. Call bios_exit_critical only then, so that a nested
   section does not turn them on inside its caller's. */
int bios_enter_critical(void);
void bios_exit_critical(void);


/* The kernel's file and device control blocks and the TTY's ring. */
typedef struct BiosFcb {
  uint32_t status, unit;
  uint8_t* taddr;
  uint32_t tlen, pos, dflags, error;
  void* dcb;
  uint32_t size, lbn, number;
} BiosFcb;
/* Twenty words. The name has no colon: a device added as "mem" is looked up as "mem:". Zero the
   whole struct before filling it, so that unused callbacks are null. */
typedef struct BiosDcb {
  const char* name;
  uint32_t flags, ssize;
  const char* desc;
  int (*init)(void);
  int (*open)(BiosFcb* f, const char* path, int mode);
  int (*inout)(BiosFcb* f, int cmd);
  int (*close)(BiosFcb* f);
  int (*ioctl)(BiosFcb* f, int cmd, int arg);
  int (*read)(BiosFcb* f, void* dst, int n);
  int (*write)(BiosFcb* f, const void* src, int n);
  void* more[9];
} BiosDcb;
typedef struct BiosCirc {
  uint32_t count, in, out;
  uint8_t buf[64];
} BiosCirc;
typedef struct BiosExeHeader {
  uint32_t pc0, gp0, t_addr, t_size, d_addr, d_size, b_addr, b_size, s_addr, s_size;
  uint32_t saved[5];
} BiosExeHeader;
/* Linked in place through next, so a node must stay in memory while it is enqueued. func2 comes
   before func1, which matters to a positional initialiser. */
typedef struct BiosIntRp {
  struct BiosIntRp* next;
  uint32_t (*func2)(uint32_t);
  uint32_t (*func1)(void);
  uint32_t pad;
} BiosIntRp;

void bios_exit(int code);
int bios_isatty(int fd);
int bios_memcmp(const void* a, const void* b, int n);
void bios_system_error_exit(int code);
int bios_load_exe_header(const char* name, BiosExeHeader* h);
void bios_flush_cache(void);
void bios_init_vectors(void);
uint32_t bios_a0_4f(void);
uint32_t bios_a0_57(void);
int bios_dev_tty_in_out(BiosFcb* f, int cmd);
int bios_dev_cd_open(BiosFcb* f, const char* path, int mode);
int bios_dev_cd_read(BiosFcb* f, void* dst, int n);
int bios_dev_card_clear_error(BiosFcb* f);
int bios_cd_async_seekl(const uint8_t* msf);
int bios_cd_async_set_mode(uint32_t mode);
int bios_cd_get_int5_err_code(uint8_t* status, uint8_t* error);
int bios_cd_init_sub(void);
int bios_add_cdrom_device(void);
void bios_set_conf(uint32_t events, uint32_t tcbs, uint32_t stack);
void bios_get_conf(uint32_t* events, uint32_t* tcbs, uint32_t* stack);
int bios_set_cdrom_irq_auto_abort(int type, int flag);
void bios_warm_boot(void);
void bios_enqueue_cd_intr(void);
void bios_dequeue_cd_intr(void);
int bios_cd_get_lbn(const char* name);
int bios_cd_read_sector(int count, uint32_t lba, void* buf);
void bios_bufs_cb_0(void);
void bios_bufs_cb_1(void);
void bios_bufs_cb_2(void);
void bios_bufs_cb_3(void);
void bios_bufs_cb_4(void);
int bios_card_info(int port);
int bios_card_auto_format(int flag);
int bios_card_write_test(int port);
void bios_ioabort_raw(int param);
void* bios_alloc_kernel_memory(uint32_t n);
void bios_free_kernel_memory(void* p);
int bios_old_pad_init_and_start(uint32_t type, uint32_t* dest, uint32_t a, uint32_t b);
uint32_t bios_old_pad_get_buttons(void);
uint32_t bios_b0_1a(void);
void bios_b0_exit(int code);
int bios_chdir(const char* path);
int bios_add_device(const BiosDcb* d);
int bios_remove_device(const char* name);
void bios_print_installed_devices(void);
/* A frame is 128 bytes, so src must hold that many; a card of 131072 bytes has frames 0 to 1023. */
int bios_write_card_sector(int port, uint32_t frame, const void* src);
int bios_read_card_sector(int port, uint32_t frame, void* dst);
int bios_allow_new_card(void);
uint32_t bios_krom2_raw_add(uint32_t code);
uint32_t bios_krom2_offset(uint32_t code);
int bios_get_last_error(void);
int bios_get_last_file_error(int fd);
void** bios_get_c0_table(void);
uint32_t bios_get_bu_callback_port(void);
int bios_testdevice(const char* name);
int bios_get_card_status(int slot);
int bios_wait_card_status(int slot);
void bios_enqueue_timer_and_vblank_irqs(int priority);
void bios_enqueue_syscall_handler(int priority);
int bios_sys_enq_int_rp(int priority, BiosIntRp* rp);
int bios_sys_deq_int_rp(int priority, BiosIntRp* rp);
int bios_get_free_ecb_slot(void);
int bios_get_free_tcb_slot(void);
void bios_install_exception_handlers(void);
/* Later bios_alloc_kernel_memory calls take from this block, so it must outlive them. */
void bios_sys_init_memory(void* base, uint32_t size);
/* Empties the interrupt chains, so call it in a critical section and enqueue the timer,
   system-call, default and CD handlers again before leaving. */
void bios_sys_init_kernel_variables(void);
uint32_t bios_c0_0b(void);
void bios_init_def_int(int priority);
/* Returns the line's previous flag, so a caller can put it back. */
int bios_set_irq_auto_ack(int line, int flag);
uint32_t bios_c0_0e(void);
/* Builds the device table afresh; devices a program added are gone and must be added again. */
void bios_install_devices(int ttyflag);
void bios_flush_std_in_out(void);
int bios_tty_cdevinput(BiosCirc* c, int ch);
/* Returns -1 when the ring is empty; keep the result in an int to tell that from byte 0xFF. */
int bios_tty_circgetc(BiosCirc* c);
/* The character comes first here, but second in bios_tty_cdevinput. */
int bios_tty_circputc(int ch, BiosCirc* c);
void bios_ioabort(const char* a, const char* b);
int bios_set_card_find_mode(int mode);
void bios_kernel_redirect(int ttyflag);
void bios_adjust_a0_table(void);
int bios_get_card_find_mode(void);

/* The A0 table, found the way the A0 dispatcher finds it: the vector's
   first word names the dispatcher, whose fourth and fifth words are
   lui t0, hi / addiu t0, t0, lo. */
static inline void** bios_a0_table(void) {
  /* The low half of an instruction word is its immediate, here the dispatcher's address. */
  const uint32_t d = *(volatile uint32_t*)0x800000A0u & 0xFFFFu;
  const volatile uint32_t* w = (const volatile uint32_t*)(0x80000000u | d);
  /* The shift drops lui's opcode half. addiu sign-extends its immediate, so lo must be too: hi
     0x8001 with lo 0x8000 gives 0x80008000, not 0x80018000. With hi 0 and lo 0x200 the table is at
     0x200. */
  return (void**)((w[3] << 16) + (uint32_t)(int32_t)(int16_t)(w[4] & 0xFFFFu));
}

#define EV_CLASS_HWCARD 0xF0000011u
#define EV_CLASS_CARD 0xF4000001u
#define EV_SPEC_IOE 0x0004u
#define EV_SPEC_ERROR 0x8000u
#define EV_SPEC_TIMEOUT 0x0100u
#define EV_SPEC_NEW 0x2000u

#define EV_CLASS_VBLANK 0xF2000003u
#define EV_SPEC_INT 0x0002u
#define EV_MODE_CALL 0x1000u
/* Same number as EV_SPEC_NEW, but this one goes in the mode argument; the compiler will not notice
   a swap. */
#define EV_MODE_READY 0x2000u
