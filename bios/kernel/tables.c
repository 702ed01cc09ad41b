/* The A0, B0 and C0 function tables in the kernel's RAM copy, by their
   documented numbers. Every entry without a function is the reporter,
   which prints the table and number on the TTY and returns 0. The B0 table
   starts at 0x49CC, where the B0 dispatcher at 0x2AA0 reads it. */
#include "kernel.h"
#include "card.h"

/* Each table is first filled with the reporter, then the functions written
   over it by number. */
#pragma GCC diagnostic ignored "-Woverride-init"

#define U ((void*)k_unimplemented)
#define A0_COUNT 0xB5
#define B0_COUNT 0x75 /* up to the end of the RAM copy at 0x4BA0 */
#define C0_COUNT 0x1E

void* a0_table[A0_COUNT] __attribute__((section(".kernel.a0tab"))) = {
    [0 ... A0_COUNT - 1] = U,
    [0x00] = k_open, [0x01] = k_lseek, [0x02] = k_read, [0x03] = k_write, [0x04] = k_close,
    [0x05] = k_ioctl, [0x07] = k_isatty, [0x08] = k_getc, [0x09] = k_putc, [0x0A] = k_todigit,
    [0x0C] = k_strtoul, [0x0D] = k_strtol, [0x0E] = k_abs, [0x0F] = k_abs, [0x10] = k_atoi,
    [0x11] = k_atoi, [0x12] = k_atob, [0x13] = k_save_state, [0x14] = k_restore_state,
    [0x15] = k_strcat, [0x16] = k_strncat, [0x17] = k_strcmp, [0x18] = k_strncmp, [0x19] = k_strcpy,
    [0x1A] = k_strncpy, [0x1B] = k_strlen, [0x1C] = k_strchr, [0x1D] = k_strrchr, [0x1E] = k_strchr,
    [0x1F] = k_strrchr, [0x20] = k_strpbrk, [0x21] = k_strspn, [0x22] = k_strcspn, [0x23] = k_strtok,
    [0x24] = k_strstr, [0x25] = k_toupper, [0x26] = k_tolower, [0x27] = k_bcopy, [0x28] = k_bzero,
    [0x29] = k_bcmp, [0x2A] = k_memcpy, [0x2B] = k_memset, [0x2C] = k_memmove, [0x2D] = k_memcmp,
    [0x2E] = k_memchr, [0x2F] = k_rand, [0x30] = k_srand, [0x31] = k_qsort, [0x33] = k_malloc,
    [0x34] = k_free, [0x35] = k_lsearch, [0x36] = k_bsearch, [0x37] = k_calloc, [0x38] = k_realloc,
    [0x39] = k_init_heap, [0x3B] = k_getchar, [0x3C] = k_putchar, [0x3D] = k_gets, [0x3E] = k_puts,
    [0x3F] = k_printf, [0x42] = k_load, [0x43] = k_exec, [0x44] = k_flush_cache, [0x46] = k_gpu_dw,
    [0x47] = k_gpu_send_dma, [0x48] = k_gpu_gp1, [0x49] = k_gpu_cw, [0x4A] = k_gpu_cwp,
    [0x4B] = k_gpu_send_linked_list, [0x4C] = k_gpu_abort_dma, [0x4D] = k_gpu_status,
    [0x4E] = k_gpu_sync, [0x51] = k_load_exec, [0x54] = k_cd_init, [0x55] = k_bu_init,
    [0x56] = k_cd_remove, [0x70] = k_bu_init, [0x71] = k_cd_init, [0x72] = k_cd_remove,
    [0x78] = k_cd_async_seekl, [0x7C] = k_cd_async_get_status, [0x7E] = k_cd_async_read_sector,
    [0x9F] = k_set_mem_size, [0xA1] = k_system_error, [0xA5] = k_cd_read_sectors_safe,
    [0xA6] = k_cd_get_status, [0xAB] = k_card_info, [0xAC] = k_card_load, [0xB4] = k_get_system_info,
};

void* b0_table[B0_COUNT] __attribute__((section(".kernel.b0tab"))) = {
    [0 ... B0_COUNT - 1] = U,
    [0x00] = k_alloc_kernel_memory, [0x01] = k_free_kernel_memory, [0x02] = k_init_timer,
    [0x03] = k_get_timer, [0x04] = k_enable_timer_irq, [0x05] = k_disable_timer_irq,
    [0x06] = k_restart_timer, [0x07] = k_deliver_event, [0x08] = k_open_event, [0x09] = k_close_event,
    [0x0A] = k_wait_event, [0x0B] = k_test_event, [0x0C] = k_enable_event, [0x0D] = k_disable_event,
    [0x0E] = k_open_thread, [0x0F] = k_close_thread, [0x10] = k_change_thread, [0x12] = k_init_pad,
    [0x13] = k_start_pad, [0x14] = k_stop_pad, [0x17] = k_return_from_exception,
    [0x18] = k_set_default_exit, [0x19] = k_set_custom_exit, [0x20] = k_undeliver_event,
    [0x32] = k_open, [0x33] = k_lseek, [0x34] = k_read, [0x35] = k_write, [0x36] = k_close,
    [0x37] = k_ioctl, [0x39] = k_isatty, [0x3A] = k_getc, [0x3B] = k_putc, [0x3C] = k_getchar,
    [0x3D] = k_putchar, [0x3E] = k_gets, [0x3F] = k_puts, [0x40] = k_chdir, [0x41] = k_format,
    [0x42] = k_firstfile, [0x43] = k_nextfile, [0x44] = k_rename, [0x45] = k_delete,
    [0x46] = k_undelete, [0x4A] = k_init_card, [0x4B] = k_start_card, [0x4C] = k_stop_card,
    [0x4E] = k_write_card_sector, [0x4F] = k_read_card_sector, [0x54] = k_get_last_error,
    [0x55] = k_get_last_file_error, [0x56] = k_get_c0_table, [0x57] = k_get_b0_table,
    [0x5B] = k_change_clear_pad, [0x5C] = k_card_status,
};

void* c0_table[C0_COUNT] __attribute__((section(".kernel.c0tab"))) = {
    [0 ... C0_COUNT - 1] = U,
    [0x00] = k_enqueue_timer_and_vblank_irqs, [0x02] = k_sys_enq_int_rp, [0x03] = k_sys_deq_int_rp,
    [0x0A] = k_change_clear_rcnt,
};
