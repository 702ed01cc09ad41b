/* The kernel functions our BIOS-calling guest programs use (bios_api.S). */
#pragma once
#include <stdint.h>

typedef struct BiosJmpBuf {
  uint32_t ra, sp, fp, s[8], gp;
} BiosJmpBuf;
typedef struct BiosDirEntry {
  char name[20];
  uint32_t attr, size, next, head;
  char system[4];
} BiosDirEntry;

int bios_open(const char* name, int flags);
int bios_lseek(int fd, int offset, int whence);
int bios_read(int fd, void* buf, int n);
int bios_write(int fd, const void* buf, int n);
int bios_close(int fd);
int bios_save_state(BiosJmpBuf* buf);
void bios_restore_state(BiosJmpBuf* buf, int value);
int bios_strcmp(const char* a, const char* b);
char* bios_strcpy(char* d, const char* s);
int bios_strlen(const char* s);
long bios_strtol(const char* s, char** end, int base);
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
int bios_cd_remove(void);
int bios_bu_init(void);
void bios_deliver_event(uint32_t class_, uint32_t event_spec);
uint32_t bios_open_event(uint32_t class_, uint32_t event_spec, uint32_t mode, void (*handler)(void));
int bios_close_event(uint32_t h);
int bios_wait_event(uint32_t h);
int bios_test_event(uint32_t h);
int bios_enable_event(uint32_t h);
int bios_disable_event(uint32_t h);
uint32_t bios_open_thread(void (*pc)(void), uint32_t sp, uint32_t gp);
int bios_close_thread(uint32_t h);
int bios_change_thread(uint32_t h);
uint32_t bios_unassigned_b0_11(void);
int bios_init_pad(uint8_t* buf1, int size1, uint8_t* buf2, int size2);
int bios_start_pad(void);
void bios_stop_pad(void);
BiosDirEntry* bios_firstfile(const char* pattern, BiosDirEntry* e);
BiosDirEntry* bios_nextfile(BiosDirEntry* e);
int bios_delete(const char* name);
int bios_format(const char* dev);
int bios_syscall(int n);
int bios_init_card(int pad_enable);
int bios_start_card(void);
void** bios_get_b0_table(void);
int bios_change_clear_pad(int flag);
uint32_t bios_b0_5e(void);
int bios_init_timer(int t, uint32_t reload, uint32_t flags);
int bios_enable_timer_irq(int t);
int bios_enter_critical(void);
void bios_exit_critical(void);

#define EV_CLASS_VBLANK 0xF2000003u
#define EV_SPEC_INT 0x0002u
#define EV_MODE_CALL 0x1000u
#define EV_MODE_READY 0x2000u
