/* The A0, B0 and C0 function tables, by their documented numbers. The A0
   table fills 0x200-0x4FF, below the kernel's RAM copy: the boot copies it
   from ROM (AdjustA0Table does again), and a program hooks an entry by
   writing 0x200 + 4 x number. The B0 and C0 tables are in the kernel's RAM
   copy; the B0 table starts at 0x49CC, where the B0 dispatcher at 0x2AA0
   reads it.
   Three kinds of entry have no function of their own: Z, the entries the
   console's kernel answers with 0 and nothing else; N, those it has no
   function for (a system error or a jump to address 0 there), which report
   the table and number on the TTY and return 0. */
#include "kernel.h"
#include "devices.h"
#include "card.h"

/* Each table is first filled with the reporter, then the functions written
   over it by number. */
#pragma GCC diagnostic ignored "-Woverride-init"

#define N ((void*)k_no_function)
#define Z ((void*)k_return_zero)

extern void exc_entry(void);

void* a0_table[A0_COUNT] __attribute__((section(".a0tab"))) = {
    [0 ... A0_COUNT - 1] = N,
    [0x00] = k_open, [0x01] = k_lseek, [0x02] = k_read, [0x03] = k_write, [0x04] = k_close,
    [0x05] = k_ioctl, [0x06] = k_exit, [0x07] = k_isatty, [0x08] = k_getc, [0x09] = k_putc,
    [0x0A] = k_todigit, [0x0B] = k_atof, [0x0C] = k_strtoul, [0x0D] = k_strtol, [0x0E] = k_abs, [0x0F] = k_abs,
    [0x10] = k_atoi, [0x11] = k_atoi, [0x12] = k_atob, [0x13] = k_save_state, [0x14] = k_restore_state,
    [0x15] = k_strcat, [0x16] = k_strncat, [0x17] = k_strcmp, [0x18] = k_strncmp, [0x19] = k_strcpy,
    [0x1A] = k_strncpy, [0x1B] = k_strlen, [0x1C] = k_strchr, [0x1D] = k_strrchr, [0x1E] = k_strchr,
    [0x1F] = k_strrchr, [0x20] = k_strpbrk, [0x21] = k_strspn, [0x22] = k_strcspn, [0x23] = k_strtok,
    [0x24] = k_strstr, [0x25] = k_toupper, [0x26] = k_tolower, [0x27] = k_bcopy, [0x28] = k_bzero,
    [0x29] = k_bcmp, [0x2A] = k_memcpy, [0x2B] = k_memset, [0x2C] = k_memmove, [0x2D] = k_memcmp,
    [0x2E] = k_memchr, [0x2F] = k_rand, [0x30] = k_srand, [0x31] = k_qsort, [0x32] = k_strtod, [0x33] = k_malloc,
    [0x34] = k_free, [0x35] = k_lsearch, [0x36] = k_bsearch, [0x37] = k_calloc, [0x38] = k_realloc,
    [0x39] = k_init_heap, [0x3A] = k_system_error_exit, [0x3B] = k_getchar, [0x3C] = k_putchar,
    [0x3D] = k_gets, [0x3E] = k_puts, [0x3F] = k_printf, [0x40] = k_unresolved_exception,
    [0x41] = k_load_exe_header, [0x42] = k_load, [0x43] = k_exec, [0x44] = k_flush_cache,
    [0x45] = k_init_vectors, [0x46] = k_gpu_dw, [0x47] = k_gpu_send_dma, [0x48] = k_gpu_gp1,
    [0x49] = k_gpu_cw, [0x4A] = k_gpu_cwp, [0x4B] = k_gpu_send_linked_list, [0x4C] = k_gpu_abort_dma,
    [0x4D] = k_gpu_status, [0x4E] = k_gpu_sync, [0x51] = k_load_exec, [0x54] = k_cd_init,
    [0x55] = k_bu_init, [0x56] = k_cd_remove, [0x57 ... 0x5A] = Z, [0x5B] = k_dev_tty_init,
    [0x5C] = k_dev_tty_open, [0x5D] = k_dev_tty_in_out, [0x5E] = k_dev_tty_ioctl, [0x5F] = k_dev_cd_open,
    [0x60] = k_dev_cd_read, [0x61] = k_dev_cd_close, [0x62] = k_dev_cd_firstfile,
    [0x63] = k_dev_cd_nextfile, [0x64] = k_dev_cd_chdir, [0x65] = k_dev_card_open,
    [0x66] = k_dev_card_read, [0x67] = k_dev_card_write, [0x68] = k_dev_card_close,
    [0x69] = k_dev_card_firstfile, [0x6A] = k_dev_card_nextfile, [0x6B] = k_dev_card_erase,
    [0x6C] = k_dev_card_undelete, [0x6D] = k_dev_card_format, [0x6E] = k_dev_card_rename,
    [0x6F] = k_dev_card_clear_error, [0x70] = k_bu_init, [0x71] = k_cd_init, [0x72] = k_cd_remove,
    [0x73 ... 0x77] = Z, [0x78] = k_cd_async_seekl, [0x79 ... 0x7B] = Z, [0x7C] = k_cd_async_get_status,
    [0x7D] = Z, [0x7E] = k_cd_async_read_sector, [0x7F ... 0x80] = Z, [0x81] = k_cd_async_set_mode,
    [0x82 ... 0x8F] = Z, [0x90] = k_cd_io_irq_test, [0x91] = k_cd_dma_irq_test, [0x92] = k_cd_io_irq_serve,
    [0x93] = k_cd_dma_irq_serve, [0x94] = k_cd_get_int5_err_code, [0x95] = k_cd_init_sub,
    [0x96] = k_add_cdrom_device, [0x97] = k_add_card_device, [0x98] = k_add_duart_tty_device,
    [0x99] = k_add_dummy_tty_device, [0x9C] = k_set_conf, [0x9D] = k_get_conf,
    [0x9E] = k_set_cdrom_irq_auto_abort, [0x9F] = k_set_mem_size, [0xA0] = k_warm_boot,
    [0xA1] = k_system_error, [0xA2] = k_enqueue_cd_intr, [0xA3] = k_dequeue_cd_intr, [0xA4] = k_cd_get_lbn,
    [0xA5] = k_cd_read_sectors_safe, [0xA6] = k_cd_get_status, [0xA7] = k_bufs_cb_0, [0xA8] = k_bufs_cb_1,
    [0xA9] = k_bufs_cb_2, [0xAA] = k_bufs_cb_3, [0xAB] = k_card_info, [0xAC] = k_card_load,
    [0xAD] = k_card_auto_format, [0xAE] = k_bufs_cb_4, [0xAF] = k_card_write_test, [0xB0 ... 0xB1] = Z,
    [0xB2] = k_ioabort_raw, [0xB3] = Z, [0xB4] = k_get_system_info,
};

void* b0_table[B0_COUNT] __attribute__((section(".kernel.b0tab"))) = {
    [0 ... B0_COUNT - 1] = N,
    [0x00] = k_alloc_kernel_memory, [0x01] = k_free_kernel_memory, [0x02] = k_init_timer,
    [0x03] = k_get_timer, [0x04] = k_enable_timer_irq, [0x05] = k_disable_timer_irq,
    [0x06] = k_restart_timer, [0x07] = k_deliver_event, [0x08] = k_open_event, [0x09] = k_close_event,
    [0x0A] = k_wait_event, [0x0B] = k_test_event, [0x0C] = k_enable_event, [0x0D] = k_disable_event,
    [0x0E] = k_open_thread, [0x0F] = k_close_thread, [0x10] = k_change_thread, [0x12] = k_init_pad,
    [0x13] = k_start_pad, [0x14] = k_stop_pad, [0x15] = k_outdated_pad_init_and_start,
    [0x16] = k_outdated_pad_get_buttons, [0x17] = k_return_from_exception, [0x18] = k_set_default_exit,
    [0x19] = k_set_custom_exit, [0x20] = k_undeliver_event, [0x32] = k_open, [0x33] = k_lseek,
    [0x34] = k_read, [0x35] = k_write, [0x36] = k_close, [0x37] = k_ioctl, [0x38] = k_exit,
    [0x39] = k_isatty, [0x3A] = k_getc, [0x3B] = k_putc, [0x3C] = k_getchar, [0x3D] = k_putchar,
    [0x3E] = k_gets, [0x3F] = k_puts, [0x40] = k_chdir, [0x41] = k_format, [0x42] = k_firstfile,
    [0x43] = k_nextfile, [0x44] = k_rename, [0x45] = k_delete, [0x46] = k_undelete, [0x47] = k_add_device,
    [0x48] = k_remove_device, [0x49] = k_print_installed_devices, [0x4A] = k_init_card,
    [0x4B] = k_start_card, [0x4C] = k_stop_card, [0x4D] = k_card_info, [0x4E] = k_write_card_sector,
    [0x4F] = k_read_card_sector, [0x50] = k_allow_new_card, [0x51] = k_krom2_raw_add,
    [0x53] = k_krom2_offset, [0x54] = k_get_last_error, [0x55] = k_get_last_file_error,
    [0x56] = k_get_c0_table, [0x57] = k_get_b0_table, [0x58] = k_get_bu_callback_port,
    [0x59] = k_testdevice, [0x5B] = k_change_clear_pad, [0x5C] = k_card_status,
    [0x5D] = k_wait_card_status,
};

void* c0_table[C0_COUNT] __attribute__((section(".kernel.c0tab"))) = {
    [0 ... C0_COUNT - 1] = N,
    [0x00] = k_enqueue_timer_and_vblank_irqs, [0x01] = k_enqueue_syscall_handler,
    [0x02] = k_sys_enq_int_rp, [0x03] = k_sys_deq_int_rp, [0x04] = k_get_free_ecb_slot,
    [0x05] = k_get_free_tcb_slot, [0x06] = exc_entry, [0x07] = k_install_exception_handlers,
    [0x08] = k_sys_init_memory, [0x09] = k_sys_init_kernel_variables, [0x0A] = k_change_clear_rcnt,
    [0x0C] = k_init_def_int, [0x0D] = k_set_irq_auto_ack, [0x0E ... 0x11] = Z, [0x12] = k_install_devices,
    [0x13] = k_flush_std_in_out, [0x14] = Z, [0x15] = k_tty_cdevinput, [0x16] = k_tty_cdevscan,
    [0x17] = k_tty_circgetc, [0x18] = k_tty_circputc, [0x19] = k_ioabort, [0x1A] = k_set_card_find_mode,
    [0x1B] = k_kernel_redirect, [0x1C] = k_adjust_a0_table, [0x1D] = k_get_card_find_mode,
};
