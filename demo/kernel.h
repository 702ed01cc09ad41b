/* The kernel functions the demo uses (A0, B0 and C0 tables, SYSCALL). */
#pragma once
#include <stdint.h>

int k_open(const char* name, int mode);
int k_read(int fd, void* buf, int n);
int k_write(int fd, const void* buf, int n);
int k_close(int fd);
void* k_malloc(unsigned n);
void k_init_heap(void* base, unsigned size);
int k_printf(const char* fmt, ...);
void k_flush_cache(void);
int k_cd_remove(void);
int k_bu_init(void);
int k_open_event(uint32_t cls, uint32_t event_spec, uint32_t mode, void (*handler)(void));
int k_enable_event(int event);
int k_init_pad(void* buf1, int size1, void* buf2, int size2);
int k_start_pad(void);
int k_init_card(int pad_enable);
int k_start_card(void);
void k_change_clear_pad(int value);
int k_enter_critical(void);
void k_exit_critical(void);

#define K_OPEN_READ 0x0001
#define K_OPEN_WRITE 0x0002
#define K_OPEN_CREATE 0x0200
#define K_OPEN_BLOCKS(n) ((n) << 16)

#define K_EVENT_VBLANK 0xF2000003u  /* root counter 3: vertical blank */
#define K_SPEC_INTERRUPT 0x0002u
#define K_MODE_CALL 0x1000u         /* call the handler from the interrupt */
