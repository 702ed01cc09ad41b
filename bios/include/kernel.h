/* The kernel's own declarations: fixed low-RAM data, the records the
   runtime reads (TCB, ECB), and the functions of the A0, B0 and C0 tables.
   Kernel pointers to kernel code and tables are physical addresses. */
#pragma once
#include <stdint.h>

#include "hw.h"

#define NULL ((void*)0)

/* ---- Fixed low RAM ----
   0x0000-0x000F  left alone: the runtime clears it when a program starts
   0x0048         the runtime's exception sentinel word
   0x0080         exception vector: lui k0 / addiu k0 / jr k0 / nop
   0x00A0, 0x00B0, 0x00C0  call vectors: addiu t0, zero, handler / jr t0 / nop / 0
   0x0100-0x015F  table of tables (pointer and size of each kernel table)
   0x0200-0x04FF  the A0 table (copied from ROM by the boot and AdjustA0Table)
   0x0500-0x4B9F  the kernel's RAM copy (ROM offset 0x1E4D4)
   0x4BA0-0x4BFF  fixed kernel words (the CD event handles)
   0x5000-0x8FFF  kernel variables; 0x9000-0xBFFF kernel allocations;
   0xC000-0xDFFF  the boot stack; 0xE000-0xEFFF the exception stack */
#define K_WORD(a) (*(volatile uint32_t*)(a))
#define K_EXCB_PTR K_WORD(0x100)  /* interrupt handler chains (4 priorities) */
#define K_EXCB_SIZE K_WORD(0x104)
#define K_PCB_PTR K_WORD(0x108)   /* process control block: word 0 = current TCB */
#define K_PCB_SIZE K_WORD(0x10C)
#define K_TCB_PTR K_WORD(0x110)   /* TCB array */
#define K_TCB_SIZE K_WORD(0x114)
#define K_ECB_PTR K_WORD(0x120)   /* event control blocks */
#define K_ECB_SIZE K_WORD(0x124)
#define K_FCB_PTR K_WORD(0x140)   /* open files */
#define K_FCB_SIZE K_WORD(0x144)
#define K_DCB_PTR K_WORD(0x150)   /* devices */
#define K_DCB_SIZE K_WORD(0x154)

/* The drive's events, read by the sector-read routine: completion, error
   and a read that stopped on its own. */
#define K_CD_EV_ERROR K_WORD(0x4BD4)
#define K_CD_EV_FAIL K_WORD(0x4BD8)
#define K_CD_EV_DONE K_WORD(0x4BE0)

#define K_ALLOC_BASE 0x00009000u   /* the kernel's heap: TCBs, ECBs, alloc_kernel_memory */
#define K_ALLOC_END 0x0000C000u
#define K_DEFAULT_STACK 0x801FFF00u /* a program's stack when nothing names one */

/* Entries of the three call tables. */
#define A0_COUNT 0xC0 /* 0x200-0x4FF */
#define B0_COUNT 0x75 /* up to the end of the RAM copy at 0x4BA0 */
#define C0_COUNT 0x1E
#define K_BOOT_STACK 0x8000DFF0u   /* the boot thread's stack (down to 0xC000) */
#define K_EXC_STACK 0x0000EFF0u    /* the exception handler's stack (down to 0xE000) */

/* Error numbers of the file calls (GetLastError). */
#define E_NOENT 2
#define E_IO 5
#define E_BADF 9
#define E_NOMEM 12
#define E_BUSY 16
#define E_EXIST 17
#define E_NODEV 19
#define E_INVAL 22
#define E_MFILE 24
#define E_NOSPC 28

/* ---- Threads ---- */
#define TCB_FREE 0x1000u
#define TCB_ACTIVE 0x4000u
typedef struct Tcb {
  uint32_t status;   /* +0x00 */
  uint32_t mode;     /* +0x04 */
  uint32_t reg[32];  /* +0x08 r0..r31 */
  uint32_t epc;      /* +0x88 resume PC */
  uint32_t hi, lo;   /* +0x8C, +0x90 */
  uint32_t sr;       /* +0x94 status register in its pushed (exception) form */
  uint32_t cause;    /* +0x98 */
  uint32_t spare[9];
} Tcb;
_Static_assert(sizeof(Tcb) == 192, "TCB layout");
typedef struct Pcb {
  Tcb* current;
} Pcb;

/* ---- Events ---- */
#define EV_FREE 0x0000u
#define EV_WAIT 0x1000u   /* opened, disabled */
#define EV_ENABLED 0x2000u
#define EV_READY 0x4000u  /* occurred */
#define EV_MODE_CALL 0x1000u
#define EV_MODE_READY 0x2000u
#define EV_HANDLE(i) (0xF1000000u | (uint32_t)(i))
typedef struct Ecb {
  uint32_t class_, status, event_spec, mode;
  void (*handler)(void);
  uint32_t spare[2];
} Ecb;
_Static_assert(sizeof(Ecb) == 28, "ECB layout");

#define EVCLASS_CDROM 0xF0000003u
#define EVCLASS_RCNT(n) (0xF2000000u + (uint32_t)(n))
#define EVCLASS_HWCARD 0xF0000011u /* the card's low-level transfers */
#define EVCLASS_CARD 0xF4000001u   /* the kernel's card calls */
#define EVSPEC_INT 0x0002u
#define EVSPEC_IOE 0x0004u
#define EVSPEC_COMPLETE 0x0020u
#define EVSPEC_TIMEOUT 0x0100u
#define EVSPEC_NEWCARD 0x2000u
#define EVSPEC_ERROR 0x8000u

/* ---- Interrupt handler chains (SysEnqIntRP) ---- */
typedef struct IntRp {
  struct IntRp* next;
  uint32_t (*func2)(uint32_t);  /* called with func1's result when nonzero */
  uint32_t (*func1)(void);
  uint32_t pad;
} IntRp;
extern uint32_t k_irq_pending;  /* I_STAT AND I_MASK when the exception was taken */

/* ---- setjmp buffer of SaveState / the custom exit ---- */
typedef struct JmpBuf {
  uint32_t ra, sp, fp, s[8], gp;
} JmpBuf;

/* ---- Kernel internals ---- */
void k_tty_putc(int c);
int k_printf(const char* fmt, ...);  /* A0:3F, to standard output */
int k_log(const char* fmt, ...);     /* the kernel's own messages, to the serial port */
uint32_t k_get_sr(void);
uint32_t k_irq_off(void);  /* disables interrupts, returns the previous SR */
void k_irq_restore(uint32_t sr);
void* k_alloc(uint32_t bytes);  /* the kernel's heap, zero-filled */
void k_release(void* p);
int k_init_tables(uint32_t tcbs, uint32_t events);
void k_exc_dispatch(Tcb* tcb);
void k_deliver_event(uint32_t class_, uint32_t event_spec);
uint32_t k_open_event(uint32_t class_, uint32_t event_spec, uint32_t mode, void (*handler)(void));
void k_boot(void);
void k_boot_reset_drive(void);

/* The table functions (their documented numbers in the comments of tables.c). */
int k_open(const char* name, int flags);
int k_lseek(int fd, int offset, int whence);
int k_read(int fd, void* buf, int n);
int k_write(int fd, const void* buf, int n);
int k_close(int fd);
int k_ioctl(int fd, int cmd, int arg);
int k_isatty(int fd);
int k_getc(int fd);
int k_putc(int c, int fd);
int k_getchar(void);
int k_putchar(int c);
char* k_gets(char* s);
int k_puts(const char* s);
struct DirEntry* k_firstfile(const char* pattern, struct DirEntry* e);
struct DirEntry* k_nextfile(struct DirEntry* e);
int k_rename(const char* from, const char* to);
int k_delete(const char* name);
int k_undelete(const char* name);
int k_format(const char* dev);
int k_chdir(const char* path);
int k_get_last_error(void);
int k_get_last_file_error(int fd);

/* C library */
int k_todigit(int c);
uint32_t k_strtoul(const char* s, char** end, int base);
long k_strtol(const char* s, char** end, int base);
double k_strtod(const char* s, char** end);
double k_atof(const char* s);
int k_abs(int v);
int k_atoi(const char* s);
int k_atob(const char* s, int* out);
char* k_strcat(char* d, const char* s);
char* k_strncat(char* d, const char* s, uint32_t n);
int k_strcmp(const char* a, const char* b);
int k_strncmp(const char* a, const char* b, uint32_t n);
char* k_strcpy(char* d, const char* s);
char* k_strncpy(char* d, const char* s, uint32_t n);
uint32_t k_strlen(const char* s);
char* k_strchr(const char* s, int c);
char* k_strrchr(const char* s, int c);
char* k_strpbrk(const char* s, const char* set);
uint32_t k_strspn(const char* s, const char* set);
uint32_t k_strcspn(const char* s, const char* set);
char* k_strtok(char* s, const char* set);
char* k_strstr(const char* s, const char* sub);
int k_toupper(int c);
int k_tolower(int c);
void k_bcopy(const void* s, void* d, uint32_t n);
void k_bzero(void* d, uint32_t n);
int k_bcmp(const void* a, const void* b, uint32_t n);
void* k_memcpy(void* d, const void* s, uint32_t n);
void* k_memset(void* d, int c, uint32_t n);
void* k_memmove(void* d, const void* s, uint32_t n);
int k_memcmp(const void* a, const void* b, uint32_t n);
void* k_memchr(const void* s, int c, uint32_t n);
int k_name_matches(const char* pattern, const char* name);
int k_rand(void);
void k_srand(uint32_t seed);
void k_qsort(void* base, uint32_t n, uint32_t size, int (*cmp)(const void*, const void*));
void* k_lsearch(const void* key, void* base, int* n, uint32_t size, int (*cmp)(const void*, const void*));
void* k_bsearch(const void* key, const void* base, uint32_t n, uint32_t size,
                int (*cmp)(const void*, const void*));
void* k_malloc(uint32_t n);
void k_free(void* p);
void* k_calloc(uint32_t n, uint32_t size);
void* k_realloc(void* p, uint32_t n);
void k_init_heap(void* base, uint32_t size);
int k_vformat(void (*out)(int c, void* ctx), void* ctx, const char* fmt, __builtin_va_list ap);

/* Executables */
typedef struct ExecHeader {
  uint32_t pc0, gp0, t_addr, t_size, d_addr, d_size, b_addr, b_size, s_addr, s_size;
  uint32_t sp, fp, gp, ra, s0;  /* saved by Exec */
} ExecHeader;
int k_load(const char* name, ExecHeader* h);
int k_load_exe_header(const char* name, ExecHeader* h);
int k_exec(ExecHeader* h, int argc, char** argv);
void k_program_end(void) __attribute__((noreturn));  /* asm: the running program's Exec returns */
void k_exit(int code) __attribute__((noreturn));
void k_system_error_exit(int code) __attribute__((noreturn));
void k_unresolved_exception(void) __attribute__((noreturn));
void k_warm_boot(void) __attribute__((noreturn));
void k_set_conf(uint32_t events, uint32_t tcbs, uint32_t stack);
void k_get_conf(uint32_t* events, uint32_t* tcbs, uint32_t* stack);
uint32_t k_conf_stack(void);
void k_reset_conf(void);
void k_init_vectors(void);
void k_adjust_a0_table(void);
uint32_t k_return_zero(void);
int k_load_exec(const char* name, uint32_t stack_base, uint32_t stack_size);
const char* k_load_check(const char* name, ExecHeader* h);  /* null or the reason it cannot load */
void k_flush_cache(void);
int k_set_mem_size(int megabytes);
uint32_t k_get_system_info(int index);
uint32_t k_ram_size(void);

/* GPU */
void k_gpu_dw(int x, int y, int w, int h, const uint16_t* src);
void k_gpu_send_dma(int x, int y, int w, int h, const void* src);
void k_gpu_gp1(uint32_t cmd);
void k_gpu_cw(uint32_t cmd);
void k_gpu_cwp(const uint32_t* src, int n);
void k_gpu_send_linked_list(const void* list);
void k_gpu_abort_dma(void);
uint32_t k_gpu_status(void);
int k_gpu_sync(void);

/* Threads, events, exceptions */
uint32_t k_open_thread(uint32_t pc, uint32_t sp, uint32_t gp);
int k_close_thread(uint32_t handle);
int k_change_thread(uint32_t handle);  /* asm wrapper: SYSCALL 3 */
uint32_t k_handle_tcb(uint32_t handle);  /* the TCB of a thread handle, 0 when invalid */
int k_close_event(uint32_t h);
int k_wait_event(uint32_t h);
int k_test_event(uint32_t h);
int k_enable_event(uint32_t h);
int k_disable_event(uint32_t h);
void k_undeliver_event(uint32_t class_, uint32_t event_spec);
void k_return_from_exception(void);  /* kernel RAM: restores the current TCB */
void k_set_default_exit(void);
void k_set_custom_exit(JmpBuf* buf);
int k_save_state(JmpBuf* buf) __attribute__((returns_twice));
void k_restore_state(JmpBuf* buf, int value) __attribute__((noreturn));
void k_ioabort(const char* txt1, const char* txt2);
void k_ioabort_raw(int param);
int k_sys_enq_int_rp(int priority, IntRp* rp);
int k_sys_deq_int_rp(int priority, IntRp* rp);
void k_enqueue_timer_and_vblank_irqs(int priority);
void k_enqueue_syscall_handler(int priority);
void k_init_def_int(int priority);
int k_set_irq_auto_ack(int line, int flag);
void k_install_exception_handlers(void);
void k_sys_init_kernel_variables(void);
int k_get_free_ecb_slot(void);
int k_get_free_tcb_slot(void);
void* k_get_c0_table(void);
void* k_get_b0_table(void);
void k_sys_init_memory(void* base, uint32_t size);
void* k_alloc_kernel_memory(uint32_t n);
void k_free_kernel_memory(void* p);

/* Root counters */
int k_init_timer(int t, uint32_t reload, uint32_t flags);
uint32_t k_get_timer(int t);
int k_enable_timer_irq(int t);
int k_disable_timer_irq(int t);
int k_restart_timer(int t);
int k_change_clear_rcnt(int t, int flag);
void k_rcnt_init(void);

/* Pads and cards */
int k_init_pad(uint8_t* buf1, int size1, uint8_t* buf2, int size2);
int k_start_pad(void);
void k_stop_pad(void);
int k_change_clear_pad(int flag);
int k_outdated_pad_init_and_start(uint32_t type, uint32_t* dest);
uint32_t k_outdated_pad_get_buttons(void);
int k_init_card(int pad_enable);
int k_start_card(void);
int k_stop_card(void);
int k_bu_init(void);
int k_card_info(int port);
int k_card_load(int port);
int k_card_status(int slot);
int k_wait_card_status(int slot);
int k_allow_new_card(void);
uint32_t k_get_bu_callback_port(void);
int k_card_write_test(int port);
int k_card_auto_format(int flag);
int k_set_card_find_mode(int mode);
int k_get_card_find_mode(void);
void k_bufs_cb_0(void);
void k_bufs_cb_1(void);
void k_bufs_cb_2(void);
void k_bufs_cb_3(void);
void k_bufs_cb_4(void);
int k_card_read_frame(int port, uint32_t frame, uint8_t* out);        /* 0 or -1 */
int k_card_write_frame(int port, uint32_t frame, const uint8_t* data);  /* 0 or -1 */

/* CD-ROM */
int k_cd_init(void);
int k_cd_init_sub(void);
int k_cd_remove(void);
void k_enqueue_cd_intr(void);
void k_dequeue_cd_intr(void);
uint32_t k_cd_io_irq_test(void);
uint32_t k_cd_io_irq_serve(uint32_t v);
uint32_t k_cd_dma_irq_test(void);
uint32_t k_cd_dma_irq_serve(uint32_t v);
int k_cd_async_set_mode(uint32_t mode);
int k_set_cdrom_irq_auto_abort(int type, int flag);
int k_cd_get_int5_err_code(uint8_t* status, uint8_t* error);
int k_cd_get_lbn(const char* name);
int k_cd_async_seekl(const uint8_t* msf);
int k_cd_async_read_sector(uint32_t count, void* dst, uint32_t mode);
int k_cd_async_get_status(uint8_t* out);
int k_cd_get_status(void);
int k_cd_read_sector(int count, uint32_t lba, void* buf);  /* the ROM routine at 0xBFC03A78 */
int k_cd_read_sectors_safe(int count, uint32_t lba, void* buf);  /* interrupts on for the read */
int k_cd_drive_status(void);  /* Getstat, -1 when the drive does not answer */
void k_cd_irq_watchdog(void);  /* called at every vertical blank */
int k_iso_lookup(const char* path, uint32_t* lba, uint32_t* size);  /* 0 found, -1 not found, -2 disc error */
void k_iso_forget(void);

void k_system_error(int kind, int code);  /* A0:A1 */
void k_no_function_print(uint32_t table, uint32_t number);
uint32_t k_no_function(void);  /* asm: prints the table (t0) and number (t1), returns 0 */
uint32_t k_krom2_raw_add(uint32_t code);
uint32_t k_krom2_offset(uint32_t code);

/* The error screen: shows the reason, prints it on the TTY, then waits for a
   disc change and returns. */
void k_error_screen(const char* reason);
void k_screen_init(uint16_t background);
void k_screen_text(int col, int row, const char* text, uint16_t color);
/* The checks of a boot without loading anything: null when the disc would
   boot, else the reason. */
const char* k_boot_probe(void);

/* The directory entry firstfile and nextfile fill (40 bytes). */
typedef struct DirEntry {
  char name[20];       /* +0x00 */
  uint32_t attr;       /* +0x14 */
  uint32_t size;       /* +0x18 */
  struct DirEntry* next;  /* +0x1C */
  uint32_t head;       /* +0x20 first sector or block */
  char system[4];      /* +0x24 */
} DirEntry;
_Static_assert(sizeof(DirEntry) == 40, "directory entry layout");
